// The image scaler: creation, settings, the shared description and interlace helpers, the offered types,
// persistence, and pictures scaled through a graph checked against the scaling library driven directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/transform/csc/scaler_filter.h"
#include "filters/transform/csc/tests/csc_test_rig.h"
#include "filters/transform/csc/tests/scale_test_media.h"
#include "filters/transform/shared/tonemill.h"
#include "platform/com/objbase.h"
#include "platform/com/objidl.h"
#include "platform/com/ptr.h"
#include "testing/media.h"

using namespace oxelcsc;
using namespace csctest;

namespace {

// CreateInstance returns the object without a reference for the caller, so one is taken here and
// each test ends with NonDelegatingRelease. The result code is dropped: a failed creation shows as
// a null pointer, which callers must check.
CImageScalerFilter* NewScaler() {
    HRESULT hr = S_OK;
    auto* f = static_cast<CImageScalerFilter*>(CImageScalerFilter::CreateInstance(nullptr, &hr));
    if (f) f->NonDelegatingAddRef();
    return f;
}

// The library driven directly, with a handle of its own.
std::vector<uint8_t> ScaleDirectly(const Format& f, const std::vector<uint8_t>& src, bool srcUp, int32_t w,
                                   int32_t h, bool dstUp, int32_t quality) {
    // The source is copied because a PictureDesc holds writable plane pointers, and the output is
    // sized for a tightly packed picture of the requested format.
    std::vector<uint8_t> in = src, out(Bytes(f, w, h), 0);
    // Field order 0 for the source and 1 for the destination are what the filter itself holds
    // after connecting a type without interlace flags, so both ways give the library the same
    // descriptions.
    const PictureDesc s = Laid(f, 720, 576, in.data(), srcUp, 0);
    const PictureDesc d = Laid(f, w, h, out.data(), dstUp, 1);
    const ScalerEntryPoints& lib = ImageScaler();
    ISclHandle handle = lib.create();
    // The library takes the quality multiplied by 158: the filter's default 30 goes in as 4740. A
    // mismatch is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(lib.init(handle, &s, &d, quality * 158, 0), 0);
    EXPECT_EQ(lib.scale(handle, &s, &d), 0);
    lib.close(handle);
    return out;
}

}  // namespace

// Replaces the loader of one library at a time by one that finds nothing, and expects a null
// object with E_OUTOFMEMORY each time.
TEST(ScalerFilter, CreationNeedsBothLibraries) {
    // Without the scaling library, then without the colour library: no filter; the next creation retries.
    scaler_library_testing::Reset([](const char*) -> HMODULE { return nullptr; });
    HRESULT hr = S_OK;
    EXPECT_EQ(CImageScalerFilter::CreateInstance(nullptr, &hr), nullptr);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // The normal loader is put back before the other library is taken away, so the second failure
    // can come from the colour library alone.
    scaler_library_testing::Reset(nullptr);
    tonemill_testing::Reset([](const char*) -> HMODULE { return nullptr; });
    hr = S_OK;
    EXPECT_EQ(CImageScalerFilter::CreateInstance(nullptr, &hr), nullptr);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    tonemill_testing::Reset(nullptr);
    // With both loaders restored creation works again, which shows that an earlier failure is not
    // remembered. The filter already owns a scaling handle at this point.
    CImageScalerFilter* f = NewScaler();
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->Handle(), nullptr);
    f->NonDelegatingRelease();
}

