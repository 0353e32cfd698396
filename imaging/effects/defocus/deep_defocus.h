// Box-average defocus of 32-bit four-sample images, alone or on a pool of worker threads that each
// take a band of lines.
#pragma once

#include <cstdint>

#include "imaging/model/event.h"
#include "imaging/model/image_view.h"

namespace Oru {

class DeepDefocus {
public:
    // Samples of up to 2^bitsPerSample - 1 (8 to 16 bits).
    explicit DeepDefocus(uint32_t bitsPerSample = 8) : bitsPerSample_(bitsPerSample) {}
    DeepDefocus& operator=(const DeepDefocus& other) = default;

    // Each pixel of [firstColumn, endColumn) x [firstLine, endLine) of the destination view (cut to
    // the smaller of the two views) becomes the mean of the source window around it. The window's
    // sides are rounded to odd numbers on styles 2, 3 and 5 and truncated on the others. Results:
    // 0; 4 an image not 4:4:4:4 with four channels; 1 no image or memory; -10 a window whose sum
    // could overflow 32 bits, or bits per sample outside 8..16; -1 to -5 from the kernels.
    // Source and destination may share memory (the same view, or overlapping rows): the source is
    // then read from a copy, so the result is the one of separate pictures (1 when the copy cannot
    // be had).
    int32_t Do(ImageView& source, ImageView& destination, double windowWidth, double windowHeight,
               uint32_t firstColumn, uint32_t endColumn, uint32_t firstLine, uint32_t endLine,
               ProcessingStyleEnum style);

private:
    uint32_t bitsPerSample_;
    static CPUcapabilities CPUinstructionSet;
};

// The integer side of a requested window size on a style.
uint32_t DefocusWindowSide(double requested, uint32_t limit, ProcessingStyleEnum style);

struct DefocusWorker {
    DefocusWorker();
    DeepDefocus* defocus;
    HANDLE thread;
    DWORD threadId;
    VindraMT::Event startEvent;
    VindraMT::Event doneEvent;
    uint32_t command;  // 0 run one band, 1 exit
    int32_t result;
    ImageView source;
    ImageView destination;
    ProcessingStyleEnum style;
    double windowWidth, windowHeight;
    uint32_t firstColumn, endColumn, firstLine, endLine;
};

class DeepDefocusMT {
public:
    // One worker per physical processor.
    explicit DeepDefocusMT(uint32_t bitsPerSample = 8);
    // 0 workers means one per physical processor; at most 64 (one wait covers them all).
    DeepDefocusMT(uint32_t workers, uint32_t bitsPerSample);
    ~DeepDefocusMT();
    DeepDefocusMT(const DeepDefocusMT&) = delete;
    // Each pool keeps its own workers.
    DeepDefocusMT& operator=(const DeepDefocusMT&) { return *this; }

    // As DeepDefocus::Do, the lines split into one band per worker; answers worker 0's result. A
    // source that shares memory with the destination is copied once for all workers.
    int32_t Do(ImageView& source, ImageView& destination, double windowWidth, double windowHeight,
               uint32_t firstColumn, uint32_t endColumn, uint32_t firstLine, uint32_t endLine,
               ProcessingStyleEnum style);
    uint32_t GetWorkerCount() const { return numberOfWorkers_; }

private:
    void CreateNew(uint32_t workers, uint32_t bitsPerSample);
    static DWORD DefocusWorkerProc(LPVOID record);

    uint32_t bitsPerSample_;
    uint32_t numberOfWorkers_;
    DefocusWorker** workers_;
    HANDLE* doneHandles_;
    DeepDefocus alone_;  // serves the calls when no worker could be started
    static CPUcapabilities CPUinstructionSet;
};

// Band [start, end) of worker `index` of `workers` for lines [firstLine, endLine) of an image of
// `imageHeight` lines: equal bands, the last one running to endLine.
void DefocusBand(uint32_t index, uint32_t workers, uint32_t firstLine, uint32_t endLine, uint32_t imageHeight,
                 uint32_t* start, uint32_t* end);

}  // namespace Oru
