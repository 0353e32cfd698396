// Parity of row routines: every processor level this machine runs (up to the MIVO_CPU cap) against
// the scalar form, on the same input.
//
// A row routine is described by its planes (bytes per unit, rounded up for half units) and a call
// that runs the level's table on them. Shapes: every count from 1 to three steps and one, 719 and
// 721; plane starts 0 to 15 bytes off a 16-byte boundary; random, all-zero, all-0xFF and
// alternating data. Each destination plane lies between guard bands; the scalar side starts from
// 0xA5 bytes and the candidate from 0x5A, so a byte only one side writes shows. After a call below
// SSE2 (an MMX-register form) the x87 tag word must be empty again.
// Written so it moves onto the shared harness unchanged in substance: a family registers planes,
// a step and a call.
#pragma once

#include <fenv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/win32/cpu.h"

namespace cctest {

struct PlaneSpec {
    int32_t numerator = 1;    // bytes per unit ...
    int32_t denominator = 1;  // ... over this many units, rounded up
    size_t Bytes(int32_t units) const {
        return (size_t(units) * size_t(numerator) + size_t(denominator) - 1) / size_t(denominator);
    }
};

struct RowFamily {
    std::string name;
    std::vector<PlaneSpec> sources, destinations;
    int32_t step = 1;  // units of the widest vector form
    // Source and destination planes are the same memory (destinations reuse the sources' specs).
    bool inPlace = false;
    std::function<void(win32::CpuLevel, uint8_t* const* dst, const uint8_t* const* src, int32_t units)> run;
};

inline std::vector<win32::CpuLevel> VectorLevels() {
    std::vector<win32::CpuLevel> levels;
    const win32::CpuLevel top = win32::GetCpuInfo().level;
    for (win32::CpuLevel l : {win32::CpuLevel::Mmx, win32::CpuLevel::Isse, win32::CpuLevel::Sse, win32::CpuLevel::Sse2})
        if (l <= top) levels.push_back(l);
    return levels;
}

inline bool MmxStateEmpty() {
    fenv_t env;
    fegetenv(&env);
    return (env.__tags & 0xFFFF) == 0xFFFF;
}

namespace detail {

constexpr size_t kGuard = 64;

struct Plane {
    std::vector<uint8_t> storage;
    size_t offset = 0, bytes = 0;
    uint8_t* data() { return storage.data() + offset; }
};

inline Plane MakePlane(size_t bytes, size_t misalign, uint8_t fill) {
    Plane p;
    p.storage.assign(2 * kGuard + bytes + 16, fill);
    // Start on a 16-byte boundary plus `misalign`.
    const uintptr_t base = reinterpret_cast<uintptr_t>(p.storage.data()) + kGuard;
    p.offset = kGuard + ((16 - base % 16) % 16) + misalign;
    p.bytes = bytes;
    return p;
}

inline void FillSource(Plane& p, int pattern, std::mt19937& rng) {
    for (size_t i = 0; i < p.bytes; ++i) {
        uint8_t v;
        switch (pattern) {
            case 0: v = uint8_t(rng()); break;
            case 1: v = 0; break;
            case 2: v = 0xFF; break;
            default: v = (i & 1) ? 0xFF : 0x00; break;
        }
        p.data()[i] = v;
    }
}

}  // namespace detail

// Runs the family at every vector level against the scalar level; one failure per level is
// reported with its shape.
inline void CheckRowParity(const RowFamily& f, uint32_t seed = 0x5EED) {
    using detail::Plane;
    std::vector<int32_t> counts;
    for (int32_t n = 1; n <= 3 * f.step + 1; ++n) counts.push_back(n);
    counts.push_back(719);
    counts.push_back(721);
    for (win32::CpuLevel level : VectorLevels()) {
        bool failed = false;
        std::mt19937 rng(seed);
        for (int32_t n : counts) {
            for (int pattern = 0; pattern < 4 && !failed; ++pattern) {
                const size_t srcMisalign = (size_t(n) * 7 + size_t(pattern)) % 16, dstMisalign = (size_t(n) * 3) % 16;
                std::vector<Plane> src;
                for (const PlaneSpec& s : f.sources) {
                    src.push_back(detail::MakePlane(s.Bytes(n), srcMisalign, 0xC3));
                    detail::FillSource(src.back(), pattern, rng);
                }
                auto run = [&](win32::CpuLevel l, uint8_t fill) {
                    std::vector<Plane> dst;
                    if (f.inPlace) {
                        dst = src;
                    } else {
                        for (const PlaneSpec& d : f.destinations) dst.push_back(detail::MakePlane(d.Bytes(n), dstMisalign, fill));
                    }
                    std::vector<uint8_t*> dp;
                    std::vector<const uint8_t*> sp;
                    for (auto& p : dst) dp.push_back(p.data());
                    for (auto& p : (f.inPlace ? dst : src)) sp.push_back(p.data());
                    f.run(l, dp.data(), sp.data(), n);
                    return dst;
                };
                const auto want = run(win32::CpuLevel::Scalar, 0xA5);
                const auto got = run(level, 0x5A);
                const bool mmxClean = MmxStateEmpty();
                for (size_t k = 0; k < want.size() && !failed; ++k) {
                    const uint8_t* w = want[k].storage.data() + want[k].offset;
                    const uint8_t* g = got[k].storage.data() + got[k].offset;
                    size_t first = want[k].bytes;
                    for (size_t i = 0; i < want[k].bytes; ++i)
                        if (w[i] != g[i]) {
                            first = i;
                            break;
                        }
                    // Guards: nothing written before or after the plane on either side.
                    const uint8_t wf = f.inPlace ? 0xC3 : 0xA5, gf = f.inPlace ? 0xC3 : 0x5A;
                    bool guards = true;
                    for (size_t i = 0; i < want[k].offset; ++i)
                        guards = guards && want[k].storage[i] == wf && got[k].storage[i] == gf;
                    for (size_t i = want[k].offset + want[k].bytes; i < want[k].storage.size(); ++i)
                        guards = guards && want[k].storage[i] == wf && got[k].storage[i] == gf;
                    if (first != want[k].bytes || !guards) {
                        ADD_FAILURE() << f.name << " level " << int(level) << ": count " << n << ", pattern " << pattern
                                      << ", plane " << k << ", src+" << srcMisalign << " dst+" << dstMisalign
                                      << ", seed " << seed
                                      << (first != want[k].bytes
                                              ? ", first difference at byte " + std::to_string(first) + ": scalar " +
                                                    std::to_string(w[first]) + ", level " + std::to_string(g[first])
                                              : std::string(", a guard byte was written"));
                        failed = true;
                    }
                }
                if (!mmxClean && !failed) {
                    ADD_FAILURE() << f.name << " level " << int(level) << ": MMX state left in use";
                    failed = true;
                }
            }
        }
    }
}

}  // namespace cctest
