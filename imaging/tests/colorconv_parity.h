// Parity of the colour kernels: every variant of a kernel, run with the row routines of each
// processor level the machine has, against the same kernel run with the scalar routines, on the
// shared parity harness's areas, shapes, input patterns and verdict (testing/parity.h). The kernels
// choose their row routines from the image library's processor description, so a level is set by
// setting that description; a side may have up to four planes (or the raw form's one buffer).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/row_frame.h"
#include "testing/parity.h"

namespace Oru {
struct CPUcapabilitiesTestAccess {
    static CPUcapabilities WithLevel(CPUinstructionSetEnum level) {
        static const CPUcapabilities detected;  // detecting costs a processor query each time
        CPUcapabilities c = detected;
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

// Memory for one side: every plane an area of the shared parity harness (guard bands, signed pitch,
// gap of garbage after each row, start off alignment), all planes of a side laid out alike.
class SideBuffers {
public:
    SideBuffers(const SideBuffers&) = delete;  // `set` points into this object's own areas
    SideBuffers(SideBuffers&&) = default;

    SideBuffers(const Side& side, uint32_t w, uint32_t h, const mivo::parity::Layout& layout,
                uint8_t fill = 0x33) {
        for (int i = 0; i < 4; ++i) {
            const PlaneKind k = side.planes[size_t(i)];
            if (k == PlaneKind::None) continue;
            if (k == PlaneKind::OneBuffer422 || k == PlaneKind::OneBuffer420) {
                // The one-buffer layouts need the pitch to be the width; it stays positive. Odd sizes
                // make their chroma planes overlap (the engine refuses them); room for that here.
                mivo::parity::Layout one{false, 0, layout.misalign};
                areas_[size_t(i)] = std::make_unique<mivo::parity::Area>(int(2 * size_t(w) * h + 2 * size_t(w) + 16), 1,
                                                                         one, fill);
                set.plane[i] = areas_[size_t(i)]->Origin();
                set.pitch[i] = int32_t(w);
            } else {
                areas_[size_t(i)] = std::make_unique<mivo::parity::Area>(int(RowBytes(k, w)), int(PlaneRows(k, h)),
                                                                         layout, fill);
                set.plane[i] = areas_[size_t(i)]->Origin();
                set.pitch[i] = int32_t(areas_[size_t(i)]->Pitch());
            }
        }
    }
    // Source data: the row bytes of every plane.
    void Fill(mivo::parity::Pattern pattern, mivo::parity::Rng& rng) {
        for (auto& a : areas_)
            if (a) a->Fill(pattern, rng);
    }
    // Every plane's rows equal, and nothing written before, after or between them on either side.
    friend ::testing::AssertionResult SameOutput(const SideBuffers& reference, const SideBuffers& candidate) {
        for (size_t i = 0; i < 4; ++i) {
            if (!reference.areas_[i]) continue;
            const mivo::parity::Area &a = *reference.areas_[i], &b = *candidate.areas_[i];
            // The harness's byte-by-byte verdict names the first bad byte; it is only needed when the
            // quick comparison of whole segments finds one.
            if (BytesEqual(a, b) && OnlyRowsWritten(a)) continue;
            ::testing::AssertionResult r = mivo::parity::SameOutput(a, b);
            if (!r) return ::testing::AssertionFailure() << "plane " << i << ": " << r.message();
        }
        return ::testing::AssertionSuccess();
    }
    Oru::PlaneSet set{};

private:
    static bool BytesEqual(const mivo::parity::Area& a, const mivo::parity::Area& b) {
        return a.Initial().size() == b.Initial().size() &&
               std::memcmp(a.RegionStart(), b.RegionStart(), a.Initial().size()) == 0;
    }
    // The guard bands and the gaps between rows still hold what they held.
    static bool OnlyRowsWritten(const mivo::parity::Area& a) {
        const uint8_t* p = a.RegionStart();
        const std::vector<uint8_t>& initial = a.Initial();
        const size_t guard = mivo::parity::kGuardBytes, n = initial.size();
        const size_t stride = size_t(a.Pitch() < 0 ? -a.Pitch() : a.Pitch()), row = size_t(a.RowBytes());
        auto same = [&](size_t from, size_t to) { return to <= from || std::memcmp(p + from, &initial[from], to - from) == 0; };
        if (a.Rows() <= 0) return same(0, n);
        if (!same(0, guard)) return false;
        for (int y = 0; y + 1 < a.Rows(); ++y)
            if (!same(guard + size_t(y) * stride + row, guard + size_t(y + 1) * stride)) return false;
        return same(guard + size_t(a.Rows() - 1) * stride + row, n);
    }
    std::array<std::unique_ptr<mivo::parity::Area>, 4> areas_;
};

// Sets a class's processor description (the static CPUcapabilities each processing class reads) for
// the lifetime of the object.
class CapabilitiesAt {
public:
    CapabilitiesAt(Oru::CPUcapabilities& caps, mivo::parity::CpuLevel level) : caps_(caps), saved_(caps) {
        caps = Oru::CPUcapabilitiesTestAccess::WithLevel(Oru::CPUinstructionSetEnum(int(level)));
    }
    ~CapabilitiesAt() { caps_ = saved_; }
    CapabilitiesAt(const CapabilitiesAt&) = delete;
    CapabilitiesAt& operator=(const CapabilitiesAt&) = delete;

private:
    Oru::CPUcapabilities& caps_;
    Oru::CPUcapabilities saved_;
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
    // Empty: the shared harness's shapes for 16-pixel steps (widths 1 to 33, 49, 67, 719 and 721,
    // heights 1 to 3, layouts and input patterns cycling). Otherwise these widths, each with
    // `heightsPerWidth` heights from 1..maxHeight in turn, layouts and patterns cycling the same way.
    std::vector<uint32_t> widths;
    uint32_t maxHeight = 3;
    uint32_t heightsPerWidth = 1;
    // A level whose routines are all those of a lower level has nothing new to check.
    std::function<bool(Oru::CPUinstructionSetEnum)> levelHasOwnRoutines;
};
inline ParityShapes DefaultShapes() { return {}; }

inline std::vector<mivo::parity::Shape> ShapesOf(const ParityShapes& shapes) {
    if (shapes.widths.empty()) return mivo::parity::Shapes(16);
    const std::vector<mivo::parity::Layout> layouts = mivo::parity::Layouts();
    std::vector<mivo::parity::Shape> out;
    size_t n = 0;
    for (size_t wi = 0; wi < shapes.widths.size(); ++wi)
        for (uint32_t j = 0; j < shapes.heightsPerWidth; ++j, ++n) {
            mivo::parity::Shape s;
            s.width = int(shapes.widths[wi]);
            s.height = int((wi + j * (shapes.maxHeight / shapes.heightsPerWidth + 1)) % shapes.maxHeight) + 1;
            s.src = layouts[n % layouts.size()];
            s.dst = layouts[(n * 3 + 1) % layouts.size()];
            s.pattern = mivo::parity::kPatterns[n % 4];
            out.push_back(s);
        }
    return out;
}

// Runs every variant at every level the shared harness checks (up to the machine's, MIVO_CPU
// honoured) against the scalar level, with its seed (MIVO_TEST_SEED replays a run).
inline void CheckParity(const std::vector<KernelVariant>& variants, const ParityShapes& shapes = DefaultShapes()) {
    std::string skipped;
    const std::vector<mivo::parity::CpuLevel> levels = mivo::parity::LevelsToCheck(&skipped);
    if (!skipped.empty()) std::printf("[ parity ] colour kernels: %s\n", skipped.c_str());
    const std::vector<mivo::parity::Shape> cases = ShapesOf(shapes);
    for (mivo::parity::CpuLevel l : levels) {
        const auto level = Oru::CPUinstructionSetEnum(int(l));
        if (shapes.levelHasOwnRoutines && !shapes.levelHasOwnRoutines(level)) {
            std::printf("[ parity ] level %s: no routines of its own, nothing new to check\n", LevelName(level));
            continue;
        }
        for (const KernelVariant& v : variants) {
            mivo::parity::Rng rng(mivo::parity::Seed());
            for (const mivo::parity::Shape& s : cases) {
                const uint32_t w = uint32_t(s.width), h = uint32_t(s.height);
                SideBuffers src(v.source, w, h, s.src);
                src.Fill(s.pattern, rng);
                // Both sides start from the same fill, once each of the two: bytes of a row that neither
                // form writes (the second luma of an odd width's last pair) stay equal, while a byte
                // that only one form writes shows in at least one of the runs.
                for (uint8_t fill : {mivo::parity::kReferenceFill, mivo::parity::kCandidateFill}) {
                    SideBuffers reference(v.destination, w, h, s.dst, fill);
                    SideBuffers candidate(v.destination, w, h, s.dst, fill);
                    {
                        ProcessorLevel scalar{Oru::ScalarOnly};
                        v.run(src.set, reference.set, w, h);
                    }
                    {
                        ProcessorLevel at{level};
                        v.run(src.set, candidate.set, w, h);
                    }
                    ASSERT_TRUE(SameOutput(reference, candidate)) << v.name << " at " << LevelName(level) << ", " << s
                                                                  << ", fill " << int(fill) << ", seed "
                                                                  << mivo::parity::Seed();
                }
            }
        }
    }
}

}  // namespace colortest
