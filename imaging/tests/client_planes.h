// Client memory at its edges for the image library's tests: rows any number of bytes apart and planes
// that start at any byte. A call runs once on tight, aligned planes and once on the same contents laid
// out otherwise; the rows must come out the same, and no byte between or around them may change. The
// buffers end with the last row, so a read past it shows under ASan.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imaging/tests/composite_images.h"

namespace clientplanes {

using namespace Oru;

constexpr uint8_t kMarker = 0xC3;

// `rows` rows of `rowBytes` bytes, `pitch` bytes apart, the first `offset` bytes into a buffer that
// ends with the last row; every other byte holds the marker.
class Plane {
public:
    Plane(uint32_t rowBytes, uint32_t rows, uint32_t pitch, uint32_t offset)
        : rowBytes_(rowBytes), rows_(rows), pitch_(pitch), offset_(offset),
          mem_(std::make_unique<uint8_t[]>(offset + size_t(pitch) * (rows - 1) + rowBytes)) {
        std::memset(mem_.get(), kMarker, Size());
    }
    uint8_t* Row(uint32_t y) const { return mem_.get() + offset_ + size_t(pitch_) * y; }
    uint8_t* First() const { return Row(0); }
    uint32_t* Words() const { return reinterpret_cast<uint32_t*>(First()); }
    int32_t Pitch() const { return int32_t(pitch_); }
    uint32_t RowBytes() const { return rowBytes_; }
    void Fill(std::mt19937& rng) {
        for (uint32_t y = 0; y < rows_; ++y)
            for (uint32_t x = 0; x < rowBytes_; ++x) Row(y)[x] = uint8_t(rng());
    }
    void CopyRows(const Plane& from) {
        for (uint32_t y = 0; y < rows_; ++y) std::memcpy(Row(y), from.Row(y), rowBytes_);
    }
    std::vector<uint8_t> Rows() const {
        std::vector<uint8_t> all;
        for (uint32_t y = 0; y < rows_; ++y) all.insert(all.end(), Row(y), Row(y) + rowBytes_);
        return all;
    }
    // The first byte outside the rows that lost the marker, or -1.
    long Touched() const {
        for (size_t i = 0; i < Size(); ++i) {
            const size_t rel = i - offset_;
            const bool inRow = i >= offset_ && rel % pitch_ < rowBytes_;
            if (!inRow && mem_[i] != kMarker) return long(i);
        }
        return -1;
    }

private:
    size_t Size() const { return offset_ + size_t(pitch_) * (rows_ - 1) + rowBytes_; }
    uint32_t rowBytes_, rows_, pitch_, offset_;
    std::unique_ptr<uint8_t[]> mem_;
};

// A picture over client planes (an alpha plane second for 4:2:2:4).
inline std::unique_ptr<Image> Over(composetest::Kind k, uint32_t w, uint32_t h, const Plane& p0,
                                   const Plane* alpha = nullptr, ShapedEnum shaping = Straight) {
    uint8_t* buffers[4] = {p0.First(), alpha ? alpha->First() : nullptr, nullptr, nullptr};
    const uint32_t bpl[4] = {uint32_t(p0.Pitch()), alpha ? uint32_t(alpha->Pitch()) : 0, 0, 0};
    auto image =
        std::make_unique<Image>(buffers, bpl, composetest::Describe(k, w, h, TopDown, shaping), 1, 1);
    EXPECT_NE(image->GetImageDescriptor(), nullptr) << "a picture over client memory was refused";
    return image;
}

// One call: the planes it reads and writes (row bytes, rows), and the call on them.
struct Case {
    std::string name;
    std::vector<std::pair<uint32_t, uint32_t>> planes;
    std::function<int32_t(std::vector<Plane>& p)> run;
};

// A layout: every plane's pitch is its row bytes plus `pad`, its first byte `offset` into its buffer.
struct Layout {
    uint32_t pad, offset;
};

inline std::vector<Plane> PlanesOf(const Case& c, const Layout& l) {
    std::vector<Plane> p;
    for (const auto& [rowBytes, rows] : c.planes) p.emplace_back(rowBytes, rows, rowBytes + l.pad, l.offset);
    return p;
}

// Runs `c` on tight aligned planes and on planes laid out as `l`, with the same inputs and starting
// outputs, and compares answers, rows and the bytes around them.
inline void Check(const Case& c, const Layout& l, uint32_t seed) {
    SCOPED_TRACE(c.name + ", pitch = row + " + std::to_string(l.pad) + ", offset " + std::to_string(l.offset));
    std::vector<Plane> tight = PlanesOf(c, {0, 0}), laid = PlanesOf(c, l);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < tight.size(); ++i) {
        tight[i].Fill(rng);
        laid[i].CopyRows(tight[i]);
    }
    const int32_t expected = c.run(tight), got = c.run(laid);
    ASSERT_EQ(got, expected);
    for (size_t i = 0; i < tight.size(); ++i) {
        EXPECT_EQ(laid[i].Rows(), tight[i].Rows()) << "plane " << i;
        EXPECT_EQ(laid[i].Touched(), -1) << "plane " << i << ": a byte outside the rows changed";
    }
}

// Bytes over the row: 32-byte rows get the pitches 39, 69, 71 and 133.
inline constexpr uint32_t kPads[] = {7, 37, 39, 101};
// Planes starting 1, 2 and 3 bytes past a word, and one both off a word and padded.
inline constexpr Layout kMisaligned[] = {{0, 1}, {0, 2}, {0, 3}, {5, 1}};

}  // namespace clientplanes
