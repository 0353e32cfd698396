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
alignas(16) int16_t g_errorWeight[2][64];
// Index of each (class 3 or not, index) among the distinct tables, for the count cache.
uint8_t g_tableKey[2][16];

inline int Area(int p) { return p <= 5 ? 0 : p <= 20 ? 1 : p <= 42 ? 2 : 3; }

}  // namespace

QuantVectors g_quantVectors[2][16];

void BuildQuantiserTables() {
    for (int c3 = 0; c3 < 2; ++c3)
        for (int idx = 0; idx < 16; ++idx) {
            g_q[c3][idx][0] = {0, 1};
            for (int p = 1; p < 64; ++p) {
                const int step = kStep[idx][Area(p)];
                g_q[c3][idx][p] = c3 ? QEntry{uint16_t(256 / step / 2), uint16_t(step / 2)}
                                     : QEntry{uint16_t(256 / step), uint16_t(step / 2 / 2)};
            }
            // Multipliers are powers of two: x * R >> 8 is x >> s, a high-half multiply of 2x by 2^(15 - s).
            for (int p = 0; p < 64; ++p) {
                const QEntry e = g_q[c3][idx][p];
                int s = 8;
                for (int r = e.mul; r > 1; r >>= 1) --s;
                g_quantVectors[c3][idx].off[p] = int16_t(e.off);
                g_quantVectors[c3][idx].mulhi[p] = p == 0 ? 0 : uint16_t(1u << (15 - s));
                g_quantVectors[c3][idx].step[p] = int16_t(p == 0 ? 0 : 1 << s);
            }
        }
    // A weighted coefficient is the orthonormal one times w(u) w(v) / 2 (2-4-8: w(2 (u mod 4)));
    // its error counts in the picture divided by that factor.
    const double pi = 3.14159265358979323846;
    auto cs = [pi](int m) { return std::cos(m * pi / 16); };
    const double wk[8] = {1.0,           cs(4) / (4 * cs(7) * cs(2)), cs(4) / (2 * cs(6)), 1 / (2 * cs(5)),
                          7.0 / 8.0,     cs(4) / cs(3),               cs(4) / cs(2),       cs(4) / cs(1)};
    for (int p = 1; p < 64; ++p)
        for (int mode = 0; mode < 2; ++mode) {
            const int n = mode ? kScan248[p] : kScan88[p], u = n / 8, v = n % 8;
            const double f = (mode ? wk[2 * (u % 4)] : wk[u]) * wk[v] / 2;
            g_errorWeight[mode][p] = int16_t(std::lround(16 / (f * f)));
        }
    int keys = 0;
    for (int c3 = 0; c3 < 2; ++c3)
        for (int idx = 0; idx < 16; ++idx) {
            int same = 16 * c3 + idx;  // the first identical table, in the same walk order
            for (int k = 0; k < 16 * c3 + idx; ++k)
                if (!std::memcmp(&g_q[k / 16][k % 16], &g_q[c3][idx], sizeof g_q[0][0])) {
                    same = k;
                    break;
                }
            g_tableKey[c3][idx] = same == 16 * c3 + idx ? uint8_t(keys++) : g_tableKey[same / 16][same % 16];
        }
}

const int16_t* ErrorWeights(int32_t mode) { return g_errorWeight[mode & 1]; }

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
        const int a = (std::abs(x) + 1) >> 1;
        out[0] = int16_t(x < 0 ? -a : a);
    }
    uint64_t mask = 0;
    for (int p = 1; p < n; ++p) {
        const int x = scan[p];
        int a = ((std::abs(x) + q[p].off) * q[p].mul) >> 8;
        if (a > 255) a = 255;  // the largest amplitude the code can carry
        out[p] = int16_t(x < 0 ? -a : a);
        mask |= uint64_t(a != 0) << p;
    }
    for (int p = n; p < 64; ++p) out[p] = 0;
    return mask;
}

