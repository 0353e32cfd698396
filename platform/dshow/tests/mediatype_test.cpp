// Media types, identifiers, samples and allocators.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/objbase.h"
#include "platform/dshow/amfilter.h"

namespace {

// Published values, written out as text, so a typo in a constant cannot hide behind itself.
TEST(DshowIds, PublishedValues) {
    struct Case {
        const GUID* guid;
        const char* text;
    } cases[] = {
        {&MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
        {&MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
        {&MEDIATYPE_Stream, "{E436EB83-524F-11CE-9F53-0020AF0BA770}"},
        {&MEDIATYPE_Timecode, "{0482DEE3-7817-11CF-8A03-00AA006ECB65}"},
        {&MEDIASUBTYPE_MPEG1Packet, "{E436EB80-524F-11CE-9F53-0020AF0BA770}"},
        {&MEDIASUBTYPE_MPEG1AudioPayload, "{00000050-0000-0010-8000-00AA00389B71}"},
        {&MEDIASUBTYPE_MPEG2_TRANSPORT, "{E06D8023-DB46-11CF-B4D1-00805F6CBBEA}"},
        {&MEDIASUBTYPE_MPEG2_AUDIO, "{E06D802B-DB46-11CF-B4D1-00805F6CBBEA}"},
        {&MEDIASUBTYPE_DOLBY_AC3, "{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}"},
        {&MEDIASUBTYPE_DVD_LPCM_AUDIO, "{E06D8032-DB46-11CF-B4D1-00805F6CBBEA}"},
        {&MEDIASUBTYPE_dvsd, "{64737664-0000-0010-8000-00AA00389B71}"},
        {&MEDIASUBTYPE_YUY2, "{32595559-0000-0010-8000-00AA00389B71}"},
        {&FORMAT_VideoInfo, "{05589F80-C356-11CE-BF01-00AA0055595A}"},
        {&FORMAT_WaveFormatEx, "{05589F81-C356-11CE-BF01-00AA0055595A}"},
        {&FORMAT_MPEGVideo, "{05589F82-C356-11CE-BF01-00AA0055595A}"},
        {&FORMAT_DvInfo, "{05589F84-C356-11CE-BF01-00AA0055595A}"},
        {&FORMAT_VideoInfo2, "{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}"},
        {&FORMAT_MPEG2Video, "{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}"},
        {&FORMAT_None, "{0F6417D6-C318-11D0-A43F-00A0C9223196}"},
        {&TIME_FORMAT_MEDIA_TIME, "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"},
        {&IID_IAsyncReader, "{56A868AA-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IMediaPosition, "{56A868B2-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}"},
        {&IID_IAMStreamSelect, "{C1960960-17F5-11D1-ABE1-00A0C905F375}"},
        {&IID_ICreateDevEnum, "{29840822-5B84-11D0-BD3B-00A0C911CE86}"},
        {&CLSID_SystemDeviceEnum, "{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}"},
        {&CLSID_LegacyAmFilterCategory, "{083863F1-70DE-11D0-BD40-00A0C911CE86}"},
        {&CLSID_VideoCompressorCategory, "{33D9A760-90C8-11D0-BD43-00A0C911CE86}"},
        {&CLSID_AviDest, "{E2510970-F137-11CE-8B67-00AA00A3F1A6}"},
    };
    for (const Case& c : cases) EXPECT_EQ(win32::GuidToString(*c.guid), c.text);
}

CMediaType MakeType(const GUID& major, const GUID& sub, const GUID& format, std::vector<BYTE> bytes) {
    CMediaType mt;
    mt.SetType(&major);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&format);
    if (!bytes.empty()) mt.SetFormat(bytes.data(), static_cast<ULONG>(bytes.size()));
    return mt;
}

TEST(DshowMediaType, EqualityByTypesAndFormatBytes) {
    const CMediaType base = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3, 4});
    struct Case {
        const char* what;
        CMediaType other;
        bool equal;
    } cases[] = {
        {"same", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3, 4}), true},
        {"major", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3, 4}), false},
        {"subtype", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MP3, FORMAT_WaveFormatEx, {1, 2, 3, 4}), false},
        {"format type", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None, {1, 2, 3, 4}), false},
        {"format byte", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3, 5}), false},
        {"format length", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3}), false},
    };
    for (Case& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.what;
        // Sample size and flags do not take part.
        c.other.SetSampleSize(999);
        c.other.SetTemporalCompression(TRUE);
        EXPECT_EQ(base == c.other, c.equal) << c.what;
    }
}

