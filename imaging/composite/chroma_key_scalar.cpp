// The chroma keyer's portable kernels: the double-precision reference, the fixed-point form and the
// single-precision form the SIMD kernel mirrors.
#include <cmath>
#include <cstring>

#include "imaging/composite/chroma_key_kernels.h"

namespace Oru::chromakey {

namespace {

// Keys packed chroma and luma rows against a backing colour, in double-precision, fixed-point and
// single-precision arithmetic. An entry point checks its planes, derives parameters once from the
// job's settings, and hands Rows a routine for a pixel, a pair or a whole row. That routine turns
// the two chroma bytes into a key, shapes the key into an opacity and takes spill out of the
// chroma. It then blends over the background or, in display rows, shows the opacity as grey. The
// single-precision path finishes its rows with the double-precision pair routine, so it carries
// both parameter sets.
constexpr double kPi = 3.14159265358979323846;

inline double Clamp(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }
inline int32_t ClampInt(int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : x > hi ? hi : x; }
inline int32_t RoundAway(double x) { return int32_t(x > 0 ? x + 0.5 : x - 0.5); }
// Expects a in 0 to 1; the result then stays within 0 to 255 and fits a byte.
inline uint32_t Round255(double a) { return uint32_t(255.0 * a + 0.5); }

// An absent background counts as pitch 0, so a stale pitch beside a null plane cannot fail the
// call. Negative pitches work too, as -6 % 4 is -2, not 0. Key and alpha pitches are not tested.
bool WholeWords(const Job& j) {
    return j.pitchSrc % 4 == 0 && (j.background ? j.pitchBackground : 0) % 4 == 0 && j.pitchDst % 4 == 0;
}

// ---- Double precision ----

}  // namespace

FloatParams FloatParamsOf(const Settings& set) {
    const double r = kPi / 180.0;
    FloatParams p;
    p.c = std::cos(set.hue * r), p.s = std::sin(set.hue * r);
    // This is the cotangent of half the acceptance angle: 90 degrees gives slope 1, 180 gives 0.
    // Near 0 degrees the tangent explodes, hence the cap at 100; past 180 it turns negative and is
    // held at 0.
    p.T = Clamp(std::tan(kPi / 2 - set.acceptance * r / 2), 0.0, 100.0);
    p.SC = set.spillGain * std::cos(set.spillAngle * r), p.SS = set.spillGain * std::sin(set.spillAngle * r);
    p.set = set;
    return p;
}

namespace {

// The key k of a chroma, its opacity A, and the spill-suppressed chroma.
struct FloatKey {
    double k, A;
    uint8_t cb, cr;
};

// Rotates the chroma so that X runs along the key hue and Z across it, then lowers X by T for each
// unit of Z. With hue 0, T 1, no minimum, Cb 228 and Cr 148: X is 0.78125, Z is 0.15625 and k is
// 0.625.
FloatKey KeyOf(const FloatParams& p, uint8_t cb, uint8_t cr) {
    const double u = (cb - 128) / 128.0, v = (cr - 128) / 128.0;
    const double X = u * p.c + v * p.s, Z = v * p.c - u * p.s;
    FloatKey r;
    r.k = X < p.set.saturationMinimum ? 0.0 : Clamp(X - p.T * std::fabs(Z), 0.0, 1.0);
    const double k1 = p.set.invertBefore ? 1.0 - r.k : r.k;
    // Offset and gain act after the first inversion and the clamp comes before the second, so A
    // stays in 0 to 1 for the blends and Round255.
    r.A = Clamp((k1 + p.set.keyOffset) * p.set.keyGain, 0.0, 1.0);
    if (p.set.invertAfter) r.A = 1.0 - r.A;
    // Spill removal uses the raw k, untouched by inversion, offset or gain. The 0.5 makes the
    // truncating cast round: with k 0.625 and SC 1, Cb 228 becomes 228.5 - 80 = 148.5, stored as
    // 148.
    r.cb = uint8_t(Clamp(cb + 0.5 - 128.0 * r.k * p.SC, 0.0, 255.0));
    r.cr = uint8_t(Clamp(cr + 0.5 - 128.0 * r.k * p.SS, 0.0, 255.0));
    return r;
}

inline uint8_t BlendFloat(double A, uint8_t fg, uint8_t bg) { return uint8_t((1.0 - A) * bg + 0.5 + A * fg); }
// Divides by 255 with rounding and no division. For a 128, fg 200, bg 100: t is 38428, adding t >>
// 8 (150) gives 38578, and the last shift gives 150. A weight above 255 would wrap 255 - a.
inline uint8_t Mix255(uint32_t a, uint8_t fg, uint8_t bg) {
    const uint32_t t = a * fg + (255 - a) * bg + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

// One pair of a 4:2:2 row (or, with count 1, the even pixel of a last pair), in double precision.
void Pair422Float(const FloatParams& p, bool keyed, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key,
                  const uint8_t* alpha, int count) {
    const FloatKey fk = KeyOf(p, s[0], s[2]);
    const uint32_t g = Round255(fk.A);
    uint8_t a[2] = {uint8_t(g), uint8_t(g)};
    // The alpha-weighted opacity is truncated, not rounded, and replaces g in the blend, the grey
    // display and the key plane alike.
    if (alpha)
        for (int i = 0; i < count; ++i) a[i] = uint8_t(alpha[i] * fk.A);
    // An odd last pixel's pair ends at its Cr: the second luma lies past the row.
    uint8_t out[4] = {};
    std::memcpy(out, d, count == 2 ? 4 : 3);
    uint8_t keyOut[2] = {a[0], a[1]};
    if (!keyed) {
        out[0] = 128, out[1] = a[0], out[2] = 128, out[3] = a[1];
        // With no background the key plane of a display row is solid 255, while the picture still
        // shows the opacity.
        if (!bg) keyOut[0] = keyOut[1] = 255;
    } else {
        const uint8_t fg[4] = {fk.cb, s[1], fk.cr, s[3]};
        for (int b = 0; b < 4; ++b) {
            // Both chroma bytes and the first luma take the first pixel's weight; b == 3 selects
            // the second pixel's weight for the second luma.
            if (!bg)
                out[b] = fg[b];
            else if (alpha)
                out[b] = Mix255(a[b == 3], fg[b], bg[b]);
            else
                out[b] = BlendFloat(fk.A, fg[b], bg[b]);
        }
    }
    // The result is gathered in out and stored last, so d may be the same memory as s or bg. An
    // odd last pixel stores three bytes, leaving the byte after its Cr alone.
    std::memcpy(d, out, count == 2 ? 4 : 3);
    if (key)
        for (int i = 0; i < count; ++i) key[i] = keyOut[i];
}

// ---- Fixed point ----

struct FixedParams {
    int32_t C, S, T128, M, O, G, P, Q;
    Settings set;
};

// Scales the settings to integers: 128 stands for 1.0 in C, S, T128 and G, and 255 in O. P and Q
// use 64 because they multiply a key of 0 to 255 and are shifted by 7, so a full key at gain 1
// moves chroma by 127.
FixedParams FixedParamsOf(const Settings& set) {
    const double r = kPi / 180.0;
    FixedParams p;
    p.C = RoundAway(128.0 * std::cos(set.hue * r)), p.S = RoundAway(128.0 * std::sin(set.hue * r));
    // The slope is capped at 1 here, so T128 is at most 128; any acceptance from 0 to 90 degrees
    // gives that same value.
    p.T128 = RoundAway(128.0 * Clamp(std::tan(kPi / 2 - set.acceptance * r / 2), 0.0, 1.0));
    p.M = RoundAway(32640.0 * set.saturationMinimum);
    p.O = RoundAway(255.0 * set.keyOffset), p.G = RoundAway(128.0 * set.keyGain);
    p.P = RoundAway(64.0 * set.spillGain * std::cos(set.spillAngle * r));
    p.Q = RoundAway(64.0 * set.spillGain * std::sin(set.spillAngle * r));
    p.set = set;
    return p;
}

struct FixedKey {
    int32_t key, A8;
    uint8_t cb, cr;
};

// Integer counterpart of KeyOf. With C 128, S 0, T128 128, M 0, Cb 228 and Cr 148: X is 12800, Z
// is 2560, K is 10240 and the key is 160. P 64 then takes 80 off Cb, leaving 148.
FixedKey FixedKeyOf(const FixedParams& p, uint8_t cb, uint8_t cr) {
    const int32_t u = cb - 128, v = cr - 128;
    const int32_t X = u * p.C + v * p.S, Z = v * p.C - u * p.S;
    const int32_t K = X - ((std::abs(Z) * p.T128) >> 7);
    FixedKey r;
    // K is 16384 at full scale, which the shift by 6 turns into 256, hence the upper limit of 255.
    // Adding 32 first rounds to nearest.
    r.key = X < p.M || K < 0 ? 0 : (K + 32) >> 6 > 255 ? 255 : (K + 32) >> 6;
    const int32_t k1 = p.set.invertBefore ? 255 - r.key : r.key;
    r.A8 = ClampInt(((k1 + p.O) * p.G) >> 7, 0, 255);
    if (p.set.invertAfter) r.A8 = 255 - r.A8;
    // The shift must be arithmetic, since P and Q can be negative. It rounds down, so with key 1 a
    // P of 64 changes nothing while -64 raises Cb by 1.
    r.cb = uint8_t(ClampInt(cb - ((r.key * p.P) >> 7), 0, 255));
    r.cr = uint8_t(ClampInt(cr - ((r.key * p.Q) >> 7), 0, 255));
    return r;
}

// Rows of one kernel: `pixel(s, bg, d, key, alpha, y, units)` does one unit (a pixel or a pair) per
// call; `units` is the count of whole units, `tail` runs once per row after them.
template <class Unit, class Tail>
void Rows(const Job& j, uint32_t bytesPerUnit, uint32_t units, Unit unit, Tail tail) {
    const uint8_t *s = j.src, *bg = j.background, *alpha = j.srcAlpha;
    uint8_t *d = j.dst, *key = j.key;
    for (uint32_t y = 0; y < j.height; ++y) {
        const bool keyed = KeyedRow(j.settings, y, j.height);
        for (uint32_t i = 0; i < units; ++i)
            unit(keyed, s + i * 4, bg ? bg + i * 4 : nullptr, d + i * 4, key ? key + i * bytesPerUnit : nullptr,
                 alpha ? alpha + i * bytesPerUnit : nullptr);
        // The tail gets row starts, not the position after the last unit, so it must add its own
        // offsets.
        tail(keyed, s, bg, d, key, alpha);
        s += j.pitchSrc, d += j.pitchDst;
        // Absent planes are not advanced: they must stay null, because the routines test the
        // pointer on each row.
        if (bg) bg += j.pitchBackground;
        if (key) key += j.pitchKey;
        if (alpha) alpha += j.pitchAlpha;
    }
}

// Matches the unit signature as well as the tail's, so it can also fill the unit slot when the
// unit count is 0.
void NoTail(bool, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, const uint8_t*) {}

// ---- Single precision ----

}  // namespace

SingleParams SingleParamsOf(const FloatParams& p) {
    return {float(p.c),
            float(p.s),
            float(p.T),
            float(p.SC),
            float(p.SS),
            float(p.set.saturationMinimum),
            float(p.set.keyOffset),
            float(p.set.keyGain),
            p.set.invertBefore,
            p.set.invertAfter};
}

namespace {

inline float ClampF(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }
// lrint follows the current rounding mode, by default ties to even: 64.5 gives 64, where adding a
// half and truncating would give 65.
inline uint8_t Nearest(float x) { return uint8_t(ClampInt(int32_t(std::lrint(x)), 0, 255)); }

// One pair in single precision, each step as the vector form does it.
void Pair422Single(const SingleParams& p, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key,
                   const uint8_t* alpha) {
    const float u = float(int32_t(s[0]) - 128) * 0.0078125f, v = float(int32_t(s[2]) - 128) * 0.0078125f;
    const float X = u * p.c + v * p.s, Z = v * p.c - u * p.s;
    const float k = X < p.sat ? 0.0f : ClampF(X - p.T * std::fabs(Z), 0.0f, 1.0f);
    const float k1 = p.invertBefore ? 1.0f - k : k;
    float A = ClampF((k1 + p.offset) * p.gain, 0.0f, 1.0f);
    if (p.invertAfter) A = 1.0f - A;
    // Keep the grouping of these operations. Float arithmetic is not associative, so regrouping
    // can change a last bit and break byte equality with the SSE2 form.
    const uint8_t cb = uint8_t(int32_t(ClampF((float(s[0]) + 0.5f) - (128.0f * k) * p.SC, 0.0f, 255.0f)));
    const uint8_t cr = uint8_t(int32_t(ClampF((float(s[2]) + 0.5f) - (128.0f * k) * p.SS, 0.0f, 255.0f)));
    const uint8_t fg[4] = {cb, s[1], cr, s[3]};
    float w[2] = {A, A};
    // Weights for the blend are scaled to 0 to 1, while the key plane below takes alpha times A
    // undivided: alpha 128 with A 0.5 blends at 64/255 and stores key 64.
    if (alpha)
        for (int i = 0; i < 2; ++i) w[i] = (float(alpha[i]) * A) / 255.0f;
    for (int b = 0; b < 4; ++b) {
        const float wb = w[b == 3];
        d[b] = bg ? Nearest(wb * float(fg[b]) + (1.0f - wb) * float(bg[b])) : fg[b];
    }
    if (key)
        for (int i = 0; i < 2; ++i) key[i] = Nearest(alpha ? float(alpha[i]) * A : 255.0f * A);
}

}  // namespace

int32_t ChromaKey444Float(const Job& j) {
    if (!j.src || !j.dst) return 1;
    if (!WholeWords(j)) return 2;
    const FloatParams p = FloatParamsOf(j.settings);
    Rows(
        j, 1, j.width,
        [&](bool keyed, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, const uint8_t*) {
            const FloatKey fk = KeyOf(p, s[0], s[2]);
            const uint8_t g = uint8_t(Round255(fk.A));
            uint8_t out[4];
            if (!keyed) {
                out[0] = 128, out[1] = g, out[2] = 128, out[3] = s[3];
                if (key) *key = bg ? g : 255;
            } else {
                const uint8_t fg[3] = {fk.cb, s[1], fk.cr};
                for (int b = 0; b < 3; ++b) out[b] = bg ? BlendFloat(fk.A, fg[b], bg[b]) : fg[b];
                // Blending over a background makes the pixel opaque; otherwise the source's fourth
                // byte passes through, as in display rows.
                out[3] = bg ? 255 : s[3];
                if (key) *key = g;
            }
            std::memcpy(d, out, 4);
        },
        NoTail);
    return 0;
}

int32_t ChromaKey444Fixed(const Job& j) {
    if (!j.src || !j.dst) return 1;
    if (!WholeWords(j)) return 2;
    const FixedParams p = FixedParamsOf(j.settings);
    Rows(
        j, 1, j.width,
        [&](bool keyed, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, const uint8_t*) {
            const FixedKey fk = FixedKeyOf(p, s[0], s[2]);
            uint8_t out[4];
            if (!keyed) {
                out[0] = 128, out[1] = uint8_t(fk.A8), out[2] = 128, out[3] = s[3];
                if (key) *key = bg ? uint8_t(fk.A8) : 255;
            } else {
                const uint8_t fg[3] = {fk.cb, s[1], fk.cr};
                for (int b = 0; b < 3; ++b) out[b] = bg ? Mix255(uint32_t(fk.A8), fg[b], bg[b]) : fg[b];
                out[3] = bg ? 255 : s[3];
                if (key) *key = uint8_t(fk.A8);
            }
            std::memcpy(d, out, 4);
        },
        NoTail);
    return 0;
}

// Pitches need not be whole words here, so 2 is never returned. For width 5, two pairs run as
// units and the tail handles the last pixel at packed byte 8 and key byte 4.
int32_t ChromaKey422Float(const Job& j) {
    if (!j.src || !j.dst) return 1;
    const FloatParams p = FloatParamsOf(j.settings);
    const uint32_t pairs = j.width / 2;
    Rows(
        j, 2, pairs,
        [&](bool keyed, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, const uint8_t* alpha) {
            Pair422Float(p, keyed, s, bg, d, key, alpha, 2);
        },
        [&](bool keyed, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, const uint8_t* alpha) {
            if (!(j.width & 1)) return;
            const uint32_t i = pairs;
            Pair422Float(p, keyed, s + 4 * i, bg ? bg + 4 * i : nullptr, d + 4 * i, key ? key + 2 * i : nullptr,
                         alpha ? alpha + 2 * i : nullptr, 1);
        });
    return 0;
}

int32_t ChromaKey422Fixed(const Job& j) {
    if (!j.src || !j.dst) return 1;
    if (!WholeWords(j)) return 2;
    const FixedParams p = FixedParamsOf(j.settings);
    // One opacity serves both pixels of the pair, and the source alpha plane is not consulted in
    // this form.
    auto pair = [&](bool keyed, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, int count) {
        const FixedKey fk = FixedKeyOf(p, s[0], s[2]);
        const uint8_t a = uint8_t(fk.A8);
        uint8_t out[4];
        uint8_t keyOut = a;
        if (!keyed) {
            out[0] = 128, out[1] = a, out[2] = 128, out[3] = a;
            if (!bg) keyOut = 255;
        } else {
            const uint8_t fg[4] = {fk.cb, s[1], fk.cr, s[3]};
            for (int b = 0; b < 4; ++b) out[b] = bg ? Mix255(a, fg[b], bg[b]) : fg[b];
        }
        std::memcpy(d, out, count == 2 ? 4 : 3);
        if (key)
            for (int i = 0; i < count; ++i) key[i] = keyOut;
    };
    const uint32_t pairs = j.width / 2;
    Rows(
        j, 2, pairs,
        [&](bool keyed, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, const uint8_t*) {
            pair(keyed, s, bg, d, key, 2);
        },
        [&](bool keyed, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, const uint8_t*) {
            if (!(j.width & 1)) return;
            const uint32_t i = pairs;
            pair(keyed, s + 4 * i, bg ? bg + 4 * i : nullptr, d + 4 * i, key ? key + 2 * i : nullptr, 1);
        });
    return 0;
}

// For width 11 from pair 0, pairs 0 to 3 run in single precision, then pair 4 and the odd pixel at
// byte 20 in double. Keep `from` even: an odd start shifts which pair is left for double
// precision, and so the bytes written.
void SingleRow(const FloatParams& p, const SingleParams& sp, bool keyed, uint32_t width, uint32_t from,
               const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, const uint8_t* alpha) {
    const uint32_t pairs = width / 2;
    // Offsets a plane pointer but keeps null as null, so the pair routines can still recognise an
    // absent plane.
    auto at = [](auto* base, uint32_t offset) { return base ? base + offset : nullptr; };
    uint32_t i = from;
    if (keyed)
        for (; i + 2 <= pairs; i += 2) {
            Pair422Single(sp, s + 4 * i, at(bg, 4 * i), d + 4 * i, at(key, 2 * i), at(alpha, 2 * i));
            Pair422Single(sp, s + 4 * i + 4, at(bg, 4 * i + 4), d + 4 * i + 4, at(key, 2 * i + 2),
                          at(alpha, 2 * i + 2));
        }
    const uint8_t* weights = keyed ? alpha : nullptr;
    for (; i < pairs; ++i)
        Pair422Float(p, keyed, s + 4 * i, at(bg, 4 * i), d + 4 * i, at(key, 2 * i), at(weights, 2 * i), 2);
    if (width & 1)
        Pair422Float(p, keyed, s + 4 * pairs, at(bg, 4 * pairs), d + 4 * pairs, at(key, 2 * pairs),
                     at(weights, 2 * pairs), 1);
}

int32_t ChromaKey422SingleC(const Job& j) {
    if (!j.src || !j.dst) return 1;
    const FloatParams p = FloatParamsOf(j.settings);
    const SingleParams sp = SingleParamsOf(p);
    // With 0 units the whole row goes through the tail, since SingleRow does its own stepping and
    // needs the row's start.
    Rows(j, 2, 0, NoTail,
         [&](bool keyed, const uint8_t* s, const uint8_t* bg, uint8_t* d, uint8_t* key, const uint8_t* alpha) {
             SingleRow(p, sp, keyed, j.width, 0, s, bg, d, key, alpha);
         });
    return 0;
}

}  // namespace Oru::chromakey
