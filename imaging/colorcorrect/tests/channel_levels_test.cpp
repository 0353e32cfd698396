// The channel-levels stages: set-up and levels tables, the pixel rules on every path, the path each
// call takes, field modes and odd widths, packed and planar runs against an independent model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/colorcorrect/basecc/channel_levels.h"
#include "imaging/colorcorrect/tests/basecc_test_util.h"
#include "testing/media.h"

namespace {

using namespace BaseCC;
using namespace cctest;

const std::string kModel = std::string(MIVO_SOURCE_DIR) + "/imaging/colorcorrect/tests/channel_levels_model.py";

void RequireNumpy() {
    ASSERT_EQ(mivo::testing::Run("/usr/bin/python3 -c 'import numpy'").exitCode, 0)
        << "/usr/bin/python3 with numpy (python3-numpy) is an oracle of this test";
}

// Runs the model over its job lines.
void RunModel(const std::string& jobs, const std::string& name) {
    const std::string path = mivo::testing::ScratchPath(name);
    mivo::testing::WriteFileBytes(path, std::vector<uint8_t>(jobs.begin(), jobs.end()));
    const auto r = mivo::testing::Run("/usr/bin/python3 " + kModel + " " + path);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

std::array<int16_t, 1024> IdentityTable() {
    std::array<int16_t, 1024> t{};
    for (int i = 0; i < 1024; ++i) t[i] = int16_t(i - 512);
    return t;
}

TEST(BaseCCChannelLevels, SetupAndTables) {
    // Entries the stage formulas give by hand, for (black, gamma, white).
    struct Case {
        int32_t black, gamma, white;
        std::vector<std::pair<int, int>> entries;
    };
    const std::vector<Case> cases = {
        {0, 50, 0, {{576, 128}, {612, 160}, {768, 256}, {1022, 360}, {448, -128}, {514, 22}, {515, 27}, {492, -72}}},
        {0, -130, 0, {{576, 16}, {612, 38}}},
        {100, 0, 255, {{510, -102}, {511, -101}, {512, 100}, {513, 101}, {514, 102}}},
        {-100, 0, -100, {{612, 0}, {412, 0}, {614, 2}, {410, -2}}},
        {0, 0, 255, {{612, 200}, {768, 510}, {256, -510}}},
        {-255, 255, 255, {}},
        {37, -255, -90, {}},
    };
    RequireNumpy();
    std::string jobs;
    for (size_t i = 0; i < cases.size(); ++i)
        jobs += "levels " + mivo::testing::ScratchPath("levels_" + std::to_string(i) + ".bin") + " " +
                std::to_string(cases[i].black) + " " + std::to_string(cases[i].gamma) + " " +
                std::to_string(cases[i].white) + "\n";
    RunModel(jobs, "levels_jobs.txt");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.black) + " " + std::to_string(c.gamma) + " " + std::to_string(c.white));
        CChannelLevels2 stage;
        EXPECT_EQ(stage.Setup(c.black, c.gamma, c.white, true), 1);
        const int16_t* t = stage.Table(0);
        for (auto [at, value] : c.entries) EXPECT_EQ(t[at], value) << "entry " << at;
        const auto want = mivo::testing::ReadFileBytes(mivo::testing::ScratchPath("levels_" + std::to_string(i) + ".bin"));
        ASSERT_EQ(want.size(), 2048u);
        for (int k = 2; k < 1023; ++k) {
            int16_t w;
            std::memcpy(&w, &want[2 * k], 2);
            ASSERT_EQ(t[k], w) << "entry " << k;
        }
    }
    // Exponents and scales: gamma -255 and 255, white - black + 255 over 255.
    CChannelLevels1 steep, flat;
    steep.Setup(0, -255, 0, true);
    flat.Setup(-20, 255, 40, true);
    EXPECT_DOUBLE_EQ(steep.Exponent(0), 1.0 / (1.0 - 255.0 / 260.0));
    EXPECT_DOUBLE_EQ(flat.Exponent(0), 1.0 / 6.1);
    EXPECT_DOUBLE_EQ(flat.Scale(0), 315 * 0.00392156862745098);

    // Set-up answers: one triple 1, two or three 0; the same values again 0 and nothing changes.
    CChannelLevels3 neutral;
    const OverlayImageRecord r = PackedRecord(2, 1, 16);
    uint8_t pix[16] = {128, 100, 128, 100};
    EXPECT_EQ(uint32_t(neutral.Process(&r, pix, &r, pix, 0)), 0x8000000Bu);
    EXPECT_EQ(neutral.Setup(0, 0, 0, true), 1);
    EXPECT_TRUE(neutral.IsActive());
    EXPECT_EQ(uint32_t(neutral.Process(&r, pix, &r, pix, 0)), 0x80000020u);
    EXPECT_EQ(uint32_t(neutral.ProcessPlanes(&r, pix, pix, pix, pix, pix, pix, 0)), 0x80000020u);
    CChannelLevels1 once;
    EXPECT_EQ(once.Setup(5, 6, 7, false), 1);
    EXPECT_EQ(once.Setup(5, 6, 7, true), 0);
    EXPECT_FALSE(once.TablesBuilt());
    EXPECT_EQ(once.Setup(0, 0, 300, true), 1);
    EXPECT_TRUE(once.IsSame(0, 0, 255));
    EXPECT_FALSE(once.IsSame(0, 0, 300));
    EXPECT_EQ(once.Setup(0, 0, 300, true), 1);  // 300 is not the stored 255: set up again
    CChannelLevels13 two;
    CChannelLevels123 three;
    CChannelLevels23 never;
    EXPECT_EQ(two.Setup(1, 2, 3, 4, 5, 6, true), 0);
    EXPECT_EQ(three.Setup(1, 2, 3, 4, 5, 6, 7, 8, 9, true), 0);
    EXPECT_TRUE(three.IsSame(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(uint32_t(never.ProcessPlanes(&r, pix, pix, pix, pix, pix, pix, 0)), 0x8000000Bu);

    // Without tables the curve is evaluated and never maps below 0: (white 0, gamma 50, black 0) and
    // a green of -20 (Y 0, Cr 156) give 0 where the table holds -72 (entry 492). Worked by hand
    // through the scalar rule: R 39, G' 0 or -72, B 0.
    for (bool buildNow : {false, true}) {
        CChannelLevels2 curve;
        curve.Setup(0, 50, 0, buildNow);
        Aligned px(16, 4);  // misaligned: the scalar table path when the table is built
        const uint8_t in[4] = {128, 0, 156, 0};
        std::memcpy(px.data, in, 4);
        const OverlayImageRecord one = PackedRecord(2, 1, 16);
        ASSERT_EQ(curve.Process(&one, px.data, &one, px.data, 0), 0);
        const std::array<int, 4> got{px.data[0], px.data[1], px.data[2], px.data[3]};
        EXPECT_EQ(got, buildNow ? (std::array<int, 4>{145, 0, 178, 0}) : (std::array<int, 4>{121, 12, 148, 12}));
    }
}

// Every path's row on given tables: the scalar table rule, and the planar vector rule at each level (chroma
// repacked).
std::vector<std::pair<std::string, std::function<void(uint8_t*, const uint8_t*, int32_t, const LevelTables&)>>>
TablePaths() {
    std::vector<std::pair<std::string, std::function<void(uint8_t*, const uint8_t*, int32_t, const LevelTables&)>>> p;
    p.push_back({"scalar table", ChannelLevelsTableRow});
    for (win32::CpuLevel l : {win32::CpuLevel::Scalar, win32::CpuLevel::Sse, win32::CpuLevel::Sse2}) {
        if (l > win32::GetCpuInfo().level) continue;
        const ChannelLevelsRowRoutines r = SelectChannelLevelsRowRoutines(l);
        const std::string level = std::to_string(int(l));
        p.push_back({"planar vector " + level, [r](uint8_t* d, const uint8_t* s, int32_t n, const LevelTables& t) {
                         std::vector<uint8_t> y(2 * n), cb(n), cr(n);
                         for (int32_t i = 0; i < n; ++i) {
                             cb[i] = s[4 * i];
                             y[2 * i] = s[4 * i + 1];
                             cr[i] = s[4 * i + 2];
                             y[2 * i + 1] = s[4 * i + 3];
                         }
                         RunChannelLevelsPlanar(r, y.data(), cb.data(), cr.data(), y.data(), cb.data(), cr.data(), n, t);
                         for (int32_t i = 0; i < n; ++i) {
                             d[4 * i] = cb[i];
                             d[4 * i + 1] = y[2 * i];
                             d[4 * i + 2] = cr[i];
                             d[4 * i + 3] = y[2 * i + 1];
                         }
                     }});
    }
    return p;
}

TEST(BaseCCChannelLevels, PixelRulesOnEveryPath) {
    const auto identity = IdentityTable();
    auto green = identity;
    green[612] = 120;
    // A grey pair whose green entry 612 holds 120; eight pairs so every vector form runs.
    {
        const std::vector<uint8_t> in = [] {
            std::vector<uint8_t> v;
            for (int i = 0; i < 8; ++i) v.insert(v.end(), {128, 100, 128, 100});
            return v;
        }();
        for (const auto& [name, run] : TablePaths()) {
            SCOPED_TRACE(name);
            std::vector<uint8_t> out(in.size());
            run(out.data(), in.data(), 8, LevelTables{nullptr, green.data(), nullptr});
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ((std::array<int, 4>{out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]}),
                          (std::array<int, 4>{121, 112, 120, 112}));
        }
    }
    // Identity tables keep every grey pair, on every path and for every set of mapped channels.
    std::vector<uint8_t> grey(4 * 256);
    for (int i = 0; i < 256; ++i) {
        grey[4 * i] = 128;
        grey[4 * i + 1] = uint8_t(i);
        grey[4 * i + 2] = 128;
        grey[4 * i + 3] = uint8_t(255 - i);
    }
    const int16_t* id = identity.data();
    for (const LevelTables& t : {LevelTables{id, nullptr, nullptr}, LevelTables{nullptr, id, id}, LevelTables{id, id, id}})
        for (const auto& [name, run] : TablePaths()) {
            SCOPED_TRACE(name);
            std::vector<uint8_t> out(grey.size());
            run(out.data(), grey.data(), 256, t);
            EXPECT_EQ(out, grey);
        }
    // The extreme reds: (Y 16, Cr 16) reads entry 371 (red about -141), (Y 235, Cr 240) entry 904
    // (about 392); their neighbours are not read.
    {
        const std::vector<uint8_t> low = {128, 16, 16, 16, 128, 16, 16, 16, 128, 16, 16, 16, 128, 16, 16, 16};
        const std::vector<uint8_t> high = {128, 235, 240, 235, 128, 235, 240, 235, 128, 235, 240, 235, 128, 235, 240, 235};
        for (auto [in, at] : {std::pair{low, 371}, std::pair{high, 904}})
            for (const auto& [name, run] : TablePaths()) {
                SCOPED_TRACE(name + " entry " + std::to_string(at));
                std::vector<uint8_t> plain(16), marked(16), neighbours(16);
                run(plain.data(), in.data(), 4, LevelTables{id, nullptr, nullptr});
                auto t = identity;
                t[at - 1] = t[at + 1] = 0;
                run(neighbours.data(), in.data(), 4, LevelTables{t.data(), nullptr, nullptr});
                t[at] = 0;
                run(marked.data(), in.data(), 4, LevelTables{t.data(), nullptr, nullptr});
                EXPECT_EQ(neighbours, plain);
                EXPECT_NE(marked[1], plain[1]);
            }
    }
    // Y1 alone changes only Y'1: chroma follows the first pixel.
    auto steep = identity;
    for (int i = 0; i < 1024; ++i) steep[i] = int16_t(std::lround(1.7 * (i - 512)));
    const auto base = RandomBytes(4 * 64, 30);
    auto moved = base;
    for (int i = 0; i < 64; ++i) moved[4 * i + 3] = uint8_t(moved[4 * i + 3] + 77);
    for (const auto& [name, run] : TablePaths()) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> a(base.size()), b(base.size());
        const LevelTables t{steep.data(), nullptr, nullptr};
        run(a.data(), base.data(), 64, t);
        run(b.data(), moved.data(), 64, t);
        int y1Changed = 0;
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(a[4 * i], b[4 * i]);
            EXPECT_EQ(a[4 * i + 1], b[4 * i + 1]);
            EXPECT_EQ(a[4 * i + 2], b[4 * i + 2]);
            y1Changed += a[4 * i + 3] != b[4 * i + 3];
        }
        EXPECT_GT(y1Changed, 32);
    }
}