// Checks the interfaces, the property page and the starting values, then walks one filter through
// a table of settings, and last tests which changes make the scaling tables stale.
TEST(ScalerFilter, InterfacesAndSettings) {
    CImageScalerFilter* f = NewScaler();
    ASSERT_NE(f, nullptr);
    for (const GUID* iid : {&IID_ISpecifyPropertyPages, &IID_IPersistStream, &IID_IDVRGB219, &IID_IVideoScaleDirect,
                            &IID_IVideoFilterSettings, &IID_IBaseFilter}) {
        com::Ptr<IUnknown> p;
        EXPECT_EQ(f->NonDelegatingQueryInterface(*iid, p.PutVoid()), S_OK);
    }
    CAUUID pages{};
    ASSERT_EQ(f->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], CLSID_ISclPropertyPage);
    // The array of page ids is allocated for the caller, who has to free it with the COM
    // allocator.
    CoTaskMemFree(pages.pElems);
    com::Ptr<IVideoFilterSettings> input;
    // The filter has made no pins yet, so there is no input whose settings could be returned.
    EXPECT_EQ(f->GetSettings(1, input.Put()), E_UNEXPECTED);
    EXPECT_EQ(f->Source().fieldOrder, 1);
    EXPECT_EQ(f->Destination().fieldOrder, 1);

    // The steps run in order on one filter, so each builds on those before it. Quality -1 stores
    // 30 and counts as a change because the step before had stored 45, while 64 stored the 30 that
    // was already there.
    struct Step {
        LONG id, value;
        HRESULT set;
        LONG get;  // what GetValue answers afterwards (-7: left unanswered)
        // Setting 112 is stored without making the filter dirty, and so are 101 to 104 and 107,
        // whereas the quality, the flag in setting 2 and the size do mark it. Setting 101 is
        // refused until 103 and 104 have described the destination, then accepted.
        bool dirty;
    } steps[] = {
        {1, 64, S_OK, 30, false},  // out of range stores 30, the default: no change
        {1, 45, S_OK, 45, true},
        {1, -1, S_OK, 30, true},
        {2, 5, S_OK, 1, true},
        {2, 1, S_OK, 1, false},
        {112, 2, S_OK, 2, false},
        {112, 4, S_OK, 2, false},  // ignored
        {101, LONG(kFourccYUY2), E_INVALIDARG, -7, false},  // no destination format yet
        {103, 7, S_OK, 7, false},
        {104, 1, S_OK, 1, false},
        {101, LONG(kFourccUYVY), S_OK, LONG(kFourccUYVY), false},
        {102, 32, S_OK, 32, false},
        {105, 352, S_OK, 352, true},
        {106, 288, S_OK, 288, true},
        {106, -288, S_OK, -288, true},
        {107, 1000, S_OK, 1000, false},
        {3, 1, E_INVALIDARG, -7, false},
    };
    IVideoFilterSettings* s = f;
    for (const Step& st : steps) {
        SCOPED_TRACE(::testing::Message() << "id " << st.id << " value " << st.value);
        // Cleared before each step, so that Dirty() below reports this step and not an earlier
        // one.
        f->SetDirty(FALSE);
        ASSERT_EQ(f->SetValue(st.id, st.value), st.set);
        // If GetValue does not write its output, the -7 stays and matches the table's mark for an
        // unanswered setting.
        LONG v = -7;
        s->GetValue(st.id, &v);
        EXPECT_EQ(v, st.get);
        EXPECT_EQ(f->Dirty(), st.dirty);
    }
    EXPECT_EQ(s->GetValue(1, nullptr), E_POINTER);

    // Once a picture was scaled, a field order needs no new tables; anything else does.
    std::vector<uint8_t> src(64 * 48 * 2, 0x80), dst(32 * 24 * 2);
    // The arguments are source width, height, stride, format and layout, then destination width,
    // height and stride. A stride of 0 is filled in from the width, so the packed 4:2:2 lines are
    // 128 and 64 bytes, which fits the two buffers.
    ASSERT_EQ(f->Init(64, 48, 0, 7, 1, 32, 24, 0), S_OK);
    ASSERT_EQ(f->Process(src.data(), dst.data()), S_OK);
    // Leaves direct mode. The descriptions still count as unchanged afterwards, so the setting
    // calls below start from a known state.
    ASSERT_EQ(f->Close(), S_OK);
    EXPECT_FALSE(f->DescriptionsChanged());
    EXPECT_EQ(f->SetValue(112, 3), S_OK);
    EXPECT_FALSE(f->DescriptionsChanged());
    EXPECT_EQ(f->SetValue(1, 50), S_OK);
    EXPECT_TRUE(f->DescriptionsChanged());
    f->NonDelegatingRelease();
}

