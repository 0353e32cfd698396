// Graphs of small test filters driven through the filter graph manager.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/dshow/fgmgr.h"
#include "platform/ui/user.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/win32/faults.h"

using namespace dstest;

namespace {

template <class T>
T* Query(IUnknown* unk, REFIID iid) {
    T* p = nullptr;
    EXPECT_EQ(unk->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

// The reference count an object has right now, seen from outside.
ULONG RefsOf(IBaseFilter* unk) {
    unk->AddRef();
    return unk->Release();
}

IPin* PinOf(CBaseFilter* f, int n) { return f->GetPin(n); }

// A graph with its control interfaces; filters are created here and held once by the test.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        CUnknown* obj = CFilterGraph::CreateInstance(nullptr, &hr);
        ASSERT_NE(obj, nullptr);
        obj->NonDelegatingAddRef();
        ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
        obj->NonDelegatingRelease();
        control = Query<IMediaControl>(graph, IID_IMediaControl);
        events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
        IMediaFilter* mf = Query<IMediaFilter>(graph, IID_IMediaFilter);
        EXPECT_EQ(mf->SetSyncSource(nullptr), S_OK);
        mf->Release();
        StateLog().clear();
    }
    void TearDown() override {
        if (control) control->Stop();
        if (events) events->Release();
        if (control) control->Release();
        if (graph) {
            EXPECT_EQ(graph->Release(), 0u);
        }
        // Every filter is left with the test's own reference only, then freed.
        for (IBaseFilter* f : owned) {
            EXPECT_EQ(f->Release(), 0u);
        }
    }
    template <class F, class... A>
    F* Make(const char16_t* name, A&&... args) {
        F* f = new F(std::forward<A>(args)...);
        f->AddRef();
        owned.push_back(f);
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f, name)));
        return f;
    }
    void Connect(CBaseFilter* up, int outPin, CBaseFilter* down, int inPin) {
        ASSERT_EQ(graph->ConnectDirect(PinOf(up, outPin), PinOf(down, inPin), nullptr), S_OK);
    }
    // Next event, waiting as long as it takes (streams of a few samples end quickly).
    LONG NextEvent(LONG_PTR* p1 = nullptr) {
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        EXPECT_EQ(events->GetEvent(&code, &a, &b, -1), S_OK);
        events->FreeEventParams(code, a, b);
        if (p1) *p1 = a;
        return code;
    }
    bool NoEventPending() {
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        return events->GetEvent(&code, &a, &b, 0) == E_ABORT;
    }
    void ExpectStream(Sink* sink, int count, bool inPlaceAddsOne, int firstIndex = 0) {
        std::lock_guard<std::mutex> l(sink->dataMutex);
        ASSERT_EQ(static_cast<int>(sink->received.size()), count);
        for (int k = 0; k < count; ++k) {
            const int n = firstIndex + k;
            const Received& r = sink->received[k];
            ASSERT_EQ(r.data.size(), 64u) << n;
            for (int i = 0; i < 64; ++i) {
                const BYTE want = static_cast<BYTE>((SourceByte(n, i) ^ 0x5A) + (inPlaceAddsOne ? 1 : 0));
                ASSERT_EQ(r.data[i], want) << "sample " << n << " byte " << i;
            }
            EXPECT_EQ(r.timeResult, S_OK);
            EXPECT_EQ(r.start, n * kSampleDuration);
            EXPECT_EQ(r.stop, (n + 1) * kSampleDuration);
            EXPECT_EQ(r.sync, n % 3 == 0) << n;
            EXPECT_EQ(r.discontinuity, n == 0) << n;
            EXPECT_FALSE(r.preroll);
        }
    }

    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    std::vector<IBaseFilter*> owned;
};

struct Chain {
    PushSource* source;
    XorTransform* xform;
    AddOneInPlace* inplace;
    Sink* sink;
};

