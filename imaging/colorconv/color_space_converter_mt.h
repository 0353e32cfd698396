// The multi-threaded colour space converter: one worker per band of lines.
#pragma once

#include <cstdint>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/model/event.h"

namespace Oru {

struct ConverterWorkerContext {
    ConverterWorkerContext();
    ColorSpaceConverter* converter;
    HANDLE thread;
    DWORD threadId;
    VindraMT::Event startEvent;
    VindraMT::Event doneEvent;
    uint32_t command;  // 0 convert, 1 exit
    int32_t result;
    ImageView sourceView;
    ImageView destinationView;
    ProcessingStyleEnum style;
    const double* matrix;
    const double* offsets;
};

class ColorSpaceConverterMT : public ColorSpaceConverter {
public:
    // One worker per physical processor.
    ColorSpaceConverterMT();
    // The count is held to 1..64: the rows are divided by it and one wait covers at most 64 events.
    explicit ColorSpaceConverterMT(uint32_t workers);
    ~ColorSpaceConverterMT();
    ColorSpaceConverterMT(const ColorSpaceConverterMT&) = delete;
    // The pool has one owner: assignment copies the settings of the base part only.
    ColorSpaceConverterMT& operator=(const ColorSpaceConverterMT& other);

    // Converts the regions in horizontal bands, all workers at once; answers worker 0's result.
    int32_t Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style, const double* matrix,
               const double* offsets);
    using ColorSpaceConverter::Do;

    void SetPlusFunction(uint32_t plus);
    void SetAlphaChannel(unsigned char alpha);
    void SetMMXonlyStyle(bool mmxOnly);
    void GetMatrixCoef(double* out) const;
    void GetOffset(double* out) const;
    uint32_t GetWorkerCount() const { return workerCount_; }

    static CPUcapabilities CPUinstructionSet;

private:
    void CreateNew(uint32_t workers);
    static DWORD ConverterWorkerProc(LPVOID context);

    uint32_t workerCount_;
    ConverterWorkerContext** workers_;
    HANDLE* doneHandles_;
};

// Rows per band for `rows` lines on `workers` workers when bands must start on multiples of
// `alignment` lines (the last band takes the rest).
uint32_t BandRows(uint32_t rows, uint32_t workers, uint32_t alignment);

}  // namespace Oru
