// The DV filters' settings ids, control interfaces, persistence and direct frame interfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/dv/encoder/dvenc.h"
#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "filters/transform/dv/tests/dv_test_graph.h"
#include "platform/com/objbase.h"
#include "platform/com/objidl.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

using namespace dvbox;
using namespace dvtest;
using namespace dvc;

namespace {

// A graph that only records the reconnections it is asked for.
class RecordingGraph final : public IFilterGraph {
public:
    // Hands out the pointer without counting a reference, which is sound here because the object's
    // lifetime is set by the test's scope and not by its count.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
            *ppv = static_cast<IFilterGraph*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: Release never reports zero and nothing is ever deleted, so the graph can live
    // on the stack.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // Reports success without touching the connection. The pin is kept as a bare pointer, for
    // comparison only.
    STDMETHODIMP Reconnect(IPin* pin) override {
        ++reconnects;
        lastPin = pin;
        return S_OK;
    }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    int reconnects = 0;
    IPin* lastPin = nullptr;
};

template <class F>
F* New() {
    // The result code is not looked at. The reference taken below belongs to the caller, who ends
    // it with NonDelegatingRelease.
    HRESULT hr = S_OK;
    auto* f = static_cast<F*>(F::CreateInstance(nullptr, &hr));
    f->NonDelegatingAddRef();
    return f;
}

constexpr LONG kUnread = 0x7777;  // a Set step whose id is not read back

// One settings call and what it must leave behind.
struct Step {
    const char* what;
    // Set and Get are calls under test, while Stream and Unstream only move the filter into and
    // out of the streaming state for the rows that follow.
    enum Kind { Set, Get, Stream, Unstream } kind;
    // The defaults let a row stop early. {"half size", Set, 0, 1002, S_OK, 1002, 1, 1} reads: set
    // id 0 to 1002, expect S_OK, read back 1002, see one reconnection and a dirty filter.
    LONG id = 0, value = 0;
    HRESULT hr = S_OK;
    LONG after = 0;          // GetValue(id) afterwards (Set) or the value read (Get)
    int reconnects = 0;      // reconnections asked for by this step
    int dirty = -1;          // IsDirty afterwards: 1 S_OK, 0 S_FALSE, -1 not looked at
};

// Plays the rows in order on one filter, so each row starts from the state the earlier ones left
// and cannot be moved freely. The callers pass the same object as settings, persistence and
// filter.
void RunSteps(IVideoFilterSettings* s, IPersistStream* persist, RecordingGraph& graph, CTransformFilter* f,
              const std::vector<Step>& steps) {
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        // The graph's counter runs over the whole test, so each row is judged by the difference.
        const int before = graph.reconnects;
        switch (st.kind) {
        // The continue belongs to the for loop, so a state row skips the reconnection and dirty
        // checks below.
        case Step::Stream: f->StartStreaming(); continue;
        case Step::Unstream: f->StopStreaming(); continue;
        case Step::Set: {
            EXPECT_EQ(s->SetValue(st.id, st.value), st.hr);
            LONG v = 0x7777;
            if (st.after != kUnread) {
                // Read back even when SetValue was refused, which proves that the refusal left the
                // old value in place.
                EXPECT_EQ(s->GetValue(st.id, &v), S_OK);
                EXPECT_EQ(v, st.after);
            }
            break;
        }
        case Step::Get: {
            // A marker value: a Get that fails must leave it untouched, which is why a row for an
            // unknown id expects 0x7777.
            LONG v = 0x7777;
            EXPECT_EQ(s->GetValue(st.id, &v), st.hr);
            EXPECT_EQ(v, st.after);
            break;
        }
        }
        EXPECT_EQ(graph.reconnects - before, st.reconnects);
        if (st.dirty >= 0) {
            EXPECT_EQ(persist->IsDirty(), st.dirty ? S_OK : S_FALSE);
        }
    }
}

constexpr LONG kYUY2 = LONG(kFourccYUY2), kUYVY = LONG(kFourccUYVY);