class PipelineTest : public GraphTest {
protected:
    Chain Build(int total) {
        Chain c{};
        c.source = Make<PushSource>(u"Source");
        c.xform = Make<XorTransform>(u"Xor");
        c.inplace = Make<AddOneInPlace>(u"AddOne");
        c.sink = Make<Sink>(u"Sink");
        c.source->Pin()->total = total;
        Connect(c.source, 0, c.xform, 0);
        Connect(c.xform, 1, c.inplace, 0);
        Connect(c.inplace, 1, c.sink, 0);
        return c;
    }
};

TEST_F(PipelineTest, RunsWithoutClockDeliversEverySampleOnceInOrder) {
    Chain c = Build(20);
    // Allocators: the in-place filter passes one allocator from the transform's output to the sink.
    IMemAllocator* xformOut = c.xform->OutputPin()->Allocator();
    ASSERT_NE(xformOut, nullptr);
    EXPECT_EQ(c.inplace->InputPin()->PeekAllocator(), xformOut);
    EXPECT_EQ(c.inplace->OutputPin()->PeekAllocator(), xformOut);
    EXPECT_EQ(c.sink->Pin()->PeekAllocator(), xformOut);
    EXPECT_FALSE(c.inplace->UsingDifferentAllocators());
    ALLOCATOR_PROPERTIES props{};
    c.source->Pin()->Allocator()->GetProperties(&props);
    EXPECT_GE(props.cbBuffer, 64);

    IReferenceClock* clock = nullptr;
    c.sink->GetSyncSource(&clock);
    EXPECT_EQ(clock, nullptr);

    for (int run = 0; run < 2; ++run) {
        c.sink->received.clear();
        StateLog().clear();
        ASSERT_EQ(control->Run(), S_OK);
        OAFilterState fs = -1;
        EXPECT_EQ(control->GetState(2000, &fs), S_OK);
        EXPECT_EQ(fs, State_Running);
        EXPECT_EQ(NextEvent(), EC_COMPLETE);
        ExpectStream(c.sink, 20, true);
        EXPECT_TRUE(NoEventPending()) << "one EC_COMPLETE per run";
        ASSERT_EQ(control->Stop(), S_OK);
        EXPECT_EQ(control->GetState(0, &fs), S_OK);
        EXPECT_EQ(fs, State_Stopped);
        // Downstream filters change state first.
        const std::vector<std::string> want = {"Sink:Pause", "Source:Pause", "Sink:Run", "Source:Run", "Sink:Stop",
                                               "Source:Stop"};
        EXPECT_EQ(StateLog(), want);
    }
    EXPECT_EQ(c.xform->startCount, 2);
    EXPECT_EQ(c.xform->stopCount, 2);
    EXPECT_EQ(c.sink->endOfStreams.load(), 2);
}

TEST_F(PipelineTest, StopMidStreamThenRerun) {
    Chain c = Build(20);
    c.source->Pin()->holdAfter = 5;
    ASSERT_EQ(control->Run(), S_OK);
    c.source->Pin()->holding.WaitFor(1);
    c.sink->arrivals.WaitFor(5);
    ASSERT_EQ(control->Stop(), S_OK);
    ExpectStream(c.sink, 5, true);
    EXPECT_TRUE(NoEventPending());

    c.sink->received.clear();
    c.source->Pin()->holdAfter = -1;
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    ExpectStream(c.sink, 20, true);
}

TEST_F(PipelineTest, FlushDropsQueuedData) {
    Chain c = Build(6);
    c.sink->holdSamples = true;
    c.source->Pin()->holdAfter = 2;
    ASSERT_EQ(control->Run(), S_OK);
    c.source->Pin()->holding.WaitFor(1);
    c.sink->arrivals.WaitFor(2);
    IMemAllocatorCallbackTemp* shared = Query<IMemAllocatorCallbackTemp>(c.sink->Pin()->PeekAllocator(),
                                                                         IID_IMemAllocatorCallbackTemp);
    LONG freeCount = -1;
    shared->GetFreeCount(&freeCount);
    EXPECT_EQ(freeCount, 0) << "both buffers wait in the sink";

    ASSERT_EQ(c.source->Pin()->DeliverBeginFlush(), S_OK);
    EXPECT_TRUE(c.xform->InputPin()->IsFlushing());
    EXPECT_TRUE(c.sink->Pin()->IsFlushing());
    EXPECT_EQ(c.xform->InputPin()->CheckStreaming(), S_FALSE);
    EXPECT_TRUE(c.sink->queue.empty());
    shared->GetFreeCount(&freeCount);
    EXPECT_EQ(freeCount, 2);
    shared->Release();
    ASSERT_EQ(c.source->Pin()->DeliverEndFlush(), S_OK);
    EXPECT_FALSE(c.sink->Pin()->IsFlushing());
    EXPECT_EQ(c.sink->flushes.load(), 1);

    c.sink->holdSamples = false;
    c.source->Pin()->Resume();
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    ExpectStream(c.sink, 6, true);
}

