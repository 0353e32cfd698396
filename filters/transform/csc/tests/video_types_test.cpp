// The video filters' media-type work: the format image, the quantities derived from it, types built
// back, the accepted inputs, the output type list and the two sample-property copies.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/transform/csc/video_types.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/uuids.h"

using namespace oxelcsc;

namespace {

// Leaves biSizeImage at 0, so the sizes expected in the tests have to be computed from width,
// height and bit count. A negative height is passed on as it is.
BITMAPINFOHEADER Bmi(int32_t w, int32_t h, uint16_t bits, uint32_t compression) {
    BITMAPINFOHEADER b{};
    b.biSize = sizeof b;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = bits;
    b.biCompression = compression;
    return b;
}

// Builds a VIDEOINFOHEADER type. The bytes argument is the length of the format block: 88 is the
// whole structure, 87 makes it one byte short. It must not exceed 88, since the block is copied
// from the local structure.
CMediaType Info1(const GUID& subtype, const BITMAPINFOHEADER& bmi, RECT target = {}, ULONG bytes = 88) {
    VIDEOINFOHEADER v{};
    v.rcTarget = target;
    v.dwBitRate = 1234;
    v.AvgTimePerFrame = 400000;
    v.bmiHeader = bmi;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&v), bytes);
    return mt;
}

// The VIDEOINFOHEADER2 counterpart, with a full length of 112. The fields that the older header
// lacks get nonzero values, among them 16:9, so that losing them or replacing them by defaults is
// visible.
CMediaType Info2(const GUID& subtype, const BITMAPINFOHEADER& bmi, ULONG bytes = 112) {
    VIDEOINFOHEADER2 v{};
    v.dwInterlaceFlags = 0x41;
    v.dwPictAspectRatioX = 16;
    v.dwPictAspectRatioY = 9;
    v.dwControlFlags = 7;
    v.bmiHeader = bmi;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&v), bytes);
    return mt;
}

}  // namespace

// ParseVideoFormat gives later code one structure to work with, whichever header the type holds.
// The tests below rely on it to obtain their images.
TEST(VideoTypes, ParseVideoFormat) {
    // A VIDEOINFOHEADER type comes back as a VIDEOINFOHEADER2 image with 4:3 and no flags.
    VIDEOINFOHEADER2 v;
    // Filled with a nonzero pattern first, so the zeros expected below prove that the fields were
    // written and not merely left alone.
    std::memset(&v, 0xCD, sizeof v);
    CMediaType one = Info1(MEDIASUBTYPE_YUY2, Bmi(720, 576, 16, kFourccYUY2));
    ASSERT_EQ(ParseVideoFormat(&one, &v), S_OK);
    EXPECT_EQ(v.dwBitRate, 1234u);
    EXPECT_EQ(v.AvgTimePerFrame, 400000);
    EXPECT_EQ(v.dwInterlaceFlags, 0u);
    EXPECT_EQ(v.dwCopyProtectFlags, 0u);
    EXPECT_EQ(v.dwPictAspectRatioX, 4u);
    EXPECT_EQ(v.dwPictAspectRatioY, 3u);
    EXPECT_EQ(v.dwControlFlags, 0u);
    EXPECT_EQ(v.dwReserved2, 0u);
    EXPECT_EQ(v.bmiHeader.biWidth, 720);
    EXPECT_EQ(v.bmiHeader.biCompression, kFourccYUY2);

    CMediaType two = Info2(MEDIASUBTYPE_UYVY, Bmi(64, -48, 16, kFourccUYVY));
    ASSERT_EQ(ParseVideoFormat(&two, &v), S_OK);
    // The newer header is taken over byte for byte, including its negative height.
    EXPECT_EQ(std::memcmp(&v, two.Format(), sizeof v), 0);

    // Each entry has a single defect: a block one byte too short for its header, or a dimension of
    // 0.
    struct Bad {
        const char* what;
        CMediaType mt;
    } bad[] = {
        {"short VIDEOINFOHEADER", Info1(MEDIASUBTYPE_YUY2, Bmi(720, 576, 16, kFourccYUY2), {}, 87)},
        {"short VIDEOINFOHEADER2", Info2(MEDIASUBTYPE_YUY2, Bmi(720, 576, 16, kFourccYUY2), 111)},
        {"zero width", Info1(MEDIASUBTYPE_YUY2, Bmi(0, 576, 16, kFourccYUY2))},
        {"zero height", Info2(MEDIASUBTYPE_YUY2, Bmi(720, 0, 16, kFourccYUY2))},
    };
    for (auto& b : bad) EXPECT_EQ(ParseVideoFormat(&b.mt, &v), E_UNEXPECTED) << b.what;
    // The block itself is good here; the format type that does not announce a video header is the
    // reason for the refusal.
    CMediaType other = Info1(MEDIASUBTYPE_YUY2, Bmi(720, 576, 16, kFourccYUY2));
    other.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_EQ(ParseVideoFormat(&other, &v), E_UNEXPECTED);
    // The reverse case: the format type promises a VIDEOINFOHEADER, but no block was ever set.
    CMediaType none;
    none.SetType(&MEDIATYPE_Video);
    none.SetFormatType(&FORMAT_VideoInfo);
    EXPECT_EQ(ParseVideoFormat(&none, &v), E_UNEXPECTED);
}

