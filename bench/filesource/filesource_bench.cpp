// The system file reader ("File Source (Async.)") on a machine with many processes: 500 idle processes hold 35
// descriptors each (17,500 in all; one of them holds the file itself open read-write, as a download client seeding
// it would), and for comparison no crowd at all. Rows: the reader made and given the file (Load) against open +
// fstat + close of the same file, and IAsyncReader::Length on the loaded reader against one fstat. The peer here is
// the system call itself, not a library doing the same job: what is measured is that the reader asks the system no
// more than a stat does, whatever runs around it. Processor time of the calling thread (the kernel's share
// included), interleaved rounds, best round of each (MIVO_BENCH_ROUNDS, default 5). Goal: Length within a few per
// cent of fstat; Load within twice open + fstat + close (it also makes and frees the filter and reads the first 512
// bytes); both the same with 0 processes as with 500.
// Usage: filesource [processes] [descriptors each]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_table.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/win32/strings.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "filesource bench: %s\n", what.c_str());
    std::exit(1);
}

// Idle processes holding `each` descriptors open (the last one also holds `held` read-write); ended on exit.
class Crowd {
public:
    Crowd(int processes, int each, const std::string& held) {
        const pid_t parent = getpid();
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid < 0) Fail("fork");
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the bench, however it ends
                if (getppid() != parent) _exit(0);
                for (int k = 0; k < each; ++k) open("/dev/null", O_RDONLY);
                if (i == processes - 1) open(held.c_str(), O_RDWR);
                for (;;) pause();
            }
            pids_.push_back(pid);
        }
        usleep(200000);  // let them open their descriptors
    }
    ~Crowd() {
        for (pid_t p : pids_) kill(p, SIGKILL);
        for (pid_t p : pids_) waitpid(p, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

}  // namespace

int main(int argc, char** argv) {
    // Default: with no crowd, then with a desktop's worth of processes (the rows should not differ).
    std::vector<std::pair<int, int>> crowds = {{0, 0}, {500, 35}};
    if (argc > 1) crowds = {{std::atoi(argv[1]), argc > 2 ? std::atoi(argv[2]) : 35}};
    const std::string path = "/tmp/mivo-filesource-bench-" + std::to_string(getpid()) + ".mpg";
    {
        std::vector<char> bytes(1 << 20, 0);
        bytes[2] = 1, bytes[3] = char(0xBA);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) Fail("cannot write " + path);
        std::fclose(f);
        // Finished a minute ago.
        const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        utimensat(AT_FDCWD, path.c_str(), old, 0);
    }
    const std::u16string wide = win32::Utf8ToWide(path);

    auto load = [&](IAsyncReader** reader) {
        HRESULT hr = S_OK;
        CUnknown* object = CAsyncReader::CreateInstance(nullptr, &hr);
        if (!object) Fail("no reader");
        object->NonDelegatingAddRef();
        IBaseFilter* filter = nullptr;
        IFileSourceFilter* source = nullptr;
        object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        object->NonDelegatingQueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source));
        object->NonDelegatingRelease();
        if (source->Load(wide.c_str(), nullptr) != S_OK) Fail("Load failed");
        source->Release();
        if (reader) {
            IEnumPins* pins = nullptr;
            IPin* pin = nullptr;
            filter->EnumPins(&pins);
            pins->Next(1, &pin, nullptr);
            pins->Release();
            pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(reader));
            pin->Release();
        }
        filter->Release();
    };

    const int rounds = mivo::bench::Rounds(5);
    for (const auto& [processes, each] : crowds) {
        Crowd crowd(processes, each, path);
        const std::string crowdName =
            std::to_string(processes) + " processes x " + std::to_string(each) + " files open";
        const auto loads = mivo::bench::Interleaved(
            rounds, [&] { load(nullptr); },
            [&] {
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat st {};
                fstat(fd, &st);
                close(fd);
            });
        mivo::bench::Row("filesource", "Load, " + crowdName, mivo::bench::Rate(1, loads.ours, "loads/s"),
                         mivo::bench::Rate(1, loads.peer, "opens/s (open + fstat + close)"), loads.peer / loads.ours,
                         "same answer");

        IAsyncReader* reader = nullptr;
        load(&reader);
        LONGLONG total = 0, available = 0;
        reader->Length(&total, &available);
        if (total != available || available != 1 << 20) Fail("a finished file held open should be complete");
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const auto lengths = mivo::bench::Interleaved(
            rounds, [&] { reader->Length(&total, &available); },
            [&] {
                struct stat st {};
                fstat(fd, &st);
            });
        mivo::bench::Row("filesource", "Length, " + crowdName, mivo::bench::Rate(1, lengths.ours, "calls/s"),
                         mivo::bench::Rate(1, lengths.peer, "calls/s (fstat)"), lengths.peer / lengths.ours,
                         "same answer");
        close(fd);
        reader->Release();
    }
    unlink(path.c_str());
    return 0;
}
