// A file system for tests of read errors, as a failing disk or a network file system gives them: it shows the
// regular files of a folder, read-only, and every read that reaches past the first half of a file fails with EIO
// (every read at all of a file whose name begins with "unreadable").
// Runs in the foreground until it is unmounted:
//   eio_fs FOLDER MOUNTPOINT
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_folder;

// The file in the folder a path of the mount names ("/name"); empty for anything else.
std::string Backing(const char* path) {
    if (path[0] != '/' || !path[1] || std::strchr(path + 1, '/')) return {};
    return g_folder + path;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    const std::string file = Backing(path);
    struct stat b {};
    if (file.empty() || stat(file.c_str(), &b) != 0 || !S_ISREG(b.st_mode)) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = b.st_size;
    st->st_mtim = b.st_mtim;
    return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    if (DIR* dir = opendir(g_folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            struct stat st {};
            if (GetAttr(("/" + std::string(e->d_name)).c_str(), &st, nullptr) == 0) {
                fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags{});
            }
        }
        closedir(dir);
    }
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const std::string file = Backing(path);
    const int fd = file.empty() ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -ENOENT;
    fi->fh = static_cast<uint64_t>(fd);
    fi->direct_io = 1;  // every read reaches this file system: none is served from the page cache
    return 0;
}

int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const int fd = static_cast<int>(fi->fh);
    struct stat st {};
    if (fstat(fd, &st) != 0) return -errno;
    const bool whole = std::strncmp(path, "/unreadable", 11) == 0;
    if ((whole || offset + static_cast<off_t>(size) > st.st_size / 2) && offset < st.st_size) return -EIO;
    const ssize_t n = pread(fd, buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Release(const char*, fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: eio_fs FOLDER MOUNTPOINT\n");
        return 2;
    }
    // The daemon may leave the folder it was started in.
    char* folder = realpath(argv[1], nullptr);
    if (!folder) {
        std::perror(argv[1]);
        return 2;
    }
    g_folder = folder;
    free(folder);
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.release = Release;
    char foreground[] = "-f", single[] = "-s", options[] = "-o", ro[] = "ro";
    char* args[] = {argv[0], argv[2], foreground, single, options, ro, nullptr};
    return fuse_main(6, args, &ops, nullptr);
}
