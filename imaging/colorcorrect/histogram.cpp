/*
 * Counts how often each byte value occurs at each byte position of 32-bit pixels. Do checks the
 * image and its memory, then passes the view's region to CountHistogram, which adds to the
 * counters already present, so a fresh count needs a Clear first. Set, Get and Clear reach the
 * counters through one size check, so a table without memory ignores writes and reads as 0. The
 * default single table can be used by index, but Do needs three or four.
 */
#include "imaging/colorcorrect/histogram.h"

#include <cstring>

namespace Oru {

CPUcapabilities Histogram::CPUinstructionSet;

namespace {

// A table's counters when its memory holds at least `count` of them.
uint32_t* TableCounters(const Kez::RCPtr<AlignedMemoryBuffer>& t, uint64_t count) {
    // The product is taken in 64 bits: 2^30 counters need 2^32 bytes, which would wrap to 0 in 32
    // bits and pass for any buffer.
    if (!t || !t->GetAlignedPointer() || uint64_t(t->size()) < count * 4) return nullptr;
    return reinterpret_cast<uint32_t*>(t->GetAlignedPointer());
}

}  // namespace

int32_t CountHistogram(const uint8_t* pixels, uint32_t width, uint32_t height, int32_t pitch,
                       const HistogramTables& tables) {
    const size_t n = tables.size();
    if (n != 3 && n != 4) return -1;
    uint32_t* t[4] = {};
    // Every table is resolved before the first pixel, so a bad one cannot leave the others partly
    // counted. An empty region with bad tables therefore gives -1 too, not 0.
    for (size_t i = 0; i < n; ++i)
        if (!(t[i] = TableCounters(tables[i], 256))) return -1;
    if (width == 0 || height == 0) return 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* p = pixels + int64_t(pitch) * y;
        if (n == 4) {
            for (uint32_t x = 0; x < width; ++x, p += 4) {
                ++t[0][p[0]];
                ++t[1][p[1]];
                ++t[2][p[2]];
                ++t[3][p[3]];
            }
        } else {
            // Three tables still mean four bytes a pixel; the fourth is stepped over.
            for (uint32_t x = 0; x < width; ++x, p += 4) {
                ++t[0][p[0]];
                ++t[1][p[1]];
                ++t[2][p[2]];
            }
        }
    }
    return 0;
}

Histogram::Histogram(uint32_t numberOfTables, uint32_t entriesPerTable)
    : entries_(entriesPerTable), bytesPerEntry_(4), mmxOnly_(false) {
    Create(numberOfTables);
}

void Histogram::Create(uint32_t numberOfTables) {
    tables_.clear();
    tables_.reserve(numberOfTables);
    // A table too large for the 32-bit sizes gets no memory, as a failed allocation would.
    const uint64_t bytes = uint64_t(entries_) * 4;
    for (uint32_t i = 0; i < numberOfTables; ++i) {
        // The entry is added even when it gets no memory, so table numbers and the table count
        // stay as requested.
        tables_.emplace_back(new AlignedMemoryBuffer(bytes <= 0xFFFFFF00u ? uint32_t(bytes) : 0, 128, NoWorkAround64Kalias));
        if (uint32_t* c = Counters(i)) std::memset(c, 0, size_t(bytes));
    }
}

Histogram::Histogram(const Histogram& other)
    : entries_(other.entries_), bytesPerEntry_(other.bytesPerEntry_), mmxOnly_(other.mmxOnly_) {
    tables_.reserve(other.tables_.size());
    for (const auto& t : other.tables_) tables_.emplace_back(new AlignedMemoryBuffer(*t));
}

Histogram& Histogram::operator=(const Histogram& other) {
    if (this == &other) return *this;
    // All copying happens before this object changes, so an exception while copying leaves it as
    // it was. The swap hands the old tables to the local copy, which releases them on return.
    Histogram copy(other);
    entries_ = copy.entries_;
    bytesPerEntry_ = copy.bytesPerEntry_;
    mmxOnly_ = copy.mmxOnly_;
    tables_.swap(copy.tables_);
    return *this;
}

Histogram::~Histogram() = default;

uint32_t* Histogram::Counters(uint32_t table) const {
    if (table >= tables_.size()) return nullptr;
    return TableCounters(tables_[table], entries_);
}

void Histogram::Set(uint32_t table, uint32_t entry, uint32_t value) {
    if (uint32_t* c = Counters(table); c && entry < entries_) c[entry] = value;
}

// An index out of range also gives 0, which a caller cannot tell from an empty counter.
uint32_t Histogram::Get(uint32_t table, uint32_t entry) const {
    const uint32_t* c = Counters(table);
    return c && entry < entries_ ? c[entry] : 0;
}

uint8_t* Histogram::GetPointerToTable(uint32_t table) const {
    return table < tables_.size() && tables_[table] ? tables_[table]->GetAlignedPointer() : nullptr;
}

void Histogram::Clear(uint32_t table) {
    if (uint32_t* c = Counters(table)) std::memset(c, 0, size_t(entries_) * 4);
}

void Histogram::Clear() {
    for (uint32_t i = 0; i < tables_.size(); ++i) Clear(i);
}

int32_t Histogram::Do(ImageView& view, ProcessingStyleEnum) {
    const Image* image = view.GetImage();
    if (!image || !image->GetImageDescriptor()) return kMissingImageOrPlane;
    // Tested before the memory, so an unsupported layout is reported as such even when channel 0
    // has no memory.
    if (image->GetChannelSampling() != Sampling4444 || image->GetPixelPacking() != Packed) return kUnsupportedPair;
    const uint8_t* p = view.GetMemoryPointer(0);
    if (!p) return kMissingImageOrPlane;
    return CountHistogram(p, view.GetWidth(), view.GetHeight(), view.GetPitch(0), tables_);
}

}  // namespace Oru