// Checks width, height, stride and image size from the parsed header. A target rectangle decides
// the picture size, while the stride still follows biWidth: with 768 pixels a line and a target
// from 8 to 728, the width is 720, the stride 768 * 3 = 2304 and the size 720 * 3 * 576 = 1244160.
TEST(VideoTypes, DerivedQuantities) {
    // Layout is handed to StrideOf, which gives 0 for layout 3. RGB lines are rounded up to 4
    // bytes: 350 * 3 = 1050 becomes 1052, and 33 pixels of 15 bits take 66, rounded to 68, so 7
    // lines need 476.
    struct Case {
        BITMAPINFOHEADER bmi;
        RECT target;
        int32_t layout;
        int32_t width, height, stride;
        uint32_t size;
    } cases[] = {
        {Bmi(720, 576, 16, kFourccYUY2), {}, 1, 720, 576, 1440, 829440},
        {Bmi(720, -576, 16, kFourccYUY2), {}, 1, 720, -576, 1440, 829440},  // bottom-up: size stays positive
        {Bmi(768, 576, 24, 0), {8, 0, 728, 576}, 1, 720, 576, 2304, 1244160},
        {Bmi(720, 576, 12, kFourccP420), {}, 3, 720, 576, 0, 622080},
        // Uncompressed RGB lines are a DIB's: whole 32-bit words, 15-bit pixels taking 16 bits.
        {Bmi(350, 288, 24, 0), {}, 1, 350, 288, 1052, 302976},
        {Bmi(33, 7, 15, 0), {}, 1, 33, 7, 68, 476},
        {Bmi(33, 7, 32, 0), {}, 1, 33, 7, 132, 924},
        {Bmi(33, 7, 24, kFourccYUY2), {}, 1, 33, 7, 99, 693},  // other formats are not padded
        // A YV12 picture is 12 bits a pixel whatever its header's bit count says (ffmpeg writes 20 for some).
        {Bmi(352, 288, 20, kFourccYV12), {}, 3, 352, 288, 0, 152064},
    };
    for (const auto& c : cases) {
        // The subtype is YUY2 even for the RGB rows, because the quantities are worked out from
        // the parsed header, which does not contain the subtype.
        CMediaType mt = Info1(MEDIASUBTYPE_YUY2, c.bmi, c.target);
        VIDEOINFOHEADER2 v;
        ASSERT_EQ(ParseVideoFormat(&mt, &v), S_OK);
        const int32_t w = PictureWidth(v), h = PictureHeight(v);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(StrideOf(v, c.layout), c.stride);
        // The size is taken from the picture's width and height, not from biWidth, and its sign is
        // dropped: 720 x -576 at 16 bits still gives 829440.
        EXPECT_EQ(ImageSize(v, w, h), c.size) << c.bmi.biWidth << "x" << c.bmi.biHeight;
    }
}

