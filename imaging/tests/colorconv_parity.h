// Parity of the colour kernels: every variant of a kernel, run with the row routines of each
// processor level the machine has, against the same kernel run with the scalar routines.
//
// Shapes: widths 1 to 49 (three 16-pixel steps and one), 719 and 721; heights 1 to 3; source and
// destination pitches positive or negative, each with a gap of garbage after the row; plane starts
// 0 to 15 bytes off a 16-byte boundary; random, all-zero, all-0xFF and alternating data. Every
// destination plane sits between guard bands; both sides start from the same bytes, once filled
// with 0xA5 and once with 0x5A, so a byte that only one side writes shows in one of the two runs.
// The whole allocation (guards and gaps included) must match byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/row_frame.h"

namespace Oru {
struct CPUcapabilitiesTestAccess {
    static CPUcapabilities WithLevel(CPUinstructionSetEnum level) {
        CPUcapabilities c;
        c.instructionSet_ = level;
        return c;
    }
};
}  // namespace Oru

namespace colortest {

// How many bytes a row of a plane holds for a width, and how many rows it has for a height.
enum class PlaneKind : uint8_t {
    None,
    Words,      // 4 bytes a pixel
    Pairs,      // 4:2:2 words: 4 bytes a pixel pair
    Bytes3,     // 3 bytes a pixel
    Bytes1,     // 1 byte a pixel
    HalfRow,    // ceil(w / 2) bytes, every row
    Half420,    // ceil(w / 2) bytes, ceil(h / 2) rows
    Block,      // the block layout's chroma: whole groups of 16 bytes
    // One buffer with its planes after the luma plane, pitch = width (the raw-pointer layouts).
    OneBuffer422,
    OneBuffer420,
};

inline size_t RowBytes(PlaneKind k, uint32_t w) {
    switch (k) {
        case PlaneKind::Words: return 4 * size_t(w);
        case PlaneKind::Pairs: return 4 * size_t((w + 1) / 2);
        case PlaneKind::Bytes3: return 3 * size_t(w);
        case PlaneKind::Bytes1: return w;
        case PlaneKind::Block: return (size_t(w) + 15) & ~size_t(15);
        case PlaneKind::HalfRow:
        case PlaneKind::Half420: return (w + 1) / 2;
        default: return 0;
    }
}
inline uint32_t PlaneRows(PlaneKind k, uint32_t h) { return k == PlaneKind::Half420 ? (h + 1) / 2 : h; }

// One side of a kernel call: up to four planes, or one buffer.
struct Side {
    std::array<PlaneKind, 4> planes{};
};

// A kernel variant: its planes and how to call it on them.
struct KernelVariant {
    std::string name;
    Side source, destination;
    std::function<void(const Oru::PlaneSet& s, const Oru::PlaneSet& d, uint32_t w, uint32_t h)> run;
};

// Memory for one side: every plane in its own allocation with guards around it.
class SideBuffers {
public:
    SideBuffers(const SideBuffers&) = delete;  // `set` points into this object's own storage
    SideBuffers(SideBuffers&&) = default;
    static constexpr size_t kGuard = 64;