TEST_F(PipelineTest, FailingSinkAbortsWithItsError) {
    Chain c = Build(20);
    c.sink->failAt = 4;
    ASSERT_EQ(control->Run(), S_OK);
    LONG_PTR p1 = 0;
    EXPECT_EQ(NextEvent(&p1), EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(p1), E_FAIL);
    EXPECT_EQ(c.source->Pin()->lastDeliverResult, E_FAIL);
    control->Stop();
    EXPECT_TRUE(NoEventPending()) << "no completion after an abort";
    ExpectStream(c.sink, 4, true);
}

// A start during which a filter's pins cannot be enumerated (no memory for the enumerator) fails with E_OUTOFMEMORY
// and leaves every filter stopped: started in an order guessed without them, the source fed filters not yet running
// and the stream never ended. Each enumeration of the source's pins that a start makes fails in turn.
TEST_F(PipelineTest, AStartThatCannotEnumerateAFiltersPinsFailsStopped) {
    Chain c = Build(20);
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        c.source->enumPinsCalls = 0;
        c.source->enumPinsFailsAt = n;
        c.sink->received.clear();
        const HRESULT hr = control->Run();
        if (c.source->enumPinsCalls < n) {
            // A start that made fewer runs whole.
            EXPECT_GT(n, 2) << "a start enumerates the source's pins";
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(NextEvent(), EC_COMPLETE);
            ExpectStream(c.sink, 20, true);
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        for (IBaseFilter* f : owned) {
            FILTER_STATE state = State_Running;
            EXPECT_EQ(f->GetState(0, &state), S_OK);
            EXPECT_EQ(state, State_Stopped);
        }
        ASSERT_EQ(control->Stop(), S_OK);
        while (!NoEventPending()) {
        }
    }
    c.source->enumPinsFailsAt = 0;
}

TEST_F(PipelineTest, TransformSkipsSamplesAnsweredFalse) {
    Chain c = Build(8);
    c.xform->skip = {2, 5};
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(NextEvent(), EC_QUALITY_CHANGE);
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    std::lock_guard<std::mutex> l(c.sink->dataMutex);
    ASSERT_EQ(c.sink->received.size(), 6u);
    const int kept[] = {0, 1, 3, 4, 6, 7};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.sink->received[k].start, kept[k] * kSampleDuration);
}

TEST_F(PipelineTest, InPlaceCopiesWhenItCannotShare) {
    // A read-only upstream allocator with a filter that changes data: each sample is copied.
    Chain c{};
    c.source = Make<PushSource>(u"Source");
    c.inplace = Make<AddOneInPlace>(u"AddOne");
    c.sink = Make<Sink>(u"Sink");
    c.source->Pin()->total = 5;
    Connect(c.source, 0, c.inplace, 0);
    // Mark the input read-only, as an upstream filter that keeps its buffers would.
    IMemAllocator* upstream = c.source->Pin()->Allocator();
    ASSERT_EQ(c.inplace->InputPin()->NotifyAllocator(upstream, TRUE), S_OK);
    Connect(c.inplace, 1, c.sink, 0);
    EXPECT_TRUE(c.inplace->UsingDifferentAllocators());
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    std::lock_guard<std::mutex> l(c.sink->dataMutex);
    ASSERT_EQ(c.sink->received.size(), 5u);
    for (int n = 0; n < 5; ++n) {
        for (int i = 0; i < 64; ++i) ASSERT_EQ(c.sink->received[n].data[i], static_cast<BYTE>(SourceByte(n, i) + 1));
        EXPECT_EQ(c.sink->received[n].start, n * kSampleDuration);
        EXPECT_EQ(c.sink->received[n].sync, n % 3 == 0);
    }
}

