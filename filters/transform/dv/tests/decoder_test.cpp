// The DV decoder filter: input and output types, and pictures through a pushed chain against the DV
// decoder library driven directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/tests/dv_test_graph.h"
#include "filters/transform/shared/tonemill.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

using namespace dvbox;
using namespace dvtest;

namespace {

// Hands back the concrete class, so tests can call members such as OutputFormat, Converting and
// CodecParams directly. InputTypes uses the filter without a Chain and takes and drops its own
// reference.
CDVDecoderFilter* NewDecoder() {
    HRESULT hr = S_OK;
    return static_cast<CDVDecoderFilter*>(CDVDecoderFilter::CreateInstance(nullptr, &hr));
}

// The input type of a kind: DVINFO for dvsd, VIDEOINFOHEADER for the others.
CMediaType InputType(const DvKind& k, bool dvinfo) {
    // The fourcc goes in as the subtype argument, so DVINFO input can carry a tag other than dvsd.
    // The caller decides which block is used, whatever the kind.
    if (dvinfo) return DvInfoType(k.is625, k.fourcc);
    return VideoType(FourccSubtype(k.fourcc), k.fourcc, 24, 720, k.is625 ? 576 : 480,
                     k.is625 ? kFrameTime625 : kFrameTime525);
}

// What an output entry means: the list of the decoder's output types.
struct Entry {
    // One expected row. Subtype, compression, bits and planes are compared with the media type the
    // filter offers; format and layout go to DecodeDirect to produce the matching reference
    // picture.
    GUID subtype;
    uint32_t compression;
    // Bits per pixel are averaged over all planes, so bits * width / 8 is a line's share of the
    // whole picture: 12 bits at 720 pixels give 1080 bytes. planes == 3 also marks the planar
    // types, whose reference decode gets stride 0.
    WORD bits, planes;
    int32_t format, layout;
};
// Entries come in pairs: 2n and 2n+1 are the same picture type and differ in the format block,
// VIDEOINFOHEADER2 for the even one and VIDEOINFOHEADER for the odd. Hence the division by two;
// entries 12 and 13 are the native type.
Entry EntryOf(int entry, const DvKind& k) {
    switch (entry / 2) {
    case 0: return {MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 1, 7, 1};
    case 1: return {MEDIASUBTYPE_RGB32, 0, 32, 1, 11, 1};
    case 2: return {MEDIASUBTYPE_RGB24, 0, 24, 1, 8, 1};
    case 3: return {MEDIASUBTYPE_UYVY, kFourccUYVY, 16, 0xFFFF, 7, -1};
    case 4: return {MEDIASUBTYPE_ARGB32, 0, 32, 1, 11, 1};
    case 5: return {FourccSubtype(kFourccYUVA), kFourccYUVA, 32, 1, 17, 1};
    default: {
        // The native type follows the stream's chroma: dv50 gives P422, dv25 gives P411 in both
        // standards, and dvsd gives P411 with 525 lines but P420 with 625. The || binds tighter
        // than the ?:, so the 525-line test belongs to the P411 branch.
        const uint32_t native = k.fourcc == kFourccDv50 ? kFourccP422
                              : k.fourcc == kFourccDv25 || !k.is625 ? kFourccP411 : kFourccP420;
        const int32_t format = native == kFourccP422 ? 7 : native == kFourccP411 ? 6 : 5;
        return {FourccSubtype(native), native, WORD(native == kFourccP422 ? 16 : 12), 3, format, 3};
    }
    }
}

// Bytes of an output line: uncompressed RGB lines are a DIB's, whole 32-bit words (90 RGB24 pixels: 272).
LONG LineBytes(const Entry& e, LONG width) {
    // Rounding up to 32 bits, traced for 90 RGB24 pixels: 2160 bits + 31 = 2191, / 32 = 68 words,
    // * 4 = 272 bytes, of which 270 hold pixels. Other formats are not padded.
    return e.compression == kFourccRGB ? (e.bits * width + 31) / 32 * 4 : e.bits * width / 8;
}

// The first `bytes` bytes of each of `lines` lines `stride` bytes apart.
std::vector<uint8_t> LinePixels(const std::vector<uint8_t>& picture, size_t bytes, size_t stride, size_t lines) {
    std::vector<uint8_t> out;
    // Stops at the last whole line the picture holds, so a picture that is too small gives a
    // shorter result and fails the comparison instead of being read past its end. `bytes` must not
    // exceed `stride`.
    for (size_t y = 0; y < lines && (y + 1) * stride <= picture.size(); ++y)
        out.insert(out.end(), picture.begin() + long(y * stride), picture.begin() + long(y * stride + bytes));
    return out;
}

// Does not look at the format type: the caller must know the block is a VIDEOINFOHEADER2, as
// OutputTypeList does for even entries.
const VIDEOINFOHEADER2& Vih2(const CMediaType& mt) { return *reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format()); }
// The bitmap header lies at a different offset in the two blocks, so the format type must be
// tested first. Anything but FORMAT_VideoInfo2 is read as a VIDEOINFOHEADER.
const BITMAPINFOHEADER& Bmi(const CMediaType& mt) {
    return *mt.FormatType() == FORMAT_VideoInfo2 ? Vih2(mt).bmiHeader
                                                 : reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
}

