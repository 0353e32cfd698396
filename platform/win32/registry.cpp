// The registry store: an in-memory tree mirrored to a text file.
#include "platform/win32/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/faults.h"
#include "platform/win32/guard.h"

namespace {

constexpr const char* kHeader = "MIVO REGISTRY 1";
constexpr const char* kTrailer = "END";
constexpr int kRootCount = 3;
const char* const kRootNames[kRootCount] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"};

struct CiLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct Value {
    std::string name;  // "" is the default value
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

// The platform's documented limits. Depth counts the names below a root key.
constexpr size_t kMaxDepth = 512;
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxValueBytes = 1u << 20;
// The whole file: every change rewrites and syncs all of it, so a registry grown past this makes each save slow.
constexpr size_t kMaxFileBytes = 64u << 20;
constexpr const char* kFileTooLarge = "the file is larger than 64 MB";

struct Key {
    std::string name;
    std::vector<Value> values;

    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Takes the branch apart level by level: depth never becomes recursion. Without memory for the list of what is
    // left, the rest goes the recursive way, as deep as keys may be nested.
    ~Key() {
        try {
            std::vector<std::unique_ptr<Key>> pending;
            auto detach = [&pending](Key& k) {
                for (auto& [n, child] : k.m_children)
                    if (child) pending.push_back(std::move(child));  // null: taken before a failed push
                k.m_children.clear();
            };
            detach(*this);
            while (!pending.empty()) {
                std::unique_ptr<Key> k = std::move(pending.back());
                pending.pop_back();
                detach(*k);
            }
        } catch (const std::bad_alloc&) {
        }
    }

    Value* FindValue(const std::string& n) {
        for (auto& v : values)
            if (strcasecmp(v.name.c_str(), n.c_str()) == 0) return &v;
        return nullptr;
    }
    size_t ChildCount() const { return m_children.size(); }
    Key* FindChild(const std::string& n) const {
        auto it = m_children.find(n);
        return it == m_children.end() ? nullptr : it->second.get();
    }
    // The child of that name, created when missing (*created says which). A child that cannot be made leaves
    // no empty place behind.
    Key* Child(const std::string& n, bool* created = nullptr) {
        if (created) *created = false;
        if (Key* found = FindChild(n)) return found;
        auto made = std::make_unique<Key>();
        made->name = n;
        Key* const child = made.get();
        m_children.emplace(n, std::move(made));
        m_order.clear();
        if (created) *created = true;
        return child;
    }
    bool RemoveChild(const std::string& n) {
        if (m_children.erase(n) == 0) return false;
        m_order.clear();
        return true;
    }
    // Children in name order, by position; the index is rebuilt after a change, so a walk over every
    // position costs one pass instead of one pass per position.
    const Key* ChildAt(size_t index) {
        if (m_order.size() != m_children.size()) {
            m_order.clear();
            m_order.reserve(m_children.size());
            for (const auto& [n, child] : m_children) m_order.push_back(child.get());
        }
        return index < m_order.size() ? m_order[index] : nullptr;
    }
    template <class F>
    void ForEachChild(F&& f) const {
        for (const auto& [n, child] : m_children) f(*child);
    }

    std::unique_ptr<Key> Clone() const {
        auto top = std::make_unique<Key>();
        std::vector<std::pair<const Key*, Key*>> pending{{this, top.get()}};
        while (!pending.empty()) {
            const Key* const from = pending.back().first;
            Key* const to = pending.back().second;
            pending.pop_back();
            to->name = from->name;
            to->values = from->values;
            from->ForEachChild([&](const Key& child) { pending.push_back({&child, to->Child(child.name)}); });
        }
        return top;
    }

private:
    std::map<std::string, std::unique_ptr<Key>, CiLess> m_children;
    std::vector<const Key*> m_order;
};

struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool operator==(const FileId& o) const {
        return exists == o.exists && (!exists || (dev == o.dev && ino == o.ino && size == o.size &&
                                                  mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
                                                  ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec));
    }
};

FileId Identify(const std::string& path) {
    FileId id;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

// A key as handles name it: a root and a path of names.
struct KeyRef {
    int root = 0;
    std::vector<std::string> path;
};

struct Store {
    std::string path;
    bool known = false;  // `id` describes what the tree was read from
    FileId id;
    std::unique_ptr<Key> roots[kRootCount];
    std::string problem;     // why the file cannot be used
    FileId reportedProblem;  // the damaged file already reported
    std::string saveProblem;          // why the last change could not be saved ("" once one is)
    std::string reportedSaveProblem;  // said already, until a change is saved again
    bool lockHeldElsewhere = false;   // the last change found the file lock held by another process too long
    bool heldLockReported = false;    // reportedSaveProblem is of such a hold
    std::unordered_map<uintptr_t, KeyRef> handles;
    uintptr_t nextHandle = 0x2000;

    void Clear() {
        for (int i = 0; i < kRootCount; ++i) {
            roots[i] = std::make_unique<Key>();
            roots[i]->name = kRootNames[i];
        }
        EnsureClasses();
    }
    // HKEY_CLASSES_ROOT stands for this key, so it always exists.
    void EnsureClasses() {
        Key* k = roots[0].get();
        for (const char* name : {"Software", "Classes"}) k = k->Child(name);
    }
};

std::mutex g_lock;
Store& TheStore() {
    static auto* s = new Store;  // left alive: used until the process ends
    return *s;
}

// ---- text form ----

// Plain characters go in runs: a value of a megabyte is one append, not a million.
void AppendEscaped(std::string& out, const char* text, size_t size) {
    size_t plain = 0;  // start of the run not yet appended
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F && c != '\\' && c != '"') continue;
        out.append(text + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
        }
    }
    out.append(text + plain, size - plain);
}

