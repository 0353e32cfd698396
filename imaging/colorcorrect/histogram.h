// Histograms of the byte values of 32-bit pixels: N tables of M unsigned 32-bit counters, one
// table per byte position of a pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/model/aligned_memory_buffer.h"
#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru {

using HistogramTables = std::vector<Kez::RCPtr<AlignedMemoryBuffer>>;

// Adds 1 to counter b0 of table 0, b1 of table 1 and b2 of table 2 (and b3 of table 3 with four
// tables) for every pixel of width x height, b0..b3 the pixel's bytes in memory order; lines are
// `pitch` bytes apart (signed). 0; -1 with nothing counted unless there are exactly 3 or 4 tables,
// each with memory for at least 256 counters. Counters wrap at 2^32.
int32_t CountHistogram(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t pitch,
                       const HistogramTables& tables);

class Histogram {
public:
    explicit Histogram(uint32_t numberOfTables = 1, uint32_t entriesPerTable = 256);
    // A copy has tables of its own holding the same counters.
    Histogram(const Histogram& other);
    Histogram& operator=(const Histogram& other);
    ~Histogram();

    void Set(uint32_t table, uint32_t entry, uint32_t value);
    uint32_t Get(uint32_t table, uint32_t entry) const;
    uint8_t* GetPointerToTable(uint32_t table) const;
    uint32_t GetNumberOfTables() const { return static_cast<uint32_t>(tables_.size()); }
    uint32_t GetNumberOfTableEntries() const { return entries_; }
    void Clear(uint32_t table);
    void Clear();
    void SetMMXonlyStyle(bool mmxOnly) { mmxOnly_ = mmxOnly; }

    // Counts the view's packed 4:4:4:4 pixels into the tables: 0; 4 for any other sampling or a
    // planar image; 1 for a view without image or memory; -1 from CountHistogram. The style is
    // not used.
    int32_t Do(ImageView& view, ProcessingStyleEnum style);

    static CPUcapabilities CPUinstructionSet;

private:
    uint32_t* Counters(uint32_t table) const;
    void Create(uint32_t numberOfTables);

    uint32_t entries_;
    uint32_t bytesPerEntry_;
    HistogramTables tables_;
    bool mmxOnly_;
};

}  // namespace Oru
