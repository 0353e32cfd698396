// The registry helpers on the test registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/transform/shared/registry_helpers.h"

namespace {

const char kKey[] = "Software\\HelperTest";

// Both the helpers and the raw calls of these tests write to keys under kKey, so a value left
// behind would change what the next test finds. gtest runs TearDown after a failed ASSERT too, so
// a test cut short is still cleared up.
class RegistryHelpers : public ::testing::Test {
protected:
    void TearDown() override {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
        RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
        // HKEY_USERS holds one sub-key per user, so the default user's copy of kKey needs the
        // .DEFAULT prefix.
        RegDeleteTreeA(HKEY_USERS, (std::string(".DEFAULT\\") + kKey).c_str());
    }
};

// Writes through the registry calls themselves, so that the read tests do not depend on
// WriteRegistryValue. A failed ASSERT leaves only this function; the calling test goes on.
void SetText(HKEY root, const std::string& key, const char* name, const char* text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyA(root, key.c_str(), &k), ERROR_SUCCESS);
    // The stored size counts the closing zero: "user" takes 5 bytes.
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(RegistryHelpers, ReadsFallBackToTheDefaultUserOnlyPerUser) {
    SetText(HKEY_USERS, std::string(".DEFAULT\\") + kKey, "Where", "default user");
    SetText(HKEY_LOCAL_MACHINE, kKey, "Both", "machine");
    SetText(HKEY_CURRENT_USER, kKey, "Both", "user");
    // "Where" exists only under the default user, "Both" under the machine and the user with
    // different texts, and "Nowhere" under none, so each row can succeed from one place at most.
    struct Case {
        HKEY root;
        const char* name;
        int result;
        const char* text;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, "Where", 0, ""},             // the machine never falls back
        {HKEY_CURRENT_USER, "Where", 1, "default user"},  // the user does, once
        {HKEY_CURRENT_USER, "Both", 1, "user"},
        {HKEY_LOCAL_MACHINE, "Both", 1, "machine"},
        {HKEY_CURRENT_USER, "Nowhere", 0, ""},
    };
    for (const Case& c : cases) {
        // A fresh zeroed buffer for each row makes a failed read compare equal to "". The size is
        // set again as well, because it carries the capacity in and may be changed by the read.
        char buf[64] = {};
        DWORD size = sizeof buf;
        EXPECT_EQ(ReadRegistryValue(c.root, kKey, c.name, buf, RegistryKindText, &size), c.result) << c.name;
        EXPECT_STREQ(buf, c.text) << c.name;
    }
    // The same through a value description made per user.
    const RegistryValueRef ref(1, kKey, "Where", RegistryKindText);
    char buf[64] = {};
    DWORD size = sizeof buf;
    // The value is found only if the first constructor argument, 1, chose the current user, since
    // only that root falls back to .DEFAULT.
    EXPECT_EQ(ReadRegistryValue(ref.root, ref.keyPath, ref.valueName, buf, ref.kind, &size), 1);
    EXPECT_EQ(ReadRegistryValue(ref.root, ref.keyPath, ref.valueName, buf, ref.kind, nullptr), 0)
        << "a text needs the buffer's size";
    EXPECT_EQ(RegistryValueRef(0, kKey, "Where", 1).root, HKEY_LOCAL_MACHINE);
    // A default-user path that does not fit its 256 characters fails cleanly.
    const std::string longKey = std::string(kKey) + "\\" + std::string(250, 'k');
    // The value is really stored, so the 0 below comes from the length and not from a missing
    // value: kKey has 19 characters, the long key 19 + 1 + 250 = 270, and ".DEFAULT\" brings it to
    // 279.
    SetText(HKEY_USERS, ".DEFAULT\\" + longKey, "Where", "far");
    size = sizeof buf;
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, longKey.c_str(), "Where", buf, RegistryKindText, &size), 0);
}

