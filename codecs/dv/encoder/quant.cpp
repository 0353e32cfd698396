// Quantisation by area, class and QNO, the code-length estimate, and the per-segment QNO search.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codecs/dv/encoder/encoder.h"

namespace dvc::enc {

namespace {

// Quantisation step by index (0..15) and area.
constexpr uint8_t kStep[16][4] = {
    {8, 8, 16, 16}, {8, 8, 16, 16}, {4, 8, 8, 16}, {4, 8, 8, 16}, {4, 4, 8, 8}, {4, 4, 8, 8},
    {2, 4, 4, 8},   {2, 4, 4, 8},   {2, 2, 4, 4},  {2, 2, 4, 4},  {1, 2, 2, 4}, {1, 2, 2, 4},
    {1, 1, 2, 2},   {1, 1, 2, 2},   {1, 1, 1, 2},  {1, 1, 1, 1},
};

// Multiplier and offset per (class 3 or not, index, scan position).
struct QEntry {
    uint16_t mul, off;
};
QEntry g_q[2][16][64];
// Index of each (class 3 or not, index) among the distinct tables, for the count cache.
uint8_t g_tableKey[2][16];

inline int Area(int p) { return p <= 5 ? 0 : p <= 20 ? 1 : p <= 42 ? 2 : 3; }

}  // namespace

QuantVectors g_quantVectors[2][16];

// Must run before anything quantises, counts or asks for a table key, since all of these read what
// is filled here. The keys come last because they compare finished scalar tables.
void BuildQuantiserTables() {
    for (int c3 = 0; c3 < 2; ++c3)
        for (int idx = 0; idx < 16; ++idx) {
            // Multiplier 0 keeps the DC out of the AC rule; the vector form also gets 0 there, so
            // the DC never enters its nonzero mask or bit count.
            g_q[c3][idx][0] = {0, 1};
            for (int p = 1; p < 64; ++p) {
                const int step = kStep[idx][Area(p)];
                // Class 3 divides by twice the step. With step 8, the other classes get mul 32 and
                // off 2, so 6 is the first magnitude to give 1 (8 * 32 = 256); class 3 gets mul 16
                // and off 4, so 12 is the first.
                g_q[c3][idx][p] = c3 ? QEntry{uint16_t(256 / step / 2), uint16_t(step / 2)}
                                     : QEntry{uint16_t(256 / step), uint16_t(step / 2 / 2)};
            }
            // Multipliers are powers of two: x * R >> 8 is x >> s, a high-half multiply of 2x by 2^(15 - s).
            for (int p = 0; p < 64; ++p) {
                const QEntry e = g_q[c3][idx][p];
                int s = 8;
                // Each halving of mul takes one off the shift: 32 halves five times, so s = 3 and
                // mulhi = 4096, and 2x * 4096 >> 16 is x >> 3.
                for (int r = e.mul; r > 1; r >>= 1) --s;
                g_quantVectors[c3][idx].off[p] = int16_t(e.off);
                g_quantVectors[c3][idx].mulhi[p] = p == 0 ? 0 : uint16_t(1u << (15 - s));
            }
        }
    int keys = 0;
    for (int c3 = 0; c3 < 2; ++c3)
        for (int idx = 0; idx < 16; ++idx) {
            // Tables repeat: indices 0 and 1 have equal steps, and class 3 at index 4 matches the
            // other classes at index 0. A match always lies earlier in the walk, so its key is
            // already set.
            int same = 16 * c3 + idx;  // the first identical table, in the same walk order
            for (int k = 0; k < 16 * c3 + idx; ++k)
                if (!std::memcmp(&g_q[k / 16][k % 16], &g_q[c3][idx], sizeof g_q[0][0])) {
                    same = k;
                    break;
                }
            g_tableKey[c3][idx] = same == 16 * c3 + idx ? uint8_t(keys++) : g_tableKey[same / 16][same % 16];
        }
}

int32_t QuantTableKey(int32_t cls, int32_t qno) {
    int idx = qno + kClassOffset[cls & 3];
    if (idx > 15) idx = 15;
    return g_tableKey[cls == 3][idx];
}




uint64_t QuantiseScalar(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality) {
    int idx = qno + kClassOffset[cls & 3];
    if (idx > 15) idx = 15;
    const QEntry* q = g_q[cls == 3][idx];
    const int n = QuantisedExtent(quality);
    {
        const int x = scan[0];
        // Halves the magnitude, rounding up: 5 gives 3 and -5 gives -3.
        const int a = (std::abs(x) + 1) >> 1;
        out[0] = int16_t(x < 0 ? -a : a);
    }
    uint64_t mask = 0;
    for (int p = 1; p < n; ++p) {
        const int x = scan[p];
        int a = ((std::abs(x) + q[p].off) * q[p].mul) >> 8;
        if (a > 255) a = 255;  // the largest amplitude the code can carry
        out[p] = int16_t(x < 0 ? -a : a);
        // Bit 0 stays clear whatever the DC is.
        mask |= uint64_t(a != 0) << p;
    }
    for (int p = n; p < 64; ++p) out[p] = 0;
    return mask;
}

int32_t CountBitsScalar(const int16_t* scan, int32_t cls, int32_t qno, int32_t quality, bool* clamped) {
    int16_t out[64];
    const int32_t bits = QuantiseAndCountScalar(scan, out, cls, qno, quality);
    *clamped = false;
    // An amplitude that reaches 255 without being cut also counts as clamped. The DC is skipped
    // because that limit does not apply to it.
    for (int p = 1; p < 64; ++p) *clamped |= out[p] == 255 || out[p] == -255;
    return bits;
}

int32_t QuantiseAndCountScalar(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality) {
    int idx = qno + kClassOffset[cls & 3];
    if (idx > 15) idx = 15;
    const QEntry* q = g_q[cls == 3][idx];
    const int n = QuantisedExtent(quality);
    const uint8_t* len = CodeLengthTable();
    {
        const int x = scan[0];
        const int a = (std::abs(x) + 1) >> 1;
        out[0] = int16_t(x < 0 ? -a : a);
    }
    int32_t bits = 4;
    int run = 0;
    for (int p = 1; p < n; ++p) {
        const int x = scan[p];
        int a = ((std::abs(x) + q[p].off) * q[p].mul) >> 8;
        if (a > 255) a = 255;
        out[p] = int16_t(x < 0 ? -a : a);
        if (a == 0) {
            ++run;
            continue;
        }
        // Amplitudes 3, 0, 0, 1 from position 1 add len[3] and len[2 * 256 + 1]. Zeros after the
        // last nonzero position cost nothing beyond the initial 4 bits.
        bits += len[run * 256 + a];
        run = 0;
    }
    for (int p = n; p < 64; ++p) out[p] = 0;
    return bits;
}

namespace {

// Count of block b at (cls, qno), computed once per block and distinct quantiser table.
int32_t BlockCount(SegmentWork* w, int b, int32_t cls, int32_t qno, bool* clamped = nullptr) {
    int16_t& m = w->countCache[b][QuantTableKey(cls, qno)];
    if (m < 0) {
        bool c;
        const int32_t n = w->kernels->countBits(w->scan[b], cls, qno, w->quality, &c);
        // Count and clamp flag share one word: 120 bits, clamped, is stored as 241. The count must
        // stay below 16384, or the entry would turn negative and read as not yet counted.
        m = int16_t(n << 1 | int(c));
    }
    if (clamped) *clamped = m & 1;
    return m >> 1;
}

}  // namespace

// Finds one QNO for all five macroblocks, then quantises with it. Untried candidates lie strictly
// between best and hi, so from a start in 1..15 no QNO is tried twice and 15 entries are enough
// for trials and counts. Returns the number of trials.
int SearchSegmentQuantiser(SegmentWork* w, int32_t* trials, int32_t* counts) {
    const int nb = 5 * w->blocksPerMb;
    const int32_t B = w->blocksPerMb == 4 ? kBudget4 : kBudget6;
    // Accepted shortfall in bits: 100 at quality 63, wider at lower quality, which ends the search
    // sooner.
    const int32_t M = 4 * (88 - w->quality);
    int q = w->startQno, hi = 16, best = 1, n = 0;
    // Sets every entry to -1, so no count survives from an earlier segment.
    std::memset(w->countCache, 0xFF, sizeof w->countCache);
    for (;;) {
        int32_t T = 0;
        for (int b = 0; b < nb; ++b) T += BlockCount(w, b, w->classNo[b], q);
        if (trials) trials[n] = q;
        if (counts) counts[n] = T;
        ++n;
        if (T <= B) {
            best = q;
            if (T >= B - M) break;
            if (hi == q + 1) break;
            // The further below budget, the longer the step. From q = 8 with hi = 16, a shortfall
            // of 200 bits tries 9, 300 tries 10 and 1000 tries 12.
            if (T >= B - 220) q = q + 1;
            else if (T >= B - 350) q = hi > q + 2 ? q + 2 : q + 1;
            else q = (q + hi) / 2;
        } else {
            // QNO 1 is the floor and is kept even when it exceeds the budget. It can also be
            // chosen untried, when 2 is too large and nothing has fitted yet.
            if (q == 1 || q == best + 1) break;
            hi = q;
            if (T < B + 220) q = q - 1;
            else if (T < B + 350) q = best < q - 2 ? q - 2 : q - 1;
            else q = (q + best) / 2;
        }
    }
    for (int i = 0; i < 5; ++i) w->mbQno[i] = best;
    // The next search on this work area starts from here.
    w->startQno = best;
    // The blocks at best, whichever QNO was tried last (the counts above wrote nothing).
    const Kernels& k = *w->kernels;
    for (int b = 0; b < nb; ++b)
        w->nonzero[b] = k.quantise(w->scan[b], w->blocks[b], w->classNo[b], w->mbQno[b / w->blocksPerMb], w->quality);
    return n;
}

}  // namespace dvc::enc