// CheckInputType is more than a query: accepting a type stores its normalised fourcc in
// DVDecFourcc, so DVSD and MDVF both read back as dvsd. The test holds the filter to both the
// verdict and that side effect.
TEST(DvDecoder, InputTypes) {
    const DvKind& pal = DvKinds()[0];
    struct Case {
        const char* what;
        CMediaType mt;
        HRESULT hr;
        // Compared for accepted types alone; the 0 in the rejected rows is a filler.
        uint32_t fourcc;
    } cases[] = {
        {"DVINFO dvsd", DvInfoType(true), S_OK, kFourccDvsd},
        {"DVSD subtype", DvInfoType(false, MakeFourcc("DVSD")), S_OK, kFourccDvsd},
        {"MDVF subtype", DvInfoType(true, MakeFourcc("MDVF")), S_OK, kFourccDvsd},
        {"dv25 in VIDEOINFOHEADER", InputType(DvKinds()[3], false), S_OK, kFourccDv25},
        {"dv50 in VIDEOINFOHEADER2", VideoType(FourccSubtype(kFourccDv50), kFourccDv50, 24, 720, 576, 400000, true),
         S_OK, kFourccDv50},
        {"704 wide", VideoType(MEDIASUBTYPE_dvsd, kFourccDvsd, 24, 704, 576, 400000), E_INVALIDARG, 0},
        {"YUY2", VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, 400000), E_INVALIDARG, 0},
        {"dvhd", VideoType(MEDIASUBTYPE_dvhd, MakeFourcc("dvhd"), 24, 720, 576, 400000), E_INVALIDARG, 0},
        {"aspect code without meaning", DvInfoType(true, kFourccDv50, 2u << 16), E_INVALIDARG, 0},
    };
    // Both types here are good ones with a single thing spoiled, the major type or the block
    // length, so a refusal can have no other cause.
    CMediaType audio = InputType(pal, true);
    audio.SetType(&MEDIATYPE_Audio);
    CMediaType shortBlock = InputType(pal, false);
    // A VIDEOINFOHEADER is 88 bytes with its bitmap header at offset 48, so a cut at 60 bytes
    // leaves width and height in place but ends before the compression field.
    TruncateFormat(&shortBlock, 60);
    CDVDecoderFilter* dec = NewDecoder();
    dec->NonDelegatingAddRef();
    for (const Case& c : cases) {
        LONG before = 0, fourcc = 0;
        // Read before the check, since a refused type must leave the value set by the last
        // accepted one.
        dec->GetValue(DVDecFourcc, &before);
        EXPECT_EQ(dec->CheckInputType(&c.mt), c.hr) << c.what;
        dec->GetValue(DVDecFourcc, &fourcc);
        EXPECT_EQ(uint32_t(fourcc), c.hr == S_OK ? c.fourcc : uint32_t(before)) << c.what;
    }
    EXPECT_EQ(dec->CheckInputType(&audio), E_INVALIDARG);
    EXPECT_EQ(dec->CheckInputType(&shortBlock), E_INVALIDARG);
    dec->NonDelegatingRelease();
}