TEST_F(RegistryHelpers, KindsWriteAndReadBack) {
    // Kind 1000: a number as decimal text in a sub-key's default value.
    DWORD size = 0;
    // The size goes in as 0 and comes back as 4, three characters and the zero: for a text it is a
    // result, not a limit.
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Count", "-12", RegistryKindSubKeyText, &size), 1);
    EXPECT_EQ(size, 4u);
    int32_t n = 0;
    // A wrong size on purpose: the number kind ignores it and reports the 4 bytes of an int32_t.
    size = 99;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Count", &n, RegistryKindSubKeyInt, &size), 1);
    EXPECT_EQ(n, -12);
    EXPECT_EQ(size, 4u);
    const int32_t seven = 7;
    // Overwrites the "-12" in the same sub-key, so reading it back as text shows that the number
    // was stored as decimal digits.
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Count", &seven, RegistryKindSubKeyInt, nullptr), 1);
    char text[30] = {};
    size = sizeof text;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Count", text, RegistryKindSubKeyText, &size), 1);
    EXPECT_STREQ(text, "7");
    // Text that is no number is no value, and the buffer stays.
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Word", "many", RegistryKindSubKeyText, nullptr), 1);
    // A mark that differs from 0 and from -12, to show that the failed read did not touch the
    // buffer.
    n = 5;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Word", &n, RegistryKindSubKeyInt, nullptr), 0);
    EXPECT_EQ(n, 5);

    // Texts: 100 characters are written with their zero, 101 are refused and write nothing.
    const std::string hundred(100, 'a'), more(101, 'b');
    size = 0;
    EXPECT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Text", hundred.c_str(), RegistryKindText, &size), 1);
    EXPECT_EQ(size, 101u);
    EXPECT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Long", more.c_str(), RegistryKindText, &size), 0);
    // Looks for the value itself, because a refused write must not leave a shortened text behind.
    // Both result pointers may be null when only existence matters.
    EXPECT_EQ(QueryRegistryValueInfo(HKEY_LOCAL_MACHINE, kKey, "Long", nullptr, nullptr), 0);
    DWORD type = 0;
    size = 0;
    EXPECT_EQ(QueryRegistryValueInfo(HKEY_LOCAL_MACHINE, kKey, "Text", &type, &size), 1);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 101u);

    // The three kinds take the same text but differ in the registry type they store, which only
    // the query can show; the read gives "path" for each.
    struct Case {
        int32_t kind;
        DWORD type;
    } typed[] = {{RegistryKindText, REG_SZ}, {RegistryKindExpandText, REG_EXPAND_SZ}, {RegistryKindString, REG_SZ}};
    for (const Case& c : typed) {
        // The kind's number in the name gives each row its own value, so no row can read what
        // another wrote.
        const std::string name = "T" + std::to_string(c.kind);
        ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, name.c_str(), "path", c.kind, nullptr), 1);
        EXPECT_EQ(QueryRegistryValueInfo(HKEY_LOCAL_MACHINE, kKey, name.c_str(), &type, nullptr), 1);
        EXPECT_EQ(type, c.type) << c.kind;
        char back[16] = {};
        size = sizeof back;
        EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, name.c_str(), back, c.kind, &size), 1);
        EXPECT_STREQ(back, "path");
    }
    // The top bit is set, so the comparison fails if any of the 32 bits is lost on the way.
    const uint32_t word = 0xCAFEF00D;
    EXPECT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Dword", &word, RegistryKindDword, nullptr), 1);
    uint32_t wordBack = 0;
    size = 1;  // set to 4 by the read itself
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Dword", &wordBack, RegistryKindDword, &size), 1);
    EXPECT_EQ(wordBack, word);
    // The zeros inside would end a text after the first byte, so the five bytes come back only if
    // the length is taken from the size.
    const uint8_t blob[5] = {1, 0, 2, 0, 3};
    size = sizeof blob;
    EXPECT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Blob", blob, RegistryKindBinary, &size), 1);
    // Bytes have no end mark, so this kind needs a size above zero: 0 is refused here and a null
    // pointer in the next write.
    size = 0;
    EXPECT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Empty", blob, RegistryKindBinary, &size), 0);
    EXPECT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Blob2", blob, RegistryKindBinary, nullptr), 0);
    uint8_t blobBack[8] = {};
    // In goes the capacity, 8; out comes the stored length, 5.
    size = sizeof blobBack;
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Blob", blobBack, RegistryKindBinary, &size), 1);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::memcmp(blobBack, blob, 5), 0);
    // Other kinds do nothing.
    EXPECT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Odd", "x", 5, nullptr), 0);
    EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Text", text, 999, nullptr), 0);

    EXPECT_EQ(DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Blob"), 1);
    // The first delete removed the value, and deleting what is not there is reported as 0.
    EXPECT_EQ(DeleteRegistryValue(HKEY_LOCAL_MACHINE, kKey, "Blob"), 0);
    EXPECT_EQ(FlushRegistryKey(HKEY_LOCAL_MACHINE, kKey), 1);
    EXPECT_EQ(FlushRegistryKey(HKEY_LOCAL_MACHINE, "Software\\NoSuchKey"), 0);
}

