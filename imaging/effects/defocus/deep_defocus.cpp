#include "imaging/effects/defocus/deep_defocus.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/effects/defocus/defocus_kernels.h"
#include "imaging/model/worker_pool.h"

namespace Oru {

CPUcapabilities DeepDefocus::CPUinstructionSet;
CPUcapabilities DeepDefocusMT::CPUinstructionSet;

namespace {

bool IsFourSampleImage(const Image& image) {
    return image.GetChannelSampling() == Sampling4444 && image.GetNumberOfChannels() == 4;
}

// The bytes from the lowest to the end of the highest of a view's rows (32-bit pixels).
struct Span {
    uintptr_t low, high;
};
Span SpanOf(const ImageView& v) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(v.GetMemoryPointer(0));
    const intptr_t last = intptr_t(v.GetPitch(0)) * (intptr_t(v.GetHeight()) - 1);
    const uintptr_t a = first, b = first + uintptr_t(last);
    return {a < b ? a : b, (a < b ? b : a) + 4 * uintptr_t(v.GetWidth())};
}

// Whether the destination's rows share memory with the source's: a window would then read pixels
// already written.
bool Overlapping(const ImageView& source, const ImageView& destination) {
    if (!source.GetMemoryPointer(0) || !destination.GetMemoryPointer(0) || !source.GetHeight() ||
        !destination.GetHeight())
        return false;
    const Span s = SpanOf(source), d = SpanOf(destination);
    return s.low < d.high && d.low < s.high;
}

// A tight copy of a source view's pixels as an image of its own, read in place of a source that
// overlaps its destination. False when there is no memory for it.
bool CopyOfSource(const ImageView& source, std::unique_ptr<Image>& copy, ImageView& view) {
    ImageDescriptor d = *source.GetImage()->GetImageDescriptor();
    d.width = source.GetWidth(), d.height = source.GetHeight();
    d.scanStyle = Progressive, d.origin = TopDown;
    copy.reset(new (std::nothrow) Image(d, 16, 16));
    if (!copy || !copy->GetImageDescriptor() || !copy->GetMemoryPointer(0)) return false;
    view.Set(copy.get());
    for (uint32_t y = 0; y < d.height; ++y)
        std::memcpy(view.GetMemoryPointer(0) + ptrdiff_t(view.GetPitch(0)) * y,
                    source.GetMemoryPointer(0) + ptrdiff_t(source.GetPitch(0)) * y, 4 * size_t(d.width));
    return true;
}

}  // namespace

uint32_t DefocusWindowSide(double requested, uint32_t limit, ProcessingStyleEnum style) {
    if (style == 2 || style == 3 || style == 5) {
        // Rounded to nearest, at least 1, at most the limit, then made odd: a side that reaches the
        // limit stays refused by the kernels.
        uint32_t s = 1;
        if (requested >= 1.0) s = requested + 0.5 >= double(limit) ? limit : uint32_t(requested + 0.5);
        return s % 2 == 0 ? s + 1 : s;
    }
    if (double(limit) < requested) return limit;
    // Truncated: a size below 1 (or NaN) becomes 0 and is refused as such.
    return requested >= 1.0 ? uint32_t(requested) : 0;
}

int32_t DeepDefocus::Do(ImageView& source, ImageView& destination, double windowWidth, double windowHeight,
                        uint32_t firstColumn, uint32_t endColumn, uint32_t firstLine, uint32_t endLine,
                        ProcessingStyleEnum style) {
    const Image* si = source.GetImage();
    const Image* di = destination.GetImage();
    if (!si || !di) return 1;
    if (si->GetChannelSampling() != Sampling4444 || di->GetChannelSampling() != Sampling4444) return 4;
    if (!IsFourSampleImage(*si) || !IsFourSampleImage(*di)) return 4;
    const uint32_t* src = reinterpret_cast<const uint32_t*>(source.GetMemoryPointer(0));
    uint32_t* dst = reinterpret_cast<uint32_t*>(destination.GetMemoryPointer(0));
    if (!src || !dst) return 1;
    const uint32_t width = source.GetWidth() < destination.GetWidth() ? source.GetWidth() : destination.GetWidth();
    const uint32_t height =
        source.GetHeight() < destination.GetHeight() ? source.GetHeight() : destination.GetHeight();

    // The 32-bit sums must hold the largest window sum; other sample sizes would wrap the scaling.
    if (bitsPerSample_ < 8 || bitsPerSample_ > 16) return -10;
    const double largestSample = double((1u << bitsPerSample_) - 1u);
    if (largestSample * windowWidth * windowHeight > 4294967295.0) return -10;

    // A destination that shares memory with the source is written from a copy of the source.
    if (Overlapping(source, destination)) {
        std::unique_ptr<Image> copy;
        ImageView copyView;
        if (!CopyOfSource(source, copy, copyView)) return 1;
        return Do(copyView, destination, windowWidth, windowHeight, firstColumn, endColumn, firstLine, endLine,
                  style);
    }

    const uint32_t sx = DefocusWindowSide(windowWidth, width, style);
    const uint32_t sy = DefocusWindowSide(windowHeight, height, style);

    const DefocusRoutines routines =
        SelectDefocusRoutines(win32::CpuLevel(int(CPUinstructionSet.WhichInstructionSetIsSupported())));
    DefocusKernel kernel = DefocusKernelDirect;
    if (style == 0 || style == 1) kernel = DefocusKernelRunningSums;
    else if (style == 2 || style == 3) kernel = routines.singlePrecision;
    else if (style == 5) kernel = routines.singlePrecisionWide;
    return kernel(src, dst, width, height, source.GetPitch(0), destination.GetPitch(0), sx, sy, bitsPerSample_,
                  firstColumn, endColumn, firstLine, endLine);
}