// The offered list is a rotation of a fixed one: the default output setting chooses the starting
// entry and the rest follow cyclically. At full size there are 14 entries; reduced sizes drop the
// native pair and leave 12, so asking for native there falls back to starting at entry 0.
TEST(DvDecoder, OutputTypeList) {
    struct Case {
        const char* what;
        int kind;
        LONG resolution;
        // The setting takes either a fourcc or a small number: in the rows below 24 starts at
        // RGB24, 32 at RGB32 and 25 at ARGB.
        LONG defaultOutput;  // settings id 1001 (0: left at YUY2)
        int first;           // entry offered at position 0
        int count;
        LONG width, height;
    } cases[] = {
        {"dv25 525/60 full size", 3, 1000, 0, 0, 14, 720, 480},
        {"dv25 525/60 native first", 3, 1000, LONG(kFourccP411), 12, 14, 720, 480},
        {"dvsd 625/50 ARGB first", 0, 1000, 25, 8, 14, 720, 576},
        {"quarter size", 0, 1002, 0, 0, 12, 180, 144},
        {"quarter size, native asked", 0, 1002, LONG(kFourccP420), 0, 12, 180, 144},
        {"half size 525/60", 5, 1001, 24, 4, 12, 360, 240},
        {"DC only", 4, 1003, 32, 2, 12, 90, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DvKind& k = DvKinds()[c.kind];
        CDVDecoderFilter* dec = NewDecoder();
        Chain chain(dec, InputType(k, c.kind == 0), 288000);
        CMediaType mt;
        EXPECT_EQ(dec->GetMediaType(0, &mt), E_UNEXPECTED) << "no input yet";
        ASSERT_EQ(chain.ConnectInput(), S_OK);
        ASSERT_EQ(dec->SetValue(DVDecResolution, c.resolution), S_OK);
        if (c.defaultOutput) {
            ASSERT_EQ(dec->SetValue(DVDecDefaultOutput, c.defaultOutput), S_OK);
        }
        EXPECT_EQ(dec->GetMediaType(-1, &mt), E_INVALIDARG);
        // VFW_S_NO_MORE_ITEMS is a success code, so a caller that tests with SUCCEEDED alone would
        // run past the end of the list. A negative position, in contrast, is an error.
        EXPECT_EQ(dec->GetMediaType(c.count, &mt), VFW_S_NO_MORE_ITEMS);
        for (int i = 0; i < c.count; ++i) {
            // With first 12 and count 14, positions 0, 1, 2 map to entries 12, 13, 0.
            const int entry = (c.first + i) % c.count;
            ASSERT_EQ(dec->GetMediaType(i, &mt), S_OK) << i;
            const Entry want = EntryOf(entry, k);
            EXPECT_EQ(*mt.Subtype(), want.subtype) << i;
            EXPECT_EQ(*mt.FormatType(), entry % 2 ? FORMAT_VideoInfo : FORMAT_VideoInfo2) << i;
            const BITMAPINFOHEADER& bi = Bmi(mt);
            EXPECT_EQ(bi.biCompression, want.compression);
            EXPECT_EQ(bi.biBitCount, want.bits);
            EXPECT_EQ(bi.biPlanes, want.planes);
            EXPECT_EQ(bi.biWidth, c.width);
            // A negative height marks a top-down RGB bitmap; the YUV types keep a positive height
            // for the same line order.
            EXPECT_EQ(bi.biHeight, bi.biCompression == kFourccRGB ? -c.height : c.height) << "top-down";
            // This holds for planar types too, because their bits are averaged over the planes:
            // P411 at 720x480 is 1080 * 480 = 518400 bytes.
            EXPECT_EQ(bi.biSizeImage, DWORD(LineBytes(want, c.width) * c.height));
            EXPECT_EQ(mt.GetSampleSize(), bi.biSizeImage);
            EXPECT_FALSE(mt.IsTemporalCompressed());
            if (entry % 2 == 0) {
                // The line standard matters at full size alone; each reduced size reports 0x02 for
                // both 625 and 525 lines.
                const DWORD flags = c.resolution != 1000 ? 0x02 : k.is625 ? 0x41 : 0x45;
                EXPECT_EQ(Vih2(mt).dwInterlaceFlags, flags);
                EXPECT_EQ(Vih2(mt).rcTarget.right, c.width);
                EXPECT_EQ(Vih2(mt).rcTarget.bottom, c.height);
            }
        }
    }
}

// The width in an output type may exceed the picture's, as 736 does for 720, but may not fall
// below it. The height must match exactly apart from its sign. The sizes are judged against the
// current resolution, so 720x576 is refused once 1001 is set.
TEST(DvDecoder, CheckTransformSizes) {
    const DvKind& pal = DvKinds()[0];
    CDVDecoderFilter* dec = NewDecoder();
    Chain chain(dec, InputType(pal, true), 144000);
    const CMediaType in = InputType(pal, true);
    CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, 400000);
    EXPECT_EQ(dec->CheckTransform(&in, &yuy2), E_UNEXPECTED) << "input not connected";
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    struct Case {
        LONG resolution, width, height;
        HRESULT hr;
    } cases[] = {
        {1000, 720, 576, S_OK},         {1000, 736, 576, S_OK},         {1000, 704, 576, E_INVALIDARG},
        {1000, 720, -576, S_OK},        {1000, 720, 575, E_INVALIDARG}, {1001, 360, 288, S_OK},
        {1001, 720, 576, E_INVALIDARG}, {1003, 90, -72, S_OK},          {1002, 176, 144, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        dec->SetValue(DVDecResolution, c.resolution);
        CMediaType out = VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, c.width, c.height, 400000, true);
        EXPECT_EQ(dec->CheckTransform(&in, &out), c.hr) << c.resolution << " " << c.width << "x" << c.height;
        if (c.hr == S_OK) {
            // A successful CheckTransform also records the type: OutputFormat must show the width
            // just accepted, 736 included.
            EXPECT_EQ(dec->OutputFormat().bmiHeader.biWidth, c.width);
        }
    }
}