// An IUnknown that counts, to see media types hold and drop their pUnk.
class Counted final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
};

TEST(DshowMediaType, CopiesOwnTheirFormatAndReference) {
    Counted unk;
    CMediaType mt = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, std::vector<BYTE>(88, 7));
    mt.pUnk = &unk;
    unk.AddRef();

    AM_MEDIA_TYPE* created = CreateMediaType(&mt);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created->pbFormat, mt.pbFormat);
    EXPECT_TRUE(MediaTypesEqual(*created, mt));
    EXPECT_EQ(unk.refs, 3u);

    AM_MEDIA_TYPE plain{};
    ASSERT_EQ(CopyMediaType(&plain, created), S_OK);
    EXPECT_EQ(unk.refs, 4u);
    created->pbFormat[0] = 9;  // copies are independent
    EXPECT_EQ(plain.pbFormat[0], 7);

    FreeMediaType(plain);
    EXPECT_EQ(plain.pbFormat, nullptr);
    EXPECT_EQ(plain.cbFormat, 0u);
    DeleteMediaType(created);
    EXPECT_EQ(unk.refs, 2u);
    {
        CMediaType copy(mt);
        EXPECT_EQ(unk.refs, 3u);
        copy = copy;  // self-assignment keeps everything
        EXPECT_EQ(unk.refs, 3u);
        EXPECT_TRUE(copy == mt);
    }
    EXPECT_EQ(unk.refs, 2u);
    mt.pUnk = nullptr;
    unk.Release();
}

TEST(DshowMediaType, PartialMatching) {
    const CMediaType full = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2});
    CMediaType any;
    CMediaType major = MakeType(MEDIATYPE_Audio, GUID_NULL, GUID_NULL, {});
    CMediaType wrongSub = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MP3, GUID_NULL, {});
    CMediaType otherFormat = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 3});
    EXPECT_TRUE(full.MatchesPartial(&any));
    EXPECT_TRUE(full.MatchesPartial(&major));
    EXPECT_FALSE(full.MatchesPartial(&wrongSub));
    EXPECT_FALSE(full.MatchesPartial(&otherFormat));
    EXPECT_TRUE(any.IsPartiallySpecified());
    EXPECT_FALSE(full.IsPartiallySpecified());
}

TEST(DshowMediaType, AudioTypeFromWaveFormat) {
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext.Format.nChannels = 6;
    ext.Format.nBlockAlign = 12;
    ext.Format.cbSize = 22;
    ext.SubFormat = MEDIASUBTYPE_IEEE_FLOAT;
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(CreateAudioMediaType(&ext.Format, &mt, TRUE), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_IEEE_FLOAT));
    EXPECT_EQ(mt.cbFormat, 40u);
    EXPECT_EQ(mt.lSampleSize, 12u);
    FreeMediaType(mt);

    WAVEFORMATEX mp3{};
    mp3.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    ASSERT_EQ(CreateAudioMediaType(&mp3, &mt, FALSE), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_MP3));
    EXPECT_EQ(mt.pbFormat, nullptr);
}

// ---------------- samples ----------------

class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
        ALLOCATOR_PROPERTIES req{2, 100, 16, 8}, actual{};
        ASSERT_EQ(alloc->SetProperties(&req, &actual), S_OK);
        EXPECT_EQ(actual.cBuffers, 2);
        EXPECT_GE(actual.cbBuffer, 100);
        EXPECT_EQ((actual.cbBuffer + actual.cbPrefix) % 16, 0);
        ASSERT_EQ(alloc->Commit(), S_OK);
    }
    void TearDown() override {
        alloc->Decommit();
        EXPECT_EQ(alloc->Release(), 0u);
    }
    IMemAllocator* alloc = nullptr;
};