// Key names cannot hold '\'; '%', ']' and control characters are written as %XX.
void AppendKeyName(std::string& out, const std::string& name) {
    for (unsigned char c : name) {
        if (c == '%' || c == ']' || c == '[' || c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
}

void AppendValue(std::string& out, const Value& v) {
    if (v.name.empty()) {
        out += "@";
    } else {
        out += "\"";
        AppendEscaped(out, v.name.data(), v.name.size());
        out += "\"";
    }
    out += "=";
    const auto& d = v.data;
    const bool text = (v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !d.empty() && d.back() == 0 &&
                      std::find(d.begin(), d.end() - 1, 0) == d.end() - 1;
    if (text) {
        out += v.type == REG_SZ ? "sz:\"" : "expand_sz:\"";
        AppendEscaped(out, reinterpret_cast<const char*>(d.data()), d.size() - 1);
        out += "\"";
    } else if (v.type == REG_DWORD && d.size() == 4) {
        uint32_t x = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
        char buf[24];
        std::snprintf(buf, sizeof buf, "dword:%08x", x);
        out += buf;
    } else {
        out += "hex(" + std::to_string(v.type) + "):";
        for (size_t i = 0; i < d.size(); ++i) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02x", d[i]);
            if (i) out += ",";
            out += buf;
        }
    }
    out += "\n";
}

// A key and its branch, parents before children and siblings in name order, as a walk with its own stack.
void AppendKey(std::string& out, const Key& top, const std::string& topName) {
    std::vector<std::pair<const Key*, std::string>> pending{{&top, topName}};
    while (!pending.empty()) {
        const Key* const k = pending.back().first;
        const std::string fullName = std::move(pending.back().second);
        pending.pop_back();
        out += "[" + fullName + "]\n";
        for (const auto& v : k->values) AppendValue(out, v);
        const size_t first = pending.size();
        k->ForEachChild([&](const Key& child) {
            std::string name = fullName + "\\";
            AppendKeyName(name, child.name);
            pending.emplace_back(&child, std::move(name));
        });
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
}

std::string Serialize(const Store& s) {
    std::string out;
    out.reserve(static_cast<size_t>(std::max<off_t>(s.id.size, 0)) + 4096);  // about what was read: one allocation
    out += kHeader;
    out += "\n";
    out += "; The registry of the Mivo components. Each key is a [path] line followed by its values.\n";
    for (int i = 0; i < kRootCount; ++i) AppendKey(out, *s.roots[i], kRootNames[i]);
    out += std::string(kTrailer) + "\n";
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted string at s[i] ('"' ... '"'); i ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t& i, std::string* out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    out->clear();
    while (i < s.size()) {
        const size_t special = s.find_first_of("\"\\", i);
        if (special == std::string::npos) return false;
        out->append(s, i, special - i);
        i = special;
        char c = s[i++];
        if (c == '"') return true;
        if (i >= s.size()) return false;
        char e = s[i++];
        switch (e) {
            case '\\': out->push_back('\\'); break;
            case '"': out->push_back('"'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'x': {
                if (i + 1 >= s.size() || HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0) return false;
                out->push_back(static_cast<char>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1])));
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return false;
}

bool ParseKeyName(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) return false;
            int a = HexDigit(text[i + 1]), b = HexDigit(text[i + 2]);
            if (a < 0 || b < 0) return false;
            out->push_back(static_cast<char>(a * 16 + b));
            i += 2;
        } else {
            out->push_back(text[i]);
        }
    }
    // A key name never holds the separator, whichever way it is written.
    return !out->empty() && out->find('\\') == std::string::npos;
}

bool ParseValueLine(const std::string& line, Value* v) {
    size_t i = 0;
    if (line[0] == '@') {
        v->name.clear();
        i = 1;
    } else if (!ParseQuoted(line, i, &v->name) || v->name.empty()) {
        return false;
    }
    if (i >= line.size() || line[i] != '=') return false;
    std::string rest = line.substr(i + 1);
    auto textValue = [&](const char* prefix, DWORD type) {
        size_t n = std::strlen(prefix);
        if (rest.compare(0, n, prefix) != 0) return false;
        size_t j = n;
        std::string t;
        if (!ParseQuoted(rest, j, &t) || j != rest.size()) return false;
        v->type = type;
        v->data.assign(t.begin(), t.end());
        v->data.push_back(0);
        return true;
    };
    if (rest.compare(0, 3, "sz:") == 0) return textValue("sz:", REG_SZ);
    if (rest.compare(0, 10, "expand_sz:") == 0) return textValue("expand_sz:", REG_EXPAND_SZ);
    if (rest.compare(0, 6, "dword:") == 0) {
        std::string h = rest.substr(6);
        if (h.size() != 8) return false;
        uint32_t x = 0;
        for (char c : h) {
            int d = HexDigit(c);
            if (d < 0) return false;
            x = x * 16 + static_cast<uint32_t>(d);
        }
        v->type = REG_DWORD;
        v->data = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
                   static_cast<uint8_t>(x >> 24)};
        return true;
    }
    if (rest.compare(0, 4, "hex(") == 0) {
        size_t close = rest.find("):");
        if (close == std::string::npos || close == 4 || close > 14) return false;
        std::string num = rest.substr(4, close - 4);
        if (num.find_first_not_of("0123456789") != std::string::npos) return false;
        unsigned long long type = std::strtoull(num.c_str(), nullptr, 10);
        if (type > 0xFFFFFFFFull) return false;
        v->type = static_cast<DWORD>(type);
        v->data.clear();
        std::string bytes = rest.substr(close + 2);
        for (size_t j = 0; j < bytes.size();) {
            if (j + 1 >= bytes.size()) return false;
            int a = HexDigit(bytes[j]), b = HexDigit(bytes[j + 1]);
            if (a < 0 || b < 0) return false;
            v->data.push_back(static_cast<uint8_t>(a * 16 + b));
            j += 2;
            if (j < bytes.size()) {
                if (bytes[j] != ',' || j + 1 == bytes.size()) return false;
                ++j;
            }
        }
        return true;
    }
    return false;
}

