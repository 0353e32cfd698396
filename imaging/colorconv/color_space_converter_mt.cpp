#include "imaging/colorconv/color_space_converter_mt.h"

#include "imaging/model/worker_pool.h"

namespace Oru {

CPUcapabilities ColorSpaceConverterMT::CPUinstructionSet;

ConverterWorkerContext::ConverterWorkerContext()
    : converter(nullptr),
      thread(nullptr),
      threadId(0),
      startEvent(nullptr, FALSE, FALSE, nullptr),
      doneEvent(nullptr, FALSE, FALSE, nullptr),
      command(0),
      result(0),
      style(FloatingPointScalar),
      matrix(nullptr),
      offsets(nullptr) {}

uint32_t BandRows(uint32_t rows, uint32_t workers, uint32_t alignment) {
    const uint32_t band = rows / workers;
    return alignment > 1 ? band / alignment * alignment : band;
}

ColorSpaceConverterMT::ColorSpaceConverterMT() : workerCount_(0), workers_(nullptr), doneHandles_(nullptr) {
    CreateNew(CPUinstructionSet.GetNumberOfPhysicalProcessors());
}

ColorSpaceConverterMT::ColorSpaceConverterMT(uint32_t workers)
    : workerCount_(0), workers_(nullptr), doneHandles_(nullptr) {
    CreateNew(workers);
}

DWORD ColorSpaceConverterMT::ConverterWorkerProc(LPVOID parameter) {
    return VindraMT::WorkerLoop(static_cast<ConverterWorkerContext*>(parameter), [](ConverterWorkerContext& c) {
        c.result =
            c.converter->ColorSpaceConverter::Do(c.sourceView, c.destinationView, c.style, c.matrix, c.offsets);
    });
}

void ColorSpaceConverterMT::CreateNew(uint32_t workers) {
    if (workers < 1) workers = 1;
    if (workers > 64) workers = 64;
    workerCount_ = workers;
    workers_ = new ConverterWorkerContext*[workers];
    doneHandles_ = new HANDLE[workers];
    for (uint32_t i = 0; i < workers; ++i) {
        ConverterWorkerContext* c = new ConverterWorkerContext();
        c->converter = new ColorSpaceConverter();
        workers_[i] = c;
        doneHandles_[i] = c->doneEvent.GetHandle();
        // A processor this process may not use leaves the default affinity.
        VindraMT::CreateWorkerThread(c, ConverterWorkerProc, i);
        ResumeThread(c->thread);
    }
}

ColorSpaceConverterMT::~ColorSpaceConverterMT() {
    VindraMT::StopWorkers(workers_, doneHandles_, workerCount_);
    delete[] doneHandles_;
    for (uint32_t i = 0; i < workerCount_; ++i) {
        delete workers_[i]->converter;
        delete workers_[i];
    }
    delete[] workers_;
}

ColorSpaceConverterMT& ColorSpaceConverterMT::operator=(const ColorSpaceConverterMT& other) {
    ColorSpaceConverter::operator=(other);
    return *this;
}

namespace {

// The region of a band of `lines` view lines starting at view line `first`. A field view counts
// the lines of its field: the band keeps the field and covers exactly those lines of the frame.
Rectangle BandRegion(const ImageView& view, uint32_t first, uint32_t lines) {
    const Rectangle r = view.GetRegionOfInterest();
    if (view.GetFieldOfInterest() == WholeFrame || !view.GetImage())
        return Rectangle(r.getLeft(), r.getTop() + int32_t(first), r.getWidth(), int32_t(lines));
    const int32_t parity = GetSpatialField(view.GetImage(), view.GetFieldOfInterest()) == EvenLinesField ? 0 : 1;
    const int32_t firstFieldLine = (r.getTop() & 1) == parity ? r.getTop() : r.getTop() + 1;
    return Rectangle(r.getLeft(), firstFieldLine + 2 * int32_t(first), r.getWidth(),
                     lines ? 2 * int32_t(lines) - 1 : 0);
}

}  // namespace

int32_t ColorSpaceConverterMT::Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style,
                                  const double* matrix, const double* offsets) {
    // Rows are the views' lines: those of the selected field when a view selects one.
    uint32_t rows = source.GetHeight() < destination.GetHeight() ? source.GetHeight() : destination.GetHeight();
    // Bands start on chroma rows: 2 lines for 4:2:0, 4 for 4:2:0 with interlaced chroma.
    uint32_t alignment = 1;
    for (const ImageView* v : {&source, &destination}) {
        const Image* image = v->GetImage();
        if (image && image->GetPixelPacking() == Planar && image->GetChannelSampling() == Sampling420) {
            const uint32_t a = image->GetScanStyle() == Progressive ? 2u : 4u;
            if (a > alignment) alignment = a;
        }
    }
    const uint32_t band = BandRows(rows, workerCount_, alignment);
    uint32_t first = 0;
    for (uint32_t i = 0; i < workerCount_; ++i) {
        ConverterWorkerContext* c = workers_[i];
        const uint32_t h = i + 1 == workerCount_ ? rows : band;
        c->command = 0;
        c->sourceView = source;
        c->sourceView.SetRegionOfInterest(BandRegion(source, first, h), source.GetFieldOfInterest());
        c->destinationView = destination;
        c->destinationView.SetRegionOfInterest(BandRegion(destination, first, h), destination.GetFieldOfInterest());
        c->style = style;
        c->matrix = matrix;
        c->offsets = offsets;
        first += h;
        rows -= h;
    }
    VindraMT::RunWorkers(workers_, doneHandles_, workerCount_);
    return workers_[0]->result;
}

void ColorSpaceConverterMT::SetPlusFunction(uint32_t plus) {
    for (uint32_t i = 0; i < workerCount_; ++i) workers_[i]->converter->SetPlusFunction(plus);
}
void ColorSpaceConverterMT::SetAlphaChannel(unsigned char alpha) {
    for (uint32_t i = 0; i < workerCount_; ++i) workers_[i]->converter->SetAlphaChannel(alpha);
}
void ColorSpaceConverterMT::SetMMXonlyStyle(bool mmxOnly) {
    for (uint32_t i = 0; i < workerCount_; ++i) workers_[i]->converter->SetMMXonlyStyle(mmxOnly);
}
void ColorSpaceConverterMT::GetMatrixCoef(double* out) const { workers_[0]->converter->GetMatrixCoef(out); }
void ColorSpaceConverterMT::GetOffset(double* out) const { workers_[0]->converter->GetOffset(out); }

}  // namespace Oru