// A packed picture through a stage: field modes, an odd width's half pair, in place.
TEST(BaseCCChannelLevels, LinesFieldsAndOddWidths) {
    CChannelLevels12 stage;
    stage.Setup(-30, 40, 20, 15, -60, 0, true);
    const int32_t h = 5;
    const uint32_t pitch = 48;
    const auto src = RandomBytes(pitch * h, 31);
    // The whole picture at width 6 is the reference; width 5 writes Cb, Y0, Cr of its last pair.
    auto whole = [&](uint32_t mode, size_t offset) {
        Aligned d(pitch * h, offset, 0x3C);
        const OverlayImageRecord r6 = PackedRecord(6, h, pitch);
        EXPECT_EQ(stage.Process(&r6, d.data, &r6, src.data(), mode), 0);
        return std::vector<uint8_t>(d.data, d.data + pitch * h);
    };
    for (size_t offset : {size_t(0), size_t(4)}) {
        const auto full = whole(0, offset);
        for (uint32_t mode : {0u, 1u, 2u, 7u}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " offset " + std::to_string(offset));
            auto in = src;
            for (int y = 0; y < h; ++y) in[y * pitch + 11] = in[y * pitch + 9];  // Y1 = Y0 in the last pair
            Aligned d(pitch * h, offset, 0x3C);
            const OverlayImageRecord r5 = PackedRecord(5, h, pitch);
            ASSERT_EQ(stage.Process(&r5, d.data, &r5, in.data(), mode), 0);
            // The reference with Y1 = Y0 for the half pair's values.
            Aligned e(pitch * h, offset, 0x3C);
            const OverlayImageRecord r6 = PackedRecord(6, h, pitch);
            ASSERT_EQ(stage.Process(&r6, e.data, &r6, in.data(), 0), 0);
            for (int y = 0; y < h; ++y) {
                const bool on = mode == 0 || (mode == 2 ? (y & 1) : !(y & 1));
                for (uint32_t x = 0; x < pitch; ++x) {
                    const uint8_t want = on && x < 11 ? e.data[y * pitch + x] : 0x3C;
                    ASSERT_EQ(d.data[y * pitch + x], want) << y << "," << x;
                }
                if (on && mode == 0) {
                    EXPECT_EQ(0, std::memcmp(&e.data[y * pitch], &full[y * pitch], 8));
                }
            }
            // In place gives the same bytes.
            Aligned placed(pitch * h, offset);
            std::memcpy(placed.data, in.data(), in.size());
            ASSERT_EQ(stage.Process(&r5, placed.data, &r5, placed.data, mode), 0);
            const uint8_t* place = placed.data;
            for (int y = 0; y < h; ++y) {
                const bool on = mode == 0 || (mode == 2 ? (y & 1) : !(y & 1));
                for (uint32_t x = 0; x < 11; ++x)
                    ASSERT_EQ(place[y * pitch + x], on ? d.data[y * pitch + x] : in[y * pitch + x]) << y << "," << x;
                EXPECT_EQ(place[y * pitch + 11], in[y * pitch + 11]);
            }
        }
    }
    // Buffers sized exactly to the last line's last byte, every class-kind and path, widths 1 to 11:
    // nothing is read or written past them.
    CChannelLevels1 red;
    red.Setup(3, -20, 9, true);
    CChannelLevels123 all;
    all.Setup(3, -20, 9, 1, 2, 3, -4, -5, -6, true);
    for (CStage* st : {static_cast<CStage*>(&red), static_cast<CStage*>(&all)})
        for (int32_t w = 1; w <= 11; ++w)
            for (size_t offset : {size_t(0), size_t(4)}) {
                const uint32_t p = 32;
                const size_t bytes = size_t(h - 1) * p + 2 * size_t(w) + size_t(w & 1);
                // 16-byte aligned blocks, so the offset alone decides the path.
                auto block = [](size_t n) {
                    return std::unique_ptr<uint8_t[], void (*)(uint8_t*)>(
                        static_cast<uint8_t*>(::operator new[](n, std::align_val_t(16))),
                        [](uint8_t* q) { ::operator delete[](q, std::align_val_t(16)); });
                };
                auto s = block(bytes), d = block(offset + bytes);
                std::memset(s.get(), 0x61, bytes);
                uint8_t* dd = d.get() + offset;
                const OverlayImageRecord rr = PackedRecord(w, h, p);
                EXPECT_EQ(st->Process(&rr, dd, &rr, s.get(), 0), 0);
            }
    // Nothing to do for an empty picture.
    uint8_t one[16] = {1, 2, 3, 4};
    for (auto [w, hh] : {std::pair{0, 3}, std::pair{4, 0}}) {
        const OverlayImageRecord r = PackedRecord(w, hh, 16);
        EXPECT_EQ(stage.Process(&r, one, &r, one, 0), 0);
        EXPECT_EQ(one[0], 1);
    }
}