void DefocusBand(uint32_t index, uint32_t workers, uint32_t firstLine, uint32_t endLine, uint32_t imageHeight,
                 uint32_t* start, uint32_t* end) {
    if (endLine < firstLine) endLine = firstLine;  // nothing to do, every band empty
    const uint32_t span = endLine - firstLine;
    const uint32_t lines = span < imageHeight ? span : imageHeight;
    const uint32_t band = lines / workers;
    *start = firstLine + index * band;
    *end = index + 1 == workers ? endLine : *start + band;
}

DefocusWorker::DefocusWorker()
    : defocus(nullptr),
      thread(nullptr),
      threadId(0),
      startEvent(nullptr, FALSE, FALSE, nullptr),
      doneEvent(nullptr, FALSE, FALSE, nullptr),
      command(0),
      result(0),
      style(FloatingPointScalar),
      windowWidth(0),
      windowHeight(0),
      firstColumn(0),
      endColumn(0),
      firstLine(0),
      endLine(0) {}

DeepDefocusMT::DeepDefocusMT(uint32_t bitsPerSample)
    : bitsPerSample_(8), numberOfWorkers_(0), workers_(nullptr), doneHandles_(nullptr), alone_(bitsPerSample) {
    CreateNew(CPUinstructionSet.GetNumberOfPhysicalProcessors(), bitsPerSample);
}

DeepDefocusMT::DeepDefocusMT(uint32_t workers, uint32_t bitsPerSample)
    : bitsPerSample_(8), numberOfWorkers_(0), workers_(nullptr), doneHandles_(nullptr), alone_(bitsPerSample) {
    CreateNew(workers != 0 ? workers : CPUinstructionSet.GetNumberOfPhysicalProcessors(), bitsPerSample);
}

DWORD DeepDefocusMT::DefocusWorkerProc(LPVOID parameter) {
    return VindraMT::WorkerLoop(static_cast<DefocusWorker*>(parameter), [](DefocusWorker& w) {
        w.result = w.defocus->Do(w.source, w.destination, w.windowWidth, w.windowHeight, w.firstColumn, w.endColumn,
                                 w.firstLine, w.endLine, w.style);
    });
}

void DeepDefocusMT::CreateNew(uint32_t workers, uint32_t bitsPerSample) {
    if (workers < 1) workers = 1;
    if (workers > 64) workers = 64;
    workers_ = new DefocusWorker*[workers];
    doneHandles_ = new HANDLE[workers];
    for (uint32_t i = 0; i < workers; ++i) {
        DefocusWorker* w = new DefocusWorker();
        if (w->startEvent.GetHandle()) VindraMT::CreateWorkerThread(w, DefocusWorkerProc, i);
        // A worker without its events or thread is left out: the pool runs with the others.
        if (!w->thread || !w->doneEvent.GetHandle()) {
            if (w->thread) {
                w->command = 1;
                ResumeThread(w->thread);
                SetEvent(w->startEvent.GetHandle());
                WaitForSingleObject(w->thread, INFINITE);
                CloseHandle(w->thread);
            }
            delete w;
            continue;
        }
        w->defocus = new DeepDefocus(bitsPerSample);
        workers_[numberOfWorkers_] = w;
        doneHandles_[numberOfWorkers_] = w->doneEvent.GetHandle();
        ++numberOfWorkers_;
        ResumeThread(w->thread);
    }
}

DeepDefocusMT::~DeepDefocusMT() {
    VindraMT::StopWorkers(workers_, doneHandles_, numberOfWorkers_);
    delete[] doneHandles_;
    for (uint32_t i = 0; i < numberOfWorkers_; ++i) {
        delete workers_[i]->defocus;
        delete workers_[i];
    }
    delete[] workers_;
}

int32_t DeepDefocusMT::Do(ImageView& source, ImageView& destination, double windowWidth, double windowHeight,
                          uint32_t firstColumn, uint32_t endColumn, uint32_t firstLine, uint32_t endLine,
                          ProcessingStyleEnum style) {
    if (endLine < firstLine) endLine = firstLine;
    if (numberOfWorkers_ == 0) {
        return alone_.Do(source, destination, windowWidth, windowHeight, firstColumn, endColumn, firstLine, endLine,
                         style);
    }
    const uint32_t imageHeight = source.GetImage() ? source.GetImage()->GetHeight() : 0;
    // Every band reads the whole window around its lines: a source that shares memory with the
    // destination is copied once, before any worker writes.
    std::unique_ptr<Image> copy;
    ImageView copyView;
    const bool copied = source.GetImage() && destination.GetImage() && IsFourSampleImage(*source.GetImage()) &&
                        Overlapping(source, destination);
    if (copied && !CopyOfSource(source, copy, copyView)) return 1;
    for (uint32_t i = 0; i < numberOfWorkers_; ++i) {
        DefocusWorker* w = workers_[i];
        w->command = 0;
        w->source = copied ? copyView : source;
        w->destination = destination;
        w->windowWidth = windowWidth;
        w->windowHeight = windowHeight;
        w->firstColumn = firstColumn;
        w->endColumn = endColumn;
        w->style = style;
        DefocusBand(i, numberOfWorkers_, firstLine, endLine, imageHeight, &w->firstLine, &w->endLine);
    }
    VindraMT::RunWorkers(workers_, doneHandles_, numberOfWorkers_);
    return workers_[0]->result;
}

}  // namespace Oru