TEST_F(AllocatorTest, SampleTimesAndFlags) {
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME start = 100, stop = 200;
    s->SetTime(&start, nullptr);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 101);
    s->SetTime(&start, &stop);
    EXPECT_EQ(s->GetTime(&a, &b), S_OK);
    EXPECT_EQ(b, 200);
    EXPECT_EQ(s->GetMediaTime(&a, &b), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(s->SetActualDataLength(s->GetSize() + 1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(s->GetSize()), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p - 8 + 0) % 16, 0u);  // the prefix sits before the aligned block

    AM_MEDIA_TYPE* mt = nullptr;
    EXPECT_EQ(s->GetMediaType(&mt), S_FALSE);
    CMediaType type = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None, {});
    s->SetMediaType(&type);
    s->SetSyncPoint(TRUE);
    s->SetDiscontinuity(TRUE);
    ASSERT_EQ(s->GetMediaType(&mt), S_OK);
    EXPECT_TRUE(MediaTypesEqual(*mt, type));
    DeleteMediaType(mt);
    s->Release();

    // The sample comes back clean: flags and type do not leak into the next use.
    IMediaSample* again = nullptr;
    IMediaSample* other = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&again, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(alloc->GetBuffer(&other, nullptr, nullptr, 0), S_OK);
    for (IMediaSample* x : {again, other}) {
        EXPECT_EQ(x->IsSyncPoint(), S_FALSE);
        EXPECT_EQ(x->IsDiscontinuity(), S_FALSE);
        EXPECT_EQ(x->GetMediaType(&mt), S_FALSE);
    }
    again->Release();
    other->Release();
}

TEST_F(AllocatorTest, BuffersAreLentAndReturned) {
    IMediaSample* a = nullptr;
    IMediaSample* b = nullptr;
    IMediaSample* c = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(alloc->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(alloc->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    ALLOCATOR_PROPERTIES req{4, 10, 1, 0}, actual{};
    EXPECT_EQ(alloc->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);

    // A waiting caller gets the buffer that comes back.
    std::thread waiter([&] { EXPECT_EQ(alloc->GetBuffer(&c, nullptr, nullptr, 0), S_OK); });
    a->Release();
    waiter.join();
    EXPECT_EQ(c, a);

    // A caller waiting when the allocator is decommitted is released with an error.
    IMediaSample* d = nullptr;
    std::thread blocked([&] { EXPECT_EQ(alloc->GetBuffer(&d, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED); });
    // Samples out keep the buffers until they come home; then they can be resized.
    alloc->Decommit();
    blocked.join();
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(alloc->SetProperties(&req, &actual), VFW_E_BUFFERS_OUTSTANDING);
    EXPECT_EQ(alloc->GetBuffer(&d, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    b->Release();
    c->Release();
    EXPECT_EQ(alloc->SetProperties(&req, &actual), S_OK);
    EXPECT_EQ(alloc->Commit(), S_OK);
    IMediaSample* samples[4];
    for (IMediaSample*& s : samples) ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_GE(samples[3]->GetSize(), 10);
    for (IMediaSample* s : samples) s->Release();
}

TEST(DshowAllocator, RefusesBadProperties) {
    IMemAllocator* alloc = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
    ALLOCATOR_PROPERTIES actual{};
    ALLOCATOR_PROPERTIES badAlign{1, 10, 3, 0};
    EXPECT_EQ(alloc->SetProperties(&badAlign, &actual), VFW_E_BADALIGN);
    ALLOCATOR_PROPERTIES zeroAlign{1, 10, 0, 0};
    EXPECT_EQ(alloc->SetProperties(&zeroAlign, &actual), VFW_E_BADALIGN);
    ALLOCATOR_PROPERTIES negative{-1, 10, 1, 0};
    EXPECT_EQ(alloc->SetProperties(&negative, &actual), E_INVALIDARG);
    ALLOCATOR_PROPERTIES huge{0x7FFFFFFF, 0x7FFFFFF0, 1, 0};
    EXPECT_EQ(alloc->SetProperties(&huge, &actual), E_OUTOFMEMORY);
    // Nothing set: committing fails cleanly.
    EXPECT_EQ(alloc->Commit(), VFW_E_SIZENOTSET);
    IMemAllocatorCallbackTemp* cb = nullptr;
    EXPECT_EQ(alloc->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&cb)), S_OK);
    cb->Release();
    EXPECT_EQ(alloc->Release(), 0u);
}

}  // namespace