// Parses the whole file into `roots`; on failure `error` says where and why.
bool Parse(const std::string& text, std::unique_ptr<Key> roots[kRootCount], std::string* error) {
    for (int i = 0; i < kRootCount; ++i) {
        roots[i] = std::make_unique<Key>();
        roots[i]->name = kRootNames[i];
    }
    if (text.size() > kMaxFileBytes) {
        *error = kFileTooLarge;
        return false;
    }
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    Key* current = nullptr;
    bool ended = false;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo == 1) {
            if (line != kHeader) return fail("not a registry file (the first line is not \"" + std::string(kHeader) + "\")");
            continue;
        }
        if (ended) return fail("text after the END line");
        if (line.empty() || line[0] == ';') continue;
        if (line == kTrailer) {
            ended = true;
            continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']') return fail("a key line must end with ']'");
            std::string inner = line.substr(1, line.size() - 2);
            std::vector<std::string> parts;
            size_t i = 0;
            while (true) {
                size_t j = inner.find('\\', i);
                parts.push_back(inner.substr(i, j == std::string::npos ? std::string::npos : j - i));
                if (j == std::string::npos) break;
                i = j + 1;
            }
            int root = -1;
            for (int r = 0; r < kRootCount; ++r)
                if (parts[0] == kRootNames[r]) root = r;
            if (root < 0) return fail("unknown root key \"" + parts[0] + "\"");
            if (parts.size() - 1 > kMaxDepth) return fail("a key nested deeper than 512 levels");
            Key* k = roots[root].get();
            for (size_t p = 1; p < parts.size(); ++p) {
                std::string name;
                if (!ParseKeyName(parts[p], &name)) return fail("bad key name \"" + parts[p].substr(0, 64) + "\"");
                if (name.size() > kMaxKeyName) return fail("a key name longer than 255 characters");
                k = k->Child(name);
            }
            current = k;
            continue;
        }
        if (!current) return fail("a value before any key");
        Value v;
        if (!ParseValueLine(line, &v)) return fail("cannot read the value line");
        if (v.name.size() > kMaxValueName) return fail("a value name longer than 16383 characters");
        if (v.data.size() > kMaxValueBytes) return fail("a value larger than 1 MB");
        if (current->FindValue(v.name)) return fail("the value \"" + v.name + "\" is given twice");
        current->values.push_back(std::move(v));
    }
    if (lineNo == 0) {
        *error = "the file is empty";
        return false;
    }
    if (!ended) {
        *error = "the file is cut short (no END line)";
        return false;
    }
    return true;
}

// ---- file handling ----