// First the settings table, then the older interfaces on the same filter. They reach the same
// values by different rules about range, dirt and streaming.
TEST(DvSettings, DecoderIds) {
    auto* dec = New<CDVDecoderFilter>();
    RecordingGraph graph;
    // Without a graph there would be nobody to count the reconnections the rows expect.
    ASSERT_EQ(dec->JoinFilterGraph(&graph, u"DV"), S_OK);
    // Ids 6 to 9 are two views of one format. Setting FOURCC UYVY and 16 bits makes format 7 with
    // layout -1; layout 1 then turns the FOURCC into YUY2, and format 8 turns it into 0 with 24
    // bits. The bit count keeps its low word only: 0x10010 becomes 0x10, that is 16. A refused
    // layout leaves all of them as they were.
    const std::vector<Step> steps = {
        {"starts clean", Step::Get, 0, 0, S_OK, 1000, 0, 0},
        {"half size", Step::Set, 0, 1002, S_OK, 1002, 1, 1},
        {"an unknown size is full size", Step::Set, 0, 5, S_OK, 1000, 1},
        {"the same size changes nothing", Step::Set, 0, 1000, S_OK, 1000, 0},
        {"", Step::Stream},
        {"no change while streaming", Step::Set, 0, 1002, VFW_E_WRONG_STATE, 1000, 0},
        {"not even an unknown id", Step::Set, 77, 1, VFW_E_WRONG_STATE, kUnread, 0},
        {"", Step::Unstream},
        {"ARGB first", Step::Set, 1001, 25, S_OK, 25, 1},
        {"an unknown code keeps the entry and still reconnects", Step::Set, 1001, 7, S_OK, 25, 1},
        {"native", Step::Set, 1001, LONG(kFourccP422), S_OK, LONG(kFourccP411), 1},
        {"quality without a range", Step::Set, 4, 99, S_OK, 99, 0, 1},
        {"alpha without a range", Step::Set, 101, 300, S_OK, 300, 0, 1},
        {"studio RGB as 0 or 1", Step::Set, 1, 5, S_OK, 1, 0, 1},
        {"bottom-up as 0 or 1", Step::Set, 3, 2, S_OK, 1, 0, 1},
        {"stride", Step::Set, 2, 1536, S_OK, 1536, 0},
        {"dv50", Step::Set, 5, LONG(kFourccDv50), S_OK, LONG(kFourccDv50), 0},
        {"no other compression", Step::Set, 5, LONG(kFourccYUY2), E_INVALIDARG, LONG(kFourccDv50), 0},
        {"output FOURCC", Step::Set, 6, kUYVY, S_OK, kUYVY, 0},
        {"output bit count, low 16 bits", Step::Set, 7, 0x10010, S_OK, 16, 0},
        {"UYVY/16 is format 7", Step::Get, 8, 0, S_OK, 7},
        {"in the U-first layout", Step::Get, 9, 0, S_OK, -1},
        {"layout 1 makes it YUY2", Step::Set, 9, 1, S_OK, 1, 0},
        {"", Step::Get, 6, 0, S_OK, kYUY2},
        {"format 8 makes it RGB24", Step::Set, 8, 8, S_OK, 8, 0},
        {"", Step::Get, 6, 0, S_OK, 0},
        {"", Step::Get, 7, 0, S_OK, 24},
        {"format 7 makes it YUY2 again", Step::Set, 8, 7, S_OK, 7, 0},
        {"a layout 4:2:2 has not", Step::Set, 9, 2, E_INVALIDARG, 1},
        {"", Step::Get, 6, 0, S_OK, kYUY2},
        {"", Step::Get, 7, 0, S_OK, 16},
        {"unknown id", Step::Set, 102, 1, E_INVALIDARG, kUnread},
        {"unknown id", Step::Get, 1002, 0, E_INVALIDARG, 0x7777},
    };
    RunSteps(dec, dec, graph, dec, steps);
    // The reconnections concern the output pin, since these settings change what the decoder
    // offers downstream.
    EXPECT_EQ(graph.lastPin, static_cast<IPin*>(dec->GetPin(1)));
    EXPECT_EQ(dec->GetValue(0, nullptr), E_POINTER);
    // The trailing methods do nothing.
    EXPECT_EQ(dec->Reserved1(1, 2, 3), S_FALSE);
    EXPECT_EQ(dec->Reserved2(1, 2), S_FALSE);
    EXPECT_EQ(dec->Reserved3(1, 2), S_FALSE);
    EXPECT_EQ(dec->Reserved4(1, 2, 3), S_FALSE);

    // IIPDVDec: no range, no dirt, a reconnection.
    ASSERT_EQ(dec->Save(nullptr, TRUE), E_POINTER);
    IStream* stream = nullptr;
    ASSERT_EQ(com::CreateMemoryStream(&stream), S_OK);
    // Saving with TRUE clears the dirty flag that the table left set. Only then does the later
    // IsDirty show that put_IPDisplay does not raise it.
    ASSERT_EQ(dec->Save(stream, TRUE), S_OK);
    stream->Release();
    int display = 0;
    EXPECT_EQ(dec->get_IPDisplay(nullptr), E_POINTER);
    const int before = graph.reconnects;
    EXPECT_EQ(dec->put_IPDisplay(1000), S_OK);
    EXPECT_EQ(graph.reconnects, before) << "an equal value changes nothing";
    // SetValue would have turned an unknown size into 1000, as it did with 5; this route stores
    // 1007 as given.
    EXPECT_EQ(dec->put_IPDisplay(1007), S_OK);
    EXPECT_EQ(dec->get_IPDisplay(&display), S_OK);
    EXPECT_EQ(display, 1007);
    EXPECT_EQ(graph.reconnects, before + 1);
    EXPECT_EQ(dec->IsDirty(), S_FALSE);
    dec->StartStreaming();
    // A different value is refused while streaming but the current one is accepted, so equality is
    // tested before the state. SetValue behaves otherwise and refuses even an unknown id with the
    // state error.
    EXPECT_EQ(dec->put_IPDisplay(1001), VFW_E_WRONG_STATE);
    EXPECT_EQ(dec->put_IPDisplay(1007), S_OK);
    // IDVRGB219 in any state, with no dirt.
    EXPECT_EQ(dec->SetRGB219(FALSE), S_OK);
    // Starts at 1, the opposite of what is expected, so that the 0 has to come from the filter.
    LONG studio = 1;
    dec->GetValue(1, &studio);
    EXPECT_EQ(studio, 0);
    EXPECT_EQ(dec->IsDirty(), S_FALSE);
    dec->StopStreaming();
    // A resolution outside 1000 to 1003 offers no output type.
    CMediaType mt;
    // The size is still 1007 from put_IPDisplay, and this is where that unchecked value has its
    // effect.
    EXPECT_EQ(dec->GetMediaType(0, &mt), E_UNEXPECTED);
    // The filter leaves the graph before its own release and before the graph on the stack goes
    // away.
    dec->JoinFilterGraph(nullptr, nullptr);
    dec->NonDelegatingRelease();
}

