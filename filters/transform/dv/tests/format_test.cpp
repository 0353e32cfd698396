// The DV filters' format helpers: normalising media types, interlace flags, field order, frame types,
// sample properties and the scratch buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/transform/dv/dv_format.h"
#include "filters/transform/dv/tests/dv_test_graph.h"
#include "platform/dshow/uuids.h"

using namespace dvbox;

namespace {

// Builds a dvsd type whose format block is the first `bytes` bytes of a DVINFO, with the fields
// not passed in left at zero. A smaller `bytes` gives a short block for the refusal cases; it must
// not exceed sizeof(DVINFO), or SetFormat would read past the local `info`.
CMediaType DvInfo(DWORD auxSrc, DWORD auxCtl, ULONG bytes = sizeof(DVINFO)) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_dvsd);
    mt.SetFormatType(&FORMAT_DvInfo);
    DVINFO info{};
    info.dwDVVAuxSrc = auxSrc;
    info.dwDVVAuxCtl = auxCtl;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&info), bytes);
    return mt;
}

// Packs the fields as the table rows need them: `bcsys` from bit 16, `disp` from bit 8, and the
// interlace mark at bit 20. Ctl(1, 2) gives 0x010200 and Ctl(0, 0, true) gives 0x100000. The
// values used for `bcsys` go up to 3, bits 16 and 17, so they do not run into the interlace bit.
DWORD Ctl(DWORD bcsys, DWORD disp, bool interlaced = false) {
    return (bcsys << 16) | (disp << 8) | (interlaced ? 0x100000 : 0);
}

// The same `disp` can mean different shapes: 2 is 16:9 under `bcsys` 0 but 14:9 under 1, so the
// two have to be read together. The expected yPels is height * x / y rounded down, for example 480
// * 14 / 9 = 746, and the bit rate is frame bytes * 8 * frame rate: 144000 * 8 * 25 = 28800000.
TEST(DvFormat, DvInfoIsNormalised) {
    // Rows that expect an error give just the first three values; the defaults fill the rest and
    // are not compared.
    struct Case {
        DWORD auxSrc, auxCtl;
        HRESULT hr;
        LONG height = 0;
        DWORD bytes = 0, x = 0, y = 0;
        LONG yPels = 0;
        DWORD bitRate = 0, interlace = 0;
    } cases[] = {
        {0x200000, Ctl(0, 2), S_OK, 576, 144000, 16, 9, 1024, 28800000},
        {0x200000, Ctl(0, 0, true), S_OK, 576, 144000, 4, 3, 768, 28800000, 1},
        {0, Ctl(0, 1), S_OK, 480, 120000, 16, 9, 853, 28771200},
        {0x200000, Ctl(1, 6), S_OK, 576, 144000, 14, 9, 896, 28800000},
        {0, Ctl(1, 2), S_OK, 480, 120000, 14, 9, 746, 28771200},
        {0, Ctl(1, 0), S_OK, 480, 120000, 4, 3, 640, 28771200},
        {0x200000, Ctl(1, 4), S_OK, 576, 144000, 16, 9, 1024, 28800000},
        {0x200000, Ctl(0, 3), E_UNEXPECTED},
        {0x200000, Ctl(2, 0), E_UNEXPECTED},
        {0x200000, Ctl(3, 1), E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.auxSrc << " " << c.auxCtl);
        CMediaType mt = DvInfo(c.auxSrc, c.auxCtl);
        VIDEOINFOHEADER2 v;
        ASSERT_EQ(NormaliseVideoFormat(&mt, &v), c.hr);
        // After a refusal nothing is promised about `v`, which starts uninitialised, so its fields
        // are not read.
        if (c.hr != S_OK) continue;
        EXPECT_EQ(v.bmiHeader.biWidth, 720);
        EXPECT_EQ(v.bmiHeader.biHeight, c.height);
        EXPECT_EQ(v.bmiHeader.biSizeImage, c.bytes);
        EXPECT_EQ(v.bmiHeader.biCompression, kFourccDvsd);
        EXPECT_EQ(v.bmiHeader.biBitCount, 24);
        EXPECT_EQ(v.bmiHeader.biXPelsPerMeter, 720);
        EXPECT_EQ(v.bmiHeader.biYPelsPerMeter, c.yPels);
        // Frame times are in units of 100 ns: 400000 is 40 ms (25 frames a second) and 333667 is
        // 1001/30000 s rounded.
        EXPECT_EQ(v.AvgTimePerFrame, c.height == 576 ? 400000 : 333667);
        EXPECT_EQ(v.dwPictAspectRatioX, c.x);
        EXPECT_EQ(v.dwPictAspectRatioY, c.y);
        EXPECT_EQ(v.dwBitRate, c.bitRate);
        EXPECT_EQ(v.dwInterlaceFlags, c.interlace);
    }
}