// Builds types from a parsed image and parses them again. The new size goes into the rectangles
// and the sample size, whereas the header's biWidth keeps the image's 720.
TEST(VideoTypes, BuildVideoTypeRoundTrip) {
    CMediaType in = Info2(MEDIASUBTYPE_UYVY, Bmi(720, -576, 16, kFourccUYVY));
    VIDEOINFOHEADER2 image;
    ASSERT_EQ(ParseVideoFormat(&in, &image), S_OK);
    for (bool info2 : {true, false}) {
        CMediaType out;
        // The subtype says RGB24, but the image still describes 16-bit UYVY, and it is the image
        // that sets the sample size: 360 * 2 * 288 = 207360, positive despite the height of -288.
        ASSERT_EQ(BuildVideoType(&out, MEDIASUBTYPE_RGB24, image, info2, 360, -288), S_OK);
        EXPECT_EQ(*out.Type(), MEDIATYPE_Video);
        EXPECT_EQ(*out.Subtype(), MEDIASUBTYPE_RGB24);
        EXPECT_EQ(*out.FormatType(), info2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo);
        EXPECT_EQ(out.FormatLength(), info2 ? 112u : 88u);
        EXPECT_TRUE(out.IsFixedSize());
        EXPECT_FALSE(out.IsTemporalCompressed());
        // The image's bit count (16) times the new size.
        EXPECT_EQ(out.GetSampleSize(), 360u * 2 * 288);
        VIDEOINFOHEADER2 back;
        ASSERT_EQ(ParseVideoFormat(&out, &back), S_OK);
        EXPECT_EQ(back.rcSource.right, 360);
        EXPECT_EQ(back.rcTarget.bottom, -288);
        EXPECT_EQ(back.bmiHeader.biSizeImage, 360u * 2 * 288);
        EXPECT_EQ(back.bmiHeader.biWidth, 720);
        EXPECT_EQ(back.AvgTimePerFrame, image.AvgTimePerFrame);
        // Checked for the newer header only: VIDEOINFOHEADER has no aspect ratio, and parsing one
        // fills in 4:3.
        if (info2) { EXPECT_EQ(back.dwPictAspectRatioX, 16u); }
    }
    // A size of 0 makes the samples variable; a given size replaces the computed one.
    CMediaType out;
    ASSERT_EQ(BuildVideoType(&out, MEDIASUBTYPE_YUY2, image, true, 720, 576, 0), S_OK);
    EXPECT_FALSE(out.IsFixedSize());
    // Computed, 720x288 at 16 bits would be 414720; the given 829440 has to win.
    ASSERT_EQ(BuildVideoType(&out, MEDIASUBTYPE_YUY2, image, true, 720, 288, 829440), S_OK);
    EXPECT_EQ(out.GetSampleSize(), 829440u);
}