struct Frames {
    std::vector<uint8_t> bytes;
    uint32_t frameBytes;
    // Points into `bytes`, so it is valid while this Frames lives. The index is not checked;
    // LoadFrames expects three frames, which makes 0 to 2 the usable range.
    const uint8_t* Frame(int i) const { return bytes.data() + size_t(i) * frameBytes; }
};
Frames LoadFrames(const DvKind& k) {
    Frames f{LoadDv(k), DvFrameBytes(k.fourcc, k.is625)};
    EXPECT_EQ(f.bytes.size(), 3u * f.frameBytes) << k.name;
    return f;
}

// Every output type at every size: the filter's pictures are the library's own, byte for byte.
TEST(DvDecoder, PicturesEqualTheLibrarysInEveryTypeAndSize) {
    for (size_t kind = 0; kind < DvKinds().size(); ++kind) {
        const DvKind& k = DvKinds()[kind];
        SCOPED_TRACE(k.name);
        const Frames frames = LoadFrames(k);
        for (LONG resolution : {1000, 1001, 1002, 1003}) {
            CDVDecoderFilter* dec = NewDecoder();
            // dvsd arrives with a DVINFO block, the others with a VIDEOINFOHEADER block.
            Chain chain(dec, InputType(k, k.fourcc == kFourccDvsd), LONG(frames.frameBytes));
            ASSERT_EQ(chain.ConnectInput(), S_OK);
            ASSERT_EQ(dec->SetValue(DVDecResolution, resolution), S_OK);
            // Type 6 is the native one, which is offered at full size and not at the reduced
            // sizes.
            const int types = resolution == 1000 ? 7 : 6;
            for (int t = 0; t < types; ++t) {
                SCOPED_TRACE(testing::Message() << "resolution " << resolution << " type " << t);
                CMediaType mt;
                // Alternates the format blocks: t = 2 asks for entry 4 (VIDEOINFOHEADER2), t = 3
                // for entry 7 (VIDEOINFOHEADER, still UYVY). Positions equal entries here because
                // the default output is left at YUY2.
                ASSERT_EQ(dec->GetMediaType(2 * t + (t % 2), &mt), S_OK);
                // The same filter is reconnected for each type with its input left in place, so
                // state kept from the previous type would show up as a wrong picture.
                ASSERT_EQ(chain.ConnectOutput(mt), S_OK) << t;
                ASSERT_EQ(chain.Pause(), S_OK);
                // Two frames through the first type, one through each other.
                const int pushes = t == 0 ? 2 : 1;
                for (int n = 0; n < pushes; ++n) ASSERT_EQ(chain.Push(frames.Frame(n), LONG(frames.frameBytes)), S_OK);
                chain.Stop();
                const auto got = chain.Take();
                ASSERT_EQ(got.size(), size_t(pushes));
                const Entry e = EntryOf(2 * t, k);
                const uint8_t type = SelectDvFrameType(k.fourcc, k.is625 ? 400000 : 333667, resolution == 1003);
                // 1003 keeps divisor 1 because its reduction comes from the frame type:
                // SelectDvFrameType is told of DC-only decoding through its last argument.
                // Dividing as well would shrink the picture twice.
                const int divisor = resolution == 1001 ? 2 : resolution == 1002 ? 4 : 1;
                // Lines padded to whole words (RGB24 at the eighth) are compared without their pad bytes.
                const BITMAPINFOHEADER& bi = Bmi(mt);
                const LONG stride = LineBytes(e, bi.biWidth), pixels = e.bits * bi.biWidth / 8;
                const size_t lines = size_t(std::abs(bi.biHeight));
                const uint32_t bytes = std::max(mt.GetSampleSize(), ULONG(stride * lines));
                for (int n = 0; n < pushes; ++n) {
                    // Quality 40 goes with a filter whose DVDecQuality is left untouched;
                    // ConversionAtHighQuality sets 63 on the filter and passes 63 here. The two
                    // must agree for a byte-exact comparison.
                    auto want = DecodeDirect(type, frames.Frame(n), e.format, e.layout, divisor, bytes,
                                             k.fourcc == kFourccDv50 ? 1 : 0, 40, e.planes == 3 ? 0 : int(stride));
                    auto picture = got[size_t(n)].data;
                    if (stride != pixels) {
                        want = LinePixels(want, size_t(pixels), size_t(stride), lines);
                        picture = LinePixels(picture, size_t(pixels), size_t(stride), lines);
                    }
                    EXPECT_EQ(Difference(picture, want), "") << "resolution " << resolution << " type " << t << " frame " << n;
                    EXPECT_TRUE(got[size_t(n)].sync);
                    EXPECT_EQ(got[size_t(n)].timeResult, S_OK);
                    // 400000 is expected for the 525-line kinds as well, though their frame time
                    // is 333667: the length must be that of the pushed sample, not one worked out
                    // from the standard.
                    EXPECT_EQ(got[size_t(n)].stop - got[size_t(n)].start, 400000);
                }
                // Without a raised quality no output type may take the conversion path.
                EXPECT_FALSE(dec->Converting());
            }
        }
    }
}

