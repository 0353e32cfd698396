// Graph pieces of the filter fuzz targets: a source that pushes given samples from its own thread (with an
// optional flush half-way), a sink that takes any type and marks a sample's arrival as reaching the target's
// code, and a run with a completion deadline: a graph that neither completes nor aborts within it is a finding.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/com/ptr.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/filters/sinks.h"

namespace fuzzing {

struct PushedSample {
    std::vector<uint8_t> bytes;
    bool timed = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false, discontinuity = false;
};

class GraphSource;

class GraphSourcePin final : public CBaseOutputPin {
public:
    GraphSourcePin(GraphSource* filter, CCritSec* lock);
    ~GraphSourcePin() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    void ThreadMain();
    GraphSource* m_source;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Pushes `samples` in order once paused, then ends the stream. With flushAt in range it flushes before that
// sample and starts a new segment. A refused sample ends the stream (S_FALSE) or aborts the graph (an error).
class GraphSource final : public CBaseFilter {
public:
    GraphSource(const CMediaType& type, std::vector<PushedSample> samples, size_t flushAt = SIZE_MAX);
    ~GraphSource() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

    CCritSec m_lock;
    const CMediaType type;
    const std::vector<PushedSample> samples;
    const size_t flushAt;

private:
    GraphSourcePin* m_pin;
};

// Any type; drops the data. A sample that arrives is the proof that the filter in front of it worked.
class GraphSink final : public CSinkFilter {
public:
    GraphSink();
    HRESULT Consume(IMediaSample* sample) override;
};

// A filter graph manager made directly, not through the registry.
com::Ptr<IGraphBuilder> NewGraph();

// A filter made by its class's factory, not through the registry (null when the factory fails).
com::Ptr<IBaseFilter> MakeFilter(CUnknown* (*create)(LPUNKNOWN, HRESULT*));

// The pins of `filter` that face `direction`, in the filter's order, and the first of them (null if none).
std::vector<com::Ptr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION direction);
com::Ptr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);

// Connects the first output pin of `up` to the first input pin of `down` with the output's offer number
// `choice` (counted round its offers), else with any type both take.
bool Connect(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down, unsigned choice);

// Runs the graph until it completes or aborts; aborts the process when neither happens within deadlineMs.
// Stops the graph afterwards.
void RunToCompletion(IGraphBuilder* graph, LONG deadlineMs, const char* what);

// source -> filter -> a GraphSink in a new graph, the filter's output connected with its offer number `choice`,
// run to completion within 10 s.
void RunChain(IBaseFilter* source, IBaseFilter* filter, unsigned choice, const char* what);

// Cuts `bytes` into samples of `piece` bytes; timed ones carry `frameTime` steps.
std::vector<PushedSample> Pieces(const uint8_t* bytes, size_t size, size_t piece, bool timed,
                                 REFERENCE_TIME frameTime);

}  // namespace fuzzing
