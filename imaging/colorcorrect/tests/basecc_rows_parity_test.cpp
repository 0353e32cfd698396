// Every vector form of the stage and packer rows against its scalar form.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "imaging/colorcorrect/basecc/channel_levels_rows.h"
#include "imaging/colorcorrect/basecc/chroma_rows.h"
#include "imaging/colorcorrect/basecc/legal_range_rows.h"
#include "imaging/colorcorrect/basecc/luma_rows.h"
#include "imaging/colorcorrect/basecc/pack422_rows.h"
#include "imaging/colorcorrect/tests/row_parity.h"
#include "testing/parity.h"

namespace {

using namespace BaseCC;
using cctest::CheckRowParity;
using cctest::PlaneSpec;
using cctest::RowFamily;
using win32::CpuLevel;

const PlaneSpec kPairs{4, 1}, kBytes{1, 1}, kTwoBytes{2, 1};

TEST(BaseCCRowParity, LumaRows) {
    uint8_t table[256];
    std::mt19937 rng(7);
    for (auto& t : table) t = uint8_t(rng());
    for (bool inPlace : {false, true}) {
        RowFamily f{"lumaTablePacked", {kPairs}, {kPairs}, 2, inPlace,
                    [&](CpuLevel l, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                        RunLumaTablePacked(SelectLumaRowRoutines(l), d[0], s[0], n, table);
                    }};
        CheckRowParity(f);
    }
    // Contrast and brightness at the ends and in between (k from -1 to 3).
    for (auto [b, c] : {std::pair{0, -255}, {0, 255}, {37, -100}, {-200, 64}, {255, 1}, {-9, -1}}) {
        const BrightnessContrastCoefficients k{static_cast<float>((2 * c + 255) * (1.0f / 255)), b, c};
        CheckRowParity({"brightnessContrastPacked", {kPairs}, {kPairs}, 4, false,
                        [&](CpuLevel l, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                            RunBrightnessContrastPacked(SelectLumaRowRoutines(l), d[0], s[0], n, k);
                        }});
        CheckRowParity({"brightnessContrastPlane", {kBytes}, {kBytes}, 4, false,
                        [&](CpuLevel l, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                            RunBrightnessContrastPlane(SelectLumaRowRoutines(l), d[0], s[0], n, k);
                        }});
    }
}

TEST(BaseCCRowParity, ChromaRows) {
    // Angles of 0, 1, 45, 100 and 180 degrees; gains from 0 to 5.18.
    const ChromaCoefficients sets[] = {{1.0f, 0.0f, 1.0f},         {0.99984771f, 0.01745241f, 0.0f},
                                       {0.70710677f, 0.70710677f, 5.1764708f}, {-0.17364818f, 0.98480775f, 0.6f},
                                       {-1.0f, 0.0f, 2.3f}};
    for (const ChromaCoefficients& c : sets) {
        for (bool inPlace : {false, true}) {
            auto packed = [&](const char* name, ChromaPackedRow ChromaRowRoutines::*slot, ChromaPackedRow scalar) {
                CheckRowParity({name, {kPairs}, {kPairs}, 4, inPlace,
                                [&](CpuLevel l, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                                    const ChromaRowRoutines r = SelectChromaRowRoutines(l);
                                    RunChromaPacked(r.*slot, r.packedStep, scalar, d[0], s[0], n, c);
                                }});
            };
            packed("huePacked", &ChromaRowRoutines::huePacked, huePackedRow_scalar);
            packed("saturationPacked", &ChromaRowRoutines::saturationPacked, saturationPackedRow_scalar);
            packed("hueSaturationPacked", &ChromaRowRoutines::hueSaturationPacked, hueSaturationPackedRow_scalar);
        }
        for (bool clamp127 : {false, true}) {
            auto planar = [&](const char* name, ChromaPlanarRow ChromaRowRoutines::*slot, ChromaPlanarRow scalar) {
                CheckRowParity({name, {kBytes, kBytes}, {kBytes, kBytes}, 4, false,
                                [&](CpuLevel l, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                                    const ChromaRowRoutines r = SelectChromaRowRoutines(l);
                                    RunChromaPlanar(r.*slot, r.planarStep, scalar, d[0], d[1], s[0], s[1], n, c,
                                                    clamp127);
                                }});
            };
            planar("huePlanar", &ChromaRowRoutines::huePlanar, huePlanarRow_scalar);
            planar("saturationPlanar", &ChromaRowRoutines::saturationPlanar, saturationPlanarRow_scalar);
        }
    }
}

TEST(BaseCCRowParity, LegalRangeRows) {
    // The packed 4:2:2 limits of the three settings, and a plane's.
    const std::pair<uint32_t, uint32_t> limits[] = {
        {0x10101010u, 0xEBF0EBF0u}, {0x102C102Cu, 0xEBD4EBD4u}, {0x002C002Cu, 0xFFD4FFD4u}, {0x10101010u, 0xEBEBEBEBu}};
    for (auto [lo, hi] : limits) {
        for (bool inPlace : {false, true})
            CheckRowParity({"clampBytes", {kBytes}, {kBytes}, 16, inPlace,
                            [&](CpuLevel l, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                                RunClampBytes(SelectLegalRangeRowRoutines(l), d[0], s[0], n, lo, hi);
                            }});
        CheckRowParity({"clampPlanarTo422", {kTwoBytes, kBytes, kBytes}, {kPairs}, 4, false,
                        [&](CpuLevel l, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                            RunClampPlanarTo422(SelectLegalRangeRowRoutines(l), d[0], s[0], s[1], s[2], n, lo, hi);
                        }});
    }
}

// The channel-levels rows on the shared parity harness: each level's table (its body through the
// vector form, the rest through the scalar form) against the scalar table, packed rows separate and
// in place, planar rows over three planes a side.
TEST(BaseCCRowParity, ChannelLevelsRows) {
    namespace parity = mivo::parity;
    // Random tables over the whole range the levels tables hold (-510..510).
    std::mt19937 tableRng(11);
    std::vector<int16_t> tables[3];
    for (auto& t : tables) {
        t.resize(1024);
        for (auto& e : t) e = int16_t(int32_t(tableRng() % 1021) - 510);
    }
    const int16_t *r = tables[0].data(), *g = tables[1].data(), *b = tables[2].data();
    const LevelTables sets[] = {{r, nullptr, nullptr}, {nullptr, g, nullptr}, {r, nullptr, b}, {r, g, b}};
    using Routines = ChannelLevelsRowRoutines;
    auto packed = [](const Routines& scalar, const Routines& level, auto run, const LevelTables& t) {
        return [&scalar, &level, run, t](auto, auto, parity::Rng& rng) {
            for (const parity::Shape& s : parity::Shapes(4)) {
                for (bool inPlace : {false, true}) {
                    parity::Area src(4 * s.width, s.height, s.src);
                    src.Fill(s.pattern, rng);
                    parity::Area a(4 * s.width, s.height, s.dst, parity::kReferenceFill);
                    parity::Area c(4 * s.width, s.height, s.dst, parity::kCandidateFill);
                    for (int y = 0; y < s.height; ++y) {
                        const uint8_t* from[2] = {src.Row(y), src.Row(y)};
                        if (inPlace) {
                            std::memcpy(a.Row(y), src.Row(y), size_t(4 * s.width));
                            std::memcpy(c.Row(y), src.Row(y), size_t(4 * s.width));
                            from[0] = a.Row(y);
                            from[1] = c.Row(y);
                        }
                        run(scalar, a.Row(y), from[0], s.width, t);
                        run(level, c.Row(y), from[1], s.width, t);
                    }
                    ASSERT_TRUE(parity::SameOutput(a, c)) << s << (inPlace ? " in place" : "");
                }
            }
        };
    };
    parity::CheckLevels<Routines>(
        "channelLevels", SelectChannelLevelsRowRoutines,
        [&](const Routines& scalar, const Routines& level, parity::Level& check) {
            for (size_t i = 0; i < std::size(sets); ++i) {
                const LevelTables& t = sets[i];
                // Every table set is its own check of the same slots.
                std::set<const void*> once;
                parity::Level each("channelLevels", check.level(), &once);
                each.Slot("packed", scalar.packed, level.packed, packed(scalar, level, RunChannelLevelsPacked, t));
                each.Slot("planar", scalar.planar, level.planar, [&](auto, auto, parity::Rng& rng) {
                    for (const parity::Shape& s : parity::Shapes(4)) {
                        parity::Area y(2 * s.width, s.height, s.src), cb(s.width, s.height, s.src),
                            cr(s.width, s.height, s.src);
                        y.Fill(s.pattern, rng);
                        cb.Fill(s.pattern, rng);
                        cr.Fill(s.pattern, rng);
                        parity::Area ay(2 * s.width, s.height, s.dst, parity::kReferenceFill),
                            acb(s.width, s.height, s.dst, parity::kReferenceFill),
                            acr(s.width, s.height, s.dst, parity::kReferenceFill),
                            cy(2 * s.width, s.height, s.dst, parity::kCandidateFill),
                            ccb(s.width, s.height, s.dst, parity::kCandidateFill),
                            ccr(s.width, s.height, s.dst, parity::kCandidateFill);
                        for (int row = 0; row < s.height; ++row) {
                            RunChannelLevelsPlanar(scalar, ay.Row(row), acb.Row(row), acr.Row(row), y.Row(row),
                                                   cb.Row(row), cr.Row(row), s.width, t);
                            RunChannelLevelsPlanar(level, cy.Row(row), ccb.Row(row), ccr.Row(row), y.Row(row),
                                                   cb.Row(row), cr.Row(row), s.width, t);
                        }
                        ASSERT_TRUE(parity::SameOutput(ay, cy)) << s << " luma";
                        ASSERT_TRUE(parity::SameOutput(acb, ccb)) << s << " Cb";
                        ASSERT_TRUE(parity::SameOutput(acr, ccr)) << s << " Cr";
                    }
                });
                if (i == 0)
                    each.Slot("packedFixed", scalar.packedFixed, level.packedFixed,
                              packed(scalar, level, RunChannelLevelsPackedFixed, t));
            }
        });
}

TEST(BaseCCRowParity, PackerRows) {
    CheckRowParity({"pack", {kTwoBytes, kBytes, kBytes}, {kPairs}, 8, false,
                    [](CpuLevel l, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                        RunPack(SelectPack422RowRoutines(l), d[0], s[0], s[1], s[2], n);
                    }});
    CheckRowParity({"unpack", {kPairs}, {kTwoBytes, kBytes, kBytes}, 8, false,
                    [](CpuLevel l, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                        RunUnpack(SelectPack422RowRoutines(l), d[0], d[1], d[2], s[0], n);
                    }});
}

}  // namespace