int32_t CountBitsScalar(const int16_t* scan, int32_t cls, int32_t qno, int32_t quality, bool* clamped) {
    int16_t out[64];
    const int32_t bits = QuantiseAndCountScalar(scan, out, cls, qno, quality);
    *clamped = false;
    for (int p = 1; p < 64; ++p) *clamped |= out[p] == 255 || out[p] == -255;
    return bits;
}

int32_t QuantErrorScalar(const int16_t* scan, int32_t cls, int32_t qno, int32_t quality, int32_t mode, bool* clamped) {
    int16_t out[64];
    QuantiseScalar(scan, out, cls, qno, quality);
    const QuantVectors& t = QuantTables(cls, qno);
    const int16_t* wt = ErrorWeights(mode);
    const int n = QuantisedExtent(quality);
    int32_t e2 = 0;
    *clamped = false;
    for (int p = 1; p < n; ++p) {
        const int a = std::abs(int(out[p]));
        if (a >= 255) {
            *clamped = true;
            return 0;
        }
        const int e = std::abs(int(scan[p])) - a * t.step[p];  // within one step: no 16-bit overflow
        e2 += int16_t(e * wt[p]) * e;
    }
    return e2;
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
        m = int16_t(n << 1 | int(c));
    }
    if (clamped) *clamped = m & 1;
    return m >> 1;
}

}  // namespace

namespace {

struct RatePoint {
    int32_t bits, error, cls;
};

// Block b's options at `qno` (classes from `top` down to `bottom`; 0 and 1 skipped where their
// index runs into 15 like the next coarser one), reduced to the lower convex hull of error over
// bits.
// Returns the hull's size (0: every option reaches the amplitude limit); `rule` gets the option
// holding the class rule's quantisation, if the class rule's class is among those tried.
int BlockHull(SegmentWork* w, int b, int32_t qno, int32_t top, int32_t bottom, RatePoint* hull, RatePoint* rule) {
    const Kernels& k = *w->kernels;
    RatePoint pts[4];
    int n = 0;
    if (rule) rule->bits = -1;
    for (int32_t cls = top; cls >= bottom; --cls) {
        if (cls < 2 && qno + kClassOffset[cls + 1] >= 15) continue;
        bool clamped;
        const int32_t r = BlockCount(w, b, cls, qno, &clamped);
        const int32_t e = clamped ? 0 : k.quantError(w->scan[b], cls, qno, w->quality, w->dctMode[b], &clamped);
        // A skipped class quantises like the next coarser one tried.
        if (rule && cls >= w->classNo[b] && (cls != 3 || w->classNo[b] == 3))
            *rule = clamped ? RatePoint{-1, 0, cls} : RatePoint{r, e, cls};
        if (!clamped) pts[n++] = {r, e, cls};
    }
    // In order of bits (nearly ordered already: insertion), then the hull.
    for (int i = 1; i < n; ++i)
        for (int j = i; j > 0 && (pts[j].bits < pts[j - 1].bits ||
                                  (pts[j].bits == pts[j - 1].bits && pts[j].error < pts[j - 1].error));
             --j)
            std::swap(pts[j], pts[j - 1]);
    int h = 0;
    for (int i = 0; i < n; ++i) {
        const RatePoint& p = pts[i];
        if (h && p.error >= hull[h - 1].error) continue;  // more bits, no less error
        while (h >= 2) {
            const RatePoint &a = hull[h - 2], &c = hull[h - 1];
            // c goes when it lies on or above the chord from a to p.
            const int64_t left = int64_t(a.error - c.error) * (p.bits - c.bits);
            if (left > int64_t(c.error - p.error) * (c.bits - a.bits)) break;
            --h;
        }
        hull[h++] = p;
    }
    return h;
}

// Takes the steps along all hulls in order of error removed per bit while the total fits `budget`
// (every block starts at its coarsest point). Sets at[] and returns the total error, or -1 when
// the starting points do not fit; `cut` gets the gain of the first step that did not fit (0: none).
int64_t FillBudget(const RatePoint (*hull)[4], const int* size, int nb, int32_t budget, int* at, float* cut) {
    struct Step {
        float gain;  // error removed per added bit
        int16_t block, index;
    };
    Step steps[90];
    int n = 0;
    int32_t T = 0;
    for (int b = 0; b < nb; ++b) {
        T += hull[b][0].bits;
        at[b] = 0;
        for (int i = 1; i < size[b]; ++i) {
            const RatePoint &c = hull[b][i - 1], &p = hull[b][i];
            steps[n++] = {float(c.error - p.error) / float(p.bits - c.bits), int16_t(b), int16_t(i)};
        }
    }
    if (T > budget) return -1;
    // Steepest first; a block's steps come in its own order since its curve is convex.
    std::sort(steps, steps + n, [](const Step& x, const Step& y) {
        if (x.gain != y.gain) return x.gain > y.gain;
        return x.block != y.block ? x.block < y.block : x.index < y.index;
    });
    bool stopped[30] = {};
    *cut = 0;
    for (int i = 0; i < n; ++i) {
        const Step& s = steps[i];
        if (stopped[s.block] || at[s.block] + 1 != s.index) continue;
        const int32_t more = hull[s.block][s.index].bits - hull[s.block][s.index - 1].bits;
        if (T + more > budget) {
            stopped[s.block] = true;
            if (*cut == 0) *cut = s.gain;
            continue;
        }
        T += more;
        at[s.block] = s.index;
    }
    int64_t error = 0;
    for (int b = 0; b < nb; ++b) error += hull[b][at[b]].error;
    return error;
}

}  // namespace