// Tests three helpers without a filter: completing a picture description, reading the field order
// from a media type, and writing the interlace flags into one.
TEST(ScalerFilter, DescriptionAndInterlaceHelpers) {
    std::vector<uint8_t> buffer(720 * 576 * 2);
    uint8_t* b = buffer.data();
    // Each entry gives a description as a client might leave it and the stride and plane offsets
    // expected afterwards. For 4:2:0 at 720 x 576 the luma takes 414720 bytes and each chroma
    // plane 360 * 288 = 103680. Bottom-up, each plane pointer moves to its last line, so luma
    // starts at 575 * 720 and the first chroma plane at 414720 + 103680 - 360.
    struct Prep {
        const char* what;
        PictureDesc in;
        int32_t stride;
        ptrdiff_t plane0, plane1, plane2;  // offsets from the buffer; -1: null
        // Swaps the two chroma offsets that are worked out, since Cr is then stored directly after
        // the luma. Plane pointers the client supplied are not swapped.
        bool crFirst = false;              // a YV12 picture: Cr plane first
    } preps[] = {
        {"4:2:0 720 x 576", {720, 576, 720, b, nullptr, nullptr, 5, 3, 0}, 720, 0, 414720, 414720 + 103680},
        {"4:2:0 stride filled in", {720, 576, 0, b, nullptr, nullptr, 5, 3, 0}, 720, 0, 414720, 414720 + 103680},
        {"4:2:0 bottom-up", {720, -576, 720, b, nullptr, nullptr, 5, 3, 0}, -720, 575 * 720,
         414720 + 103680 - 360, 414720 + 2 * 103680 - 360},
        {"4:1:1", {720, 576, 720, b, nullptr, nullptr, 6, 3, 0}, 720, 0, 414720, 414720 + 180 * 576},
        {"4:2:2 planar", {720, 576, 720, b, nullptr, nullptr, 7, 3, 0}, 720, 0, 414720, 414720 + 360 * 576},
        {"planes given stay", {720, 576, 720, b, b + 7, b + 9, 5, 3, 0}, 720, 0, 7, 9},
        {"YV12", {720, 576, 720, b, nullptr, nullptr, 5, 3, 0}, 720, 0, 414720 + 103680, 414720, true},
        {"YV12 bottom-up", {720, -576, 720, b, nullptr, nullptr, 5, 3, 0}, -720, 575 * 720,
         414720 + 2 * 103680 - 360, 414720 + 103680 - 360, true},
        {"YV12 planes given stay", {720, 576, 720, b, b + 7, b + 9, 5, 3, 0}, 720, 0, 7, 9, true},
        {"YUY2", {720, 576, 0, b, nullptr, nullptr, 7, 1, 0}, 1440, 0, -1, -1},
        {"YUY2 bottom-up", {720, -576, 1440, b, nullptr, nullptr, 7, 1, 0}, -1440, 575 * 1440, -1, -1},
    };
    for (const Prep& p : preps) {
        PictureDesc d = p.in;
        // The description is completed in place, so it works on a copy. A negative height turns
        // positive and its sign moves to the stride, hence the 576 expected for each entry.
        PreparePictureDesc(&d, p.crFirst);
        EXPECT_EQ(d.stride, p.stride) << p.what;
        EXPECT_EQ(d.height, 576) << p.what;
        EXPECT_EQ(d.plane0 - b, p.plane0) << p.what;
        // A null plane is reported as -1, which tells it apart from a plane at offset 0. Packed
        // formats such as YUY2 must keep both chroma pointers null.
        EXPECT_EQ(d.plane1 ? d.plane1 - b : -1, p.plane1) << p.what;
        EXPECT_EQ(d.plane2 ? d.plane2 - b : -1, p.plane2) << p.what;
    }

    // Both the flags and the frame time decide, with the limit at 366667 units of 100 ns. With the
    // field-1-first bit (0x4) set, longer times give order 2 and others 3; without it, shorter
    // times give 2 and others 3. So 0x5 gives 3 at 366667 and 2 at 366668, while 0x1 gives 2 at
    // 366666 and 3 at 366667. No interlacing, or one field per sample (0x3), gives 0.
    struct Order {
        DWORD flags;
        REFERENCE_TIME t;
        bool info2;
        int32_t order;
    } orders[] = {
        {0x5, 366667, true, 3}, {0x5, 366668, true, 2}, {0x1, 366667, true, 3}, {0x1, 366666, true, 2},
        {0x1, 400000, true, 3}, {0x5, 333667, true, 3}, {0x3, 400000, true, 0}, {0x0, 400000, true, 0},
        {0x5, 400000, false, 0},
    };
    for (const Order& o : orders) {
        CMediaType mt = TypeOf(kYuy2, 720, 576, o.flags, o.t);
        if (!o.info2) {
            // The older header has no interlace flags, so the field order comes out as 0 whatever
            // the frame time is. Its bitmap header is copied first, because SetFormat then
            // replaces the block it is read from.
            VIDEOINFOHEADER v{};
            v.AvgTimePerFrame = o.t;
            v.bmiHeader = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
            mt.SetFormatType(&FORMAT_VideoInfo);
            mt.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
        }
        EXPECT_EQ(FieldOrderFromMediaType(&mt), o.order) << std::hex << o.flags << std::dec << " " << o.t;
    }

    // The opposite direction, around the same limit. Orders 1 and 2 give 0x45 for frame times
    // above 366667 and 0x41 up to it. Order 3 gives 0x45 below 366667 and 0x41 from there on, and
    // the unknown order 9 gives 0x41 here as well. Order 0 gives 0x02.
    struct Flags {
        int32_t order;
        REFERENCE_TIME t;
        DWORD flags;
    } flags[] = {{0, 400000, 0x02}, {0, 333667, 0x02}, {1, 400000, 0x45}, {2, 400000, 0x45}, {2, 366667, 0x41},
                 {1, 333667, 0x41}, {3, 366667, 0x41}, {3, 366666, 0x45}, {3, 400000, 0x41}, {9, 400000, 0x41}};
    for (const Flags& x : flags) {
        // The type starts with 0x80, a bit missing from each expected result, which proves that
        // the old flags are replaced and not merely added to.
        CMediaType mt = TypeOf(kYuy2, 720, 576, 0x80, x.t);
        SetInterlaceFlags(&mt, x.order);
        EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->dwInterlaceFlags, x.flags)
            << x.order << " " << x.t;
    }
}

