/*
 * Checks the registry calls against the text file that stores the registry: what is written, who
 * sees it and when, and what is refused. The fixture points MIVO_REGISTRY at a separate file for
 * each test, and child processes started by a test inherit that setting and share the file. Some
 * tests go only through the Reg calls, while others write the file directly and then see how the
 * calls take it. Refused changes are checked on both sides, as the error returned and as a file
 * left exactly as it was. File identity and replacement counts tell a rewritten file from an
 * untouched one even where the text would be the same.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/tests/child.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace {

namespace fs = std::filesystem;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;
using mivo::testing::WriteFileBytes;

// Each test works on a registry file of its own (children inherit it through the environment).
class Registry : public ::testing::Test {
protected:
    // The old setting is copied into original_ before setenv replaces it, because the pointer from
    // getenv need not stay valid afterwards. A file left by an earlier run is removed so that the
    // test starts without any keys.
    void SetUp() override {
        const char* original = std::getenv("MIVO_REGISTRY");
        original_ = original ? original : "";
        path_ = ScratchPath(std::string("reg-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                            ".txt");
        fs::remove(path_);
        setenv("MIVO_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override { setenv("MIVO_REGISTRY", original_.c_str(), 1); }
    std::string path_, original_;
};

// Two lower-case digits for each byte without separators, so 0x0a becomes "0a". This has to match
// the form in which the regdump child prints data.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

// "[HKEY_LOCAL_MACHINE\k\k...]" with `levels` names below the root.
std::string NestedKeyLine(size_t levels) {
    std::string line = "[HKEY_LOCAL_MACHINE";
    for (size_t i = 0; i < levels; ++i) line += "\\k";
    return line + "]\n";
}

// The length is passed explicitly, so zeros inside the data and a missing zero at its end both
// survive.
std::vector<uint8_t> Bytes(const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); }
// A string literal with its terminating zero, as REG_SZ data is stored.
template <size_t N>
std::vector<uint8_t> Sz(const char (&s)[N]) {
    // N counts the literal's own terminating zero: "x" gives two bytes, and "a\0b" gives four.
    return Bytes(s, N);
}

// The data is held as raw bytes, exactly as passed to RegSetValueExA, so it may have a length that
// does not suit its type.
struct TypedValue {
    const char* name;
    DWORD type;
    std::vector<uint8_t> data;
};

// One value of every kind the system stores, with the awkward cases of each.
std::vector<TypedValue> AllKinds() {
    // Numbers are in little-endian byte order: 00 00 20 00 is 0x00200000. The two-byte dword and
    // the text without a terminating zero must come back with their lengths unchanged, not padded
    // or completed.
    return {
        {"Text", REG_SZ, Sz("C:\\Program Files\\x \"quoted\"\n\ttab")},
        {"", REG_SZ, Sz("default value")},
        {"Empty text", REG_SZ, Sz("")},
        {"Unterminated", REG_SZ, Bytes("abc", 3)},
        {"Embedded zero", REG_SZ, Sz("a\0b")},
        {"Utf8 \xc3\xa4", REG_SZ, Sz("gr\xc3\xbc\xc3\x9f")},
        {"Expand", REG_EXPAND_SZ, Sz("%HOME%/mivo")},
        {"Number", REG_DWORD, {0x00, 0x00, 0x20, 0x00}},
        {"All ones", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
        {"Short dword", REG_DWORD, {0x01, 0x02}},
        {"Blob", REG_BINARY, {0x00, 0x01, 0xfe, 0xff, 0x0a, 0x0d}},
        {"Empty blob", REG_BINARY, {}},
        {"Name with = and ] and \\", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
}

TEST_F(Registry, EveryKindSurvivesARestartOfTheProcess) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // The key name contains a closing bracket, the same character that ends a key line in the
    // file, so it must be stored in a way that can be read back.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{AC2AD0F4-2211-49F2-9985-43742D5F07D0}\\Odd]%Name", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    for (const auto& v : AllKinds())
        ASSERT_EQ(RegSetValueExA(key, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())),
                  ERROR_SUCCESS)
            << v.name;
    RegCloseKey(key);
    HKEY empty = nullptr;
    // A key without values has nothing but its own line to keep it in the file, so it is checked
    // separately.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Empty key", &empty), ERROR_SUCCESS);
    RegCloseKey(empty);

    // A new process reads back every value, through the other name of the same key.
    Child reader({"regdump", "HKLM", "Software\\Classes\\CLSID\\{AC2AD0F4-2211-49F2-9985-43742D5F07D0}\\odd]%name"});
    ASSERT_TRUE(reader.Started());
    // The child prints name, type and data divided by bars, in the order the values were first
    // set. The "end" line after them shows that no further value was stored.
    for (const auto& v : AllKinds())
        EXPECT_EQ(reader.ReadLine(), std::string(v.name) + "|" + std::to_string(v.type) + "|" + Hex(v.data));
    EXPECT_EQ(reader.ReadLine(), "end");
    EXPECT_EQ(reader.Wait(), 0);
    Child emptyReader({"regdump", "HKCU", "Software\\Empty key"});
    EXPECT_EQ(emptyReader.ReadLine(), "end");
    EXPECT_EQ(emptyReader.Wait(), 0);

    // The file is text a person can read.
    auto bytes = ReadFileBytes(path_);
    std::string text(bytes.begin(), bytes.end());
    // The stored bytes 00 00 20 00 appear as the number they form, with the highest digit first.
    EXPECT_NE(text.find("\"Number\"=dword:00200000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=sz:\"default value\"\n"), std::string::npos) << text;
}

TEST_F(Registry, TwoProcessesWritingAtOnceKeepEverything) {
    const int perWriter = 40;
    {
        // Both children are started before either is waited for, so their writes can overlap.
        Child a({"regwrite", "A", std::to_string(perWriter)});
        Child b({"regwrite", "B", std::to_string(perWriter)});
        ASSERT_TRUE(a.Started() && b.Started());
        EXPECT_EQ(a.Wait(), 0);
        EXPECT_EQ(b.Wait(), 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Race", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < perWriter; ++i) {
            // The names are A0 to A39 and B0 to B39. If one process saved a state read before the
            // other's change, one of these names would be missing.
            std::string name = prefix + std::to_string(i);
            DWORD v = 0, size = sizeof v, type = 0;
            EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(type, REG_DWORD);
            EXPECT_EQ(v, static_cast<DWORD>(i));
        }
    }
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // 2 * 40 = 80 values, so besides every expected name being present there is nothing extra.
    EXPECT_EQ(values, 2u * perWriter);
    RegCloseKey(key);
}

TEST_F(Registry, AnotherProcessesChangeIsSeenAtOnce) {
    HKEY key = nullptr;
    // This handle stays open while the child writes. The second query goes through the same
    // handle, so it must not answer from what was read before the change.
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Ardentis Systems\\corvaVIDEO Settings", &key), ERROR_SUCCESS);
    char folder[MAX_PATH];
    DWORD size = sizeof folder;
    EXPECT_EQ(RegQueryValueExA(key, "SharedFiles", nullptr, nullptr, reinterpret_cast<BYTE*>(folder), &size),
              ERROR_FILE_NOT_FOUND);
    Child writer({"regset", "Software\\Ardentis Systems\\corvaVIDEO Settings", "SharedFiles", "/opt/shared"});
    EXPECT_EQ(writer.Wait(), 0);
    // The size is both input and output, so it is set back to the full buffer before it is used
    // again.
    size = sizeof folder;
    EXPECT_EQ(RegQueryValueExA(key, "SharedFiles", nullptr, nullptr, reinterpret_cast<BYTE*>(folder), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(folder, "/opt/shared");
    RegCloseKey(key);
}

TEST_F(Registry, DamagedFileIsReportedAndLeftUntouched) {
    const std::string good = "MIVO REGISTRY 1\n[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=sz:\"x\"\nEND\n";
    // The last field is a piece of text that the reported problem must contain, usually the line
    // number or the limit passed. The large value has 1,048,576 characters, and its terminating
    // zero takes it one byte over 1 MB.
    struct Case {
        const char* what;
        std::string text;
        const char* mentions;
    } cases[] = {
        {"not a registry file", "garbage\n", "line 1"},
        {"empty", "", "empty"},
        {"cut short", good.substr(0, good.size() - 4), "cut short"},
        {"cut inside a value", good.substr(0, 70), "line 4"},
        {"bad value line", "MIVO REGISTRY 1\n[HKEY_LOCAL_MACHINE]\n\"A\"=qq:1\nEND\n", "line 3"},
        {"odd hex", "MIVO REGISTRY 1\n[HKEY_LOCAL_MACHINE]\n\"A\"=hex(3):0\nEND\n", "line 3"},
        {"unknown root", "MIVO REGISTRY 1\n[HKEY_NOWHERE\\x]\nEND\n", "HKEY_NOWHERE"},
        {"value before a key", "MIVO REGISTRY 1\n\"A\"=dword:00000001\nEND\n", "line 2"},
        {"text after END", good + "[HKEY_USERS]\n", "after the END"},
        // Beyond the platform's limits: 10,000 levels (20 KB), and each name or value one unit too long.
        {"nested too deep", "MIVO REGISTRY 1\n" + NestedKeyLine(10000) + "END\n", "512 levels"},
        {"long key name", "MIVO REGISTRY 1\n[HKEY_USERS\\" + std::string(256, 'k') + "]\nEND\n", "255"},
        {"long value name", "MIVO REGISTRY 1\n[HKEY_USERS]\n\"" + std::string(16384, 'v') + "\"=dword:00000001\nEND\n",
         "16383"},
        {"large value", "MIVO REGISTRY 1\n[HKEY_USERS]\n\"V\"=sz:\"" + std::string(1u << 20, 'x') + "\"\nEND\n", "1 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(path_, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        HKEY key = nullptr;
        // Opening, creating, setting and deleting must all fail alike. A changing call that took a
        // damaged file for an empty registry would replace it and lose what could still be
        // repaired.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_BADDB);
        EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\New", &key), ERROR_BADDB);
        const BYTE one = 1;
        EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "V", 0, REG_BINARY, &one, 1), ERROR_BADDB);
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software"), ERROR_BADDB);
        const std::string problem = win32::RegistryProblem();
        EXPECT_NE(problem.find(path_), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.mentions), std::string::npos) << problem;
        auto after = ReadFileBytes(path_);
        EXPECT_EQ(std::string(after.begin(), after.end()), c.text) << "never written over";
        // A refused change must not leave a half-finished temporary file beside the registry
        // either.
        for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path()))
            EXPECT_EQ(e.path().string().find(path_ + ".tmp"), std::string::npos) << "no stray files";
    }
    // Repaired by hand: used again at once.
    WriteFileBytes(path_, std::vector<uint8_t>(good.begin(), good.end()));
    EXPECT_EQ(win32::RegistryProblem(), "");
    char a[4];
    DWORD size = sizeof a;
    HKEY key = nullptr;
    // No restart or reset comes between the repair and this call. The key and the value are also
    // asked for in lower case, though the file has them as "Software" and "A".
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "a", nullptr, nullptr, reinterpret_cast<BYTE*>(a), &size), ERROR_SUCCESS);
    EXPECT_STREQ(a, "x");
    RegCloseKey(key);
}

TEST_F(Registry, KeysValuesAndEnumeration) {
    HKEY root = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Ardentis Systems\\Ardentis Mivo", &root), ERROR_SUCCESS);
    DWORD disposition = 0;
    HKEY again = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ardentis systems\\ARDENTIS MIVO", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY) << "names ignore case";
    RegCloseKey(again);

    // Values in the order first set, names keeping their case; sizes and short buffers.
    const char* names[] = {"Quality", "OutputFormat", "FilterIndex", "PAL_NOT_NTSC"};
    // The values are "0", "10", "20" and "30", and the size passed includes the terminating zero.
    for (int i = 0; i < 4; ++i) {
        std::string v = std::to_string(i * 10);
        ASSERT_EQ(RegSetValueExA(root, names[i], 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                 static_cast<DWORD>(v.size() + 1)),
                  ERROR_SUCCESS);
    }
    // This replaces the first value under a different spelling. The loop below shows that it keeps
    // its place at index 0 and its first spelling, "Quality". The size 5 is four digits and a
    // zero.
    ASSERT_EQ(RegSetValueExA(root, "quality", 0, REG_SZ, reinterpret_cast<const BYTE*>("1234"), 5), ERROR_SUCCESS);
    for (DWORD i = 0; i < 4; ++i) {
        char name[32];
        // On input the size is the room in the buffer including the zero, and on output it is the
        // length without it: 32 goes in and 7 comes out for "Quality".
        DWORD nameSize = sizeof name, type = 0;
        EXPECT_EQ(RegEnumValueA(root, i, name, &nameSize, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_STREQ(name, names[i]);
        EXPECT_EQ(nameSize, std::strlen(names[i]));
    }
    // "OutputFormat" needs 13 bytes with its zero, so four are too few.
    char name[4];
    DWORD nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(root, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // The failed call may have changed the size, so it is set again.
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(root, 4, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD size = 0, type = 0;
    // Without a data buffer the call succeeds and only reports the type and the size needed.
    EXPECT_EQ(RegQueryValueExA(root, "Quality", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, REG_SZ);
    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(root, "Quality", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    // When the buffer is too small, the size still comes back as the 5 bytes needed, so a caller
    // can allocate that much and ask again.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(RegQueryValueExA(root, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // Sub-keys come alphabetically; default values through the short calls.
    for (const char* sub : {"zeta", "Alpha", "mid"}) EXPECT_EQ(RegSetValueA(root, sub, REG_SZ, sub, 0), ERROR_SUCCESS);
    // The keys were created as zeta, Alpha, mid, so this order cannot be the order of creation.
    // Values, in contrast, are listed in the order first set.
    const char* sorted[] = {"Alpha", "mid", "zeta"};
    for (DWORD i = 0; i < 3; ++i) {
        char sub[16];
        EXPECT_EQ(RegEnumKeyA(root, i, sub, sizeof sub), ERROR_SUCCESS);
        EXPECT_STREQ(sub, sorted[i]);
    }
    char sub[16];
    EXPECT_EQ(RegEnumKeyA(root, 3, sub, sizeof sub), ERROR_NO_MORE_ITEMS);
    char text[16];
    LONG textSize = sizeof text;
    EXPECT_EQ(RegQueryValueA(root, "MID", text, &textSize), ERROR_SUCCESS);
    EXPECT_STREQ(text, "mid");
    // This size counts the terminating zero: three letters and the zero make 4.
    EXPECT_EQ(textSize, 4);
    HKEY noDefault = nullptr;
    // The key exists but has no default value. RegQueryValueA still succeeds for it, whereas a
    // missing named value is an error in RegQueryValueExA.
    RegCreateKeyA(root, "nodefault", &noDefault);
    textSize = sizeof text;
    EXPECT_EQ(RegQueryValueA(root, "nodefault", text, &textSize), ERROR_SUCCESS);
    EXPECT_STREQ(text, "");

    // Deleting: values, keys without sub-keys, whole branches; handles to deleted keys.
    EXPECT_EQ(RegDeleteValueA(root, "FILTERINDEX"), ERROR_SUCCESS);
    // The value was already removed under its upper-case spelling, so the original spelling finds
    // nothing.
    EXPECT_EQ(RegDeleteValueA(root, "FilterIndex"), ERROR_FILE_NOT_FOUND);
    HKEY deep = nullptr;
    ASSERT_EQ(RegCreateKeyA(root, "nodefault\\child", &deep), ERROR_SUCCESS);
    // A key that still has a sub-key is not deleted. The child has to go first, or RegDeleteTreeA
    // has to take the whole branch.
    EXPECT_EQ(RegDeleteKeyA(root, "nodefault"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(root, "nodefault\\child"), ERROR_SUCCESS);
    // The handle outlives its key: using it reports a deleted key, which is a different error from
    // the invalid handle reported after closing.
    EXPECT_EQ(RegSetValueExA(deep, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyA(root, "nodefault"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(noDefault, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyA(root, "nodefault"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Ardentis Systems"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Ardentis Systems", &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // Handles to deleted keys must still be closed and close normally, including root, whose key
    // went with the whole branch.
    for (HKEY h : {root, noDefault, deep}) EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(root), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(root, "Quality", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    // Four bytes are announced but the data pointer is null, so the call has to refuse before it
    // reads them.
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

TEST_F(Registry, CallsKeepThePlatformLimits) {
    struct Case {
        const char* what;
        std::function<LSTATUS()> call;
        LSTATUS expected;
    };
    // Builds a path of one-letter names in which only the last has the given length: 3 levels and
    // length 2 give "d\d\dd". Depth and name length can thus be tested apart. The key handle stays
    // null on failure, so only an opened key is closed.
    auto create = [](size_t levels, size_t nameLength) {
        std::string path;
        for (size_t i = 0; i < levels; ++i) path += (i ? "\\" : "") + std::string(i + 1 == levels ? nameLength : 1, 'd');
        HKEY key = nullptr;
        const LSTATUS rc = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                           &key, nullptr);
        if (key) RegCloseKey(key);
        return rc;
    };
    // A name length of 1 or 2 gives the names "n" and "nn", so the large values do not fall on the
    // same entry.
    auto set = [](size_t nameLength, size_t bytes) {
        const std::string name(nameLength, 'n');
        const std::vector<BYTE> data(bytes, 7);
        return RegSetValueExA(HKEY_USERS, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(bytes));
    };
    // The limits come in pairs, the largest size accepted and the next one refused, so a limit
    // that is off by one fails one of the two.
    const Case cases[] = {
        {"512 levels", [&] { return create(512, 1); }, ERROR_SUCCESS},
        {"513 levels", [&] { return create(513, 1); }, ERROR_INVALID_PARAMETER},
        {"name of 255", [&] { return create(1, 255); }, ERROR_SUCCESS},
        {"name of 256", [&] { return create(1, 256); }, ERROR_INVALID_PARAMETER},
        {"value name of 16383", [&] { return set(16383, 1); }, ERROR_SUCCESS},
        {"value name of 16384", [&] { return set(16384, 1); }, ERROR_INVALID_PARAMETER},
        {"value of 1 MB", [&] { return set(1, 1u << 20); }, ERROR_SUCCESS},
        {"value of 1 MB and a byte", [&] { return set(2, (1u << 20) + 1); }, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // What the calls let through loads again: the file stays within the limits.
    const auto bytes = ReadFileBytes(path_);
    std::string problem;
    // The file now holds the deepest path, the longest names and the largest value accepted above.
    // If the calls allowed more than the reader does, a successful save would produce a file that
    // counts as damaged.
    EXPECT_TRUE(win32::ReadRegistryText(std::string(bytes.begin(), bytes.end()), nullptr, &problem)) << problem;
}

// What tells a file apart from any rewrite of it: a save puts a new file in its place, and a write in place moves
// its time of change.
std::string Identity(const std::string& path) {
    // A file that cannot be examined gets a fixed word, which differs from the identity of any
    // existing file, so its disappearance is noticed too.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void WriteText(const std::string& path, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text has been
    // handed to the system before the next registry call reads the file.
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

TEST_F(Registry, ChangesStopAtSixtyFourMegabytesInAll) {
    // A file as a save writes it, values of up to 1 MB each, 19 bytes short of 64 MB: one more dword value line.
    constexpr size_t kLimit = 64u << 20;
    std::string text;
    text.reserve(kLimit);
    text +=
        "MIVO REGISTRY 1\n; The registry of the Mivo components. Each key is a [path] line followed by its values.\n"
        "[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\Software]\n[HKEY_LOCAL_MACHINE\\Software\\Classes]\n"
        "[HKEY_CURRENT_USER]\n[HKEY_USERS]\n[HKEY_USERS\\Big]\n";
    // Each value has 1,048,575 characters and a terminating zero, exactly 1 MB. With 12 bytes of
    // name, type, quotes and line end around the text, 63 such lines take 66,060,981 bytes. Less
    // than 1 MB is then left for the padding, which keeps it within the limit for a single value.
    for (int i = 0; i < 63; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "V%02d", i);
        text += "\"" + std::string(name) + "\"=sz:\"" + std::string((1u << 20) - 1, 'x') + "\"\n";
    }
    const std::string head = "\"Pad\"=sz:\"", tail = "\"\nEND\n";
    // The padding length below is an unsigned subtraction, so it must be known not to go below
    // zero.
    ASSERT_LT(text.size() + head.size() + tail.size() + 19, kLimit);
    // The size of text is read before the padding is appended, so the finished text has exactly 19
    // bytes less than the limit.
    text += head + std::string(kLimit - 19 - text.size() - head.size() - tail.size(), 'p') + tail;
    WriteText(path_, text);
    const std::string before = Identity(path_);

    // Eight bytes more (a 35-byte line) are refused, said and leave the file and the tree as they were.
    win32::ClearDebugOutput();
    // Binary data is written as hex digits, so eight bytes need far more room in the file than the
    // 19 bytes left.
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(RegSetValueExA(HKEY_USERS, "N", 0, REG_BINARY, eight, sizeof eight), ERROR_INVALID_PARAMETER);
    const std::string said = win32::DebugOutput();
    EXPECT_NE(said.find(path_), std::string::npos) << said;
    EXPECT_NE(said.find("larger than 64 MB"), std::string::npos) << said;
    EXPECT_EQ(Identity(path_), before) << "the file is unchanged";
    for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path()))
        EXPECT_EQ(e.path().string().find(path_ + ".tmp"), std::string::npos) << "no stray files";
    DWORD size = 0;
    // The value must be gone from memory as well. Otherwise this process would see something that
    // no other process can read.
    EXPECT_EQ(RegQueryValueExA(HKEY_USERS, "N", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A dword value fills it to exactly 64 MB, which is allowed.
    const DWORD one = 1;
    // The new line is "M"=dword:00000001 with its quotes and line end: 3 + 1 + 6 + 8 + 1 = 19
    // bytes.
    EXPECT_EQ(RegSetValueExA(HKEY_USERS, "M", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    EXPECT_EQ(fs::file_size(path_), kLimit);
    EXPECT_EQ(win32::RegistryProblem(), "");

    // A file a byte past 64 MB, well formed as it is, is damaged: every call fails and the file stays.
    text.insert(text.size() - tail.size(), std::string(20, 'p'));
    // text is still the version without M, 19 bytes below the limit, so the 20 characters added to
    // the padding bring it to one byte above.
    ASSERT_EQ(text.size(), kLimit + 1);
    WriteText(path_, text);
    const std::string large = Identity(path_);
    // Even a single byte is refused, now with the error for a damaged file: the file itself is at
    // fault, not the size of this change.
    EXPECT_EQ(RegSetValueExA(HKEY_USERS, "N", 0, REG_BINARY, eight, 1), ERROR_BADDB);
    EXPECT_EQ(RegQueryValueExA(HKEY_USERS, "Big", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
    const std::string problem = win32::RegistryProblem();
    EXPECT_NE(problem.find(path_), std::string::npos) << problem;
    EXPECT_NE(problem.find("larger than 64 MB"), std::string::npos) << problem;
    EXPECT_EQ(Identity(path_), large) << "never written over";
}

// A batch of changes is one save, its changes seen in this process at once; a batch that cannot be saved (past
// 64 MB) undoes every change it made and leaves the file as it was.
// Setting a value to what it already holds (a filter persisting its unchanged setting each time it is freed)
// leaves the file alone; a new value, other data or another type is saved.
TEST_F(Registry, SettingAValueToWhatItHoldsDoesNotRewriteTheFile) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Same", &key), ERROR_SUCCESS);
    const DWORD rate = 48000, other = 44100;
    // Returns how many times the file was replaced while the value was set. The call has to
    // succeed even when nothing needs saving, so the count is what tells the two cases apart.
    const auto set = [&](const char* name, DWORD type, const DWORD& v, DWORD bytes = sizeof(DWORD)) {
        return mivo::testing::FileReplacements(path_, [&] {
            EXPECT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(&v), bytes), ERROR_SUCCESS);
        });
    };
    EXPECT_EQ(set("Rate", REG_DWORD, rate), 1) << "a new value";
    EXPECT_EQ(set("Rate", REG_DWORD, rate), 0) << "the same value again";
    EXPECT_EQ(set("rate", REG_DWORD, rate), 0) << "names are matched without case";
    // The four bytes are the same as before, so the type alone makes this a change.
    EXPECT_EQ(set("Rate", REG_BINARY, rate), 1) << "another type";
    // 48000 is 0xBB80, so the data shrinks from 80 BB 00 00 to 80 BB. Comparing only the bytes
    // both have in common would miss this.
    EXPECT_EQ(set("Rate", REG_BINARY, rate, 2), 1) << "fewer bytes";
    // 44100 is 0xAC44, so the two bytes become 44 AC while type and length stay the same.
    EXPECT_EQ(set("Rate", REG_BINARY, other, 2), 1) << "other bytes";
    EXPECT_EQ(set("Rate", REG_BINARY, other, 2), 0);
    DWORD type = 0, v = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueExA(key, "Rate", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD{REG_BINARY});
    EXPECT_EQ(size, 2u);
    // Only two bytes were stored, so the comparison is limited to the low half of each number.
    EXPECT_EQ(v & 0xFFFF, other & 0xFFFF);
    RegCloseKey(key);
}

TEST_F(Registry, ABatchOfChangesIsOneSave) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Batch", &key), ERROR_SUCCESS);
    // Starts as an error so that the check for success passes only if EndRegistryBatch has really
    // set it.
    LSTATUS ended = ERROR_INVALID_PARAMETER;
    const int saves = mivo::testing::FileReplacements(path_, [&] {
        win32::BeginRegistryBatch();
        for (DWORD i = 0; i < 8; ++i) {
            const std::string name = "V" + std::to_string(i);
            EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i),
                      ERROR_SUCCESS);
        }
        DWORD v = 0, size = sizeof v;
        // The batch is still open and nothing has been saved for it yet, but the process must
        // already see its own changes.
        EXPECT_EQ(RegQueryValueExA(key, "V7", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
        EXPECT_EQ(v, 7u);
        ended = win32::EndRegistryBatch();
    });
    EXPECT_EQ(ended, ERROR_SUCCESS);
    EXPECT_EQ(saves, 1);
    const auto bytes = ReadFileBytes(path_);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\"V0\"=dword:00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"V7\"=dword:00000007\n"), std::string::npos) << text;

    const std::string before = Identity(path_);
    const std::string megabyte((1u << 20) - 1, 'x');
    win32::BeginRegistryBatch();
    // Each value is exactly 1 MB and is accepted on its own. The 64 together hold 64 MB before
    // names and key lines are counted, so the file cannot stay within the limit. The total is
    // judged only when the batch ends, which is why every single call succeeds.
    for (int i = 0; i < 64; ++i) {
        const std::string name = "Big" + std::to_string(i);
        EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(megabyte.c_str()),
                                 static_cast<DWORD>(megabyte.size() + 1)),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(win32::EndRegistryBatch(), ERROR_INVALID_PARAMETER);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Big0", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Undoing the failed batch must stop at its own changes. V7 was saved by the batch before it
    // and has to remain.
    EXPECT_EQ(RegQueryValueExA(key, "V7", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(Identity(path_), before);
    RegCloseKey(key);
}

TEST_F(Registry, ManySubkeysListInOrderAfterChanges) {
    // Written as a file, as a registry that grew over time would be; listed in name order through the index,
    // which must follow every creation and deletion.
    std::string text = "MIVO REGISTRY 1\n[HKEY_LOCAL_MACHINE]\n[HKEY_LOCAL_MACHINE\\Many]\n";
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        // 7919 and 3000 have no common factor, so every number from 0 to 2999 appears exactly
        // once, in mixed order: 0, 1919, 838 and so on. The fixed width of five digits makes text
        // order the same as number order.
        std::snprintf(name, sizeof name, "k%05d", (i * 7919) % 3000);
        names.push_back(name);
        text += "[HKEY_LOCAL_MACHINE\\Many\\" + names.back() + "]\n";
    }
    text += "END\n";
    WriteFileBytes(path_, std::vector<uint8_t>(text.begin(), text.end()));
    std::sort(names.begin(), names.end());
    HKEY many = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Many", &many), ERROR_SUCCESS);
    // Asks for index 0, 1, 2 and so on until a call fails, so a gap or an early end in the index
    // would give a shorter list.
    auto list = [&] {
        std::vector<std::string> out;
        char name[32];
        for (DWORD i = 0; RegEnumKeyA(many, i, name, sizeof name) == ERROR_SUCCESS; ++i) out.push_back(name);
        return out;
    };
    EXPECT_EQ(list(), names);
    HKEY k = nullptr;
    // This name sorts between k01500 and k01501, so the new key has to be placed in the middle of
    // the list and not at its end.
    ASSERT_EQ(RegCreateKeyA(many, "k01500x", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(RegDeleteKeyA(many, "k00000"), ERROR_SUCCESS);
    // The names are sorted, so the first one is the deleted k00000. The expected list follows the
    // same two changes as the registry.
    names.erase(names.begin());
    names.insert(std::upper_bound(names.begin(), names.end(), std::string("k01500x")), "k01500x");
    EXPECT_EQ(list(), names);
    RegCloseKey(many);
}

TEST_F(Registry, ASaveRemovesTemporariesOfDeadProcessesOnly) {
    // A process that has ended, and two that live (this one and its parent).
    const mivo::testing::CommandResult gone = mivo::testing::Run("sh -c 'echo $$'");
    ASSERT_EQ(gone.exitCode, 0);
    const long dead = std::atol(gone.output.c_str());
    ASSERT_GT(dead, 0);
    // A temporary is named after the registry file, followed by the number of the process that
    // wrote it and a further number. The last of the four files has no process number, so it must
    // not be taken for a temporary.
    const std::string deadTemp = path_ + ".tmp-" + std::to_string(dead) + "-3";
    const std::string ownTemp = path_ + ".tmp-" + std::to_string(getpid()) + "-99";
    const std::string parentTemp = path_ + ".tmp-" + std::to_string(getppid()) + "-0";
    const std::string unrelated = path_ + ".tmp-notes";
    for (const std::string& p : {deadTemp, ownTemp, parentTemp, unrelated}) WriteFileBytes(p, {'h', 'a', 'l', 'f'});
    HKEY key = nullptr;
    // Creating a key causes the save that clears up. A living process may still be writing its
    // temporary, so removing that file could break a save in progress.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Saved", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_FALSE(fs::exists(deadTemp));
    for (const std::string& p : {ownTemp, parentTemp, unrelated}) {
        EXPECT_TRUE(fs::exists(p)) << p;
        fs::remove(p);
    }
}

TEST_F(Registry, ClassesRootIsMachineSoftwareClasses) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Mpvmod.Decoder.2\\CLSID", &k), ERROR_SUCCESS);
    const char clsid[] = "{ABDE1B7C-E4C1-4821-9F47-572CBA4B9CDB}";
    // A null name sets the key's default value, the one RegQueryValueA reads below. The size of
    // the array includes the terminating zero.
    ASSERT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), sizeof clsid), ERROR_SUCCESS);
    RegCloseKey(k);
    char text[64];
    LONG size = sizeof text;
    EXPECT_EQ(RegQueryValueA(HKEY_LOCAL_MACHINE, "Software\\Classes\\Mpvmod.Decoder.2\\CLSID", text, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, clsid);
    // The other roots are separate trees.
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Classes\\Mpvmod.Decoder.2", &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyA(HKEY_USERS, "Software\\Classes\\Mpvmod.Decoder.2", &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DefaultLocationFollowsTheEnvironment) {
    const std::string config = ScratchPath("xdg");
    // Without the folder from an earlier run, the check below also shows that the missing folders
    // are created by the save.
    fs::remove_all(config);
    unsetenv("MIVO_REGISTRY");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // MIVO_REGISTRY is unset at this point, because it would take precedence. XDG_CONFIG_HOME is
    // used next, and the .config folder under HOME when that is unset too.
    EXPECT_EQ(win32::RegistryPath(), config + "/mivo/registry.txt");
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Here", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_TRUE(fs::exists(config + "/mivo/registry.txt"));
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // HOME may be unset where the tests run, and then there is no path to compare.
    if (home) {
        EXPECT_EQ(win32::RegistryPath(), std::string(home) + "/.config/mivo/registry.txt");
    }
    // The location is looked up again after the change, so the key saved under the other path must
    // not be visible from memory.
    setenv("MIVO_REGISTRY", path_.c_str(), 1);
    EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Here", &k), ERROR_FILE_NOT_FOUND) << "another file";
}

}  // namespace
