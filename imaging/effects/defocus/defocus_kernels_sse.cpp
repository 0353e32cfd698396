// The single-precision running sums: one vector of four float lanes per pixel. The SSE form packs
// the rounded lanes with MMX; the SSE2 form stays in XMM registers and moves whole runs of column
// entries four pixels at a time. Both round alike, so they write the same bytes.
#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include "imaging/effects/defocus/defocus_kernels.h"
#include "imaging/effects/defocus/running_box.h"

namespace Oru {
namespace {

// The part of the policy that both vector forms share. Lane 0 belongs to the lowest byte of the
// pixel, and reciprocal holds 1/N in all four lanes, so one multiplication turns a window sum into
// four means.
struct FloatSumsBase {
    using Sum = __m128;
    __m128 reciprocal;

    static Sum Zero() { return _mm_setzero_ps(); }
    static Sum Add(Sum a, Sum b) { return _mm_add_ps(a, b); }
    static Sum Sub(Sum a, Sum b) { return _mm_sub_ps(a, b); }
};

struct SseSums : FloatSumsBase {
    // The conversion goes through an MMX register, which is why this policy has to clear the MMX
    // state in Done.
    static Sum Load(uint32_t p) { return _mm_cvtpu8_ps(_mm_cvtsi32_si64(int(p))); }
    static void MoveColumns(Sum* entries, const uint32_t* entering, const uint32_t* leaving, uint32_t from,
                            uint32_t to) {
        for (uint32_t c = from; c < to; ++c)
            entries[c] = _mm_add_ps(entries[c], _mm_sub_ps(Load(defocus::PixelAt(entering, c)),
                                                           Load(defocus::PixelAt(leaving, c))));
    }
    // Converts the lower two lanes, then the upper two brought down by movehl, with the current
    // rounding mode. The packs saturate first to signed 16 bits and then to 0..255, so means of
    // 254.6, 0.4, 1.6 and 3.2 become the pixel 0x030200FF.
    uint32_t Mean(Sum w) const {
        const __m128 q = _mm_mul_ps(w, reciprocal);
        const __m64 words = _mm_packs_pi32(_mm_cvtps_pi32(q), _mm_cvtps_pi32(_mm_movehl_ps(q, q)));
        return uint32_t(_mm_cvtsi64_si32(_mm_packs_pu16(words, words)));
    }
    // MMX registers share the x87 register stack, so without this, later x87 floating-point code
    // on the thread could fail. When RunBox returns before the walk no pixel was loaded and there
    // is nothing to clear.
    static void Done() { _mm_empty(); }
};

struct Sse2Sums : FloatSumsBase {
    // Interleaving with zero widens bytes to 16 and then 32 bits. The values stay within 0..255,
    // so the signed conversion to float is exact.
    static Sum Load(uint32_t p) {
        const __m128i z = _mm_setzero_si128();
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), z), z));
    }
    static void MoveColumns(Sum* entries, const uint32_t* entering, const uint32_t* leaving, uint32_t from,
                            uint32_t to) {
        const __m128i z = _mm_setzero_si128();
        uint32_t c = from;
        // Only whole groups of four are loaded, so nothing at or beyond column to is read; columns
        // 0 to 9 make two groups and leave 8 and 9 to the loop below. The sum c + 4 cannot wrap
        // because CheckWindow limits the width to 2^31.
        for (; c + 4 <= to; c += 4) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + c));
            const __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + c));
            // Differences of bytes fit 16 bits; widen them with their sign.
            const __m128i dLo = _mm_sub_epi16(_mm_unpacklo_epi8(in, z), _mm_unpacklo_epi8(out, z));
            const __m128i dHi = _mm_sub_epi16(_mm_unpackhi_epi8(in, z), _mm_unpackhi_epi8(out, z));
            // Pairing each 16-bit difference with itself puts it in the upper half of a 32-bit
            // lane, and the arithmetic shift brings it down with its sign: 10 - 200 is 0xFF42,
            // doubled 0xFF42FF42, shifted 0xFFFFFF42, still -190.
            const __m128i d0 = _mm_srai_epi32(_mm_unpacklo_epi16(dLo, dLo), 16);
            const __m128i d1 = _mm_srai_epi32(_mm_unpackhi_epi16(dLo, dLo), 16);
            const __m128i d2 = _mm_srai_epi32(_mm_unpacklo_epi16(dHi, dHi), 16);
            const __m128i d3 = _mm_srai_epi32(_mm_unpackhi_epi16(dHi, dHi), 16);
            // The integer difference converts exactly, so this is the same single rounded addition
            // that the loop for the leftover columns performs.
            entries[c] = _mm_add_ps(entries[c], _mm_cvtepi32_ps(d0));
            entries[c + 1] = _mm_add_ps(entries[c + 1], _mm_cvtepi32_ps(d1));
            entries[c + 2] = _mm_add_ps(entries[c + 2], _mm_cvtepi32_ps(d2));
            entries[c + 3] = _mm_add_ps(entries[c + 3], _mm_cvtepi32_ps(d3));
        }
        for (; c < to; ++c)
            entries[c] = _mm_add_ps(entries[c], _mm_sub_ps(Load(defocus::PixelAt(entering, c)),
                                                           Load(defocus::PixelAt(leaving, c))));
    }
    uint32_t Mean(Sum w) const {
        const __m128i q = _mm_cvtps_epi32(_mm_mul_ps(w, reciprocal));
        const __m128i words = _mm_packs_epi32(q, q);
        return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    }
    static void Done() {}
};

