// Every vector form of the stage and packer rows against its scalar form.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "imaging/colorcorrect/basecc/channel_levels_rows.h"
#include "imaging/colorcorrect/basecc/chroma_rows.h"
#include "imaging/colorcorrect/basecc/legal_range_rows.h"
#include "imaging/colorcorrect/basecc/luma_rows.h"
#include "imaging/colorcorrect/basecc/pack422_rows.h"
#include "testing/parity.h"

namespace {

using namespace BaseCC;
namespace parity = mivo::parity;

// Compares the row routines chosen for each CPU level with the scalar ones, byte for byte, over
// many widths, fills and buffer placements. CheckRows does the common work: it builds source and
// output areas for a slot, runs the scalar table and the level's table on the same input, and
// compares the results. Each test supplies the selector, the slot, the bytes per unit and a call
// of this type that adapts the family's Run function to lists of plane pointers. The
// channel-levels test drives the harness itself, because it repeats the same slot with several
// table sets.
template <class Routines>
using RowCall = std::function<void(const Routines&, uint8_t* const* dst, const uint8_t* const* src, int32_t units)>;

// One slot of a row family on the shared harness: the bytes a unit of each source and destination
// plane, the widest step, whether the call works in place (the destinations are then the sources),
// and a call that runs a table (its body through the table's form, the rest through the scalar
// form) on one row of every plane. Each level's table is checked against the scalar table.
template <class Routines, class Select, class Get>
void CheckRows(const char* family, const char* slot, Select select, Get get, const std::vector<int>& srcBytes,
               const std::vector<int>& dstBytes, int step, bool inPlace, const RowCall<Routines>& run) {
    // The harness hands over the scalar table together with the table of the level under test, and
    // returns a count that is used at the end of this function.
    const int checked = parity::CheckLevels<Routines>(family, select, [&](const Routines& scalar, const Routines& level,
                                                                         parity::Level& check) {
        // The two routine pointers passed to the body go unused. The calls go through the complete
        // tables, so the step handling and the scalar remainder are tested along with the vector
        // loop.
        check.Slot(slot, get(scalar), get(level), [&](auto, auto, parity::Rng& rng) {
            for (const parity::Shape& s : parity::Shapes(step)) {
                // In place, the outputs must have the layout of the sources, so dstBytes is
                // ignored and there are as many output areas as source areas. The copying by plane
                // index below depends on that.
                const std::vector<int>& outBytes = inPlace ? srcBytes : dstBytes;
                std::vector<parity::Area> src, a, c;
                // Reserving up front means the areas are built where they stay, with no
                // reallocation moving them while the vectors grow.
                src.reserve(srcBytes.size());
                a.reserve(outBytes.size());
                c.reserve(outBytes.size());
                for (int b : srcBytes) {
                    // Widths are counted in units, so each plane's row length is its bytes per
                    // unit times the width. For planes of 2, 1 and 1 bytes, a width of 5 gives
                    // rows of 10, 5 and 5 bytes.
                    src.emplace_back(b * s.width, s.height, s.src);
                    src.back().Fill(s.pattern, rng);
                }
                for (int b : outBytes) {
                    // a receives the scalar result and c the level's. They start from separate
                    // fill constants, the reference one and the candidate one.
                    a.emplace_back(b * s.width, s.height, s.dst, parity::kReferenceFill);
                    c.emplace_back(b * s.width, s.height, s.dst, parity::kCandidateFill);
                }
                // Row routines take one line at a time, so the plane pointers are collected anew
                // for every row.
                for (int y = 0; y < s.height; ++y) {
                    std::vector<uint8_t*> da, dc;
                    std::vector<const uint8_t*> sa, sc;
                    for (size_t k = 0; k < a.size(); ++k) {
                        da.push_back(a[k].Row(y));
                        dc.push_back(c[k].Row(y));
                    }
                    for (size_t k = 0; k < src.size(); ++k) {
                        // An in-place run destroys its input, so both output areas first get their
                        // own copy of the source row. Sharing one buffer would feed the second run
                        // the first run's output.
                        if (inPlace) {
                            std::memcpy(a[k].Row(y), src[k].Row(y), size_t(srcBytes[k] * s.width));
                            std::memcpy(c[k].Row(y), src[k].Row(y), size_t(srcBytes[k] * s.width));
                        }
                        // In place, the source pointer is the destination pointer itself, which is
                        // the overlap being tested. Otherwise both runs read the same untouched
                        // source row.
                        sa.push_back(inPlace ? a[k].Row(y) : src[k].Row(y));
                        sc.push_back(inPlace ? c[k].Row(y) : src[k].Row(y));
                    }
                    // The scalar run provides the expected bytes. Both calls get the same width,
                    // and the two sets of destinations never overlap.
                    run(scalar, da.data(), sa.data(), s.width);
                    run(level, dc.data(), sc.data(), s.width);
                }
                // Compared only once all rows are written, so a row that spills into a
                // neighbouring one is seen in the final state of the area.
                for (size_t k = 0; k < a.size(); ++k)
                    ASSERT_TRUE(parity::SameOutput(a[k], c[k])) << s << ", plane " << k << (inPlace ? ", in place" : "");
            }
        });
    });
    // Every slot here has a vector form at or below SSE2.
    if (win32::GetCpuInfo().level >= win32::CpuLevel::Sse2) {
        EXPECT_GT(checked, 0) << family << " / " << slot << ": no level brought a routine of its own";
    }
}

// Bytes a unit: a 4:2:2 pair packed, two luma samples, one sample.
const std::vector<int> kPairs{4}, kBytes{1}, kTwoPlanes{1, 1}, kPlanes{2, 1, 1};

TEST(BaseCCRowParity, LumaRows) {
    // Random entries, unlike a smooth curve, make a lookup with a wrong index almost certain to
    // show. The fixed seed keeps the table the same from run to run.
    uint8_t table[256];
    std::mt19937 rng(7);
    for (auto& t : table) t = uint8_t(rng());
    // The table lookup is run both into a separate buffer and over its own source; the brightness
    // and contrast rows below are run only into a separate one.
    for (bool inPlace : {false, true})
        CheckRows<LumaRowRoutines>("luma", "tablePacked", SelectLumaRowRoutines,
                                   [](const LumaRowRoutines& r) { return r.tablePacked; }, kPairs, kPairs, 2, inPlace,
                                   [&](const LumaRowRoutines& r, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                                       RunLumaTablePacked(r, d[0], s[0], n, table);
                                   });
    // Contrast and brightness at the ends and in between (k from -1 to 3).
    for (auto [b, c] : {std::pair{0, -255}, {0, 255}, {37, -100}, {-200, 64}, {255, 1}, {-9, -1}}) {
        // The slope is (2c + 255) / 255: contrast -255 gives -1, which inverts the samples, -100
        // gives about 0.216, 1 gives about 1.008 and 255 gives 3. Together with brightness from
        // -200 to 255 this pushes results out at both ends of the byte range.
        const BrightnessContrastCoefficients k{static_cast<float>((2 * c + 255) * (1.0f / 255)), b, c};
        CheckRows<LumaRowRoutines>("luma", "brightnessContrastPacked", SelectLumaRowRoutines,
                                   [](const LumaRowRoutines& r) { return r.brightnessContrastPacked; }, kPairs, kPairs,
                                   4, false,
                                   [&](const LumaRowRoutines& r, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                                       RunBrightnessContrastPacked(r, d[0], s[0], n, k);
                                   });
        // Repeats the same coefficients on a plane holding one sample per unit, where the packed
        // form above has units of four bytes with chroma between the luma samples.
        CheckRows<LumaRowRoutines>("luma", "brightnessContrastPlane", SelectLumaRowRoutines,
                                   [](const LumaRowRoutines& r) { return r.brightnessContrastPlane; }, kBytes, kBytes,
                                   4, false,
                                   [&](const LumaRowRoutines& r, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                                       RunBrightnessContrastPlane(r, d[0], s[0], n, k);
                                   });
    }
}

TEST(BaseCCRowParity, ChromaRows) {
    // Angles of 0, 1, 45, 100 and 180 degrees; gains from 0 to 5.18.
    const ChromaCoefficients sets[] = {{1.0f, 0.0f, 1.0f},         {0.99984771f, 0.01745241f, 0.0f},
                                       {0.70710677f, 0.70710677f, 5.1764708f}, {-0.17364818f, 0.98480775f, 0.6f},
                                       {-1.0f, 0.0f, 2.3f}};
    using R = ChromaRowRoutines;
    // Every coefficient set runs with clamp127 both off and on, and each combination goes through
    // the hue and the saturation slot.
    for (const ChromaCoefficients& c : sets) {
        for (bool clamp127 : {false, true}) {
            // Takes the slot as a pointer to member so that one lambda serves both routines. The
            // scalar row is passed separately because RunChromaPlanar is given a single row and a
            // step, not the whole table, and so needs to be told which scalar form matches.
            // Handing it the other routine's scalar row would mix two operations in one line.
            auto planar = [&](const char* name, ChromaPlanarRow R::*slot, ChromaPlanarRow scalar) {
                CheckRows<R>("chroma", name, SelectChromaRowRoutines, [slot](const R& r) { return r.*slot; },
                             kTwoPlanes, kTwoPlanes, 4, false,
                             [&](const R& r, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                                 RunChromaPlanar(r.*slot, r.planarStep, scalar, d[0], d[1], s[0], s[1], n, c, clamp127);
                             });
            };
            planar("huePlanar", &R::huePlanar, huePlanarRow_scalar);
            planar("saturationPlanar", &R::saturationPlanar, saturationPlanarRow_scalar);
        }
    }
}

TEST(BaseCCRowParity, LegalRangeRows) {
    // The packed 4:2:2 limits of the three settings, and a plane's.
    const std::pair<uint32_t, uint32_t> limits[] = {
        {0x10101010u, 0xEBF0EBF0u}, {0x102C102Cu, 0xEBD4EBD4u}, {0x002C002Cu, 0xFFD4FFD4u}, {0x10101010u, 0xEBEBEBEBu}};
    using R = LegalRangeRowRoutines;
    // Each limit is four byte limits in one little-endian word, lowest byte first, in the order Cb
    // Y Cr Y. The pair 0x102C102C and 0xEBD4EBD4 thus holds chroma to 44..212 and luma to 16..235,
    // while the third pair leaves luma at 0..255. The last pair has four equal bytes, as a plane
    // with one kind of sample needs.
    for (auto [lo, hi] : limits) {
        // Here a unit is a single byte, so the widths also include rows that end partway through a
        // 16-byte step.
        for (bool inPlace : {false, true})
            CheckRows<R>("legalRange", "clampBytes", SelectLegalRangeRowRoutines,
                         [](const R& r) { return r.clampBytes; }, kBytes, kBytes, 16, inPlace,
                         [&](const R& r, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                             RunClampBytes(r, d[0], s[0], n, lo, hi);
                         });
        // Three planes go into one packed row: each unit reads two luma samples and one of each
        // chroma, and writes four bytes. Sources and destination differ in layout, so there is no
        // in-place run.
        CheckRows<R>("legalRange", "clampPlanarTo422", SelectLegalRangeRowRoutines,
                     [](const R& r) { return r.planarTo422; }, kPlanes, kPairs, 4, false,
                     [&](const R& r, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                         RunClampPlanarTo422(r, d[0], s[0], s[1], s[2], n, lo, hi);
                     });
    }
}

// The channel-levels rows on the shared parity harness: each level's table (its body through the
// vector form, the rest through the scalar form) against the scalar table, over three planes a side.
TEST(BaseCCRowParity, ChannelLevelsRows) {
    // Random tables over the whole range the levels tables hold (-510..510).
    std::mt19937 tableRng(11);
    // The rows get raw pointers into these vectors, so they must outlive all the checks below and
    // must not be resized after the pointers are taken.
    std::vector<int16_t> tables[3];
    for (auto& t : tables) {
        t.resize(1024);
        // The remainder lies in 0..1020, so subtracting 510 gives -510 for 0 and 510 for 1020,
        // with both ends included.
        for (auto& e : t) e = int16_t(int32_t(tableRng() % 1021) - 510);
    }
    const int16_t *r = tables[0].data(), *g = tables[1].data(), *b = tables[2].data();
    // A null pointer stands for a channel without a table. The sets go from a single table to all
    // three, so the handling of absent channels is compared as well as the full sum.
    const LevelTables sets[] = {{r, nullptr, nullptr}, {nullptr, g, nullptr}, {r, nullptr, b}, {r, g, b}};
    using Routines = ChannelLevelsRowRoutines;
    parity::CheckLevels<Routines>(
        "channelLevels", SelectChannelLevelsRowRoutines,
        [&](const Routines& scalar, const Routines& level, parity::Level& check) {
            for (size_t i = 0; i < std::size(sets); ++i) {
                const LevelTables& t = sets[i];
                // Every table set is its own check of the same slots.
                std::set<const void*> once;
                // Built for the same level as the outer check but with an empty set of its own.
                // With a shared set, the unchanged routine pointers could be taken as already
                // checked after the first table set.
                parity::Level each("channelLevels", check.level(), &once);
                each.Slot("planar", scalar.planar, level.planar, [&](auto, auto, parity::Rng& rng) {
                    for (const parity::Shape& s : parity::Shapes(4)) {
                        // A unit is one 4:2:2 pair, so luma rows have two bytes per unit and each
                        // chroma row has one.
                        parity::Area y(2 * s.width, s.height, s.src), cb(s.width, s.height, s.src),
                            cr(s.width, s.height, s.src);
                        y.Fill(s.pattern, rng);
                        cb.Fill(s.pattern, rng);
                        cr.Fill(s.pattern, rng);
                        // Names starting with a hold the scalar output and those starting with c
                        // the level's, one area for each of the three planes.
                        parity::Area ay(2 * s.width, s.height, s.dst, parity::kReferenceFill),
                            acb(s.width, s.height, s.dst, parity::kReferenceFill),
                            acr(s.width, s.height, s.dst, parity::kReferenceFill),
                            cy(2 * s.width, s.height, s.dst, parity::kCandidateFill),
                            ccb(s.width, s.height, s.dst, parity::kCandidateFill),
                            ccr(s.width, s.height, s.dst, parity::kCandidateFill);
                        // Both runs read the same source rows, which stay unchanged because the
                        // outputs are separate areas.
                        for (int row = 0; row < s.height; ++row) {
                            RunChannelLevelsPlanar(scalar, ay.Row(row), acb.Row(row), acr.Row(row), y.Row(row),
                                                   cb.Row(row), cr.Row(row), s.width, t);
                            RunChannelLevelsPlanar(level, cy.Row(row), ccb.Row(row), ccr.Row(row), y.Row(row),
                                                   cb.Row(row), cr.Row(row), s.width, t);
                        }
                        // The planes are compared one by one, so a failure names the plane as well
                        // as the shape.
                        ASSERT_TRUE(parity::SameOutput(ay, cy)) << s << " luma";
                        ASSERT_TRUE(parity::SameOutput(acb, ccb)) << s << " Cb";
                        ASSERT_TRUE(parity::SameOutput(acr, ccr)) << s << " Cr";
                    }
                });
                // Passes the inner check on to the outer one, which is the object the harness
                // supplied for this level.
                check.Add(each);
            }
        });
}

TEST(BaseCCRowParity, PackerRows) {
    using R = Pack422RowRoutines;
    // Packing reads 2 + 1 + 1 bytes per unit from three planes and writes 4 to one row. The step
    // of 8 units covers 16 luma samples, or 32 packed bytes.
    CheckRows<R>("pack422", "pack", SelectPack422RowRoutines, [](const R& r) { return r.pack; }, kPlanes, kPairs, 8,
                 false, [](const R& r, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                     RunPack(r, d[0], s[0], s[1], s[2], n);
                 });
    // The mirror image of the check above, with the source and destination layouts exchanged. Its
    // input is random packed bytes rather than the output of the pack row, so a fault in one
    // direction can't hide one in the other.
    CheckRows<R>("pack422", "unpack", SelectPack422RowRoutines, [](const R& r) { return r.unpack; }, kPairs, kPlanes, 8,
                 false, [](const R& r, uint8_t* const* d, const uint8_t* const* s, int32_t n) {
                     RunUnpack(r, d[0], d[1], d[2], s[0], n);
                 });
}

}  // namespace