// Follows one filter through a connection: nothing is offered before the input connects, then the
// offers for several size settings, the refusal of unsuitable types, the accepted output, and
// finally direct mode on the connected filter.
TEST(ScalerFilter, OfferedTypesAndConnectionChecks) {
    CImageScalerFilter* f = NewScaler();
    ASSERT_NE(f, nullptr);
    {
        TestGraph<CImageScalerFilter> g(f, TypeOf(kYuy2, 720, 576));
        CMediaType mt;
        EXPECT_EQ(f->GetMediaType(0, &mt), E_INVALIDARG) << "nothing to offer before the input connects";
        ASSERT_EQ(g.ConnectInput(), S_OK);
        EXPECT_EQ(f->Source().width, 720);
        // Two bytes per pixel make 1440 bytes a line. The field order, 1 on a new filter, has
        // become 0 because the connected type carries no interlace flags.
        EXPECT_EQ(f->Source().stride, 1440);
        EXPECT_EQ(f->Source().fieldOrder, 0);
        // Even positions offer the VideoInfo2 form and odd ones the older VideoInfo. Positions 0
        // and 1 carry the size from the settings, or the input's size while the settings are 0.
        // Positions 2 and 3 carry a size of 0. A negative height setting is still offered as a
        // positive target rectangle.
        struct Offer {
            LONG width, height;  // settings 105, 106
            int position;
            bool info2;
            int32_t w, h;
            uint32_t size;
        } offers[] = {
            {0, 0, 0, true, 720, 576, 720 * 576 * 2},   {0, 0, 1, false, 720, 576, 720 * 576 * 2},
            {352, 288, 0, true, 352, 288, 352 * 288 * 2}, {352, 288, 1, false, 352, 288, 352 * 288 * 2},
            {352, 288, 2, true, 0, 0, 0},               {352, 288, 3, false, 0, 0, 0},
            {352, -288, 0, true, 352, 288, 352 * 288 * 2},
        };
        for (const Offer& o : offers) {
            SCOPED_TRACE(::testing::Message() << o.width << " x " << o.height << " at " << o.position);
            ASSERT_EQ(f->SetValue(105, o.width), S_OK);
            ASSERT_EQ(f->SetValue(106, o.height), S_OK);
            CMediaType offer;
            ASSERT_EQ(f->GetMediaType(o.position, &offer), S_OK);
            EXPECT_EQ(*offer.Subtype(), MEDIASUBTYPE_YUY2);
            EXPECT_EQ(*offer.FormatType() == FORMAT_VideoInfo2, o.info2);
            // ParseVideoFormat fills a VIDEOINFOHEADER2 from either form, so the same checks serve
            // both.
            VIDEOINFOHEADER2 v;
            ASSERT_EQ(ParseVideoFormat(&offer, &v), S_OK);
            EXPECT_EQ(v.rcTarget.right, o.w);
            EXPECT_EQ(v.rcTarget.bottom, o.h);
            EXPECT_EQ(v.bmiHeader.biSizeImage, o.size);
            EXPECT_EQ(offer.GetSampleSize(), o.size);
            // The types with a zero size have no sample size to state, so they must not claim to
            // be fixed-size.
            EXPECT_EQ(offer.IsFixedSize(), o.size != 0);
            EXPECT_EQ(v.bmiHeader.biCompression, kFourccYUY2);
        }
        // The four positions above are the whole list. The position after them ends the
        // enumeration with a success code, whereas a negative one is an error.
        EXPECT_EQ(f->GetMediaType(4, &mt), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(f->GetMediaType(-1, &mt), E_INVALIDARG);
        // The field order setting reaches the next offer's flags (25 frames per second).
        for (const auto& [order, flags] : std::vector<std::pair<LONG, DWORD>>{{2, 0x45}, {3, 0x41}, {0, 0x02}}) {
            // With 400000 units per frame, above the 366667 limit, order 2 sets the field-1-first
            // bit and order 3 leaves it out.
            ASSERT_EQ(f->SetValue(112, order), S_OK);
            CMediaType offer;
            ASSERT_EQ(f->GetMediaType(0, &offer), S_OK);
            EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER2*>(offer.pbFormat)->dwInterlaceFlags, flags) << order;
        }
        // What the library refuses is refused at connection: another format or layout.
        ASSERT_EQ(f->SetValue(106, 288), S_OK);
        const CMediaType wrong[] = {TypeOf(kUyvy, 352, 288), TypeOf(kRgb32, 352, 288)};
        for (const CMediaType& w : wrong) EXPECT_EQ(f->CheckTransform(&g.source->pin->type, &w), E_INVALIDARG);
        EXPECT_TRUE(FAILED(g.ConnectOutput(&wrong[0])));
        // The refused attempt just before must leave the output pin free, so that the ordinary
        // connection still succeeds.
        ASSERT_EQ(g.ConnectOutput(), S_OK);
        EXPECT_EQ(f->Destination().width, 352);
        EXPECT_EQ(f->Destination().height, 288);
        EXPECT_EQ(f->Destination().stride, 704);
        // In direct mode nothing is accepted.
        ASSERT_EQ(f->Init(720, 576, 0, 7, 1, 352, 288, 0), S_OK);
        EXPECT_EQ(f->CheckInputType(&g.source->pin->type), E_INVALIDARG);
        EXPECT_EQ(f->CheckTransform(&g.source->pin->type, &g.source->pin->type), E_INVALIDARG);
        // Ends direct mode while the graph still exists, before its pins are taken apart.
        f->Close();
    }
    f->NonDelegatingRelease();
}