template <typename P>
int32_t RunFloat(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height, int32_t sourcePitch,
                 int32_t destinationPitch, uint32_t sx, uint32_t sy, uint32_t firstColumn, uint32_t endColumn,
                 uint32_t firstLine, uint32_t endLine) {
    P p;
    // Divided in double and narrowed once, exactly as in DefocusKernelSinglePortable. A reciprocal
    // differing in its last bit could change rounded means and break the byte equality of the
    // forms.
    p.reciprocal = _mm_set1_ps(float(1.0 / (double(sx) * double(sy))));
    return defocus::RunBox(source, destination, width, height, sourcePitch, destinationPitch, sx, sy, firstColumn,
                           endColumn, firstLine, endLine, p);
}

}  // namespace

int32_t DefocusKernelSSE(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                         int32_t sourcePitch, int32_t destinationPitch, uint32_t sx, uint32_t sy, uint32_t,
                         uint32_t firstColumn, uint32_t endColumn, uint32_t firstLine, uint32_t endLine) {
    return RunFloat<SseSums>(source, destination, width, height, sourcePitch, destinationPitch, sx, sy, firstColumn,
                             endColumn, firstLine, endLine);
}

int32_t DefocusKernelSSE2(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                          int32_t sourcePitch, int32_t destinationPitch, uint32_t sx, uint32_t sy, uint32_t,
                          uint32_t firstColumn, uint32_t endColumn, uint32_t firstLine, uint32_t endLine) {
    return RunFloat<Sse2Sums>(source, destination, width, height, sourcePitch, destinationPitch, sx, sy, firstColumn,
                              endColumn, firstLine, endLine);
}

// Relies on CpuLevel values ascending with capability. The level is taken as given and not probed,
// so it must not exceed what the processor supports. From Sse2 up only singlePrecisionWide
// changes; singlePrecision stays on the SSE form.
DefocusRoutines SelectDefocusRoutines(win32::CpuLevel level) {
    DefocusRoutines r{DefocusKernelSinglePortable, DefocusKernelSinglePortable};
    if (level < win32::CpuLevel::Sse) return r;
    r.singlePrecision = DefocusKernelSSE;
    r.singlePrecisionWide = DefocusKernelSSE;
    if (level < win32::CpuLevel::Sse2) return r;
    r.singlePrecisionWide = DefocusKernelSSE2;
    return r;
}

}  // namespace Oru