std::string ConfiguredPath() {
    if (const char* p = std::getenv("MIVO_REGISTRY"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/mivo/registry.txt";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/mivo/registry.txt";
}

// A message on stderr and in the debug output (which copies itself to stderr under MIVO_DEBUG: said there once).
void Say(const std::string& msg) {
    OutputDebugStringA(msg.c_str());
    const char* debug = std::getenv("MIVO_DEBUG");
    if (!debug || !*debug) std::fputs(msg.c_str(), stderr);
}

void Report(Store& s) {
    if (s.reportedProblem == s.id) return;
    s.reportedProblem = s.id;
    Say("registry: " + s.problem + "\n");
}

// Brings the tree up to date with the file; false when the file cannot be used.
bool Refresh(Store& s) {
    std::string path = ConfiguredPath();
    if (path != s.path) {
        s.path = path;
        s.known = false;
        s.problem.clear();
    }
    FileId id = Identify(path);
    if (s.known && id == s.id) return s.problem.empty();
    s.id = id;
    s.known = true;
    s.problem.clear();
    if (!id.exists) {
        s.Clear();
        return true;
    }
    std::string text;
    std::string why;
    if (static_cast<uint64_t>(id.size) > kMaxFileBytes) {
        why = kFileTooLarge;  // not even read
    } else if (const int fd = win32::faults::Open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        text.reserve(static_cast<size_t>(id.size));
        char buf[65536];
        ssize_t n;
        while ((n = win32::faults::Read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(buf, static_cast<size_t>(n));
        if (n < 0) s.problem = "cannot read the registry file \"" + path + "\": " + std::strerror(errno);
        close(fd);
    } else {
        s.problem = "cannot open the registry file \"" + path + "\": " + std::strerror(errno);
    }
    // A file that could not be opened or read now may be at the next call: only what it holds is remembered.
    if (!s.problem.empty()) s.known = false;
    std::unique_ptr<Key> roots[kRootCount];
    if (s.problem.empty() && (!why.empty() || !Parse(text, roots, &why)))
        s.problem = "the registry file \"" + path + "\" is damaged (" + why +
                    "); it is left untouched: repair or remove it";
    if (!s.problem.empty()) {
        Report(s);
        return false;
    }
    for (int i = 0; i < kRootCount; ++i) s.roots[i] = std::move(roots[i]);
    s.EnsureClasses();
    return true;
}

bool MakeFolders(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Temporary files of saves whose process is gone (killed midway): "<file>.tmp-PID-N". A live process's
// files are left alone, whoever it is.
void RemoveStaleTemporaries(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
    // Closed however the listing ends (a name that cannot be allocated ends it early).
    const std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return;
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* end = nullptr;
        const long long pid = std::strtoll(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || pid > INT32_MAX || *end != '-' || pid == getpid()) continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    for (const std::string& name : stale) unlink((dir == "." ? name : dir + name).c_str());
}

bool WriteAtomically(const std::string& path, const std::string& text, std::string* why) {
    static std::atomic<unsigned> counter{0};
    std::string tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (win32::faults::Fails(win32::faults::Resource::RegistryWrite)) {
        *why = "its new copy cannot be written (" + std::string(std::strerror(EIO)) + ")";
        return false;
    }
    int fd = win32::faults::Open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "no new copy of it can be made in its folder (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        ssize_t n = win32::faults::Write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && win32::faults::Rename(tmp.c_str(), path.c_str()) == 0) return true;
    *why = error ? "its new copy cannot be written (" + std::string(std::strerror(error)) + ")"
                 : "its new copy cannot take its place (" + std::string(std::strerror(errno)) + ")";
    unlink(tmp.c_str());
    return false;
}

// How long a change waits for the file lock while another process holds it (a stopped tool, a hung network home)
// before it is given up. The wait runs on the process's clock.
constexpr uint64_t kLockWaitMs = 5000;
constexpr const char* kLockWaitText = "5 seconds";
// While the same hold goes on, every change gives up at the first one's deadline, so all the saves of a close (the
// filters' and then the settings) wait no longer in all than one change would; taking the lock ends the hold.
bool g_lockHeld = false;  // under g_lock
uint64_t g_lockHeldSince = 0;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }
// The last part of a path: the messages name the registry file in full, and its neighbours by name.
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Takes the file lock ("<file>.lock"): ERROR_SUCCESS and its descriptor; else why, and ERROR_TIMEOUT when another
// process held it too long, ERROR_CANTWRITE when it cannot be taken at all.
LSTATUS LockFile(const std::string& path, int* lockFd, std::string* why) {
    *lockFd = -1;
    if (!MakeFolders(path)) {
        *why = "its folder cannot be made (" + std::string(std::strerror(errno)) + ")";
        return ERROR_CANTWRITE;
    }
    const std::string lockPath = path + ".lock";
    const int fd = win32::faults::Open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "its lock file " + Quoted(NameOf(lockPath)) + " cannot be opened (" + std::strerror(errno) + ")";
        return ERROR_CANTWRITE;
    }
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            *why = "its lock file " + Quoted(NameOf(lockPath)) + " cannot be locked (" + std::strerror(errno) + ")";
            close(fd);
            return ERROR_CANTWRITE;
        }
        const uint64_t now = win32::ClockNow();
        if (!g_lockHeld || now < g_lockHeldSince) {  // a new hold (or a clock set back: begun anew)
            g_lockHeld = true;
            g_lockHeldSince = now;
        }
        if (now - g_lockHeldSince >= kLockWaitMs) {
            *why = "another program has held its lock file " + Quoted(NameOf(lockPath)) + " for " + kLockWaitText;
            close(fd);
            return ERROR_TIMEOUT;
        }
        // A short pause of real time, so a release is seen at once whatever clock the deadline runs on.
        usleep(10000);
    }
    g_lockHeld = false;
    *lockFd = fd;
    return ERROR_SUCCESS;
}

// A change that could not be saved: said on stderr and in the debug output, once for each cause until a change is
// saved again.
void ReportSaveProblem(Store& s, const std::string& path, const std::string& why) {
    s.saveProblem = why;
    if (s.reportedSaveProblem == why) return;
    s.reportedSaveProblem = why;
    s.heldLockReported = s.lockHeldElsewhere;
    Say("registry: changes to " + Quoted(path) + " are not saved: " + why + "\n");
}

void SaveSucceeded(Store& s) {
    s.saveProblem.clear();
    s.reportedSaveProblem.clear();
}

void UnlockFile(int lockFd) {
    flock(lockFd, LOCK_UN);
    close(lockFd);
}

// Writes the tree to the file (under the file lock); when it cannot, the tree goes back to `saved`.
LSTATUS Save(Store& s, std::unique_ptr<Key> saved[kRootCount]) {
    RemoveStaleTemporaries(s.path);
    const std::string text = Serialize(s);
    LSTATUS rc = ERROR_SUCCESS;
    std::string why;
    if (text.size() > kMaxFileBytes) {
        Say("registry: a change to \"" + s.path + "\" is refused: it would make the file larger than 64 MB\n");
        s.saveProblem = "a change would make it larger than 64 MB";
        rc = ERROR_INVALID_PARAMETER;
    } else if (WriteAtomically(s.path, text, &why)) {
        s.id = Identify(s.path);
        SaveSucceeded(s);
    } else {
        ReportSaveProblem(s, s.path, why);
        rc = ERROR_CANTWRITE;
    }
    if (rc != ERROR_SUCCESS)
        for (int i = 0; i < kRootCount; ++i) s.roots[i] = std::move(saved[i]);
    return rc;
}

// Takes the file lock and reads the file's current contents, with a copy of the tree in `saved` so a failed save
// leaves the tree as the file is. The lock stays taken (*lockFd >= 0) when the file cannot be read.
LSTATUS LockAndRead(Store& s, int* lockFd, std::unique_ptr<Key> saved[kRootCount]) {
    std::string why;
    const LSTATUS rc = LockFile(ConfiguredPath(), lockFd, &why);
    s.lockHeldElsewhere = rc == ERROR_TIMEOUT;
    if (rc != ERROR_SUCCESS) {
        ReportSaveProblem(s, ConfiguredPath(), why);
        return ERROR_CANTWRITE;
    }
    if (s.heldLockReported) {  // a hold ended: the next one is said again
        s.reportedSaveProblem.clear();
        s.heldLockReported = false;
    }
    if (!Refresh(s)) {
        s.saveProblem = s.problem;  // reported as the file was read
        return ERROR_BADDB;
    }
    for (int i = 0; i < kRootCount; ++i) saved[i] = s.roots[i]->Clone();
    return ERROR_SUCCESS;
}

// A batch of changes written in one save (win32::BeginRegistryBatch): the file lock held throughout, the tree as
// the file held it when the batch began.
struct Batch {
    int depth = 0;
    int lockFd = -1;
    LSTATUS status = ERROR_SUCCESS;  // of taking the lock and reading the file
    bool changed = false;
    std::unique_ptr<Key> saved[kRootCount];
};
Batch g_batch;  // under g_lock

// Runs a change under the file lock on the current contents and saves it. `change` returns an
// error code; only ERROR_SUCCESS with *changed set writes the file. Within a batch the change stays in
// memory until the batch ends.
LSTATUS Mutate(Store& s, const std::function<LSTATUS(bool* changed)>& change) {
    if (g_batch.depth > 0) {
        if (g_batch.status != ERROR_SUCCESS) return g_batch.status;
        bool changed = false;
        const LSTATUS rc = change(&changed);
        s.EnsureClasses();
        g_batch.changed = g_batch.changed || (rc == ERROR_SUCCESS && changed);
        return rc;
    }
    int lockFd = -1;
    std::unique_ptr<Key> saved[kRootCount];
    LSTATUS rc = ERROR_SUCCESS;
    try {
        rc = LockAndRead(s, &lockFd, saved);
        if (rc == ERROR_SUCCESS) {
            bool changed = false;
            rc = change(&changed);
            s.EnsureClasses();
            if (rc == ERROR_SUCCESS && changed) rc = Save(s, saved);
        }
    } catch (const std::bad_alloc&) {
        // The change may be half made in memory, and it was not saved: the file is read again at the next call.
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        s.saveProblem = std::strerror(ENOMEM);
        s.known = false;
        rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (lockFd >= 0) UnlockFile(lockFd);
    return rc;
}

// ---- keys and handles ----

std::vector<std::string> SplitPath(const char* subKey) {
    std::vector<std::string> parts;
    if (!subKey) return parts;
    std::string s(subKey);
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('\\', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) parts.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// The key a handle (or predefined root) stands for; false for an unknown handle.
bool Resolve(Store& s, HKEY key, KeyRef* out) {
    auto v = reinterpret_cast<uintptr_t>(key);
    switch (v) {
        case 0x80000000u: *out = {0, {"Software", "Classes"}}; return true;
        case 0x80000001u: *out = {1, {}}; return true;
        case 0x80000002u: *out = {0, {}}; return true;
        case 0x80000003u: *out = {2, {}}; return true;
        default: break;
    }
    auto it = s.handles.find(v);
    if (it == s.handles.end()) return false;
    *out = it->second;
    return true;
}

Key* Find(Store& s, const KeyRef& ref) {
    Key* k = s.roots[ref.root].get();
    for (const auto& p : ref.path) {
        k = k->FindChild(p);
        if (!k) return nullptr;
    }
    return k;
}

HKEY NewHandle(Store& s, KeyRef ref) {
    uintptr_t h = s.nextHandle;
    s.nextHandle += 4;
    s.handles[h] = std::move(ref);
    return reinterpret_cast<HKEY>(h);
}

// A call that cannot allocate what it needs answers ERROR_NOT_ENOUGH_MEMORY (Mutate sees that a change half made in
// memory does not stay).
template <class F>
LSTATUS RegistryCall(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Common start of every call: the lock, the file brought up to date, the handle resolved.
struct Call {
    std::unique_lock<std::mutex> lock{g_lock};
    Store& s = TheStore();
    KeyRef ref;
    LSTATUS status = ERROR_SUCCESS;
    Call(HKEY key, bool refresh = true) {
        if (refresh && !Refresh(s)) {
            status = ERROR_BADDB;
            return;
        }
        if (!Resolve(s, key, &ref)) status = ERROR_INVALID_HANDLE;
    }
};

LSTATUS CopyName(const std::string& name, LPSTR out, LPDWORD size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    if (!out || name.size() + 1 > *size) {
        *size = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LSTATUS CopyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (type) *type = v.type;
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    if (!dataSize) return ERROR_SUCCESS;
    const DWORD need = static_cast<DWORD>(v.data.size());
    if (data && *dataSize < need) {
        *dataSize = need;
        return ERROR_MORE_DATA;
    }
    if (data && need) std::memcpy(data, v.data.data(), need);
    *dataSize = need;
    return ERROR_SUCCESS;
}

}  // namespace

namespace win32 {
bool ReadRegistryText(const std::string& text, std::string* normalized, std::string* problem) {
    Store s;
    std::string why;
    if (!Parse(text, s.roots, &why)) {
        if (problem) *problem = why;
        return false;
    }
    if (normalized) *normalized = Serialize(s);
    return true;
}
std::string RegistryPath() { return ConfiguredPath(); }
void BeginRegistryBatch() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_batch.depth++ > 0) return;
    g_batch.changed = false;
    try {
        g_batch.status = LockAndRead(TheStore(), &g_batch.lockFd, g_batch.saved);
    } catch (const std::bad_alloc&) {
        // The batch's changes fail with this; its end gives back the lock it may hold.
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        TheStore().saveProblem = std::strerror(ENOMEM);
        g_batch.status = ERROR_NOT_ENOUGH_MEMORY;
    }
}
LSTATUS EndRegistryBatch() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_batch.depth == 0) return ERROR_INVALID_PARAMETER;
    if (--g_batch.depth > 0) return ERROR_SUCCESS;
    LSTATUS rc = g_batch.status;
    try {
        if (rc == ERROR_SUCCESS && g_batch.changed) rc = Save(TheStore(), g_batch.saved);
    } catch (const std::bad_alloc&) {
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        TheStore().saveProblem = std::strerror(ENOMEM);
        TheStore().known = false;  // as in Mutate
        rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    for (auto& root : g_batch.saved) root.reset();
    if (g_batch.lockFd >= 0) UnlockFile(g_batch.lockFd);
    g_batch.lockFd = -1;
    return rc;
}
std::string RegistryProblem() {
    std::lock_guard<std::mutex> lock(g_lock);
    Store& s = TheStore();
    Refresh(s);
    return s.problem;
}
std::string RegistrySaveProblem() {
    std::lock_guard<std::mutex> lock(g_lock);
    return TheStore().saveProblem;
}
}  // namespace win32

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    return RegistryCall([&]() -> LSTATUS {
        if (!result) return ERROR_INVALID_PARAMETER;
        *result = nullptr;
        Call c(key);
        if (c.status) return c.status;
        KeyRef ref = c.ref;
        for (auto& p : SplitPath(subKey)) ref.path.push_back(p);
        if (!Find(c.s, c.ref)) return ERROR_KEY_DELETED;
        if (!Find(c.s, ref)) return ERROR_FILE_NOT_FOUND;
        *result = NewHandle(c.s, std::move(ref));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) { return RegOpenKeyExA(key, subKey, 0, KEY_ALL_ACCESS, result); }

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                        LPDWORD disposition) {
    return RegistryCall([&]() -> LSTATUS {
        if (!result) return ERROR_INVALID_PARAMETER;
        *result = nullptr;
        Call c(key, false);
        if (c.status) return c.status;
        KeyRef ref = c.ref;
        for (auto& p : SplitPath(subKey)) {
            if (p.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
            ref.path.push_back(p);
        }
        if (ref.path.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
        bool created = false;
        LSTATUS rc = Mutate(c.s, [&](bool* changed) -> LSTATUS {
            Key* k = Find(c.s, c.ref);
            if (!k) return ERROR_KEY_DELETED;
            for (size_t i = c.ref.path.size(); i < ref.path.size(); ++i) {
                bool added = false;
                k = k->Child(ref.path[i], &added);
                created = created || added;
            }
            *changed = created;
            return ERROR_SUCCESS;
        });
        if (rc) return rc;
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = NewHandle(c.s, std::move(ref));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return RegCreateKeyExA(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
    return RegistryCall([&]() -> LSTATUS {
        std::lock_guard<std::mutex> lock(g_lock);
        Store& s = TheStore();
        auto v = reinterpret_cast<uintptr_t>(key);
        if (v >= 0x80000000u && v <= 0x80000003u) return ERROR_SUCCESS;
        return s.handles.erase(v) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    });
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return RegistryCall([&]() -> LSTATUS {
        Call c(key);
        if (c.status) return c.status;
        Key* k = Find(c.s, c.ref);
        if (!k) return ERROR_KEY_DELETED;
        Value* v = k->FindValue(valueName ? valueName : "");
        if (!v) return ERROR_FILE_NOT_FOUND;
        return CopyData(*v, type, data, dataSize);
    });
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    return RegistryCall([&]() -> LSTATUS {
        if (!data && dataSize) return ERROR_NOACCESS;
        if ((valueName && std::strlen(valueName) > kMaxValueName) || dataSize > kMaxValueBytes) {
            return ERROR_INVALID_PARAMETER;
        }
        Call c(key, false);
        if (c.status) return c.status;
        const std::string name = valueName ? valueName : "";
        return Mutate(c.s, [&](bool* changed) -> LSTATUS {
            Key* k = Find(c.s, c.ref);
            if (!k) return ERROR_KEY_DELETED;
            Value* v = k->FindValue(name);
            if (!v) {
                k->values.push_back(Value{name, type, {}});
                v = &k->values.back();
            } else if (v->type == type && v->data.size() == dataSize &&
                       (dataSize == 0 || std::memcmp(v->data.data(), data, dataSize) == 0)) {
                return ERROR_SUCCESS;  // the file already says so: no rewrite
            }
            v->type = type;
            v->data.assign(data, data + dataSize);
            *changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LSTATUS RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG dataSize) {
    return RegistryCall([&]() -> LSTATUS {
        Call c(key);
        if (c.status) return c.status;
        KeyRef ref = c.ref;
        for (auto& p : SplitPath(subKey)) ref.path.push_back(p);
        Key* k = Find(c.s, ref);
        if (!k) return Find(c.s, c.ref) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        Value* v = k->FindValue("");
        std::vector<uint8_t> text = v ? v->data : std::vector<uint8_t>{0};
        if (v && v->type != REG_SZ && v->type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
        if (text.empty() || text.back() != 0) text.push_back(0);
        if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
        const LONG need = static_cast<LONG>(text.size());
        if (data && *dataSize < need) {
            *dataSize = need;
            return ERROR_MORE_DATA;
        }
        if (data) std::memcpy(data, text.data(), text.size());
        *dataSize = need;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) {
    return RegistryCall([&]() -> LSTATUS {
        if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
        HKEY sub = nullptr;
        LSTATUS rc = RegCreateKeyA(key, subKey, &sub);
        if (rc) return rc;
        rc = RegSetValueExA(sub, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                            static_cast<DWORD>(std::strlen(data) + 1));
        RegCloseKey(sub);
        return rc;
    });
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                      LPDWORD classSize, PFILETIME lastWrite) {
    return RegistryCall([&]() -> LSTATUS {
        Call c(key);
        if (c.status) return c.status;
        Key* k = Find(c.s, c.ref);
        if (!k) return ERROR_KEY_DELETED;
        const Key* child = k->ChildAt(index);
        if (!child) return ERROR_NO_MORE_ITEMS;
        if (keyClass && classSize && *classSize) keyClass[0] = 0;
        if (classSize) *classSize = 0;
        if (lastWrite) *lastWrite = FILETIME{0, 0};
        return CopyName(child->name, name, nameSize);
    });
}

LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    return RegistryCall([&]() -> LSTATUS {
        Call c(key);
        if (c.status) return c.status;
        Key* k = Find(c.s, c.ref);
        if (!k) return ERROR_KEY_DELETED;
        if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& v = k->values[index];
        LSTATUS rc = CopyName(v.name, name, nameSize);
        if (rc) return rc;
        return CopyData(v, type, data, dataSize);
    });
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptor, PFILETIME lastWrite) {
    return RegistryCall([&]() -> LSTATUS {
        Call c(key);
        if (c.status) return c.status;
        Key* k = Find(c.s, c.ref);
        if (!k) return ERROR_KEY_DELETED;
        if (keyClass && classSize && *classSize) keyClass[0] = 0;
        if (classSize) *classSize = 0;
        DWORD maxKey = 0, maxName = 0, maxData = 0;
        k->ForEachChild([&](const Key& child) { maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(child.name.size())); });
        for (auto& v : k->values) {
            maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
            maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
        }
        if (subKeys) *subKeys = static_cast<DWORD>(k->ChildCount());
        if (maxSubKeyLength) *maxSubKeyLength = maxKey;
        if (maxClassLength) *maxClassLength = 0;
        if (values) *values = static_cast<DWORD>(k->values.size());
        if (maxValueNameLength) *maxValueNameLength = maxName;
        if (maxValueLength) *maxValueLength = maxData;
        if (securityDescriptor) *securityDescriptor = 0;
        if (lastWrite) *lastWrite = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

namespace {
LSTATUS DeleteKey(HKEY key, LPCSTR subKey, bool tree) {
    return RegistryCall([&]() -> LSTATUS {
        Call c(key, false);
        if (c.status) return c.status;
        KeyRef ref = c.ref;
        for (auto& p : SplitPath(subKey)) ref.path.push_back(p);
        if (ref.path.empty()) return ERROR_ACCESS_DENIED;  // a root is never deleted
        return Mutate(c.s, [&](bool* changed) -> LSTATUS {
            KeyRef parentRef = ref;
            parentRef.path.pop_back();
            Key* parent = Find(c.s, parentRef);
            if (!Find(c.s, c.ref)) return ERROR_KEY_DELETED;
            if (!parent) return ERROR_FILE_NOT_FOUND;
            const Key* victim = parent->FindChild(ref.path.back());
            if (!victim) return ERROR_FILE_NOT_FOUND;
            if (!tree && victim->ChildCount() > 0) return ERROR_ACCESS_DENIED;
            parent->RemoveChild(ref.path.back());
            *changed = true;
            return ERROR_SUCCESS;
        });
    });
}
}  // namespace

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return DeleteKey(key, subKey, false);
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) { return DeleteKey(key, subKey, true); }

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
    return RegistryCall([&]() -> LSTATUS {
        Call c(key, false);
        if (c.status) return c.status;
        const std::string name = valueName ? valueName : "";
        return Mutate(c.s, [&](bool* changed) -> LSTATUS {
            Key* k = Find(c.s, c.ref);
            if (!k) return ERROR_KEY_DELETED;
            for (auto it = k->values.begin(); it != k->values.end(); ++it) {
                if (strcasecmp(it->name.c_str(), name.c_str()) == 0) {
                    k->values.erase(it);
                    *changed = true;
                    return ERROR_SUCCESS;
                }
            }
            return ERROR_FILE_NOT_FOUND;
        });
    });
}

LSTATUS RegFlushKey(HKEY key) {
    return RegistryCall([&]() -> LSTATUS {
        Call c(key);
        if (c.status) return c.status;
        std::string dir = c.s.path.substr(0, c.s.path.find_last_of('/') + 1);
        if (dir.empty()) dir = ".";
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
        return ERROR_SUCCESS;
    });
}