// Both the subtype and the header count. RGB565 is refused by its subtype, and RGB24 with 8 bits
// by its header. RGB24 with a P411 header passes as format 6, layout 3, even with a bit count of
// 0.
TEST(VideoTypes, AcceptedInputs) {
    struct Case {
        const GUID* subtype;
        uint32_t compression;
        uint16_t bits;
        int32_t format, layout;  // 0, 0: refused
    } cases[] = {
        {&MEDIASUBTYPE_RGB24, 0, 24, 8, 1},
        {&MEDIASUBTYPE_RGB32, 0, 32, 11, 1},
        {&MEDIASUBTYPE_ARGB32, 0, 32, 11, 1},
        {&MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 7, 1},
        {&MEDIASUBTYPE_UYVY, kFourccUYVY, 16, 7, -1},
        {&MEDIASUBTYPE_YUVA, kFourccYUVA, 32, 17, 1},
        {&MEDIASUBTYPE_YV12, kFourccYV12, 12, 5, 3},
        {&MEDIASUBTYPE_P420, kFourccP420, 12, 5, 3},
        {&MEDIASUBTYPE_P422, kFourccP422, 16, 7, 3},
        {&MEDIASUBTYPE_P411, kFourccP411, 12, 6, 3},
        {&MEDIASUBTYPE_YUY2, kFourccYUY2, 24, 12, 1},
        {&MEDIASUBTYPE_RGB565, 0, 16, 0, 0},  // not among the ten
        {&MEDIASUBTYPE_YUY2, kFourccYUY2, 8, 0, 0},
        {&MEDIASUBTYPE_RGB24, kFourccP411, 0, 6, 3},  // the block decides the format
        {&MEDIASUBTYPE_RGB24, 0, 8, 0, 0},
    };
    for (const auto& c : cases) {
        CMediaType mt = Info1(*c.subtype, Bmi(64, 48, c.bits, c.compression));
        // -5 is not a value from the table, so finding it afterwards shows that a refusal did not
        // write to the output.
        int32_t format = -5, layout = -5;
        const HRESULT hr = ClassifyInputType(&mt, nullptr, &format, &layout);
        if (c.format) {
            ASSERT_EQ(hr, S_OK) << c.bits;
            EXPECT_EQ(format, c.format);
            EXPECT_EQ(layout, c.layout);
        } else {
            EXPECT_EQ(hr, E_INVALIDARG) << c.bits;
            EXPECT_EQ(format, -5);
        }
    }
    // Subtype, FOURCC and bit count match an accepted row, which leaves the major type as the
    // cause of the refusal. The next type differs from that row in its zero width instead.
    CMediaType audio = Info1(MEDIASUBTYPE_YUY2, Bmi(64, 48, 16, kFourccYUY2));
    audio.SetType(&MEDIATYPE_Audio);
    EXPECT_EQ(ClassifyInputType(&audio, nullptr, nullptr, nullptr), E_INVALIDARG);
    CMediaType empty = Info1(MEDIASUBTYPE_YUY2, Bmi(0, 48, 16, kFourccYUY2));
    EXPECT_EQ(ClassifyInputType(&empty, nullptr, nullptr, nullptr), E_INVALIDARG);
}

// Walks the list in both directions: from an entry to its picture format, and from that format
// back to an index.
TEST(VideoTypes, OutputTypeList) {
    // Every entry's (FOURCC, bit count) maps to a picture format whose index is the entry's even number,
    // except ARGB32, which shares the RGB32 format and so has no pair of its own.
    for (int32_t entry = 0; entry < kOutputTypeCount; ++entry) {
        const OutputTypeEntry& e = OutputType(entry);
        // Entries come in twos that share one object: an even number and the odd one after it,
        // such as 6 and 7. Clearing the low bit therefore gives the index that OutputTypeIndex
        // should return.
        EXPECT_EQ(&e, &OutputType(entry ^ 1));
        int32_t format = 0, layout = 0;
        ASSERT_EQ(FourccToPictureFormat(e.compression, e.bitCount, &format, &layout), S_OK) << entry;
        const int32_t index = OutputTypeIndex(format, layout);
        if (*e.subtype == MEDIASUBTYPE_ARGB32) EXPECT_EQ(index, 6);
        else EXPECT_EQ(index, entry & ~1) << entry;
        EXPECT_EQ(e.planes, e.compression == kFourccP420 || e.compression == kFourccP411 ||
                                    e.compression == kFourccP422
                                ? 3
                                : 1);
    }
    // Several formats can lead to one entry: 4 and 7 with layout 1 both give 2. Combinations
    // without an entry, such as 0, 0 or layout 2, give 24.
    struct Pair {
        int32_t format, layout, index;
    } pairs[] = {
        {4, -1, 0}, {7, -1, 0}, {4, 1, 2}, {7, 1, 2}, {4, 3, 14}, {7, 3, 14}, {4, 2, 24}, {7, 2, 24},
        {8, 1, 4},  {11, 1, 6}, {5, 3, 10}, {6, 3, 12}, {12, 1, 16}, {12, -1, 24}, {17, 1, 18}, {17, -1, 24},
        {10, 1, 20}, {9, 1, 22}, {18, 1, 24}, {0, 0, 24}, {13, 1, 24},
    };
    for (const auto& p : pairs) EXPECT_EQ(OutputTypeIndex(p.format, p.layout), p.index) << p.format << "," << p.layout;
}

