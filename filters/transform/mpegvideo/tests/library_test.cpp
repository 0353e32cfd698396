// The library: registration, intelligent connection through the graph, creation without the engine,
// and the output taking the input samples' times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "filters/transform/mpegvideo/tests/rig.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/fmapper.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

namespace {

using namespace mpvtest;

// Runs the regsvr tool as a child process, with `-u` to take the registration away. The ASSERT
// ends only this helper: the calling test records the failure and goes on to its next line.
void Regsvr(const std::string& library, bool unregister) {
    const auto r = mivo::testing::Run("'" + mivo::testing::BinPath("regsvr") + "' " + (unregister ? "-u " : "") + "'" +
                                      mivo::testing::BinPath(library) + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// The result points into the caller's vector and is good only as long as that vector lives; null
// means the decoder is not in the category.
const dshow::RegisteredFilter* Find(const std::vector<dshow::RegisteredFilter>& filters) {
    for (const auto& f : filters)
        if (f.clsid == CLSID_MpegVideoDecoderFilter) return &f;
    return nullptr;
}

TEST(MpegVideoDecoderLibrary, RegisteredAndInsertedByIntelligentConnect) {
    RegisterEngine();
    Regsvr("OXELMPEGVideoDecoder2.so", false);
    const auto filters = dshow::FiltersInCategory(CLSID_LegacyAmFilterCategory);
    const dshow::RegisteredFilter* f = Find(filters);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, u"Ardentis MPEG Video Decoder");
    EXPECT_EQ(f->merit, 0x400000u);
    ASSERT_EQ(f->pins.size(), 2u);
    EXPECT_EQ(f->pins[0].flags, 0u);
    EXPECT_EQ(f->pins[1].flags, DWORD(REG_PINFLAG_B_OUTPUT));
    for (const auto& pin : f->pins) {
        ASSERT_EQ(pin.types.size(), 1u);
        EXPECT_EQ(pin.types[0].major, MEDIATYPE_Video);
        EXPECT_EQ(pin.types[0].minor, GUID_NULL);
    }

    // A source of MPEG-2 video and a sink that takes only YUY2: the graph puts the decoder between them.
    const Stream s = MakeStream("small.m2v", 352, 288, "-frames:v 8 -c:v mpeg2video -b:v 1M -g 4 -bf 2 -f mpeg2video");
    HRESULT hr = S_OK;
    CUnknown* obj = CFilterGraph::CreateInstance(nullptr, &hr);
    ASSERT_NE(obj, nullptr);
    // A new CUnknown starts with a reference count of zero. This reference keeps the manager alive
    // through the query; once it is released, `graph` alone owns the object.
    obj->NonDelegatingAddRef();
    com::Ptr<IGraphBuilder> graph;
    ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_IGraphBuilder, graph.PutVoid()), S_OK);
    obj->NonDelegatingRelease();
    auto* source = new PushSource(Mpeg2Type(SequenceHeaderOf(s.bytes), 352, 288, 400000));
    auto* sink = new RecordingSink();
    // The test's own references on source and sink. They keep both objects alive after the graph
    // lets go of them, until the two Release calls near the end.
    source->AddRef();
    sink->AddRef();
    ASSERT_EQ(graph->AddFilter(source, u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink, u"sink"), S_OK);
    // Connect, unlike ConnectDirect, may add registered filters when the two pins do not agree on
    // a type.
    ASSERT_EQ(graph->Connect(source->GetPin(0), sink->GetPin(0)), S_OK);
    com::Ptr<IPin> upstream;
    // The way back from the sink's input pin to the output pin that feeds it, and from there to
    // the filter that owns that pin, tells which filter the graph chose.
    ASSERT_EQ(sink->GetPin(0)->ConnectedTo(upstream.Put()), S_OK);
    PIN_INFO info{};
    ASSERT_EQ(upstream->QueryPinInfo(&info), S_OK);
    // QueryPinInfo hands out a reference on the filter; the smart pointer takes it over, so there
    // is no separate Release.
    com::Ptr<IBaseFilter> between = com::Adopt(info.pFilter);
    CLSID clsid{};
    ASSERT_EQ(between->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_MpegVideoDecoderFilter);
    EXPECT_EQ(std::u16string(info.achName), u"Video Output");
    FILTER_INFO finfo{};
    ASSERT_EQ(between->QueryFilterInfo(&finfo), S_OK);
    EXPECT_EQ(std::u16string(finfo.achName), u"Ardentis MPEG Video Decoder");
    // QueryFilterInfo also hands out a reference, on the graph. Left unreleased, it would keep the
    // graph alive after `graph = nullptr` below.
    if (finfo.pGraph) finfo.pGraph->Release();
    between = nullptr;
    upstream = nullptr;
    graph = nullptr;
    source->Release();
    sink->Release();

    Regsvr("OXELMPEGVideoDecoder2.so", true);
    // The category is enumerated anew, since `filters` was filled while the decoder was still
    // registered.
    EXPECT_EQ(Find(dshow::FiltersInCategory(CLSID_LegacyAmFilterCategory)), nullptr);
}