// At quality 63 a 4:2:0 stream is decoded and then converted, while 4:2:2 to YUY2 and native
// output still come straight from the codec. Without the colour library RGB24 falls back to the
// codec's own output, so the same entry appears both as converted and as exact.
TEST(DvDecoder, ConversionAtHighQuality) {
    const DvKind& pal = DvKinds()[0];
    const DvKind& dv50 = DvKinds()[4];
    struct Case {
        const char* what;
        const DvKind& k;
        int entry;
        bool toneMill;
        bool converts;
        bool exact;  // equal to the direct decode, byte for byte
    } cases[] = {
        {"4:2:0 to RGB24 through the colour library", pal, 4, true, true, false},
        {"4:2:0 to YUY2 repeats chroma as the codec does", pal, 0, true, true, true},
        {"4:2:0 to UYVY", pal, 6, true, true, true},
        {"4:2:2 to YUY2 stays direct", dv50, 0, true, false, true},
        {"native output stays direct", pal, 12, true, false, true},
        {"without the colour library", pal, 4, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A loader that finds nothing stands for a machine without the library. It is installed
        // before the filter is created and taken out at the end of the case, so that later tests
        // do not inherit it.
        if (!c.toneMill) tonemill_testing::Reset([](const char*) -> HMODULE { return nullptr; });
        const Frames frames = LoadFrames(c.k);
        CDVDecoderFilter* dec = NewDecoder();
        Chain chain(dec, InputType(c.k, false), LONG(frames.frameBytes));
        ASSERT_EQ(chain.ConnectInput(), S_OK);
        ASSERT_EQ(dec->SetValue(DVDecQuality, 63), S_OK);
        CMediaType mt;
        ASSERT_EQ(dec->GetMediaType(c.entry, &mt), S_OK);
        ASSERT_EQ(chain.ConnectOutput(mt), S_OK);
        ASSERT_EQ(chain.Pause(), S_OK);
        ASSERT_EQ(chain.Push(frames.Frame(1), LONG(frames.frameBytes)), S_OK);
        chain.Stop();
        const auto got = chain.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(dec->Converting(), c.converts);
        const Entry e = EntryOf(c.entry, c.k);
        const auto want = DecodeDirect(SelectDvFrameType(c.k.fourcc, 400000, false), frames.Frame(1), e.format,
                                       e.layout, 1, mt.GetSampleSize(), 0, 63);
        // Must stop the test on a mismatch: Psnr below reads want.size() bytes from both pictures.
        ASSERT_EQ(got[0].data.size(), want.size());
        if (c.exact) {
            EXPECT_EQ(Difference(got[0].data, want), "");
        } else {
            const double psnr = mivo::testing::Psnr(got[0].data.data(), want.data(), want.size());
            EXPECT_GE(psnr, 40.0);
            // An upper bound on likeness: a picture equal to the codec's own would mean that the
            // direct path ran and the conversion was never tested.
            EXPECT_LT(psnr, 99.0) << "the conversion path was taken";
        }
        tonemill_testing::Reset(nullptr);
    }
}

// The fourcc is changed between two runs with both pins still connected. The next run must pick
// the codec type for the new stream, with YUY2 at 720x576 fitting both. The chain is sized for
// 288000 bytes from the start, because the dv50 frame is twice as long as the first.
TEST(DvDecoder, AStreamChangeReopensTheCodec) {
    const Frames pal = LoadFrames(DvKinds()[0]);
    const Frames dv50 = LoadFrames(DvKinds()[4]);
    CDVDecoderFilter* dec = NewDecoder();
    Chain chain(dec, InputType(DvKinds()[0], true), 288000);
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    CMediaType mt;
    ASSERT_EQ(dec->GetMediaType(0, &mt), S_OK);
    ASSERT_EQ(chain.ConnectOutput(mt), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    ASSERT_EQ(chain.Push(pal.Frame(0), LONG(pal.frameBytes)), S_OK);
    EXPECT_EQ(dec->CodecParams().type, kDvType625);
    const void* first = dec->CodecParams().context;
    EXPECT_NE(first, nullptr);
    chain.Stop();
    ASSERT_EQ(dec->SetValue(DVDecFourcc, LONG(kFourccDv50)), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    ASSERT_EQ(chain.Push(dv50.Frame(0), LONG(dv50.frameBytes)), S_OK);
    chain.Stop();
    EXPECT_EQ(dec->CodecParams().type, kDvTypeDvcpro50_625);
    // Nothing was taken between the runs, so both pictures are here and got[1] belongs to the dv50
    // run.
    const auto got = chain.Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Difference(got[1].data, DecodeDirect(kDvTypeDvcpro50_625, dv50.Frame(0), 7, 1, 1, mt.GetSampleSize())), "");
}

// Many writers tag every DV stream "dvsd": under that tag each frame is decoded as its own header says, a frame
// of no known type or of the other standard is skipped, and an output format the codec cannot write for the
// frame's type fails the frame instead of overrunning the buffer.
TEST(DvDecoder, DvsdFramesAreDecodedAsTheirHeadersSay) {
    const Frames dv25 = LoadFrames(DvKinds()[0]), dvcpro25 = LoadFrames(DvKinds()[2]);
    const Frames dvcpro50 = LoadFrames(DvKinds()[4]), dvcpro50ntsc = LoadFrames(DvKinds()[5]);
    std::vector<uint8_t> noHeader(dv25.Frame(0), dv25.Frame(0) + dv25.frameBytes);
    // A DV frame is made of 80-byte blocks and opens with a header block; overwriting that one
    // leaves the frame its full length but no recognisable type.
    std::memset(noHeader.data(), 0xFF, 80);

    const struct Case {
        const char* what;
        LONG resolution;
        int entry;  // output type
        const Frames& frames;
        // Zero covers two outcomes that hr tells apart: a frame that is skipped gives S_OK, one
        // that cannot be written gives E_FAIL. Neither delivers a picture.
        uint8_t type;  // what the library decodes the frame as (0: no picture)
        HRESULT hr;
    } cases[] = {
        {"DV25", 1000, 0, dv25, kDvType625, S_OK},
        {"DVCPRO25", 1000, 0, dvcpro25, kDvTypeDvcpro25_625, S_OK},
        {"DVCPRO50", 1000, 0, dvcpro50, kDvTypeDvcpro50_625, S_OK},
        {"DVCPRO50 in RGB24", 1000, 4, dvcpro50, kDvTypeDvcpro50_625, S_OK},
        {"DVCPRO50 at eighth size", 1003, 0, dvcpro50, kDvTypeDc625, S_OK},
        {"DVCPRO50 of the other standard", 1000, 0, dvcpro50ntsc, 0, S_OK},
        {"DVCPRO50 into 4:2:0, which the codec cannot write for it", 1000, 12, dvcpro50, 0, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDVDecoderFilter* dec = NewDecoder();
        Chain chain(dec, DvInfoType(true), 288000);
        ASSERT_EQ(chain.ConnectInput(), S_OK);
        ASSERT_EQ(dec->SetValue(DVDecResolution, c.resolution), S_OK);
        CMediaType mt;
        ASSERT_EQ(dec->GetMediaType(c.entry, &mt), S_OK);
        ASSERT_EQ(chain.ConnectOutput(mt), S_OK);
        ASSERT_EQ(chain.Pause(), S_OK);
        EXPECT_EQ(chain.Push(c.frames.Frame(1), LONG(c.frames.frameBytes)), c.hr);
        // Pushed after each case's own frame, it must be skipped with S_OK even when the frame
        // before it failed, so one failed frame does not block the stream. It adds no picture,
        // which is why one at most is expected.
        EXPECT_EQ(chain.Push(noHeader.data(), LONG(noHeader.size())), S_OK);
        chain.Stop();
        const auto got = chain.Take();
        if (c.type == 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        // Kind 4 serves for all cases: those that get this far use entries 0 and 4, whose rows do
        // not depend on the kind.
        const Entry e = EntryOf(c.entry, DvKinds()[4]);
        const auto want = DecodeDirect(c.type, c.frames.Frame(1), e.format, e.layout, 1, mt.GetSampleSize(),
                                       c.frames.frameBytes == 288000 ? 1 : 0);
        EXPECT_EQ(Difference(got[0].data, want), "");
    }
}

TEST(DvDecoder, BadSamplesAreSkippedOrFailedWithoutHarm) {
    const DvKind& k = DvKinds()[0];
    const Frames frames = LoadFrames(k);
    std::vector<uint8_t> garbage(frames.frameBytes);
    uint32_t seed = 99;
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. The first step
    // is 99 * 214013 + 2531011 = 23718298; shifted right by 16 that is 361, stored as 105.
    for (auto& b : garbage) b = uint8_t((seed = seed * 214013 + 2531011) >> 16);
    std::vector<uint8_t> headerOnly(frames.Frame(0), frames.Frame(0) + frames.frameBytes);
    // Keeps the first six 80-byte blocks, which in DV are the header, subcode and auxiliary
    // blocks. The frame is therefore recognised by type while its picture data is ruined.
    std::memset(headerOnly.data() + 480, 0xFF, headerOnly.size() - 480);

    CDVDecoderFilter* dec = NewDecoder();
    Chain chain(dec, InputType(k, true), LONG(frames.frameBytes));
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    CMediaType mt;
    ASSERT_EQ(dec->GetMediaType(2, &mt), S_OK);  // RGB32
    ASSERT_EQ(chain.ConnectOutput(mt), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    EXPECT_EQ(chain.Push(frames.Frame(0), 143999), S_OK) << "a short sample is skipped";
    EXPECT_EQ(chain.Push(frames.Frame(0), 0), S_OK);
    // The results of these two pushes are left open: the codec may refuse the data or conceal the
    // damage. What is required is that anything delivered has the full picture size.
    chain.Push(garbage.data(), LONG(garbage.size()));
    chain.Push(headerOnly.data(), LONG(headerOnly.size()));
    chain.Stop();
    for (const auto& r : chain.Take()) EXPECT_EQ(r.data.size(), mt.GetSampleSize());

    // An output type whose buffers are smaller than the picture fails every sample.
    CMediaType small = mt;
    // The header still describes RGB32, which needs 720 * 576 * 4 = 1658880 bytes, but the buffers
    // are sized from this value, 414720. The filter has to compare the two before it writes.
    small.SetSampleSize(720 * 576);
    ASSERT_EQ(chain.ConnectOutput(small), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    EXPECT_TRUE(FAILED(chain.Push(frames.Frame(1), LONG(frames.frameBytes))));
    chain.Stop();
    EXPECT_TRUE(chain.Take().empty());
}

// Upstream pushes from its own thread while the graph flushes and stops from another, as on a seek: the
// flush reaches upstream as refused samples, whole pictures arrive again after it, a stop ends the pushing
// thread, and the filter runs again after the stop.
TEST(DvDecoder, FlushAndStopWhileUpstreamPushes) {
    const DvKind& k = DvKinds()[0];
    const Frames frames = LoadFrames(k);
    CDVDecoderFilter* dec = NewDecoder();
    Chain chain(dec, InputType(k, true), LONG(frames.frameBytes));
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    CMediaType mt;
    ASSERT_EQ(dec->GetMediaType(0, &mt), S_OK);
    ASSERT_EQ(chain.ConnectOutput(mt), S_OK);
    const Entry e = EntryOf(0, k);
    // Decoded before any thread starts, and just read afterwards.
    std::vector<std::vector<uint8_t>> want;
    for (int n = 0; n < 3; ++n)
        want.push_back(DecodeDirect(kDvType625, frames.Frame(n), e.format, e.layout, 1, mt.GetSampleSize()));

    // The n-th push carries frame n % 3 at n frame times (the chain counts every push, a failed one too), so a
    // picture's time names its frame.
    int pushed = 0;
    std::atomic<int> refused{0};
    std::atomic<HRESULT> last{S_OK};
    // S_FALSE means refused during a flush, and pushing goes on; a failure code is the one way out
    // of the loop. The graph must therefore be stopped before the thread is joined, or join would
    // wait for ever.
    auto push = [&] {
        for (;;) {
            const HRESULT hr = chain.Push(frames.Frame(pushed++ % 3), LONG(frames.frameBytes));
            if (hr == S_FALSE) ++refused;
            if (FAILED(hr)) {
                last = hr;
                return;
            }
        }
    };
    auto until = [](const std::function<bool()>& done) {
        // The deadline turns a deadlock between flush, stop and delivery into a failed expectation
        // while waiting here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    auto expectPictures = [&](size_t count) {
        size_t seen = 0;
        EXPECT_TRUE(until([&] {
            for (const auto& r : chain.Take()) {
                // A start of 2800000 is push 7, and 7 % 3 = 1, so the picture must equal want[1].
                // Dropped pushes leave gaps in the times but do not shift this mapping.
                EXPECT_EQ(Difference(r.data, want[size_t(r.start / 400000 % 3)]), "") << r.start;
                ++seen;
            }
            return seen >= count;
        })) << "pictures stopped arriving after " << seen;
    };

    ASSERT_EQ(chain.Pause(), S_OK);
    std::thread pusher(push);
    expectPictures(3);
    ASSERT_EQ(chain.source->Pin()->DeliverBeginFlush(), S_OK);
    EXPECT_TRUE(until([&] { return refused > 0; })) << "samples are refused while flushing";
    // Throws away pictures from before the flush, so that the next three counted show delivery
    // working again after it.
    chain.Take();
    ASSERT_EQ(chain.source->Pin()->DeliverEndFlush(), S_OK);
    expectPictures(3);
    chain.Stop();
    pusher.join();
    EXPECT_TRUE(FAILED(last.load()));

    chain.Take();
    ASSERT_EQ(chain.Pause(), S_OK);
    // The filter has to decode again after a stop that came in the middle of streaming, with the
    // same connections and no new types agreed.
    pusher = std::thread(push);
    expectPictures(3);
    chain.Stop();
    pusher.join();
}

}  // namespace
