// One transform filter between a source that pushes the test's samples and a sink that keeps what arrives, without
// a graph. The sink's buffers are allocations of their own (a write past one stops the sanitizer build), filled with
// a byte the test chooses before each delivery: a picture made twice under two fills shows every byte the filter
// left unwritten.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/mtype.h"

namespace sweep {

struct Arrival {
    std::vector<uint8_t> data;  // the sample's actual data
    LONG size = 0;              // its buffer
    bool hasType = false;       // it carried a media type
};

class SweepSource;
class SweepSink;

// source -> filter -> sink. The filter is any transform filter with pins 0 (input) and 1 (output), held by the
// caller's reference.
class Chain {
public:
    // `accept` decides which of the filter's offered types the sink takes (null: the first); the source's buffers
    // hold `inputBytes` (0: the input type's sample size).
    Chain(CBaseFilter* filter, const CMediaType& input, std::function<bool(const CMediaType&)> accept = nullptr,
          LONG inputBytes = 0);
    ~Chain();
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    HRESULT ConnectInput();
    HRESULT ConnectOutput();
    HRESULT Pause();
    // One sample with these bytes (times 0 and 1 frame); the sink's buffers are first filled with `fill`.
    HRESULT Push(const std::vector<uint8_t>& bytes, uint8_t fill, REFERENCE_TIME start = 0, bool sync = true);
    HRESULT EndOfStream();
    void Stop();
    // The connected output type, and what arrived so far (taken).
    const CMediaType& OutputType() const;
    std::vector<Arrival> Take();
    void SetFill(uint8_t fill);

private:
    SweepSource* source_;
    CBaseFilter* filter_;
    SweepSink* sink_;
};

}  // namespace sweep