// A planar picture: the same lines and the same half pair (the luma byte past the width neither
// read nor written), separate and shared planes alike.
TEST(BaseCCChannelLevels, PlanarLinesAndPlanes) {
    CChannelLevels123 stage;
    stage.Setup(10, 20, 30, -40, -50, -60, 70, 0, -90, true);
    const int32_t h = 5, w = 9;
    const uint32_t lp = 24, cp = 12;
    const auto y = RandomBytes(lp * h, 32), cb = RandomBytes(cp * h, 33), cr = RandomBytes(cp * h, 34);
    for (uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<uint8_t> oy(y.size(), 7), ocb(cb.size(), 7), ocr(cr.size(), 7);
        const OverlayImageRecord r = PlanarRecord(w, h, lp, cp);
        ASSERT_EQ(stage.ProcessPlanes(&r, oy.data(), ocb.data(), ocr.data(), y.data(), cb.data(), cr.data(), mode), 0);
        auto sy = y, scb = cb, scr = cr;
        ASSERT_EQ(stage.ProcessPlanes(&r, sy.data(), scb.data(), scr.data(), sy.data(), scb.data(), scr.data(), mode), 0);
        // Packed form of the same picture through the packed rule's planar twin: the half pair's Y1
        // is Y0.
        for (int line = 0; line < h; ++line) {
            const bool on = mode == 0 || (mode == 2 ? (line & 1) : !(line & 1));
            for (uint32_t x = 0; x < lp; ++x) {
                const uint8_t was = on ? sy[line * lp + x] : y[line * lp + x];
                ASSERT_EQ(oy[line * lp + x], x < uint32_t(w) && on ? was : 7) << line << "," << x;
                if (x >= uint32_t(w)) {
                    ASSERT_EQ(sy[line * lp + x], y[line * lp + x]);
                }
            }
            for (uint32_t x = 0; x < cp; ++x) {
                ASSERT_EQ(ocb[line * cp + x], x < 5 && on ? scb[line * cp + x] : 7) << line << "," << x;
                ASSERT_EQ(ocr[line * cp + x], x < 5 && on ? scr[line * cp + x] : 7) << line << "," << x;
            }
        }
    }
    // No line in the field, or no width: untouched.
    std::vector<uint8_t> p(64, 9);
    for (auto [ww, hh, mode] : {std::tuple{0, 4, 0u}, std::tuple{4, 1, 2u}, std::tuple{4, 0, 0u}}) {
        const OverlayImageRecord r = PlanarRecord(ww, hh, 16, 8);
        EXPECT_EQ(stage.ProcessPlanes(&r, p.data(), p.data() + 32, p.data() + 48, p.data(), p.data() + 32,
                                      p.data() + 48, mode),
                  0);
        EXPECT_EQ(p, std::vector<uint8_t>(64, 9));
    }
}