TEST(DvFormat, VideoInfoBlocksAndRefusals) {
    // VIDEOINFOHEADER2 keeps its fields but not its interlace flags.
    CMediaType v2 = dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, 400000, true, 0x45);
    // A wide ratio set by hand shows that the ratio is taken from the block and not replaced by
    // the 4:3 that a VIDEOINFOHEADER gets.
    reinterpret_cast<VIDEOINFOHEADER2*>(v2.Format())->dwPictAspectRatioX = 16;
    VIDEOINFOHEADER2 v;
    ASSERT_EQ(NormaliseVideoFormat(&v2, &v), S_OK);
    EXPECT_EQ(v.dwInterlaceFlags, 0u);
    EXPECT_EQ(v.dwPictAspectRatioX, 16u);
    // VIDEOINFOHEADER is widened with 4:3 and no flags.
    CMediaType v1 = dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, -480, 333667);
    reinterpret_cast<VIDEOINFOHEADER*>(v1.Format())->dwBitRate = 1234;
    // Filling `v` with a non-zero pattern first means the zeros expected below must have been
    // written by the call, not left over from the previous case.
    std::memset(&v, 0x55, sizeof v);
    ASSERT_EQ(NormaliseVideoFormat(&v1, &v), S_OK);
    // The sign of the height carries the line order, so it has to survive the widening.
    EXPECT_EQ(v.bmiHeader.biHeight, -480);
    EXPECT_EQ(v.dwBitRate, 1234u);
    EXPECT_EQ(v.dwPictAspectRatioX, 4u);
    EXPECT_EQ(v.dwPictAspectRatioY, 3u);
    // The OR is zero only if all four fields are zero.
    EXPECT_EQ(v.dwInterlaceFlags | v.dwCopyProtectFlags | v.dwControlFlags | v.dwReserved2, 0u);
    VIDEOINFOHEADER back;
    VideoInfo2ToVideoInfo(&back, &v);
    // Widening and narrowing again must give back the original header byte for byte, including the
    // bit rate and the negative height.
    EXPECT_EQ(std::memcmp(&back, v1.Format(), sizeof back), 0);

    struct Refused {
        const char* what;
        CMediaType mt;
    } refused[] = {
        {"height 0", dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 0, 400000)},
        {"width 0", dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 0, 576, 400000, true)},
        {"short DVINFO", DvInfo(0x200000, 0, sizeof(DVINFO) - 1)},
        {"no DVINFO", DvInfo(0x200000, 0, 0)},
    };
    for (auto& r : refused) EXPECT_EQ(NormaliseVideoFormat(&r.mt, &v), E_UNEXPECTED) << r.what;
    // Blocks shorter than their structure, and other format types.
    CMediaType shortV1 = dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, 400000);
    dvtest::TruncateFormat(&shortV1, sizeof(VIDEOINFOHEADER) - 1);
    EXPECT_EQ(NormaliseVideoFormat(&shortV1, &v), E_UNEXPECTED);
    CMediaType shortV2 = dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, 400000, true);
    // The block is cut to the size of the smaller header, so it would be long enough for a
    // VIDEOINFOHEADER; the length must be judged against the structure that the format type names.
    dvtest::TruncateFormat(&shortV2, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(NormaliseVideoFormat(&shortV2, &v), E_UNEXPECTED);
    CMediaType wave = shortV1;
    wave.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_EQ(NormaliseVideoFormat(&wave, &v), E_UNEXPECTED);
}