// The search gives the whole segment one QNO with the classes of the class rule, and stops short
// of the budget when the next QNO does not fit (the steps change only every second index); the
// class rule also spends far more bits on some blocks than on others of the same activity. Each
// block can instead take another class at its macroblock's QNO (steps of the indices Q + 6, Q + 3,
// Q and, doubled, Q + 1), which lets the segment put its bits where they remove the most squared
// error: each block's options form a convex rate-error curve, and the steps along all curves are
// taken in order of error removed per bit while the segment fits. Then a macroblock may move to
// QNO 15 with class 3 in every block (a step of 2 at every position, which suits busy pictures
// better than the area steps) where that lowers its error plus its bits at the price per bit the
// first fill stopped at; the most promising first, each kept only when the fill with it ends with
// less error.
bool AllocateSegmentBits(SegmentWork* w) {
    const int bpm = w->blocksPerMb, nb = 5 * bpm;
    const int32_t B = bpm == 4 ? kBudget4 : kBudget6;
    const int32_t qno = w->mbQno[0];
    RatePoint hull[30][4];
    int size[30], at[30];
    // The searched state (class rule at the QNO) as the fallback.
    int32_t ruleBits = 0;
    int64_t ruleError = 0;
    bool haveRule = true;
    for (int b = 0; b < nb; ++b) {
        // Class 3 only where the class rule chose it (elsewhere it is seldom worth its trial).
        RatePoint rule;
        size[b] = BlockHull(w, b, qno, w->classNo[b] == 3 ? 3 : 2, 0, hull[b], &rule);
        if (size[b] == 0) return false;  // even the coarsest reaches the amplitude limit
        haveRule &= rule.bits >= 0;
        ruleBits += rule.bits;
        ruleError += rule.error;
    }
    float cut;
    int64_t error = FillBudget(hull, size, nb, B, at, &cut);
    if (error < 0) return false;
    // Macroblocks at QNO 15 where that pays at the price `cut`, the best first, each kept when the
    // fill with it removes more error.
    if (qno < 15 && cut > 0) {
        RatePoint hull15[30][4];
        int size15[30];
        double gain[5];
        for (int i = 0; i < 5; ++i) {
            double now = 0, then = 0;
            bool ok = true;
            for (int b = bpm * i; b < bpm * (i + 1) && ok; ++b) {
                size15[b] = BlockHull(w, b, 15, 3, 3, hull15[b], nullptr);
                ok = size15[b] > 0;
                auto cheapest = [cut](const RatePoint* h, int n) {
                    double c = 1e300;
                    for (int j = 0; j < n; ++j) c = std::min(c, h[j].error + double(cut) * h[j].bits);
                    return c;
                };
                now += cheapest(hull[b], size[b]);
                then += cheapest(hull15[b], size15[b]);
            }
            gain[i] = ok ? now - then : 0;
        }
        RatePoint trial[30][4];
        int trialSize[30], trialAt[30];
        std::copy(&hull[0][0], &hull[0][0] + 30 * 4, &trial[0][0]);
        std::copy(size, size + 30, trialSize);
        for (;;) {
            int i = -1;
            for (int j = 0; j < 5; ++j)
                if (gain[j] > 0 && (i < 0 || gain[j] > gain[i])) i = j;
            if (i < 0) break;
            gain[i] = 0;
            for (int b = bpm * i; b < bpm * (i + 1); ++b) {
                std::copy(hull15[b], hull15[b] + 4, trial[b]);
                trialSize[b] = size15[b];
            }
            float unused;
            const int64_t e = FillBudget(trial, trialSize, nb, B, trialAt, &unused);
            if (e >= 0 && e < error) {
                error = e;
                w->mbQno[i] = 15;
                for (int b = bpm * i; b < bpm * (i + 1); ++b) {
                    std::copy(hull15[b], hull15[b] + 4, hull[b]);
                    size[b] = size15[b];
                }
                std::copy(trialAt, trialAt + 30, at);
            } else {
                for (int b = bpm * i; b < bpm * (i + 1); ++b) {
                    std::copy(hull[b], hull[b] + 4, trial[b]);
                    trialSize[b] = size[b];
                }
            }
        }
    }
    // The fill can, rarely, end below the searched state: keep that state then.
    if (haveRule && ruleBits <= B && ruleError < error) {
        for (int i = 0; i < 5; ++i) w->mbQno[i] = qno;
        return true;
    }
    for (int b = 0; b < nb; ++b) w->classNo[b] = hull[b][at[b]].cls;
    return true;
}

