// Memory and file streams: positions, growth, short reads, clones, copies and errors.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/com/objidl.h"
#include "testing/media.h"

namespace mt = mivo::testing;

namespace {

LARGE_INTEGER Li(int64_t v) {
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}
ULARGE_INTEGER Uli(uint64_t v) {
    ULARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}
uint64_t Pos(IStream* s) {
    ULARGE_INTEGER p{};
    EXPECT_EQ(s->Seek(Li(0), STREAM_SEEK_CUR, &p), S_OK);
    return p.QuadPart;
}
uint64_t Size(IStream* s) {
    STATSTG st;
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    return st.cbSize.QuadPart;
}

// The behaviour both stream kinds share, checked against a plain byte vector as the model.
void ExerciseStream(IStream* s) {
    std::vector<BYTE> data(1000);
    std::iota(data.begin(), data.end(), 0);
    ULONG n = 0;
    ASSERT_EQ(s->Write(data.data(), 1000, &n), S_OK);
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(Size(s), 1000u);
    EXPECT_EQ(Pos(s), 1000u);

    struct SeekCase {
        int64_t move;
        DWORD origin;
        int64_t expect;  // -1: refused
    } cases[] = {
        {10, STREAM_SEEK_SET, 10},   {5, STREAM_SEEK_CUR, 15},    {-15, STREAM_SEEK_CUR, 0},
        {-1, STREAM_SEEK_CUR, -1},   {-100, STREAM_SEEK_END, 900}, {0, STREAM_SEEK_END, 1000},
        {-1001, STREAM_SEEK_END, -1}, {-1, STREAM_SEEK_SET, -1},   {0, 3, -1},
        {50, STREAM_SEEK_END, 1050},  // past the end is allowed and changes nothing yet
    };
    uint64_t expected = 1000;
    for (const SeekCase& c : cases) {
        ULARGE_INTEGER p = Uli(12345);
        const HRESULT hr = s->Seek(Li(c.move), c.origin, &p);
        if (c.expect < 0) {
            EXPECT_EQ(hr, STG_E_INVALIDFUNCTION) << c.move << " from " << c.origin;
        } else {
            EXPECT_EQ(hr, S_OK) << c.move << " from " << c.origin;
            EXPECT_EQ(p.QuadPart, static_cast<uint64_t>(c.expect));
            expected = static_cast<uint64_t>(c.expect);
        }
        EXPECT_EQ(Pos(s), expected) << "a refused seek keeps the position";
    }
    EXPECT_EQ(Size(s), 1000u);

    // Reading at or past the end is a short read, not an error.
    BYTE buf[64];
    n = 99;
    EXPECT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(s->Seek(Li(-10), STREAM_SEEK_END, nullptr), S_OK);
    EXPECT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 990, 10));
    EXPECT_EQ(s->Read(buf, sizeof buf, nullptr), S_OK);

    // Writing past the end grows the stream; the gap reads as zeros.
    ASSERT_EQ(s->Seek(Li(1100), STREAM_SEEK_SET, nullptr), S_OK);
    const BYTE tail[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(s->Write(tail, 4, &n), S_OK);
    EXPECT_EQ(Size(s), 1104u);
    ASSERT_EQ(s->Seek(Li(995), STREAM_SEEK_SET, nullptr), S_OK);
    std::vector<BYTE> back(200);
    ASSERT_EQ(s->Read(back.data(), 200, &n), S_OK);
    ASSERT_EQ(n, 109u);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 995, 5));
    for (int i = 5; i < 105; ++i) EXPECT_EQ(back[i], 0) << i;
    EXPECT_EQ(0, std::memcmp(back.data() + 105, tail, 4));

    // Overwrite in the middle.
    ASSERT_EQ(s->Seek(Li(2), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write(tail, 4, nullptr), S_OK);
    ASSERT_EQ(s->Seek(Li(0), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Read(back.data(), 8, &n), S_OK);
    const BYTE head[8] = {0, 1, 0xDE, 0xAD, 0xBE, 0xEF, 6, 7};
    EXPECT_EQ(0, std::memcmp(back.data(), head, 8));

    // SetSize shrinks and extends with zeros and keeps the position.
    ASSERT_EQ(s->SetSize(Uli(6)), S_OK);
    EXPECT_EQ(Size(s), 6u);
    EXPECT_EQ(Pos(s), 8u);
    ASSERT_EQ(s->SetSize(Uli(10)), S_OK);
    ASSERT_EQ(s->Seek(Li(0), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Read(back.data(), 20, &n), S_OK);
    ASSERT_EQ(n, 10u);
    const BYTE resized[10] = {0, 1, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(back.data(), resized, 10));

    // CopyTo a memory stream: stops at the end of the data.
    IStream* copy = nullptr;
    ASSERT_EQ(com::CreateMemoryStream(&copy), S_OK);
    ASSERT_EQ(s->Seek(Li(2), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER r{}, w{};
    ASSERT_EQ(s->CopyTo(copy, Uli(100000), &r, &w), S_OK);
    EXPECT_EQ(r.QuadPart, 8u);
    EXPECT_EQ(w.QuadPart, 8u);
    EXPECT_EQ(Size(copy), 8u);
    ASSERT_EQ(copy->Seek(Li(0), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(copy->Read(back.data(), 8, &n), S_OK);
    EXPECT_EQ(0, std::memcmp(back.data(), resized + 2, 8));
    copy->Release();

    EXPECT_EQ(s->Read(nullptr, 4, &n), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->Write(nullptr, 4, &n), STG_E_INVALIDPOINTER);
    STATSTG st;
    EXPECT_EQ(s->Stat(&st, 7), STG_E_INVALIDFLAG);
}

TEST(MemoryStream, SeekReadWriteGrowth) {
    IStream* s = nullptr;
    ASSERT_EQ(com::CreateMemoryStream(&s), S_OK);
    ExerciseStream(s);
    // Growth in many small writes keeps every byte.
    ASSERT_EQ(s->SetSize(Uli(0)), S_OK);
    ASSERT_EQ(s->Seek(Li(0), STREAM_SEEK_SET, nullptr), S_OK);
    for (int i = 0; i < 100000; ++i) {
        const BYTE b = static_cast<BYTE>(i * 7);
        ASSERT_EQ(s->Write(&b, 1, nullptr), S_OK);
    }
    EXPECT_EQ(Size(s), 100000u);
    std::vector<BYTE> all(100000);
    ASSERT_EQ(s->Seek(Li(0), STREAM_SEEK_SET, nullptr), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Read(all.data(), 100000, &n), S_OK);
    for (int i = 0; i < 100000; i += 997) EXPECT_EQ(all[i], static_cast<BYTE>(i * 7));
    // Beyond the 32-bit size the platform's memory streams cannot go.
    EXPECT_EQ(s->Seek(Li(0x100000000LL), STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->SetSize(Uli(0x100000000ULL)), STG_E_MEDIUMFULL);
    EXPECT_EQ(s->Release(), 0u);
}

TEST(MemoryStream, CloneSharesDataNotPosition) {
    IStream* s = nullptr;
    ASSERT_EQ(com::CreateMemoryStream(&s), S_OK);
    ASSERT_EQ(s->Write("abcdef", 6, nullptr), S_OK);
    ASSERT_EQ(s->Seek(Li(2), STREAM_SEEK_SET, nullptr), S_OK);
    IStream* c = nullptr;
    ASSERT_EQ(s->Clone(&c), S_OK);
    EXPECT_EQ(Pos(c), 2u);
    ASSERT_EQ(c->Write("XY", 2, nullptr), S_OK);
    EXPECT_EQ(Pos(s), 2u);
    char buf[4] = {};
    ULONG n = 0;
    ASSERT_EQ(s->Read(buf, 3, &n), S_OK);
    EXPECT_STREQ(buf, "XYe");
    ISequentialStream* seq = nullptr;
    ASSERT_EQ(c->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&seq)), S_OK);
    seq->Release();
    void* none = nullptr;
    EXPECT_EQ(c->QueryInterface(IID_IPersist, &none), E_NOINTERFACE);
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(c->Release(), 0u);
}

TEST(FileStream, SameBehaviourOnDiskAndModes) {
    const std::string path = mt::ScratchPath("stream.bin");
    IStream* s = nullptr;
    ASSERT_EQ(com::CreateFileStream(path.c_str(), STGM_READWRITE | STGM_CREATE, &s), S_OK);
    ExerciseStream(s);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(st.pwcsName, nullptr);
    EXPECT_EQ(com::Utf8FromWide(st.pwcsName), path);
    CoTaskMemFree(st.pwcsName);
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(mt::ReadFileBytes(path).size(), 10u);

    // Read-only streams refuse writes; write-only ones refuse reads.
    ASSERT_EQ(com::CreateFileStream(path.c_str(), STGM_READ, &s), S_OK);
    EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    EXPECT_EQ(s->SetSize(Uli(0)), STG_E_ACCESSDENIED);
    s->Release();
    ASSERT_EQ(com::CreateFileStream(path.c_str(), STGM_WRITE, &s), S_OK);
    char c;
    EXPECT_EQ(s->Read(&c, 1, nullptr), STG_E_ACCESSDENIED);
    s->Release();

    struct OpenCase {
        std::string path;
        DWORD mode;
        HRESULT expect;
    } cases[] = {
        {mt::ScratchPath("missing.bin"), STGM_READ, STG_E_FILENOTFOUND},
        {mt::ScratchPath("no/such/dir.bin"), STGM_WRITE | STGM_CREATE, STG_E_PATHNOTFOUND},
        {mt::ScratchDir(), STGM_READ, STG_E_ACCESSDENIED},
        {path, 3, STG_E_INVALIDFLAG},
        {"", STGM_READ, STG_E_INVALIDPARAMETER},
    };
    for (const OpenCase& oc : cases) {
        s = reinterpret_cast<IStream*>(1);
        EXPECT_EQ(com::CreateFileStream(oc.path.c_str(), oc.mode, &s), oc.expect) << oc.path;
        EXPECT_EQ(s, nullptr);
    }
}

}  // namespace