// Saves a filter with known settings, checks the stored bytes one by one, then patches two of the
// fields and loads them into new filters to see how values out of range are handled.
TEST(ScalerFilter, Persistence) {
    CImageScalerFilter* f = NewScaler();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->SetValue(2, 1), S_OK);
    ASSERT_EQ(f->SetValue(1, 44), S_OK);
    ASSERT_EQ(f->SetValue(112, 3), S_OK);
    ASSERT_EQ(f->SetValue(105, 352), S_OK);
    ASSERT_EQ(f->SetValue(106, -288), S_OK);
    ULARGE_INTEGER max{};
    ASSERT_EQ(f->GetSizeMax(&max), S_OK);
    // GetSizeMax gives an upper bound, 29 bytes after the first 24, while Save writes just 17 of
    // them.
    EXPECT_EQ(max.QuadPart, 24u + 29u);
    com::Ptr<IStream> stream;
    ASSERT_EQ(com::CreateMemoryStream(stream.Put()), S_OK);
    ASSERT_EQ(f->Save(stream.Get(), TRUE), S_OK);
    // Passing TRUE to Save asks for the dirty flag to be cleared.
    EXPECT_FALSE(f->Dirty());
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    // Moving by zero from the current position changes nothing and returns the position, which
    // here is the number of bytes written.
    stream->Seek(zero, STREAM_SEEK_CUR, &end);
    ASSERT_EQ(end.QuadPart, 24u + 17u);
    std::vector<uint8_t> bytes(size_t(end.QuadPart));
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    stream->Read(bytes.data(), ULONG(bytes.size()), nullptr);
    const std::vector<uint8_t> fields(bytes.begin() + 24, bytes.end());
    // One byte for setting 2, then four little-endian 32-bit values: quality 44, field order 3,
    // width 352 (0x160) and height -288 (0xFFFFFEE0). That makes 1 + 4 * 4 = 17 bytes.
    EXPECT_EQ(fields, (std::vector<uint8_t>{1, 44, 0, 0, 0, 3, 0, 0, 0, 0x60, 1, 0, 0, 0xE0, 0xFE, 0xFF, 0xFF}));
    f->NonDelegatingRelease();

    // A quality outside 0 to 63 loads as 30, and the field orders 4 and -1 load as 0. The limits
    // themselves, 0 and 63, are kept.
    struct Load {
        int32_t quality, order;
        LONG wantQuality, wantOrder;
    } loads[] = {{44, 3, 44, 3}, {64, 4, 30, 0}, {-1, -1, 30, 0}, {0, 0, 0, 0}, {63, 2, 63, 2}};
    for (const Load& l : loads) {
        CImageScalerFilter* g = NewScaler();
        ASSERT_NE(g, nullptr);
        std::vector<uint8_t> b(bytes.begin(), bytes.end());
        // The quality sits at offset 25, after the 24 leading bytes and the one-byte flag, and the
        // field order follows at 29. The size fields stay as saved, which is why the height is
        // still -288 in each case.
        std::memcpy(&b[25], &l.quality, 4);
        std::memcpy(&b[29], &l.order, 4);
        com::Ptr<IStream> s;
        ASSERT_EQ(com::CreateMemoryStream(s.Put()), S_OK);
        s->Write(b.data(), ULONG(b.size()), nullptr);
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        ASSERT_EQ(g->Load(s.Get()), S_OK);
        IVideoFilterSettings* settings = g;
        LONG v = 0;
        settings->GetValue(1, &v);
        EXPECT_EQ(v, l.wantQuality);
        settings->GetValue(112, &v);
        EXPECT_EQ(v, l.wantOrder);
        settings->GetValue(106, &v);
        EXPECT_EQ(v, -288);
        settings->GetValue(2, &v);
        EXPECT_EQ(v, 1);
        // Loaded settings must make the filter set the library up again before the next picture.
        EXPECT_TRUE(g->DescriptionsChanged());
        g->NonDelegatingRelease();
    }
}