namespace {

// A sample whose preroll answer is neither yes nor no.
class OddSample final : public CMediaSample {
public:
    // No buffer and no allocator are needed, since the tests copy properties and never the data.
    // E_FAIL is neither S_OK nor S_FALSE, and both copy functions must answer it with
    // E_UNEXPECTED.
    OddSample() : CMediaSample("odd", nullptr, nullptr, nullptr, 0) {}
    STDMETHODIMP IsPreroll() override { return E_FAIL; }
};

}  // namespace

// Compares the two copies on the same kind of input. The converter passes on a complete pair of
// times and otherwise leaves the output without one; the scaler always sets a pair, repairing it
// where needed.
TEST(VideoTypes, SampleProperties) {
    BYTE buf[4];
    // For the scaler, missing times become 0, 0. A start above 940000000000 becomes 0 while the
    // stop is kept, but a start equal to the limit stays. A stop before the start becomes start +
    // 1, so 50, 20 gives 50, 51, whereas equal times are left alone.
    struct Case {
        const char* what;
        bool hasStart, hasStop;
        REFERENCE_TIME start, stop;
        bool scaler;
        HRESULT outTime;  // the output's GetTime answer
        REFERENCE_TIME outStart, outStop;
    } cases[] = {
        {"converter, both times", true, true, 10, 20, false, S_OK, 10, 20},
        {"converter, start only", true, false, 10, 0, false, VFW_E_SAMPLE_TIME_NOT_SET, 0, 0},
        {"converter, no times", false, false, 0, 0, false, VFW_E_SAMPLE_TIME_NOT_SET, 0, 0},
        {"scaler, no times", false, false, 0, 0, true, S_OK, 0, 0},
        {"scaler, both times", true, true, 10, 20, true, S_OK, 10, 20},
        {"scaler, start beyond the limit", true, true, 940000000001, 940000000002, true, S_OK, 0, 940000000002},
        {"scaler, start at the limit", true, true, 940000000000, 940000000000, true, S_OK, 940000000000, 940000000000},
        {"scaler, stop before start", true, true, 50, 20, true, S_OK, 50, 51},
    };
    for (const auto& c : cases) {
        CMediaSample in("in", nullptr, nullptr, buf, 4), out("out", nullptr, nullptr, buf, 4);
        // Copies, because SetTime takes pointers to values it may not receive as const.
        REFERENCE_TIME s = c.start, e = c.stop;
        if (c.hasStart) in.SetTime(&s, c.hasStop ? &e : nullptr);
        if (c.hasStart) in.SetMediaTime(&s, &e);
        // Set on the input alone, so the output can report a discontinuity only if the copy
        // carried it over.
        in.SetDiscontinuity(TRUE);
        ASSERT_EQ(c.scaler ? CopySamplePropertiesScale(&in, &out) : CopySamplePropertiesConvert(&in, &out), S_OK);
        REFERENCE_TIME os = -1, oe = -1;
        const HRESULT hr = out.GetTime(&os, &oe);
        if (c.outTime == S_OK) {
            EXPECT_EQ(hr, S_OK) << c.what;
            EXPECT_EQ(os, c.outStart) << c.what;
            EXPECT_EQ(oe, c.outStop) << c.what;
            LONGLONG ms = -1, me = -1;
            EXPECT_EQ(out.GetMediaTime(&ms, &me), S_OK) << c.what;
            // The scaler writes its repaired stream times as media times too, so both pairs must
            // agree, even when the input had neither.
            if (c.scaler) {
                EXPECT_EQ(ms, c.outStart) << c.what;
                EXPECT_EQ(me, c.outStop) << c.what;
            }
        } else {
            EXPECT_NE(hr, S_OK) << c.what;
        }
        // The input was never marked as a sync point by this test, yet the output has to report
        // one.
        EXPECT_EQ(out.IsSyncPoint(), S_OK) << c.what;
        EXPECT_EQ(out.IsPreroll(), S_FALSE) << c.what;
        EXPECT_EQ(out.IsDiscontinuity(), S_OK) << c.what;
    }
    OddSample odd;
    CMediaSample out("out", nullptr, nullptr, buf, 4);
    EXPECT_EQ(CopySamplePropertiesConvert(&odd, &out), E_UNEXPECTED);
    EXPECT_EQ(CopySamplePropertiesScale(&odd, &out), E_UNEXPECTED);
}