// The result depends on flags and frame time together: 0x41 gives 3 at 400000 but 2 at 333667, and
// 0x45 the reverse. At 366667, between the two rates, both give 3. Flags 0x43 and 0 give 0.
TEST(DvFormat, InterlaceFlagsAndFieldOrder) {
    struct Case {
        REFERENCE_TIME frameTime;
        DWORD flags;
        int32_t order;
    } cases[] = {
        {400000, 0x41, 3}, {400000, 0x45, 2}, {400000, 0x43, 0}, {400000, 0x00, 0},
        {333667, 0x45, 3}, {333667, 0x41, 2}, {366667, 0x41, 3}, {366667, 0x45, 3},
    };
    for (const Case& c : cases) {
        CMediaType mt = dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, c.frameTime, true, c.flags);
        EXPECT_EQ(ClassifyFieldOrder(&mt), c.order) << c.frameTime << " " << std::hex << c.flags;
    }
    CMediaType v1 = dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, 400000, false);
    EXPECT_EQ(ClassifyFieldOrder(&v1), 0);

    // The decoder's own types declare the order that classifies as 3.
    for (REFERENCE_TIME t : {REFERENCE_TIME(400000), REFERENCE_TIME(333667)}) {
        CMediaType mt = dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, t, true);
        SetOutputInterlaceFlags(&mt, true);
        // The flags follow the frame time so that either rate lands on order 3, matching the table
        // above.
        EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER2*>(mt.Format())->dwInterlaceFlags, t == 400000 ? 0x41u : 0x45u);
        EXPECT_EQ(ClassifyFieldOrder(&mt), 3);
        SetOutputInterlaceFlags(&mt, false);
        // Exact equality shows that the earlier 0x41 or 0x45 is replaced and not merged with the
        // new value.
        EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER2*>(mt.Format())->dwInterlaceFlags, 0x02u);
    }
    SetOutputInterlaceFlags(&v1, true);  // a VIDEOINFOHEADER block has no flags to set
    // The block must equal that of a freshly built type. The temporary lives until the end of the
    // full expression, so its Format() pointer stays valid during the compare.
    EXPECT_EQ(std::memcmp(v1.Format(),
                          dvtest::VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, 400000).Format(),
                          sizeof(VIDEOINFOHEADER)),
              0);
}

// The last two rows pin the limit between the frame rates: 390000 still counts as the shorter
// frame time and 390001 as the longer. With `dc` set the type changes, from 7 to 4 for dv50 at
// 400000 and from 0 to 3 for dvsd at 333667. For dv50 the longer time has the lower number, unlike
// dvsd and dv25.
TEST(DvFormat, FrameTypes) {
    struct Case {
        uint32_t fourcc;
        REFERENCE_TIME frameTime;
        bool dc;
        uint8_t type;
    } cases[] = {
        {kFourccDvsd, 400000, false, 1}, {kFourccDvsd, 333667, false, 0}, {kFourccDv25, 400000, false, 6},
        {kFourccDv25, 333667, false, 5}, {kFourccDv50, 400000, false, 7}, {kFourccDv50, 333667, false, 8},
        {kFourccDv50, 400000, true, 4},  {kFourccDvsd, 333667, true, 3},  {kFourccYUY2, 333667, false, 1},
        {kFourccDvsd, 390000, false, 0}, {kFourccDvsd, 390001, false, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectDvFrameType(c.fourcc, c.frameTime, c.dc), c.type) << std::hex << c.fourcc << std::dec << " "
                                                                         << c.frameTime;
}

TEST(DvFormat, ScratchBufferGrowsOnly) {
    ScratchBuffer b;
    EXPECT_EQ(b.Data(), nullptr);
    uint8_t* big = b.Reserve(1000);
    ASSERT_NE(big, nullptr);
    // A smaller request must return the same block and leave the capacity at 1000, so a pointer
    // already held stays good.
    EXPECT_EQ(b.Reserve(10), big);
    EXPECT_EQ(b.Capacity(), 1000u);
    // Growth goes to exactly the size asked for. Nothing here expects the block to keep its
    // address or contents, so callers should use the newly returned pointer.
    uint8_t* bigger = b.Reserve(5000);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(b.Capacity(), 5000u);
    b.Free();
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Capacity(), 0u);
}