// Every class, every path this machine takes, against the model on every (Cb, Cr) pair, the
// luma of both pixels cycling through chosen values (the ends, the video range's ends, the middle).
TEST(BaseCCChannelLevels, AgainstTheModel) {
    RequireNumpy();
    const uint8_t y0s[] = {0, 16, 128, 235, 255}, y1s[] = {255, 235, 77, 16, 0, 128, 200};
    std::vector<uint8_t> in(size_t(4) * 65536);
    for (int c = 0; c < 65536; ++c) {
        uint8_t* p = &in[4 * c];
        p[0] = uint8_t(c >> 8);
        p[1] = y0s[c % 5];
        p[2] = uint8_t(c);
        p[3] = y1s[c % 7];
    }
    const std::string inPath = mivo::testing::ScratchPath("levels_in.bin");
    mivo::testing::WriteFileBytes(inPath, in);
    const int32_t pairs = 256, lines = 256;
    const OverlayImageRecord packed = PackedRecord(2 * pairs, lines, 4 * pairs);
    // Planar: the source planes packed tight, the destination's with odd pitches of their own.
    const OverlayImageRecord planarSrc = PlanarRecord(2 * pairs, lines, 2 * pairs, pairs);
    const uint32_t dlp = 2 * pairs + 5, dcp = pairs + 3;
    const OverlayImageRecord planarDst = PlanarRecord(2 * pairs, lines, dlp, dcp);

    using Triple = std::array<int32_t, 3>;  // black, gamma, white
    struct Case {
        std::string name;
        std::array<Triple, 3> rgb;  // a zero triple keeps its channel
        std::function<std::unique_ptr<CStage>(bool buildNow)> make;
    };
    auto one = [](auto* p, Triple t, bool b) { p->Setup(t[0], t[1], t[2], b); return std::unique_ptr<CStage>(p); };
    const Triple r{-20, 60, 35}, g{40, -200, -10}, b{0, 255, 120}, o{};
    using Rgb = std::array<Triple, 3>;
    const std::vector<Case> cases = {
        {"1", Rgb{r, o, o}, [=](bool n) { return one(new CChannelLevels1, r, n); }},
        {"2", Rgb{o, g, o}, [=](bool n) { return one(new CChannelLevels2, g, n); }},
        {"3", Rgb{o, o, b}, [=](bool n) { return one(new CChannelLevels3, b, n); }},
        {"12", Rgb{r, g, o}, [=](bool n) { auto p = new CChannelLevels12; p->Setup(r[0], r[1], r[2], g[0], g[1], g[2], n); return std::unique_ptr<CStage>(p); }},
        {"13", Rgb{r, o, b}, [=](bool n) { auto p = new CChannelLevels13; p->Setup(r[0], r[1], r[2], b[0], b[1], b[2], n); return std::unique_ptr<CStage>(p); }},
        {"23", Rgb{o, g, b}, [=](bool n) { auto p = new CChannelLevels23; p->Setup(g[0], g[1], g[2], b[0], b[1], b[2], n); return std::unique_ptr<CStage>(p); }},
        {"123", Rgb{r, g, b}, [=](bool n) { auto p = new CChannelLevels123; p->Setup(r[0], r[1], r[2], g[0], g[1], g[2], b[0], b[1], b[2], n); return std::unique_ptr<CStage>(p); }},
    };
    const win32::CpuLevel level = StageCpuLevel();
    // Runs: packed with tables on an aligned and on a misaligned destination, packed without
    // tables, planar with and without tables.
    struct Run {
        std::string name;
        bool buildNow, isPlanar;
        size_t offset;
    };
    const Run runs[] = {{"packed aligned", true, false, 0}, {"packed misaligned", true, false, 4},
                        {"packed direct", false, false, 0}, {"planar", true, true, 0}, {"planar direct", false, true, 3}};
    // A packed picture (the public correction's) takes the table rule at every level.
    auto ruleOf = [&](const Case&, const Run& run) -> std::string {
        if (!run.buildNow) return "direct";
        if (run.isPlanar) return level >= win32::CpuLevel::Sse ? "vector" : "table";
        return "table";
    };
    // One model job per class, rule and chroma form (only the vector rule forms planar chroma
    // its own way).
    std::string jobs;
    auto wantPath = [&](size_t ci, size_t ri) {
        const std::string rule = ruleOf(cases[ci], runs[ri]);
        const bool planarChroma = runs[ri].isPlanar && rule == "vector";
        return mivo::testing::ScratchPath("levels_want_" + std::to_string(ci) + "_" + rule + (planarChroma ? "_planar" : "") + ".bin");
    };
    std::vector<std::string> made;
    for (size_t ci = 0; ci < cases.size(); ++ci)
        for (size_t ri = 0; ri < std::size(runs); ++ri) {
            const std::string out = wantPath(ci, ri);
            if (std::find(made.begin(), made.end(), out) != made.end()) continue;
            made.push_back(out);
            jobs += ruleOf(cases[ci], runs[ri]) + (runs[ri].isPlanar ? " planar " : " packed ") + inPath + " " + out;
            for (const Triple& t : cases[ci].rgb) jobs += " " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]);
            jobs += "\n";
        }
    RunModel(jobs, "levels_model_jobs.txt");
    for (size_t ci = 0; ci < cases.size(); ++ci)
        for (size_t ri = 0; ri < std::size(runs); ++ri) {
            const Run& run = runs[ri];
            SCOPED_TRACE(cases[ci].name + " " + run.name + " " + ruleOf(cases[ci], run));
            const auto want = mivo::testing::ReadFileBytes(wantPath(ci, ri));
            ASSERT_EQ(want.size(), in.size());
            auto stage = cases[ci].make(run.buildNow);
            std::vector<uint8_t> got(in.size());
            if (!run.isPlanar) {
                Aligned d(in.size(), run.offset);
                ASSERT_EQ(stage->Process(&packed, d.data, &packed, in.data(), 0), 0);
                std::memcpy(got.data(), d.data, in.size());
            } else {
                std::vector<uint8_t> y(2 * in.size() / 4), cb(in.size() / 4), cr(in.size() / 4);
                for (size_t i = 0; i < in.size() / 4; ++i) {
                    cb[i] = in[4 * i];
                    y[2 * i] = in[4 * i + 1];
                    cr[i] = in[4 * i + 2];
                    y[2 * i + 1] = in[4 * i + 3];
                }
                // Unaligned planes, apart from the sources.
                Aligned dy(size_t(dlp) * lines, run.offset), dcb(size_t(dcp) * lines, run.offset + 1),
                    dcr(size_t(dcp) * lines, run.offset + 2);
                auto planes = [&](auto* st) {
                    return st ? st->ProcessPlaneSets(&planarDst, dy.data, dcb.data, dcr.data, &planarSrc, y.data(),
                                                     cb.data(), cr.data(), 0)
                              : -1;
                };
                int32_t status = planes(dynamic_cast<ChannelLevelsStage<1>*>(stage.get()));
                if (status == -1) status = planes(dynamic_cast<ChannelLevelsStage<2>*>(stage.get()));
                if (status == -1) status = planes(dynamic_cast<ChannelLevelsStage<3>*>(stage.get()));
                ASSERT_EQ(status, 0);
                for (size_t i = 0; i < in.size() / 4; ++i) {
                    const size_t line = i / pairs, k = i % pairs;
                    got[4 * i] = dcb.data[line * dcp + k];
                    got[4 * i + 1] = dy.data[line * dlp + 2 * k];
                    got[4 * i + 2] = dcr.data[line * dcp + k];
                    got[4 * i + 3] = dy.data[line * dlp + 2 * k + 1];
                }
            }
            size_t bad = 0, first = got.size();
            for (size_t k = 0; k < got.size(); ++k)
                if (got[k] != want[k]) {
                    ++bad;
                    if (first == got.size()) first = k;
                }
            EXPECT_EQ(bad, 0u) << "first at pair " << first / 4 << " byte " << first % 4 << ": got " << int(got[first])
                               << " want " << int(want[first]);
        }
}