// Runs four formats, a smaller and a doubled size, and both orientations through a graph, and
// compares each delivered sample byte for byte with the library's own output.
TEST(ScalerFilter, PicturesThroughAGraphEqualTheLibrary) {
    ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg"}));
    struct Size {
        int32_t w, h;
    };
    for (const Format& fmt : {kYuy2, kUyvy, kP420, kRgb32}) {
        const std::vector<uint8_t> frame = Frame720(fmt.ffmpeg);
        // Guards the later layout arithmetic: a P420 frame, for example, must be 720 * 576 * 12 /
        // 8 = 622080 bytes long.
        ASSERT_EQ(frame.size(), Bytes(fmt, 720, 576));
        for (const Size size : {Size{352, 288}, Size{1440, 1152}})
            for (const bool up : {false, true}) {
                SCOPED_TRACE(::testing::Message() << fmt.name << " to " << size.w << " x " << size.h
                                                  << (up ? " bottom-up" : " top-down"));
                // Planar pictures are laid out bottom-up plane by plane; the picture is the frame read that way.
                CImageScalerFilter* f = NewScaler();
                ASSERT_NE(f, nullptr);
                std::vector<std::vector<uint8_t>> got;
                {
                    TestGraph<CImageScalerFilter> g(f, TypeOf(fmt, 720, up ? -576 : 576));
                    ASSERT_EQ(f->SetValue(105, size.w), S_OK);
                    // The output is turned the same way as the input. The settings are made before
                    // the output connects, because the offered type is built from them.
                    ASSERT_EQ(f->SetValue(106, up ? -size.h : size.h), S_OK);
                    ASSERT_EQ(g.ConnectInput(), S_OK);
                    ASSERT_EQ(g.ConnectOutput(), S_OK);
                    ASSERT_EQ(g.Pause(), S_OK);
                    // The frame goes in twice, so the second sample also shows that the state left
                    // by the first picture does not alter the result.
                    for (int i = 0; i < 2; ++i) ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
                    // The samples are copied out because the graph and its sink are gone when they
                    // are compared.
                    for (auto& a : g.sink->pin->arrivals) got.push_back(a.data);
                    ASSERT_EQ(g.sink->pin->arrivals.size(), 2u);
                    EXPECT_EQ(g.sink->pin->arrivals[0].start, 100);
                }
                f->NonDelegatingRelease();
                // Quality 30 is the filter's default, which this test never changes. Any other
                // value here could give different bytes.
                const std::vector<uint8_t> want = ScaleDirectly(fmt, frame, up, size.w, size.h, up, 30);
                for (const auto& sample : got) {
                    ASSERT_EQ(sample.size(), want.size());
                    // Compared as a plain truth value, so that a mismatch does not print the
                    // pictures' contents.
                    EXPECT_TRUE(sample == want);
                }
            }
    }
}