int SearchSegmentQuantiser(SegmentWork* w, int32_t* trials, int32_t* counts) {
    const int nb = 5 * w->blocksPerMb;
    const int32_t B = w->blocksPerMb == 4 ? kBudget4 : kBudget6;
    const int32_t M = 4 * (88 - w->quality);
    int q = w->startQno, hi = 16, best = 1, n = 0;
    bool fitted = false;
    std::memset(w->countCache, 0xFF, sizeof w->countCache);
    for (;;) {
        int32_t T = 0;
        for (int b = 0; b < nb; ++b) T += BlockCount(w, b, w->classNo[b], q);
        if (trials) trials[n] = q;
        if (counts) counts[n] = T;
        ++n;
        if (T <= B) {
            best = q;
            fitted = true;
            if (T >= B - M) break;
            if (hi == q + 1) break;
            if (T >= B - 220) q = q + 1;
            else if (T >= B - 350) q = hi > q + 2 ? q + 2 : q + 1;
            else q = (q + hi) / 2;
        } else {
            if (q == 1 || q == best + 1) break;
            hi = q;
            if (T < B + 220) q = q - 1;
            else if (T < B + 350) q = best < q - 2 ? q - 2 : q - 1;
            else q = (q + best) / 2;
        }
    }
    for (int i = 0; i < 5; ++i) w->mbQno[i] = best;
    w->startQno = best;
    // A segment that fits gets its classes from the allocation (the class rule's choice at best is
    // among its options); otherwise the blocks keep the classes of the class rule.
    if (fitted) AllocateSegmentBits(w);
    const Kernels& k = *w->kernels;
    for (int b = 0; b < nb; ++b)
        w->nonzero[b] = k.quantise(w->scan[b], w->blocks[b], w->classNo[b], w->mbQno[b / w->blocksPerMb], w->quality);
    return n;
}

}  // namespace dvc::enc