// The encoder's counterpart. Here it is the compression and the video standard that ask for a
// reconnection, while quality, stride and input format do not.
TEST(DvSettings, EncoderIds) {
    auto* enc = New<CDVEncoderFilter>();
    RecordingGraph graph;
    ASSERT_EQ(enc->JoinFilterGraph(&graph, u"DV"), S_OK);
    // Id 0 accepts any call but stays at 1000 and clean. Id 101 has no range, so 1999 is stored
    // and causes a reconnection like a real standard. The last rows show that a refused quality of
    // 10 leaves 50 behind.
    const std::vector<Step> steps = {
        {"resolution stays", Step::Set, 0, 1002, S_OK, 1000, 0, 0},
        {"dv25", Step::Set, 5, LONG(kFourccDv25), S_OK, LONG(kFourccDv25), 1, 1},
        {"the same compression", Step::Set, 5, LONG(kFourccDv25), S_OK, LONG(kFourccDv25), 0},
        {"no other compression", Step::Set, 5, LONG(MakeFourcc("abcd")), E_INVALIDARG, LONG(kFourccDv25), 0},
        {"NTSC", Step::Set, 101, 2000, S_OK, 2000, 1},
        {"any standard value", Step::Set, 101, 1999, S_OK, 1999, 1},
        {"", Step::Set, 101, 2001, S_OK, 2001, 1},
        {"field order change as 0 or 1", Step::Set, 10, 9, S_OK, 1, 0},
        {"quality", Step::Set, 4, 50, S_OK, 50, 0, 1},
        {"stride", Step::Set, 2, 1440, S_OK, 1440, 0},
        {"input FOURCC", Step::Set, 6, kYUY2, S_OK, kYUY2, 0},
        {"input bit count", Step::Set, 7, 16, S_OK, 16, 0},
        {"format", Step::Get, 8, 0, S_OK, 7},
        {"P422 through the layout", Step::Set, 9, 3, S_OK, 3, 0},
        {"", Step::Get, 6, 0, S_OK, LONG(kFourccP422)},
        {"", Step::Stream},
        {"", Step::Set, 4, 10, VFW_E_WRONG_STATE, 50, 0},
        {"", Step::Unstream},
        {"unknown id", Step::Set, 11, 1, E_INVALIDARG, kUnread, 0},
    };
    RunSteps(enc, enc, graph, enc, steps);

    // IDVEnc: the standard is changed before the DV format is refused.
    EXPECT_EQ(enc->put_IFormatResolution(2000, DVENCODERFORMAT_DVHD, 1000, 0, nullptr), E_INVALIDARG);
    LONG standard = 0;
    enc->GetValue(101, &standard);
    EXPECT_EQ(standard, 2000);
    // Differs from the next call only in the fourth argument: 1 with a null DVINFO is refused, 0
    // with the same null is fine.
    EXPECT_EQ(enc->put_IFormatResolution(2001, DVENCODERFORMAT_DVSD, 1000, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(enc->put_IFormatResolution(2001, DVENCODERFORMAT_DVSD, 1000, 0, nullptr), S_OK);
    // The two expected words differ in one bit, 0x00200000, which is set for standard 2001 and
    // clear for 2000.
    struct Case {
        LONG standard;
        DWORD auxSrc;
    } cases[] = {{2001, 0xFFE0FFFF}, {2000, 0xFFC0FFFF}};
    for (const Case& c : cases) {
        enc->SetValue(101, c.standard);
        DVINFO info;
        // A recognisable fill, so that words the encoder leaves alone can be told from those it
        // writes.
        std::memset(&info, 0x11, sizeof info);
        int vf = 0, df = 0, res = 0;
        EXPECT_EQ(enc->get_IFormatResolution(&vf, &df, &res, 1, &info), S_OK);
        EXPECT_EQ(vf, c.standard);
        EXPECT_EQ(df, DVENCODERFORMAT_DVSD);
        EXPECT_EQ(res, 1000);
        // The AND of the four words is all ones only if every one of them is.
        EXPECT_EQ(info.dwDVAAuxSrc & info.dwDVAAuxCtl & info.dwDVAAuxSrc1 & info.dwDVAAuxCtl1, 0xFFFFFFFFu);
        EXPECT_EQ(info.dwDVVAuxSrc, c.auxSrc);
        EXPECT_EQ(info.dwDVVAuxCtl, 0xFFFCC8FFu);
        EXPECT_EQ(info.dwDVReserved[0], 0x11111111u) << "the reserved words are not written";
    }
    // The null pointer matters only when the fourth argument asks for the DVINFO; the other three
    // outputs may be null in either case.
    EXPECT_EQ(enc->get_IFormatResolution(nullptr, nullptr, nullptr, 1, nullptr), E_POINTER);
    EXPECT_EQ(enc->get_IFormatResolution(nullptr, nullptr, nullptr, 0, nullptr), S_OK);
    enc->StartStreaming();
    EXPECT_EQ(enc->put_IFormatResolution(2000, DVENCODERFORMAT_DVSD, 1000, 0, nullptr), VFW_E_WRONG_STATE);
    enc->StopStreaming();

    // The standard is fixed while the input is connected.
    {
        // The block ends the chain before the filter leaves the graph. The filter is connected but
        // not streaming here, so the refusals below come from the connection alone.
        Chain chain(enc, VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, 576, 400000), 720 * 576 * 2);
        ASSERT_EQ(chain.ConnectInput(), S_OK);
        EXPECT_EQ(enc->SetValue(101, 2000), VFW_E_WRONG_STATE);
        EXPECT_EQ(enc->put_IFormatResolution(2000, DVENCODERFORMAT_DVSD, 1000, 0, nullptr), VFW_E_WRONG_STATE);
    }
    enc->JoinFilterGraph(nullptr, nullptr);
    enc->NonDelegatingRelease();
}

// Returns the exact bytes a filter persists. Saving with TRUE also marks the filter clean, and the
// callers rely on that side effect in their next IsDirty check.
std::vector<BYTE> Saved(IPersistStream* p) {
    IStream* s = nullptr;
    EXPECT_EQ(com::CreateMemoryStream(&s), S_OK);
    EXPECT_EQ(p->Save(s, TRUE), S_OK);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    // Seeking to the end yields the length; the second seek is needed because reading starts at
    // the current position.
    s->Seek(zero, STREAM_SEEK_END, &end);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<BYTE> bytes(size_t(end.QuadPart));
    ULONG got = 0;
    s->Read(bytes.data(), ULONG(bytes.size()), &got);
    s->Release();
    return bytes;
}

// Returns the filter's own result instead of checking it, so that a test can also feed a stream
// that is too short. The rewind is needed because the write leaves the position at the end.
HRESULT Load(IPersistStream* p, const std::vector<BYTE>& bytes) {
    IStream* s = nullptr;
    EXPECT_EQ(com::CreateMemoryStream(&s), S_OK);
    ULONG written = 0;
    s->Write(bytes.data(), ULONG(bytes.size()), &written);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    const HRESULT hr = p->Load(s);
    s->Release();
    return hr;
}

// The 24 bytes in front of the fields of both filters: twelve characters, each followed by a zero
// high byte.
std::vector<BYTE> Prefix() {
    std::vector<BYTE> p;
    for (char c : std::string("00000000000 ")) p.push_back(BYTE(c)), p.push_back(0);
    return p;
}

template <class... T>
std::vector<BYTE> Fields(T... v) {
    // Appends the raw bytes of each argument in order, without padding. The argument types
    // therefore set the layout, and callers must cast to exactly the stored width: BYTE for a
    // switch, a 32-bit type for a number.
    std::vector<BYTE> out = Prefix();
    auto put = [&](auto x) {
        const BYTE* b = reinterpret_cast<const BYTE*>(&x);
        out.insert(out.end(), b, b + sizeof x);
    };
    (put(v), ...);
    return out;
}

TEST(DvPersistence, FieldsAndLoadRules) {
    auto* dec = New<CDVDecoderFilter>();
    dec->SetValue(0, 1002);
    dec->SetValue(1, 1);
    dec->SetValue(101, 77);
    dec->SetValue(4, 50);
    EXPECT_EQ(dec->IsDirty(), S_OK);
    // Order: size, studio range, bottom-up, alpha, quality. That makes 14 bytes after the prefix,
    // 38 in all, which fits in the maximum of 50 reported below.
    EXPECT_EQ(Saved(dec), Fields(int32_t(1002), BYTE(1), BYTE(0), int32_t(77), int32_t(50)));
    EXPECT_EQ(dec->IsDirty(), S_FALSE);
    ULARGE_INTEGER size{};
    EXPECT_EQ(dec->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 50u);
    CLSID clsid{};
    EXPECT_EQ(dec->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_DVDecoderFilter);

    // Loading is stricter than SetValue, which kept an alpha of 300 and a quality of 99. A size
    // outside 1000 to 1003 becomes 1000, an alpha outside 0 to 255 becomes 255, and a quality of
    // 99 or -1 becomes 40.
    struct DecCase {
        int32_t resolution, alpha, quality;
        LONG wantResolution, wantAlpha, wantQuality;
    } decCases[] = {{5, 300, 99, 1000, 255, 40}, {1003, 0, 63, 1003, 0, 63}, {999, -1, -1, 1000, 255, 40}};
    for (const DecCase& c : decCases) {
        // A value that no case expects, so a quality of 40 must come from loading and cannot be
        // left over.
        dec->SetValue(4, 12);
        ASSERT_EQ(Load(dec, Fields(c.resolution, BYTE(0), BYTE(1), c.alpha, c.quality)), S_OK);
        LONG v = 0;
        dec->GetValue(0, &v);
        EXPECT_EQ(v, c.wantResolution);
        dec->GetValue(101, &v);
        EXPECT_EQ(v, c.wantAlpha);
        dec->GetValue(4, &v);
        EXPECT_EQ(v, c.wantQuality);
        dec->GetValue(3, &v);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(dec->IsDirty(), S_FALSE);
        // Loaded values have to reach the decoder's set-up, so a reconfiguration is pending even
        // though the filter counts as clean.
        EXPECT_TRUE(dec->Reconfigure());
    }
    // A cut stream fails and changes nothing.
    dec->SetValue(0, 1002);
    // The quality is missing at the end. The size 1001 is present in full, yet the filter keeps
    // 1002, so a load must not apply fields before the whole stream has been read.
    EXPECT_TRUE(FAILED(Load(dec, Fields(int32_t(1001), BYTE(0), BYTE(0), int32_t(3)))));
    LONG v = 0;
    dec->GetValue(0, &v);
    EXPECT_EQ(v, 1002);
    dec->NonDelegatingRelease();

    auto* enc = New<CDVEncoderFilter>();
    enc->SetValue(3, 1);
    enc->SetValue(5, LONG(kFourccDv50));
    enc->SetValue(4, 44);
    EXPECT_EQ(Saved(enc), Fields(BYTE(0), BYTE(1), uint32_t(kFourccDv50), int32_t(44)));
    EXPECT_EQ(enc->IsDirty(), S_FALSE);
    EXPECT_EQ(enc->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 50u);
    // Same idea for the encoder: an unknown compression falls back to dvsd, and a quality outside
    // 0 to 63 becomes 63. The 0 in the second case is valid and has to survive.
    struct EncCase {
        uint32_t fourcc;
        int32_t quality;
        uint32_t wantFourcc;
        LONG wantQuality;
    } encCases[] = {{MakeFourcc("abcd"), 64, kFourccDvsd, 63}, {kFourccDv25, 0, kFourccDv25, 0},
                    {kFourccDv50, -3, kFourccDv50, 63}};
    for (const EncCase& c : encCases) {
        ASSERT_EQ(Load(enc, Fields(BYTE(1), BYTE(0), c.fourcc, c.quality)), S_OK);
        enc->GetValue(5, &v);
        EXPECT_EQ(uint32_t(v), c.wantFourcc);
        enc->GetValue(4, &v);
        EXPECT_EQ(v, c.wantQuality);
        enc->GetValue(1, &v);
        EXPECT_EQ(v, 1);
    }
    enc->NonDelegatingRelease();
}

TEST(DvPersistence, ALoadedFilterDecodesAsTheSavedOne) {
    const DvKind& k = DvKinds()[0];
    const auto dv = LoadDv(k);
    // Takes one frame through a complete connect, pause, push and stop cycle. The output type is
    // the first one the filter offers, so setting 1001 decides the picture format. An empty result
    // stands for no picture.
    auto run = [&](CDVDecoderFilter* dec) {
        Chain chain(dec, DvInfoType(true), 144000);
        EXPECT_EQ(chain.ConnectInput(), S_OK);
        CMediaType mt;
        EXPECT_EQ(dec->GetMediaType(0, &mt), S_OK);
        EXPECT_EQ(chain.ConnectOutput(mt), S_OK);
        chain.Pause();
        EXPECT_EQ(chain.Push(dv.data(), 144000), S_OK);
        chain.Stop();
        auto got = chain.Take();
        return got.empty() ? std::vector<uint8_t>() : got[0].data;
    };
    auto* saved = New<CDVDecoderFilter>();
    saved->SetValue(0, 1001);
    saved->SetValue(3, 1);
    saved->SetValue(4, 63);
    saved->SetValue(101, 9);
    saved->SetValue(1001, 32);  // RGB32 first, where alpha and bottom-up show
    const auto bytes = Saved(saved);
    auto* loaded = New<CDVDecoderFilter>();
    ASSERT_EQ(Load(loaded, bytes), S_OK);
    // Without this the two filters could offer different first formats and the pictures could not
    // be compared.
    loaded->SetValue(1001, 32);  // not persisted
    const auto a = run(saved), b = run(loaded);
    // Fatal and placed first: it keeps two empty pictures from passing as equal and makes reading
    // a[3] valid. Half size in RGB32 is 360 * 288 * 4 = 414720 bytes.
    ASSERT_EQ(a.size(), size_t(360 * 288 * 4));
    EXPECT_EQ(Difference(a, b), "");
    // The fourth byte of an RGB32 pixel, so 9 is the alpha set above and not the default.
    EXPECT_EQ(a[3], 9) << "alpha";
    saved->NonDelegatingRelease();
    loaded->NonDelegatingRelease();
}

// Uses the decoder without pins: open with a set-up, process frames from plain buffers, close.
// Status 2 marks bad arguments, status 1 a call made in the wrong state.
TEST(DvDirect, DecoderOpensChecksAndDecodes) {
    auto* dec = New<CDVDecoderFilter>();
    IDVFrameDecoder* direct = nullptr;
    ASSERT_EQ(dec->NonDelegatingQueryInterface(IID_IDVFrameDecoder, reinterpret_cast<void**>(&direct)), S_OK);
    // The size must leave room for the picture at a divisor of 1, 2, 4 or 8. 720 x 100 fits the
    // width in full, but 576 / 4 = 144 is too high, so 576 / 8 = 72 is used: 90 * 72 * 3 = 19440
    // bytes. A width of 89 is below 720 / 8 = 90, and a height of 59 below 480 / 8 = 60. A
    // half-size YUY2 line takes 720 bytes, so a stride of 500 is refused.
    struct Case {
        const char* what;
        DVDirectDecodeSetup setup;
        int32_t status;
        LONG resolution = 0;
        DWORD imageSize = 0;
    } cases[] = {
        {"half size by the width", {0, 4, 360, 288, 0, 0, 0, {}}, 0, 1001, 207360},
        {"stride too small", {0, 4, 360, 288, 0, 500, 0, {}}, 2},
        {"stride of a half line", {0, 4, 360, 288, 0, 720, 0, {}}, 0, 1001, 207360},
        {"the height raises the divisor", {0, 0, 720, 100, 0, 0, 0, {}}, 0, 1003, 19440},
        {"too narrow", {0, 4, 89, 576, 0, 0, 0, {}}, 2},
        {"too low", {1, 4, 720, 59, 0, 0, 0, {}}, 2},
        {"525/60 RGB32 full size", {1, 2, 720, 480, 0, 0, 1, {}}, 0, 1000, 1382400},
        {"a picture format outside the list", {0, 9, 720, 576, 0, 0, 0, {}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DVDirectResult r;
        // Junk on entry, so the zeros checked below must have been written by OpenDirect, on
        // failure as well.
        std::memset(&r, 0x55, sizeof r);
        EXPECT_EQ(direct->OpenDirect(&c.setup, &r), c.status == 0 ? TRUE : FALSE);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.hr, 0);
        EXPECT_EQ(r.negative, 0);
        if (c.status == 0) {
            LONG v = 0;
            dec->GetValue(0, &v);
            EXPECT_EQ(v, c.resolution);
            EXPECT_EQ(dec->OutputFormat().bmiHeader.biSizeImage, c.imageSize);
            CMediaType any = DvInfoType(true);
            EXPECT_EQ(dec->CheckInputType(&any), E_INVALIDARG) << "no media types in direct mode";
        }
        // Called after refused openings too, and without a result structure; every case then
        // starts from a closed decoder.
        direct->CloseDirect(nullptr);
    }
    DVDirectResult r{};
    EXPECT_FALSE(direct->OpenDirect(nullptr, &r));
    EXPECT_EQ(r.status, 2);

    // dv50 625/50 to YUY2: the frame buffer must hold 288000 bytes.
    const DvKind& k = DvKinds()[4];
    const auto dv = LoadDv(k);
    const DVDirectDecodeSetup setup = {4, 4, 720, 576, 0, 0, 0, {}};
    ASSERT_TRUE(direct->OpenDirect(&setup, &r));
    std::vector<uint8_t> picture(720 * 576 * 2);
    // The three calls change one size at a time: a frame of half the needed length, a picture
    // buffer one byte short, then both exact.
    EXPECT_FALSE(direct->ProcessFrame(dv.data(), 144000, picture.data(), DWORD(picture.size()), &r));
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(direct->ProcessFrame(dv.data(), 288000, picture.data(), DWORD(picture.size()) - 1, &r));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(direct->ProcessFrame(dv.data(), 288000, picture.data(), DWORD(picture.size()), &r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Difference(picture, DecodeDirect(kDvTypeDvcpro50_625, dv.data(), 7, 1, 1, DWORD(picture.size()))), "");
    // The studio-range switch is kept but changes neither the decoding set-up nor the saved state.
    EXPECT_FALSE(dec->Reconfigure());
    EXPECT_EQ(dec->SetRGB219(TRUE), S_OK);
    EXPECT_FALSE(dec->Reconfigure());
    EXPECT_EQ(dec->IsDirty(), S_FALSE);
    LONG studio = 0;
    dec->GetValue(DVDecStudioRgb, &studio);
    EXPECT_EQ(studio, 1);
    EXPECT_TRUE(direct->CloseDirect(&r));
    // The same arguments succeeded before closing; now they fail with 1, not 2, because the state
    // is checked.
    EXPECT_FALSE(direct->ProcessFrame(dv.data(), 288000, picture.data(), DWORD(picture.size()), &r));
    EXPECT_EQ(r.status, 1);

    // A connected pin keeps the direct mode shut.
    {
        // The opposite direction of the exclusion seen above, where an open direct mode refused
        // media types.
        Chain chain(dec, DvInfoType(true), 144000);
        ASSERT_EQ(chain.ConnectInput(), S_OK);
        EXPECT_FALSE(direct->OpenDirect(&setup, &r));
        EXPECT_EQ(r.status, 1);
    }
    direct->Release();
    dec->NonDelegatingRelease();
}

// Mirrors the decoder's direct test, then checks the encoded frame byte for byte against one made
// by calling the codec itself.
TEST(DvDirect, EncoderOpensChecksAndEncodes) {
    auto* enc = New<CDVEncoderFilter>();
    IDVFrameEncoder* direct = nullptr;
    ASSERT_EQ(enc->NonDelegatingQueryInterface(IID_IDVFrameEncoder, reinterpret_cast<void**>(&direct)), S_OK);
    DVDirectResult r{};
    // Unlike the decoder, the encoder does not scale, so reduced sizes are refused. The accepted
    // set-up has to stay last: the loop never closes, and the code after it works with the encoder
    // that this row leaves open.
    struct Case {
        const char* what;
        DVDirectEncodeSetup setup;
        int32_t status;
    } cases[] = {
        {"360 wide", {4, 360, 576, 0, {}, 0}, 2},
        {"half height", {4, 720, 288, 0, {}, 0}, 2},
        {"a format outside the list", {7, 720, 576, 0, {}, 0}, 2},
        {"YUY2 625/50", {4, 720, 576, 0, {}, 0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(direct->OpenDirect(&c.setup, &r), c.status == 0 ? TRUE : FALSE) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
    EXPECT_EQ(enc->InputFormat().bmiHeader.biSizeImage, 829440u);
    std::vector<uint8_t> picture(829440);
    // Even bytes are luma, climbing from 16 to 235 and starting over: byte 2 gives 17, byte 438
    // gives 235, byte 440 gives 16 again. Odd bytes are chroma, held at the neutral 128.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i % 2 ? 128 : (i / 2) % 220 + 16);
    std::vector<uint8_t> frame(144000, 0);
    // Neither 0 nor 1, so it shows whether the call wrote to it: a refused frame leaves 7, an
    // encoded one sets 0.
    BYTE key = 7;
    EXPECT_FALSE(direct->ProcessFrame(picture.data(), DWORD(picture.size()), frame.data(), 143999, &key, &r));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(key, 7);
    EXPECT_TRUE(direct->ProcessFrame(picture.data(), DWORD(picture.size()), frame.data(), 144000, &key, &r));
    EXPECT_EQ(key, 0);
    // The library's own encode of the same picture, in a frame that says "no information" where the codec writes
    // nothing, as the filter's frames do.
    DVC_Params p{};
    p.type = kDvType625;
    DVC_Encode(DVC_CMD_OPEN, 0, &p);
    p.value = 7;
    DVC_Encode(DVC_CMD_SET, DVC_PROP_FORMAT, &p);
    p.value = 1;
    DVC_Encode(DVC_CMD_SET, DVC_PROP_LAYOUT, &p);
    std::vector<uint8_t> want(144000, 0xFF);
    p.input = picture.data();
    p.output = want.data();
    p.quality = 63;
    EXPECT_EQ(DVC_Encode(DVC_CMD_PROCESS, 0, &p), 1);
    DVC_Encode(DVC_CMD_CLOSE, 0, &p);
    // The filter's buffer began as zeros and this one as 0xFF, so they can match only if the
    // filter also fills in the bytes the codec skips.
    EXPECT_EQ(Difference(frame, want), "");
    EXPECT_TRUE(direct->CloseDirect(&r));
    // With the encoder closed, the state error is reported for buffers that were accepted a moment
    // ago.
    EXPECT_FALSE(direct->ProcessFrame(picture.data(), DWORD(picture.size()), frame.data(), 144000, nullptr, &r));
    EXPECT_EQ(r.status, 1);
    direct->Release();
    enc->NonDelegatingRelease();
}

}  // namespace