TEST_F(GraphTest, CompletionWaitsForEveryStreamEnd) {
    PushSource* a = Make<PushSource>(u"A");
    Sink* sa = Make<Sink>(u"SA");
    PushSource* b = Make<PushSource>(u"B");
    Sink* sb = Make<Sink>(u"SB");
    Connect(a, 0, sa, 0);
    Connect(b, 0, sb, 0);
    b->Pin()->holdAfter = 3;
    ASSERT_EQ(control->Run(), S_OK);
    b->Pin()->holding.WaitFor(1);
    while (sa->endOfStreams.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(NoEventPending()) << "one stream is still going";
    b->Pin()->Resume();
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    while (sb->endOfStreams.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(NoEventPending());
}

TEST_F(GraphTest, DynamicOutputTypeChangeReachesTheSink) {
    PushSource* source = Make<PushSource>(u"Source");
    XorTransform* xform = Make<XorTransform>(u"Xor");
    Sink* sink = Make<Sink>(u"Sink");
    source->Pin()->total = 8;
    source->Pin()->holdAfter = 4;
    Connect(source, 0, xform, 0);
    Connect(xform, 1, sink, 0);
    IMemAllocator* alloc = sink->Pin()->PeekAllocator();
    ASSERT_EQ(xform->OutputPin()->Allocator(), alloc);
    ALLOCATOR_PROPERTIES before{};
    alloc->GetProperties(&before);
    EXPECT_LT(before.cbBuffer, 4096);

    ASSERT_EQ(control->Run(), S_OK);
    source->Pin()->holding.WaitFor(1);
    sink->arrivals.WaitFor(4);

    // Downstream refuses: nothing changes.
    sink->acceptTypeChanges = false;
    EXPECT_EQ(xform->ChangeOutputType(PcmType(4096, 44100)), S_FALSE);
    EXPECT_EQ(xform->OutputPin()->CurrentMediaType().lSampleSize, 64u);

    sink->acceptTypeChanges = true;
    const CMediaType bigger = PcmType(4096, 44100);
    ASSERT_EQ(xform->ChangeOutputType(bigger), S_OK);
    EXPECT_TRUE(xform->OutputPin()->CurrentMediaType() == bigger);
    ALLOCATOR_PROPERTIES after{};
    alloc->GetProperties(&after);
    EXPECT_GE(after.cbBuffer, 4096);

    source->Pin()->Resume();
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    std::lock_guard<std::mutex> l(sink->dataMutex);
    ASSERT_EQ(sink->received.size(), 8u);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(sink->received[n].typeChanged, n == 4) << n;
    }
    EXPECT_EQ(sink->received[4].typeSampleSize, 4096);
    EXPECT_TRUE(sink->Pin()->CurrentMediaType() == bigger);
}

TEST_F(GraphTest, PullModeReadsThroughAsyncReader) {
    std::vector<BYTE> bytes(10007);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>((i * 2654435761u) >> 24);
    ReaderSource* source = Make<ReaderSource>(u"Reader", bytes);
    PullSink* sink = Make<PullSink>(u"Puller");
    ASSERT_EQ(graph->Connect(source->GetPin(0), sink->GetPin(0)), S_OK);
    EXPECT_EQ(sink->Pin()->total, 10007);
    EXPECT_EQ(sink->Pin()->available, 10007);
    EXPECT_EQ(sink->Pin()->pulled, bytes);
    EXPECT_EQ(sink->Pin()->shortReadResult, S_FALSE) << "a read past the end is short, not an error";
    // A pin that offers no reader cannot be pulled from.
    PushSource* push = Make<PushSource>(u"Push");
    PullSink* other = Make<PullSink>(u"Other");
    EXPECT_TRUE(FAILED(graph->ConnectDirect(push->GetPin(0), other->GetPin(0), nullptr)));
    EXPECT_FALSE(push->GetPin(0)->IsConnected());
}

TEST_F(GraphTest, RemoveFilterLeavesOnlyTheCallersReferences) {
    PushSource* source = Make<PushSource>(u"Source");
    XorTransform* xform = Make<XorTransform>(u"Xor");
    Sink* sink = Make<Sink>(u"Sink");
    Connect(source, 0, xform, 0);
    Connect(xform, 1, sink, 0);
    EXPECT_GT(RefsOf(xform), 2u);

    ASSERT_EQ(graph->RemoveFilter(xform), S_OK);
    EXPECT_EQ(RefsOf(xform), 1u);
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(source->GetPin(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    EXPECT_EQ(sink->GetPin(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(xform->GetPin(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(source->GetPin(0)->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(graph->Disconnect(source->GetPin(0)), S_FALSE) << "disconnecting a free pin";
    EXPECT_EQ(graph->RemoveFilter(xform), VFW_E_NOT_FOUND);
    FILTER_INFO info{};
    ASSERT_EQ(xform->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(RefsOf(source), 2u);  // the test's and the graph's
}

// Runs `attempt` once with no allocation failing, to count the allocations it makes (at least two), then once with
// each of them failing in turn; `attempt` disarms the fault before it checks what came of it.
void UnderEveryFailedAllocation(const std::function<void()>& attempt) {
    namespace faults = win32::faults;
    faults::Arm(faults::Resource::Memory, 0);
    attempt();
    const uint64_t calls = faults::Calls(faults::Resource::Memory);
    ASSERT_GT(calls, 1u);
    for (uint64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        faults::Arm(faults::Resource::Memory, n);
        attempt();
    }
}

// Enumerating a filter's pins, cloning and resetting the enumeration, under each failed allocation they make: each
// call answers E_OUTOFMEMORY or succeeds (no exception leaves it), and no reference on the filter is left behind (one
// kept the filter, and with it its graph, for ever).
TEST_F(GraphTest, PinEnumerationUnderEveryFailedAllocationKeepsNoReference) {
    XorTransform* xform = Make<XorTransform>(u"Xor");
    const ULONG refs = RefsOf(xform);
    UnderEveryFailedAllocation([&] {
        IEnumPins* pins = nullptr;
        IEnumPins* copy = nullptr;
        const HRESULT made = xform->EnumPins(&pins);
        const HRESULT cloned = pins ? pins->Clone(&copy) : S_OK;
        const HRESULT reset = pins ? pins->Reset() : S_OK;
        win32::faults::Disarm();
        for (const HRESULT hr : {made, cloned, reset}) EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << hr;
        EXPECT_EQ(made == S_OK, pins != nullptr);
        EXPECT_EQ(cloned == S_OK, copy != nullptr || !pins);
        if (copy) copy->Release();
        if (pins) pins->Release();
        EXPECT_EQ(RefsOf(xform), refs) << "a reference on the filter was left";
    });
}

// An intelligent connection through a filter in the graph, under each failed allocation it makes: it is made whole, or
// fails leaving every pin free (a half-made branch, its end unconnected, never completed a run). (What a failed
// allocation deep in a try is made into, out of memory or a connection refused, the process's note of it tells.)
TEST_F(GraphTest, ConnectionThroughAFilterUnderEveryFailedAllocationIsWholeOrUndone) {
    PushSource* source = Make<PushSource>(u"Source");
    XorTransform* xform = Make<XorTransform>(u"Xor");
    Sink* sink = Make<Sink>(u"Sink");
    // The sink takes only what the transform makes of the source's type: the connection goes through it.
    xform->proposed = PcmType(2048);
    sink->requireSampleSize = 2048;
    IPin* pins[] = {source->GetPin(0), xform->GetPin(0), xform->GetPin(1), sink->GetPin(0)};
    UnderEveryFailedAllocation([&] {
        const HRESULT hr = graph->Connect(pins[0], pins[3]);
        win32::faults::Disarm();
        for (IPin* pin : pins) {
            IPin* peer = nullptr;
            EXPECT_EQ(pin->ConnectedTo(&peer) == S_OK, hr == S_OK) << "a pin of a connection that failed stays connected";
            if (peer) {
                peer->Release();
                graph->Disconnect(pin);
            }
        }
    });
}

TEST_F(GraphTest, NamesEnumerationAndLookup) {
    PushSource* a = Make<PushSource>(u"Same");
    Sink* b = new Sink();
    b->AddRef();
    owned.push_back(b);
    EXPECT_EQ(graph->AddFilter(b, u"Same"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph->AddFilter(b, u"Again"), E_INVALIDARG) << "a filter joins a graph once";
    FILTER_INFO info{};
    ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Same 0001");
    info.pGraph->Release();

    IBaseFilter* found = nullptr;
    ASSERT_EQ(graph->FindFilterByName(u"Same", &found), S_OK);
    EXPECT_EQ(found, static_cast<IBaseFilter*>(a));
    found->Release();
    EXPECT_EQ(graph->FindFilterByName(u"None", &found), VFW_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);

    IEnumFilters* e = nullptr;
    ASSERT_EQ(graph->EnumFilters(&e), S_OK);
    IBaseFilter* f[3] = {};
    ULONG n = 0;
    EXPECT_EQ(e->Next(3, f, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(f[0], static_cast<IBaseFilter*>(a));
    EXPECT_EQ(f[1], static_cast<IBaseFilter*>(b));
    f[0]->Release();
    f[1]->Release();
    Make<Sink>(u"Third");
    e->Reset();
    ASSERT_EQ(e->Skip(1), S_OK);
    graph->RemoveFilter(b);
    EXPECT_EQ(e->Next(1, f, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    e->Reset();
    ASSERT_EQ(e->Next(2, f, &n), S_OK);
    EXPECT_EQ(f[0], static_cast<IBaseFilter*>(a));
    f[0]->Release();
    f[1]->Release();
    e->Release();
}

TEST_F(GraphTest, ConnectGoesThroughAFilterAlreadyInTheGraph) {
    PushSource* source = Make<PushSource>(u"Source");
    XorTransform* xform = Make<XorTransform>(u"Xor");
    Sink* sink = Make<Sink>(u"Sink");
    sink->requireSampleSize = 128;
    xform->proposed = PcmType(128);
    EXPECT_EQ(source->GetPin(0)->Connect(sink->GetPin(0), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    ASSERT_EQ(graph->Connect(source->GetPin(0), sink->GetPin(0)), S_OK);
    EXPECT_EQ(source->Pin()->GetConnected(), static_cast<IPin*>(xform->InputPin()));
    EXPECT_EQ(sink->Pin()->GetConnected(), static_cast<IPin*>(xform->OutputPin()));
    EXPECT_EQ(sink->Pin()->CurrentMediaType().lSampleSize, 128u);
    // No route at all: a clear failure and nothing left half connected.
    Sink* picky = Make<Sink>(u"Picky");
    picky->requireSampleSize = 999;
    PushSource* other = Make<PushSource>(u"Other");
    EXPECT_EQ(graph->Connect(other->GetPin(0), picky->GetPin(0)), VFW_E_CANNOT_CONNECT);
    EXPECT_FALSE(other->Pin()->IsConnected());
}

TEST_F(GraphTest, DurationAndPositionComeFromUpstream) {
    PushSource* source = Make<PushSource>(u"Source");
    XorTransform* xform = Make<XorTransform>(u"Xor");
    Sink* sink = Make<Sink>(u"Sink");
    source->Pin()->total = 50;
    Connect(source, 0, xform, 0);
    Connect(xform, 1, sink, 0);

    IMediaSeeking* pinSeeking = Query<IMediaSeeking>(static_cast<IPin*>(xform->OutputPin()), IID_IMediaSeeking);
    LONGLONG duration = 0;
    ASSERT_EQ(pinSeeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 50 * kSampleDuration);
    pinSeeking->Release();
    IMediaPosition* pinPosition = Query<IMediaPosition>(static_cast<IPin*>(xform->OutputPin()), IID_IMediaPosition);
    REFTIME seconds = 0;
    ASSERT_EQ(pinPosition->get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 50 * kSampleDuration / 1e7);
    pinPosition->Release();
    // The input pin has no upstream to ask.
    IMediaSeeking* none = nullptr;
    EXPECT_EQ(xform->InputPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&none)), E_NOINTERFACE);

    IMediaSeeking* graphSeeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    EXPECT_EQ(graphSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(graphSeeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
    ASSERT_EQ(graphSeeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 50 * kSampleDuration);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    LONGLONG position = 0;
    ASSERT_EQ(graphSeeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 49 * kSampleDuration);
    graphSeeking->Release();
    IMediaPosition* graphPosition = Query<IMediaPosition>(graph, IID_IMediaPosition);
    ASSERT_EQ(graphPosition->get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 50 * kSampleDuration / 1e7);
    graphPosition->Release();
}

struct Posted {
    OAHWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Posted>& PostLog() {
    static std::vector<Posted> log;
    return log;
}
BOOL RecordPost(OAHWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    PostLog().push_back({hwnd, msg, wParam, lParam});
    return TRUE;
}

TEST_F(GraphTest, EventsReachTheNotifyWindow) {
    dshow::NotifyPoster previous = dshow::GetNotifyPoster();
    dshow::SetNotifyPoster(&RecordPost);
    PostLog().clear();
    PushSource* source = Make<PushSource>(u"Source");
    Sink* sink = Make<Sink>(u"Sink");
    Connect(source, 0, sink, 0);
    ASSERT_EQ(events->SetNotifyWindow(0x1234, 0x42A, 77), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    ASSERT_EQ(PostLog().size(), 1u);
    EXPECT_EQ(PostLog()[0].hwnd, 0x1234);
    EXPECT_EQ(PostLog()[0].msg, 0x42Au);
    EXPECT_EQ(PostLog()[0].lParam, 77);
    control->Stop();

    // A user abort reported by a filter goes to the window as well; after the window is cleared, nothing.
    source->NotifyEvent(EC_USERABORT, 0, 0);
    EXPECT_EQ(PostLog().size(), 2u);
    EXPECT_EQ(NextEvent(), EC_USERABORT);
    events->SetNotifyWindow(0, 0, 0);
    source->NotifyEvent(EC_USERABORT, 0, 0);
    EXPECT_EQ(PostLog().size(), 2u);
    EXPECT_EQ(NextEvent(), EC_USERABORT);
    dshow::SetNotifyPoster(nullptr);
    source->NotifyEvent(EC_USERABORT, 0, 0);  // no poster: nothing is posted, the event still queues
    EXPECT_EQ(NextEvent(), EC_USERABORT);
    dshow::SetNotifyPoster(previous);
}

// Through the default poster, the event arrives in the window's message queue and wakes its loop.
TEST_F(GraphTest, EventsArePostedToARealWindow) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "GraphNotify";
    static bool registered = RegisterClassA(&wc) != 0;
    ASSERT_TRUE(registered);
    HWND w = CreateWindowExA(0, "GraphNotify", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    PushSource* source = Make<PushSource>(u"Source");
    Sink* sink = Make<Sink>(u"Sink");
    Connect(source, 0, sink, 0);
    ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(w), WM_APP + 5, 9), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    MSG m{};
    while (GetMessageA(&m, nullptr, 0, 0) && m.message != WM_APP + 5) DispatchMessageA(&m);
    EXPECT_EQ(m.message, WM_APP + 5u);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.lParam, 9);
    EXPECT_EQ(NextEvent(), EC_COMPLETE);
    control->Stop();
    events->SetNotifyWindow(0, 0, 0);
    DestroyWindow(w);
}

}  // namespace