// The vector and the scalar table rules with every channel mapped: they part only on pairs where
// a value falls half-way (the two roundings pick neighbouring entries or results), and then, on
// tables of slope one, by one at most.
TEST(BaseCCChannelLevels, VectorAndScalarRulesPartOnlyAtHalves) {
    std::vector<uint8_t> in(4 * 65536);
    for (int c = 0; c < 65536; ++c) {
        in[4 * c] = uint8_t(c >> 8);
        in[4 * c + 1] = uint8_t(c * 7);
        in[4 * c + 2] = uint8_t(c);
        in[4 * c + 3] = uint8_t(c * 13);
    }
    // Whether a value the two rules round differently lies at a half (within the last bits that
    // adding 0.5 in single precision loses): one of the pair's six channel values, or else (the same
    // entries read by both) one of its four results.
    auto hasHalf = [](const uint8_t* p, const LevelTables& t) {
        using namespace levels;
        auto half = [](float c) { return std::fabs(c - std::floor(c) - 0.5f) < 1e-4f; };
        const float u = float(int(p[0]) - 128), v = float(int(p[2]) - 128);
        const float d[3] = {kRu * u + kRv * v, kGu * u + kGv * v, kBu * u + kBv * v};
        const int16_t* tables[3] = {t.red, t.green, t.blue};
        float m[2][3];
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 3; ++c) {
                const float value = float(p[1 + 2 * k]) + d[c];
                if (half(value)) return true;
                m[k][c] = float(tables[c][512 + std::lround(value)]);
            }
        for (int k = 0; k < 2; ++k)
            if (half(kYr * m[k][0] + kYg * m[k][1] + kYb * m[k][2])) return true;
        const float cb = kCbR * m[0][0] + kCbG * m[0][1] + kCbB * m[0][2];
        const float cr = kCrR * m[0][0] + kCrG * m[0][1] + kCrB * m[0][2];
        return half(cb) || half(cr) || half(cb + 128.0f) || half(cr + 128.0f);
    };
    CChannelLevels123 stage;
    stage.Setup(-20, 30, 10, 5, -40, 25, 12, 18, -7, true);
    const auto identity = IdentityTable();
    const LevelTables curves{stage.Table(0), stage.Table(1), stage.Table(2)},
        flat{identity.data(), identity.data(), identity.data()};
    for (const LevelTables& t : {curves, flat}) {
        std::vector<uint8_t> vec(in.size()), tab(in.size());
        TablePaths()[1].second(vec.data(), in.data(), 65536, t);  // the vector rule's scalar form
        ChannelLevelsTableRow(tab.data(), in.data(), 65536, t);
        size_t parted = 0;
        int worst = 0;
        for (size_t pair = 0; pair < 65536; ++pair) {
            int most = 0;
            for (size_t k = 4 * pair; k < 4 * pair + 4; ++k) most = std::max(most, std::abs(int(vec[k]) - int(tab[k])));
            if (most == 0) continue;
            ++parted;
            worst = std::max(worst, most);
            ASSERT_TRUE(hasHalf(&in[4 * pair], t)) << "pair " << pair;
        }
        if (t.red == identity.data()) {
            EXPECT_LE(worst, 1);
        } else {
            EXPECT_GT(parted, 0u);
        }
    }
}

}  // namespace