// Sends three samples through one graph: upright, turned around by a changed height sign, and
// narrower after a new width. The first change must stay invisible to the connection and the
// second must not.
TEST(ScalerFilter, TurningTheOutputAroundWhileStreaming) {
    const std::vector<uint8_t> frame = Frame720("yuyv422");
    CImageScalerFilter* f = NewScaler();
    ASSERT_NE(f, nullptr);
    {
        TestGraph<CImageScalerFilter> g(f, TypeOf(kYuy2, 720, 576));
        ASSERT_EQ(f->SetValue(105, 352), S_OK);
        ASSERT_EQ(f->SetValue(106, 288), S_OK);
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(), S_OK);
        ASSERT_EQ(g.Pause(), S_OK);
        ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
        // Paused while streaming, settings wait.
        EXPECT_EQ(f->SetValue(106, -288), VFW_E_WRONG_STATE);
        // The filters are started from the sink back to the source, so that each one is running
        // before its supplier is.
        ASSERT_EQ(g.sink->Run(0), S_OK);
        ASSERT_EQ(f->Run(0), S_OK);
        ASSERT_EQ(g.source->Run(0), S_OK);
        ScriptedPin* down = g.sink->pin;
        ASSERT_EQ(f->SetValue(106, -288), S_OK);
        // Neither counter can be negative, so a sum of 0 proves that the downstream pin was
        // neither asked about a type nor reconnected.
        EXPECT_EQ(down->queryAccepts + down->reconnections, 0) << "turning the picture around is no new type";
        ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
        // A new size is a new type, changed while streaming and carried by the next sample.
        ASSERT_EQ(f->SetValue(105, 176), S_OK);
        EXPECT_EQ(down->reconnections, 1);
        ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
        ASSERT_EQ(down->arrivals.size(), 3u);
        const auto& first = down->arrivals[0].data;
        const auto& second = down->arrivals[1].data;
        // The sizes must match before the line loop, which reads both buffers by offsets worked
        // out from 352 x 288.
        ASSERT_EQ(first.size(), second.size());
        const size_t line = 352 * 2;
        for (size_t y = 0; y < 288; ++y)
            ASSERT_EQ(std::memcmp(&first[y * line], &second[(287 - y) * line], line), 0) << "line " << y;
        // The turned picture arrives without a type attached. Just the third sample, whose width
        // differs, carries one, and its length is 176 * 288 * 2 bytes.
        EXPECT_FALSE(down->arrivals[1].hasType);
        ASSERT_TRUE(down->arrivals[2].hasType);
        VIDEOINFOHEADER2 v;
        ASSERT_EQ(ParseVideoFormat(&down->arrivals[2].type, &v), S_OK);
        EXPECT_EQ(v.bmiHeader.biWidth, 176);
        EXPECT_EQ(down->arrivals[2].bytes, 176 * 288 * 2);
    }
    f->NonDelegatingRelease();
}