TEST_F(RegistryHelpers, TreesAreCopiedListedAndDeleted) {
    // Three levels, each with its own text, so that a copy or delete that stops after the first
    // level is noticed.
    const std::string a = std::string(kKey) + "\\A";
    SetText(HKEY_LOCAL_MACHINE, a, "top", "1");
    SetText(HKEY_LOCAL_MACHINE, a + "\\B", "mid", "2");
    SetText(HKEY_LOCAL_MACHINE, a + "\\B\\C", "deep", "3");
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, (a + "\\B\\C").c_str(), &k), ERROR_SUCCESS);
    const uint32_t dword = 9;
    // The deepest key also gets a number and bytes, to check below that the copy keeps types and
    // not only texts.
    RegSetValueExA(k, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4);
    const uint8_t bin[3] = {7, 8, 9};
    RegSetValueExA(k, "b", 0, REG_BINARY, bin, 3);
    RegCloseKey(k);

    const std::string copy = std::string(kKey) + "\\Copy";
    // Source and destination lie under different roots, and the destination key does not exist
    // yet.
    ASSERT_EQ(CopyRegistryTree(HKEY_LOCAL_MACHINE, a.c_str(), HKEY_CURRENT_USER, copy.c_str()), 1);
    DWORD type = 0, size = 0;
    EXPECT_EQ(QueryRegistryValueInfo(HKEY_CURRENT_USER, (copy + "\\B\\C").c_str(), "n", &type, &size), 1);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(QueryRegistryValueInfo(HKEY_CURRENT_USER, (copy + "\\B\\C").c_str(), "b", &type, &size), 1);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 3u);
    char text[8] = {};
    size = sizeof text;
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, (copy + "\\B").c_str(), "mid", text, RegistryKindText, &size), 1);
    EXPECT_STREQ(text, "2");
    EXPECT_EQ(CopyRegistryTree(HKEY_LOCAL_MACHINE, "Software\\NoSuchKey", HKEY_CURRENT_USER, copy.c_str()), 0);

    // Value names, each with its zero; a name that does not fit is skipped, a later one still fits.
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, a.c_str(), &k), ERROR_SUCCESS);
    // Added after "top" and before "z", so the name that does not fit stands between two that do.
    RegSetValueExA(k, "a-rather-long-value-name", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4);
    RegSetValueExA(k, "z", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4);
    RegCloseKey(k);
    // Of 12 bytes "top" takes 4, the long name would need 25 of the 8 left, and "z" takes 2, which
    // makes 6. The 'x' filling shows whether the rest is cleared.
    std::vector<char> names(12, 'x');
    EXPECT_EQ(ListRegistryValueNames(HKEY_LOCAL_MACHINE, a.c_str(), nullptr, names.data(), DWORD(names.size())), 1);
    // The length is given because a string built from the literal alone would stop at the zero
    // after "top".
    EXPECT_EQ(std::string(names.data(), 6), std::string("top\0z\0", 6));
    EXPECT_EQ(std::vector<char>(names.begin() + 6, names.end()), std::vector<char>(6, 0));

    // A still holds B here, so the plain delete must fail and leave the whole tree for the next
    // call to remove.
    EXPECT_EQ(DeleteRegistryKey(HKEY_LOCAL_MACHINE, kKey, "A"), 0) << "a key with sub-keys stays";
    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, kKey, "A"), 1);
    EXPECT_NE(RegOpenKeyA(HKEY_LOCAL_MACHINE, a.c_str(), &k), ERROR_SUCCESS);
    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, kKey, "A"), 0);
    // With a null sub-key name the key at the path is itself the tree to delete.
    EXPECT_EQ(DeleteRegistryTree(HKEY_CURRENT_USER, copy.c_str(), nullptr), 1);
    EXPECT_NE(RegOpenKeyA(HKEY_CURRENT_USER, copy.c_str(), &k), ERROR_SUCCESS);
}

}  // namespace