// The filter needs the engine to be creatable. With the engine unregistered, creation gives no
// object and passes on the very error that CoCreateInstance reports, so the expected code is
// measured here, not written down.
TEST(MpegVideoDecoderLibrary, CreationFailsWithoutTheEngine) {
    RegisterEngine();
    Regsvr("mpvmod2.so", true);
    void* engine = nullptr;
    const HRESULT want = CoCreateInstance(CLSID_Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &engine);
    EXPECT_TRUE(FAILED(want));
    HRESULT hr = S_OK;
    CUnknown* obj = CMpegVideoDecoderFilter::CreateInstance(nullptr, &hr);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(hr, want);
    // Puts the engine back for the second creation below, and for tests that run later.
    Regsvr("mpvmod2.so", false);
    // `hr` still holds the earlier failure, so the S_OK expected below must come from this second
    // call.
    obj = CMpegVideoDecoderFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(hr, S_OK);
    // No reference was ever taken on this object, so it is deleted directly instead of released.
    delete obj;
}

TEST(MpegVideoDecoderLibrary, OutputTakesTheInputSamplesTimes) {
    const Stream s = MakeStream("small.m2v", 352, 288, "-frames:v 8 -c:v mpeg2video -b:v 1M -g 4 -bf 2 -f mpeg2video");
    const auto pictures = SplitPictures(s.bytes);
    // The same pictures decoded without the filter, as the reference for the output's contents.
    const auto direct = DecodeDirect(pictures, s.width, s.height);
    Chain chain(Mpeg2Type(SequenceHeaderOf(s.bytes), 352, 288, 400000));
    ASSERT_EQ(chain.decoder->SetValue(VideoDecoderUseSampleTimes, 1), S_OK);
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    LONG skip = 0;
    chain.decoder->GetValue(VideoDecoderSkipPictures, &skip);
    EXPECT_EQ(skip, 1) << "the first decoded picture after a start is not shown";
    // One sample per picture, stamped 1000 + 7 k in arrival order.
    for (size_t k = 0; k < pictures.size(); ++k) {
        PushOptions o;
        o.start = 1000 + 7 * REFERENCE_TIME(k);
        ASSERT_EQ(chain.Push(pictures[k].bytes.data(), pictures[k].bytes.size(), o), S_OK);
    }
    ASSERT_EQ(chain.EndOfStream(), S_OK);
    const auto got = chain.sink->Take();
    // The first decoded picture is held back, so one fewer arrives than was decoded: 7 for a
    // stream of 8. That is why output n is compared with direct picture n + 1.
    ASSERT_EQ(got.size(), direct.size() - 1);
    for (size_t n = 0; n < got.size(); ++n) {
        EXPECT_EQ(Difference(got[n].data, direct[n + 1]), "") << n;
        // Stamps are handed out in arrival order and do not follow the reordering of B pictures.
        // The first picture shown gets the first sample's 1000, the next 1007, although the
        // picture skipped before them used up none. Each stop is one unit after its start.
        EXPECT_EQ(got[n].start, 1000 + 7 * REFERENCE_TIME(n)) << n;
        EXPECT_EQ(got[n].stop, 1001 + 7 * REFERENCE_TIME(n)) << n;
    }
    // With 8 stamps queued and 7 pictures shown, the last stamp is left over.
    EXPECT_EQ(chain.decoder->TimeQueue().TimeEntries(), 1u);
}

// A sink that holds every sample it gets until it is flushed, like a paused renderer.
TEST(MpegVideoDecoderLibrary, BeginFlushWaitsForTheStreamingThread) {
    const Stream s = MakeStream("small.m2v", 352, 288, "-frames:v 8 -c:v mpeg2video -b:v 1M -g 4 -bf 2 -f mpeg2video");
    Chain chain(Mpeg2Type(SequenceHeaderOf(s.bytes), 352, 288, 400000));
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    // Take all ten output buffers away so the streaming thread waits inside the decode loop.
    std::vector<IMediaSample*> held;
    // The output pin's allocator hands out buffers only while it is committed, so this has to
    // follow Pause.
    IMemAllocator* allocator = static_cast<CBaseOutputPin*>(chain.decoder->GetPin(1))->Allocator();
    for (int n = 0; n < 10; ++n) {
        IMediaSample* sample = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        held.push_back(sample);
    }
    // Written by the streaming thread and read by the test thread, hence atomic.
    std::atomic<bool> pushed{false};
    std::thread streaming([&] {
        // The result is not checked, since the flush may cut the push short.
        chain.PushPieces(s.bytes, 100000, 1);
        pushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pushed.load()) << "the decode loop waits for a buffer";
    // DeliverBeginFlush blocks until the streaming thread has left the decoder, and that thread
    // waits for a buffer held here. Called on the test thread, it would never return.
    std::thread flusher([&] { chain.source->Pin()->DeliverBeginFlush(); });
    // A buffer set free before the flush began would let a picture through before it, as a busy machine can.
    auto* input = static_cast<CBaseInputPin*>(chain.decoder->GetPin(0));
    while (!input->IsFlushing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The flush cannot finish while the streaming thread is inside the decoder; a buffer set free lets
    // the loop see the flush and leave.
    held.back()->Release();
    held.pop_back();
    // Both joins have to come back: the streaming thread leaves once it has a buffer and sees the
    // flush, and only then can the flusher finish.
    streaming.join();
    flusher.join();
    EXPECT_TRUE(pushed.load());
    EXPECT_EQ(chain.decoder->StreamBuffer().Used(), 0);
    // The nine buffers still held go back only now, so the single one released above was all the
    // decode loop had to get out with.
    for (IMediaSample* sample : held) sample->Release();
    ASSERT_EQ(chain.source->Pin()->DeliverEndFlush(), S_OK);
    // The freed buffer must not have carried a picture to the sink once the flush had begun.
    EXPECT_TRUE(chain.sink->Take().empty());
}

}  // namespace