// Keeps the bytes a graph delivers, then has the same filter scale the same frame in direct mode,
// between buffers owned by the client, and expects identical output.
TEST(ScalerFilter, ShortSamplesAndDirectMode) {
    const std::vector<uint8_t> frame = Frame720("yuyv422");
    CImageScalerFilter* f = NewScaler();
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> graphOut;
    {
        TestGraph<CImageScalerFilter> g(f, TypeOf(kYuy2, 720, 576));
        ASSERT_EQ(f->SetValue(105, 352), S_OK);
        ASSERT_EQ(f->SetValue(106, 288), S_OK);
        ASSERT_EQ(g.ConnectInput(), S_OK);
        com::Ptr<IVideoFilterSettings> input;
        ASSERT_EQ(f->GetSettings(1, input.Put()), S_OK);
        // Set after the input has connected, because connecting takes the field order from the
        // type and would replace an earlier value by 0.
        ASSERT_EQ(input->SetValue(112, 1), S_OK);
        ASSERT_EQ(g.ConnectOutput(), S_OK);
        ASSERT_EQ(g.Pause(), S_OK);
        // One line short: refused, nothing delivered, nothing read past the sample.
        const std::vector<uint8_t> shortFrame(frame.begin(), frame.end() - 1440);
        EXPECT_EQ(g.source->pin->PushBytes(shortFrame), E_INVALIDARG);
        EXPECT_TRUE(g.sink->pin->arrivals.empty());
        // After the refused sample, a complete frame must still go through, and it is the single
        // arrival counted below.
        ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
        ASSERT_EQ(g.sink->pin->arrivals.size(), 1u);
        graphOut = g.sink->pin->arrivals[0].data;
    }
    // The client's own buffers give the graph's bytes (Init describes both sides as interlaced without a
    // stated order; the graph's source is told so through its pin).
    std::vector<uint8_t> src = frame, dst(352 * 288 * 2, 0xEE);
    // Without a preceding Init there is no description of the buffers, so Process refuses to work
    // on them.
    EXPECT_EQ(f->Process(src.data(), dst.data()), E_UNEXPECTED);
    // Each entry differs in one value from the size and format that Init accepts below:
    // destination width 4, destination height 7, source width 7, or source format 9.
    struct Refused {
        LONG sw, sh, f1, l1, dw, dh;
    } refused[] = {{720, 576, 7, 1, 4, 288}, {720, 576, 7, 1, 352, 7}, {7, 576, 7, 1, 352, 288}, {720, 576, 9, 1, 352, 288}};
    for (const Refused& r : refused) {
        EXPECT_EQ(f->Init(r.sw, r.sh, 0, r.f1, r.l1, r.dw, r.dh, 0), E_INVALIDARG) << r.sw << " " << r.dw << " " << r.dh;
        // A refused Init must not leave the filter half switched over, as direct mode also makes
        // it reject media types.
        EXPECT_FALSE(f->DirectMode());
    }
    // Here the strides are spelled out, 720 * 2 = 1440 and 352 * 2 = 704, where the refused calls
    // passed 0.
    ASSERT_EQ(f->Init(720, 576, 1440, 7, 1, 352, 288, 704), S_OK);
    EXPECT_TRUE(f->DirectMode());
    LONG cost = 0;
    EXPECT_EQ(f->Check(&cost), S_OK);
    EXPECT_GT(cost, 0);
    ASSERT_EQ(f->Process(src.data(), dst.data()), S_OK);
    // The target was filled with 0xEE beforehand, so bytes the library failed to write would most
    // likely show up as a difference from the graph's picture.
    EXPECT_TRUE(dst == graphOut);
    EXPECT_EQ(f->Close(), S_OK);
    // Close ends direct mode, so the same buffers that worked a moment ago are refused again.
    EXPECT_EQ(f->Process(src.data(), dst.data()), E_UNEXPECTED);
    f->NonDelegatingRelease();
}

// An output size the scaling library cannot make is refused when the output connects, not at the first sample;
// a small one it can make connects and is delivered.
TEST(ScalerFilter, SizesTheLibraryCannotMakeAreRefusedAtConnection) {
    const std::vector<uint8_t> frame = Frame720("yuyv422");
    // Both sizes are accepted as settings and by the input connection. The difference appears when
    // the output connects.
    const struct {
        LONG width, height;  // settings 105, 106
        bool refused;
    } cases[] = {{1, 1, true}, {16, 16, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        // Each case gets a filter of its own, so the failed connection of the first cannot
        // influence the second.
        CImageScalerFilter* f = NewScaler();
        ASSERT_NE(f, nullptr);
        {
            TestGraph<CImageScalerFilter> g(f, TypeOf(kYuy2, 720, 576));
            ASSERT_EQ(f->SetValue(105, c.width), S_OK);
            ASSERT_EQ(f->SetValue(106, c.height), S_OK);
            ASSERT_EQ(g.ConnectInput(), S_OK);
            const HRESULT hr = g.ConnectOutput();
            if (c.refused) {
                EXPECT_TRUE(FAILED(hr));
            } else {
                ASSERT_EQ(hr, S_OK);
                ASSERT_EQ(g.Pause(), S_OK);
                EXPECT_EQ(g.source->pin->PushBytes(frame), S_OK);
                ASSERT_EQ(g.sink->pin->arrivals.size(), 1u);
                // For 16 x 16 in a format of two bytes per pixel this is 512 bytes.
                EXPECT_EQ(g.sink->pin->arrivals[0].data.size(), size_t(c.width) * c.height * 2);
            }
        }
        f->NonDelegatingRelease();
    }
}
