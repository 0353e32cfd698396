// Every routine of every level's table against the default (scalar) table's, through the parity
// harness: transforms and block clearing on random, extreme and shortcut-shaped blocks; the output
// conversions into guarded pictures of every width up to two vector steps and odd tails; prediction
// and reconstruction of 4:2:0 and 4:2:2 macroblocks into whole frame stores.
#include "testing/parity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "codecs/mpegvideo/core.h"
#include "codecs/mpegvideo/routines.h"

namespace {

namespace parity = mivo::parity;
using mpv::DecoderRoutineTable;

void CheckInverseDct(mpv::InverseDctFn ref, mpv::InverseDctFn fn, parity::Rng& rng) {
    alignas(64) int16_t a[64], b[64];
    auto check = [&](const char* what, int n) {
        std::memcpy(b, a, sizeof a);
        ref(a);
        fn(b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << what << " " << n;
    };
    // Saturating inputs (anything a hostile stream can dequantise to).
    const int16_t extremes[] = {-2048, 2047, -32768, 32767, 0, 1, -1};
    for (int iter = 0; iter < 6000; ++iter) {
        const int mode = iter % 4;
        for (int j = 0; j < 64; ++j)
            a[j] = mode == 0 ? int16_t(int(rng() % 4096) - 2048) : mode == 1 ? extremes[rng() % 7] : int16_t(rng());
        if (mode == 3) {
            // Sparse blocks, as predicted blocks mostly are: a few coefficients, whole rows empty.
            std::fill(a, a + 64, int16_t(0));
            for (int k = int(rng() % 4); k >= 0; --k) a[rng() % 64] = int16_t(int(rng() % 4096) - 2048);
            if (rng() & 1) a[63] ^= 1;
        }
        check("extremes", iter);
    }
    // Blocks a vector transform may take a shortcut for: only the DC coefficient (every value), only the
    // first row, the first and last rows (the last often holds only the mismatch-control coefficient), and
    // blocks one coefficient away from each shortcut.
    for (int dc = -32768; dc <= 32767; ++dc) {
        std::fill(a, a + 64, int16_t(0));
        a[0] = int16_t(dc);
        check("dc", dc);
    }
    auto value = [&] { return rng() % 8 == 0 ? int16_t(rng()) : int16_t(int(rng() % 4096) - 2048); };
    for (int iter = 0; iter < 20000; ++iter) {
        std::fill(a, a + 64, int16_t(0));
        const int kind = iter % 5;
        for (int c = 0; c < 8; ++c)
            if (kind != 1 && rng() % 3 == 0) a[c] = value();
        if (kind == 1) a[0] = value();  // DC and the last coefficient
        if (kind == 1 || kind == 2) a[63] = rng() & 1 ? 1 : -1;
        if (kind == 3)
            for (int c = 56; c < 64; ++c)
                if (rng() % 3 == 0) a[c] = value();
        if (kind == 4) {
            a[8 + rng() % 48] = value();  // one coefficient in rows 1..6
            if (rng() & 1) a[63] = rng() & 1 ? 1 : -1;
        }
        check("pattern", iter);
    }
}

void CheckClearBlock(mpv::ClearBlockFn ref, mpv::ClearBlockFn fn, parity::Rng& rng) {
    alignas(64) int16_t a[64], b[64];
    for (int iter = 0; iter < 16; ++iter) {
        for (auto& v : a) v = int16_t(rng());
        std::memcpy(b, a, sizeof a);
        ref(a);
        fn(b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << iter;
    }
}

// ---- output conversions: the three planes of a store, into a guarded picture ----

enum OutputKind { kFrame, kFrame422, kQuarter, kRgb };
// Bytes each line gets and lines written, for a picture of w x h: full size in whole pixel pairs, every line.
int WrittenBytes(OutputKind k, int w) {
    return k <= kFrame422 ? 4 * ((w + 1) / 2) : k == kQuarter ? 4 * (w / 4) : 3 * (w / 2);
}
int WrittenLines(OutputKind k, int h) { return k <= kFrame422 ? h : h / 2; }

void CheckOutput(mpv::OutputFn ref, mpv::OutputFn fn, parity::Rng& rng, OutputKind kind, int chromaRowStep) {
    // Widths in pixel pairs up to two 16-byte steps of output and odd tails; the engine's pictures run
    // top-down with a pitch at least the written bytes.
    for (const parity::Shape& s : parity::Shapes(16)) {
        if (s.dst.bottomUp) continue;
        for (int height : {2 * s.height - 1, 2 * s.height}) {
            const int width = s.width + 1;  // the engine's pictures are at least 2 pixels wide
            const int pitch = (width + 15) / 16 * 16, rows = (height + 15) / 16 * 16;
            std::vector<uint8_t> y(size_t(pitch) * rows), cb(size_t(pitch / 2) * rows), cr(cb.size());
            for (auto* v : {&y, &cb, &cr}) parity::FillBytes(v->data(), v->size(), s.pattern, rng);
            const int bytes = WrittenBytes(kind, width), lines = WrittenLines(kind, height);
            if (bytes == 0 || lines == 0) continue;
            parity::Area a(bytes, lines, s.dst, parity::kReferenceFill);
            parity::Area b(bytes, lines, s.dst, parity::kCandidateFill);
            auto args = [&](parity::Area& out) {
                return mpv::OutputArgs{y.data(), cb.data(), cr.data(),        pitch,         pitch / 2, out.Row(0),
                                       width,    height,    int(out.Pitch()), chromaRowStep, 1};
            };
            ref(args(a));
            fn(args(b));
            ASSERT_TRUE(parity::SameOutput(a, b)) << width << "x" << height << ", " << s;
        }
    }
}

// ---- prediction and reconstruction: whole stores, every byte compared ----

struct Store {
    mpv::StoreGeometry g;
    std::vector<uint8_t> mem;
    mpv::Planes planes;
    Store(int mbw, int mbh, uint32_t seed, int format) {
        g.lumaPitch = 16 * mbw;
        g.lumaHeight = 16 * mbh;
        g.chromaPitch = g.lumaPitch / 2;
        g.chromaHeight = format == 1 ? g.lumaHeight / 2 : g.lumaHeight;
        g.chromaFormat = format;
        size_t luma = size_t(g.lumaPitch) * g.lumaHeight, chroma = size_t(g.chromaPitch) * g.chromaHeight;
        mem.resize(luma + 2 * chroma);
        parity::Rng rng(seed);
        for (auto& b : mem) b = uint8_t(rng());
        planes = {mem.data(), mem.data() + luma, mem.data() + luma + chroma};
    }
};

void CheckPrediction(mpv::FormPredictionFn ref, mpv::FormPredictionFn fn, parity::Rng& rng, std::vector<int> formats) {
    for (int format : formats) {
        Store src(4, 4, 11, format);
        for (int iter = 0; iter < 3000; ++iter) {
            Store a(4, 4, 99, format), b(4, 4, 99, format);
            const bool field = iter & 1;
            const int P = src.g.lumaPitch;
            int mbx = int(rng() % 4), mby = int(rng() % 4);
            // Mostly inside, sometimes reaching well outside the store.
            int range = (iter % 5 == 0) ? 200 : 40;
            int dx = int(rng() % (2 * range + 1)) - range, dy = int(rng() % (2 * range + 1)) - range;
            int avg = int(rng() & 1), srcField = field ? int(rng() & 1) : 0, dstField = field ? int(rng() & 1) : 0;
            int lineStep = field ? 2 * P : P, h = field ? 8 : 16, y = field ? mby * 8 : mby * 16;
            ref(src.g, src.planes, srcField, a.planes, dstField, lineStep, h, mbx * 16, y, dx, dy, avg);
            fn(src.g, src.planes, srcField, b.planes, dstField, lineStep, h, mbx * 16, y, dx, dy, avg);
            ASSERT_TRUE(a.mem == b.mem) << "format " << format << " vector (" << dx << "," << dy << ") field " << field;
        }
    }
}

// Coefficients of the kinds a stream gives: small, large, any 16-bit value, tiny.
void RandomBlocks(mpv::VideoDecoderCore& core, int count, parity::Rng& rng) {
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < 64; ++j) {
            const int mode = int(rng() % 4);
            core.block(i)[j] = mode == 0   ? int16_t(int(rng() % 512) - 256)
                               : mode == 1 ? int16_t(int(rng() % 4096) - 2048)
                               : mode == 2 ? int16_t(rng())
                                           : int16_t(int(rng() % 8) - 4);
        }
}

// The routines run in a core that holds their tables (a dispatcher calls on through its own table).
void CheckMacroblock(mpv::MacroblockFn ref, mpv::MacroblockFn fn, parity::Rng& rng, std::vector<int> formats,
                     const DecoderRoutineTable& refTable, const DecoderRoutineTable& fnTable) {
    mpv::VideoDecoderCore core;
    for (int iter = 0; iter < 600; ++iter) {
        const int format = formats[size_t(iter) % formats.size()], count = format == 2 ? 8 : 6;
        Store a(3, 3, 21, format), b(3, 3, 21, format);
        RandomBlocks(core, count, rng);
        int x = 16 * int(rng() % 3), y = 16 * int(rng() % 3), dct = int(rng() & 1);
        core.routines = &refTable;
        core.SetPictureForTesting(a.g, a.planes, count);
        ref(core, x, y, dct);
        core.routines = &fnTable;
        core.SetPictureForTesting(b.g, b.planes, count);
        fn(core, x, y, dct);
        ASSERT_TRUE(a.mem == b.mem) << "format " << format << " dct " << dct;
    }
    core.routines = &mpv::DefaultRoutineTable();
}

// The one-call reconstruction: coded blocks transformed, written and left zero; the others neither read
// nor written.
void CheckCodedBlocks(mpv::CodedBlocksFn ref, mpv::CodedBlocksFn fn, parity::Rng& rng, bool intra,
                      const DecoderRoutineTable& refTable, const DecoderRoutineTable& fnTable) {
    mpv::VideoDecoderCore core;
    for (int iter = 0; iter < 800; ++iter) {
        const int format = iter % 4 == 3 ? 2 : 1, count = format == 2 ? 8 : 6;
        std::vector<int16_t> coef(64 * 12);
        for (auto& c : coef) c = rng() % 16 == 0 ? int16_t(rng()) : rng() % 3 ? 0 : int16_t(int(rng() % 1024) - 512);
        const int mask = intra ? (1 << count) - 1 : int(rng() % (1u << count));
        const int x = 16 * int(rng() % 3), y = 16 * int(rng() % 3), dct = int(rng() & 1);
        Store a(3, 3, 5, format), b(3, 3, 5, format);
        std::vector<int16_t> blocksA, blocksB;
        for (auto [store, fnUsed, blocks, table] :
             {std::tuple{&a, ref, &blocksA, &refTable}, std::tuple{&b, fn, &blocksB, &fnTable}}) {
            core.routines = table;
            for (int i = 0; i < 12; ++i) {
                int16_t* blk = core.block(i);
                if (i < count && (mask & (1 << i))) std::memcpy(blk, &coef[64 * size_t(i)], 128);
                else std::fill(blk, blk + 64, int16_t(0x1357));
            }
            core.SetPictureForTesting(store->g, store->planes, count);
            fnUsed(core, x, y, dct, mask);
            for (int i = 0; i < 12; ++i) blocks->insert(blocks->end(), core.block(i), core.block(i) + 64);
        }
        ASSERT_TRUE(a.mem == b.mem) << "mask " << mask << " dct " << dct << " format " << format;
        ASSERT_TRUE(blocksA == blocksB) << "blocks left differently, mask " << mask;
    }
    core.routines = &mpv::DefaultRoutineTable();
}

TEST(MpegRoutinesParity, EveryLevelMatchesTheDefaultTable) {
    const int checked = parity::CheckLevels<DecoderRoutineTable>(
        "mpeg video", mpv::RoutineTableForLevel,
        [](const DecoderRoutineTable& s, const DecoderRoutineTable& t, parity::Level& level) {
            level.Slot("InverseDct", s.InverseDct, t.InverseDct, CheckInverseDct);
            level.Slot("ClearBlock", s.ClearBlock, t.ClearBlock, CheckClearBlock);
            auto output = [&](const char* name, mpv::OutputFn a, mpv::OutputFn b, OutputKind kind, int rowStep) {
                level.Slot(name, a, b, [&](mpv::OutputFn ref, mpv::OutputFn fn, parity::Rng& rng) {
                    CheckOutput(ref, fn, rng, kind, rowStep);
                });
            };
            output("OutputYuy2Frame", s.OutputYuy2Frame, t.OutputYuy2Frame, kFrame, 1);
            output("OutputYuy2Frame422", s.OutputYuy2Frame422, t.OutputYuy2Frame422, kFrame422, 2);
            output("OutputYuy2Quarter", s.OutputYuy2Quarter, t.OutputYuy2Quarter, kQuarter, 1);
            output("OutputYuy2Quarter422", s.OutputYuy2Quarter422, t.OutputYuy2Quarter422, kQuarter, 2);
            // One routine serves 4:2:0 and 4:2:2 (a chroma row step of 2).
            level.Slot("OutputRgb24Quarter", s.OutputRgb24Quarter, t.OutputRgb24Quarter,
                       [](mpv::OutputFn ref, mpv::OutputFn fn, parity::Rng& rng) {
                           CheckOutput(ref, fn, rng, kRgb, 1);
                           CheckOutput(ref, fn, rng, kRgb, 2);
                       });
            auto predict = [&](const char* name, mpv::FormPredictionFn b, std::vector<int> formats) {
                level.Slot(name, s.FormPrediction, b, [&](mpv::FormPredictionFn ref, mpv::FormPredictionFn fn, parity::Rng& rng) {
                    CheckPrediction(ref, fn, rng, formats);
                });
            };
            predict("FormPrediction", t.FormPrediction, {1, 2});
            predict("FormPrediction420", t.FormPrediction420, {1});
            auto macroblock = [&](const char* name, mpv::MacroblockFn a, mpv::MacroblockFn b, std::vector<int> formats) {
                level.Slot(name, a, b, [&](mpv::MacroblockFn ref, mpv::MacroblockFn fn, parity::Rng& rng) {
                    CheckMacroblock(ref, fn, rng, formats, s, t);
                });
            };
            macroblock("AddMacroblock", s.AddMacroblock, t.AddMacroblock, {1, 2});
            macroblock("PutIntraMacroblock", s.PutIntraMacroblock, t.PutIntraMacroblock, {1, 2});
            macroblock("AddMacroblock420", s.AddMacroblock, t.AddMacroblock420, {1});
            macroblock("PutIntraMacroblock420", s.PutIntraMacroblock, t.PutIntraMacroblock420, {1});
            level.Slot("AddCodedBlocks", s.AddCodedBlocks, t.AddCodedBlocks,
                       [&](mpv::CodedBlocksFn ref, mpv::CodedBlocksFn fn, parity::Rng& rng) {
                           CheckCodedBlocks(ref, fn, rng, false, s, t);
                       });
            level.Slot("PutIntraBlocks", s.PutIntraBlocks, t.PutIntraBlocks,
                       [&](mpv::CodedBlocksFn ref, mpv::CodedBlocksFn fn, parity::Rng& rng) {
                           CheckCodedBlocks(ref, fn, rng, true, s, t);
                       });
        });
    if (win32::GetCpuInfo().level > win32::CpuLevel::Scalar) {
        EXPECT_GT(checked, 0);
    }
}

}  // namespace