    SideBuffers(const Side& side, uint32_t w, uint32_t h, bool negative, uint32_t gap, uint32_t misalign) {
        for (int i = 0; i < 4; ++i) {
            const PlaneKind k = side.planes[size_t(i)];
            if (k == PlaneKind::None) continue;
            size_t bytes, rows = 1;
            int32_t pitch;
            if (k == PlaneKind::OneBuffer422 || k == PlaneKind::OneBuffer420) {
                // The one-buffer layouts need the pitch to be the width; it stays positive. Odd sizes
                // make their chroma planes overlap (the engine refuses them); room for that here.
                bytes = 2 * size_t(w) * h + 2 * size_t(w) + 16;
                pitch = int32_t(w);
            } else {
                bytes = RowBytes(k, w) + gap;
                rows = PlaneRows(k, h);
                pitch = int32_t(bytes);
            }
            const size_t total = bytes * rows;
            storage_[size_t(i)].assign(2 * kGuard + total + 16, 0);
            uint8_t* base = storage_[size_t(i)].data() + kGuard + misalign;
            layout_[size_t(i)] = {kGuard + misalign, k == PlaneKind::OneBuffer422 || k == PlaneKind::OneBuffer420
                                                         ? total
                                                         : RowBytes(k, w),
                                  bytes, rows};
            const bool flip = negative && rows > 0 && k != PlaneKind::OneBuffer422 && k != PlaneKind::OneBuffer420;
            set.plane[i] = flip ? base + (rows - 1) * bytes : base;
            set.pitch[i] = flip ? -pitch : pitch;
        }
    }
    void Fill(uint8_t value) {
        for (auto& s : storage_)
            if (!s.empty()) std::memset(s.data(), value, s.size());
    }
    // Source data: the plane bytes (guards too) from a generator.
    template <class Gen>
    void Generate(Gen gen) {
        for (auto& s : storage_)
            for (uint8_t& b : s) b = gen();
    }
    bool operator==(const SideBuffers& o) const { return storage_ == o.storage_; }
    // Nothing written before, after or between the rows of any plane.
    bool OnlyRowsWritten(uint8_t fill) const {
        for (size_t i = 0; i < 4; ++i) {
            const std::vector<uint8_t>& s = storage_[i];
            const Layout& l = layout_[i];
            for (size_t b = 0; b < s.size(); ++b) {
                const bool inRows = b >= l.first && b < l.first + l.pitch * l.rows && (b - l.first) % l.pitch < l.rowBytes;
                if (!inRows && s[b] != fill) return false;
            }
        }
        return true;
    }
    // The first differing plane and byte, for the failure message.
    std::string FirstDifference(const SideBuffers& o) const {
        for (size_t i = 0; i < 4; ++i)
            for (size_t b = 0; b < storage_[i].size(); ++b)
                if (storage_[i][b] != o.storage_[i][b])
                    return "plane " + std::to_string(i) + " byte " + std::to_string(int64_t(b) - int64_t(kGuard)) +
                           ": " + std::to_string(storage_[i][b]) + " vs " + std::to_string(o.storage_[i][b]);
        return "none";
    }
    Oru::PlaneSet set{};

private:
    struct Layout {
        size_t first = 0, rowBytes = 0, pitch = 1, rows = 0;
    };
    std::array<std::vector<uint8_t>, 4> storage_;
    std::array<Layout, 4> layout_{};
};

// Sets the image library's processor description for the lifetime of the object.
class ProcessorLevel {
public:
    explicit ProcessorLevel(Oru::CPUinstructionSetEnum level) : saved_(Oru::ColorSpaceConverter::CPUinstructionSet) {
        Oru::ColorSpaceConverter::CPUinstructionSet = Oru::CPUcapabilitiesTestAccess::WithLevel(level);
    }
    ~ProcessorLevel() { Oru::ColorSpaceConverter::CPUinstructionSet = saved_; }

private:
    Oru::CPUcapabilities saved_;
};

inline const char* LevelName(Oru::CPUinstructionSetEnum l) {
    static const char* const names[] = {"scalar", "mmx", "isse", "sse", "sse2"};
    return names[l];
}

struct ParityShapes {
    std::vector<uint32_t> widths;
    uint32_t maxHeight;
    // When not 0: this many heights per width, taken in turn from 1..maxHeight, so that every
    // height meets many widths without running the whole product.
    uint32_t heightsPerWidth;
    // A level whose routines are all those of a lower level has nothing new to check.
    std::function<bool(Oru::CPUinstructionSetEnum)> levelHasOwnRoutines;
};
// Widths 1 to 49 (three 16-pixel steps and one), 719 and 721; heights 1 to 3.
inline ParityShapes DefaultShapes() {
    ParityShapes s{{}, 3, 0, nullptr};
    for (uint32_t w = 1; w <= 49; ++w) s.widths.push_back(w);
    s.widths.push_back(719);
    s.widths.push_back(721);
    return s;
}

// Runs every variant at every level up to the machine's against the scalar level. Seed from
// MIVO_PARITY_SEED when set (printed on failure).
inline void CheckParity(const std::vector<KernelVariant>& variants, const ParityShapes& shapes = DefaultShapes()) {
    const Oru::CPUinstructionSetEnum machine = Oru::ColorSpaceConverter::CPUinstructionSet.WhichInstructionSetIsSupported();
    const char* env = std::getenv("MIVO_PARITY_SEED");
    const uint32_t seed = env ? uint32_t(std::strtoul(env, nullptr, 10)) : 20240611u;
    const std::vector<uint32_t>& widths = shapes.widths;
    for (int level = Oru::MMX; level <= Oru::SSE2; ++level) {
        if (level > machine) {
            std::printf("[ parity ] level %s: not on this machine (or above MIVO_CPU), skipped\n",
                        LevelName(Oru::CPUinstructionSetEnum(level)));
            continue;
        }
        if (shapes.levelHasOwnRoutines && !shapes.levelHasOwnRoutines(Oru::CPUinstructionSetEnum(level))) {
            std::printf("[ parity ] level %s: no routines of its own, nothing new to check\n",
                        LevelName(Oru::CPUinstructionSetEnum(level)));
            continue;
        }
        for (const KernelVariant& v : variants) {
            std::mt19937 rng(seed);
            for (size_t wi = 0; wi < widths.size(); ++wi)
                for (uint32_t j = 0; j < (shapes.heightsPerWidth ? shapes.heightsPerWidth : shapes.maxHeight); ++j) {
                    const uint32_t w = widths[wi];
                    const uint32_t h = shapes.heightsPerWidth
                                           ? uint32_t((wi + j * (shapes.maxHeight / shapes.heightsPerWidth + 1)) %
                                                      shapes.maxHeight) + 1
                                           : j + 1;
                    const uint32_t k = w * 3 + h;
                    const bool srcNegative = k & 1, dstNegative = k & 2;
                    const uint32_t misalign = (k * 7) % 16, gap = (k * 5) % 13;
                    const int data = int(k % 4);
                    auto make = [&](const Side& side, bool negative) {
                        return SideBuffers(side, w, h, negative, gap, misalign);
                    };
                    SideBuffers src = make(v.source, srcNegative);
                    uint32_t counter = 0;
                    src.Generate([&] {
                        ++counter;
                        switch (data) {
                            case 1: return uint8_t(0);
                            case 2: return uint8_t(0xFF);
                            case 3: return uint8_t((counter & 1) ? 0xFF : 0);
                            default: return uint8_t(rng());
                        }
                    });
                    for (uint8_t fill : {uint8_t(0xA5), uint8_t(0x5A)}) {
                        SideBuffers reference = make(v.destination, dstNegative);
                        SideBuffers candidate = make(v.destination, dstNegative);
                        reference.Fill(fill);
                        candidate.Fill(fill);
                        {
                            ProcessorLevel scalar{Oru::ScalarOnly};
                            v.run(src.set, reference.set, w, h);
                        }
                        {
                            ProcessorLevel at{Oru::CPUinstructionSetEnum(level)};
                            v.run(src.set, candidate.set, w, h);
                        }
                        ASSERT_TRUE(candidate.OnlyRowsWritten(fill))
                            << v.name << " at " << LevelName(Oru::CPUinstructionSetEnum(level)) << ", " << w << "x" << h
                            << ": a byte outside the rows was written";
                        ASSERT_TRUE(reference == candidate)
                            << v.name << " at " << LevelName(Oru::CPUinstructionSetEnum(level)) << ", " << w << "x" << h
                            << (srcNegative ? " source bottom-up" : "") << (dstNegative ? " destination bottom-up" : "")
                            << ", start +" << misalign << ", gap " << gap << ", data " << data << ", fill " << int(fill)
                            << ", seed " << seed << ": first difference at " << reference.FirstDifference(candidate);
                    }
                }
        }
    }
}

}  // namespace colortest