// A sample whose preroll or discontinuity answer is neither yes nor no.
class OddSample final : public CMediaSample {
public:
    OddSample() : CMediaSample("odd", nullptr, nullptr, nullptr, 0) {}
    // Handed back unchanged by IsPreroll, so a test can put a failure code here; the default is a
    // plain no.
    HRESULT preroll = S_FALSE;
    STDMETHODIMP IsPreroll() override { return preroll; }
};

TEST(DvFormat, SampleProperties) {
    BYTE buf[4];
    CMediaSample in("in", nullptr, nullptr, buf, 4), out("out", nullptr, nullptr, buf, 4);
    REFERENCE_TIME s = 10, e = 20;
    in.SetTime(&s, &e);
    LONGLONG ms = 3, me = 4;
    in.SetMediaTime(&ms, &me);
    in.SetPreroll(TRUE);
    in.SetDiscontinuity(TRUE);
    ASSERT_EQ(CopySampleProperties(&in, &out), S_OK);
    REFERENCE_TIME os = 0, oe = 0;
    EXPECT_EQ(out.GetTime(&os, &oe), S_OK);
    EXPECT_EQ(os, 10);
    EXPECT_EQ(oe, 20);
    LONGLONG oms = 0, ome = 0;
    EXPECT_EQ(out.GetMediaTime(&oms, &ome), S_OK);
    EXPECT_EQ(oms, 3);
    // SetSyncPoint was not called on `in`, yet the copy must report a sync point; the bare sample
    // below expects the same.
    EXPECT_EQ(out.IsSyncPoint(), S_OK);
    EXPECT_EQ(out.IsPreroll(), S_OK);
    EXPECT_EQ(out.IsDiscontinuity(), S_OK);

    // No times: none are given; the flags follow.
    CMediaSample bare("bare", nullptr, nullptr, buf, 4), out2("out2", nullptr, nullptr, buf, 4);
    ASSERT_EQ(CopySampleProperties(&bare, &out2), S_OK);
    EXPECT_NE(out2.GetTime(&os, &oe), S_OK);
    EXPECT_EQ(out2.IsPreroll(), S_FALSE);
    EXPECT_EQ(out2.IsSyncPoint(), S_OK);

    OddSample odd;
    odd.preroll = E_FAIL;
    // The sample's own E_FAIL is not passed on: the copy reports E_UNEXPECTED.
    EXPECT_EQ(CopySampleProperties(&odd, &out2), E_UNEXPECTED);
}

// The third value of a row is the line length in bytes, with 0 for tightly packed lines. A given
// length replaces the width: 736 * 288 = 211968. Signs of height and line length do not affect the
// size, so -2880 over 576 lines gives 1658880. Format 8 at 90 x 72 gives 270 * 72 = 19440, with no
// padding to 32-bit words, and format 0 gives 0.
TEST(DvFormat, PictureBytes) {
    struct Case {
        PictureDesc d;
        uint32_t bytes;
    } cases[] = {
        {{720, 576, 0, nullptr, nullptr, nullptr, 5, 3, 0}, 622080},
        {{720, 480, 0, nullptr, nullptr, nullptr, 6, 3, 0}, 518400},
        {{720, 576, 0, nullptr, nullptr, nullptr, 7, 3, 0}, 829440},
        {{720, -576, 0, nullptr, nullptr, nullptr, 7, -1, 0}, 829440},
        {{360, 288, 736, nullptr, nullptr, nullptr, 7, 1, 0}, 211968},
        {{720, 576, -2880, nullptr, nullptr, nullptr, 11, 1, 0}, 1658880},
        {{90, 72, 0, nullptr, nullptr, nullptr, 8, 1, 0}, 19440},
        {{720, 576, 0, nullptr, nullptr, nullptr, 0, 1, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(PictureBytes(c.d), c.bytes) << c.d.format << "/" << c.d.layout;
    uint32_t fourcc = 0;
    EXPECT_TRUE(SubtypeFourcc(FourccSubtype(kFourccDv50), &fourcc));
    EXPECT_EQ(fourcc, kFourccDv50);
    EXPECT_EQ(FourccSubtype(kFourccYUY2), MEDIASUBTYPE_YUY2);
    // MEDIASUBTYPE_RGB24 is not built from a FOURCC, so there is no code to extract and the call
    // must say so.
    EXPECT_FALSE(SubtypeFourcc(MEDIASUBTYPE_RGB24, &fourcc));
}

}  // namespace
