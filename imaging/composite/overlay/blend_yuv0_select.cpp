#include "imaging/composite/overlay/blend_yuv0.h"

namespace overlay {

Yuv0BlendRoutines SelectYuv0BlendRoutines(win32::CpuLevel level) {
    Yuv0BlendRoutines r{};
    // The straight blend over an alpha background takes the eight-pixel form's rule in every form
    // (its per-pixel routine below SSE, the four-pixel rung too), so that the blend does not change
    // with the processor or the row's width.
    const Yuv0Row scalar[kYuv0FormCount] = {yuv0_16_24_scalar, yuv0_16_24_premul_scalar, yuv0_24_24_eight_scalar,
                                            yuv0_24_24_premul_scalar};
    for (int f = 0; f < kYuv0FormCount; ++f) {
        r.forms[f][0] = {scalar[f], 1};
        r.counts[f] = 1;
    }
    auto push = [&](Yuv0Form f, Yuv0Row row, int32_t minWidth) {
        for (int i = r.counts[f]; i > 0; --i) r.forms[f][i] = r.forms[f][i - 1];
        r.forms[f][0] = {row, minWidth};
        ++r.counts[f];
    };
    // There is no MMX-only form: the four-pixel forms need the SSE instructions.
    if (level < win32::CpuLevel::Sse) return r;
    push(kYuv0_16_24, yuv0_16_24_sse2, 4);
    push(kYuv0_16_24_Premul, yuv0_16_24_premul_sse2, 4);
    push(kYuv0_24_24, yuv0_24_24_eight_sse2, 4);
    push(kYuv0_24_24_Premul, yuv0_24_24_premul_sse2, 4);
    if (level < win32::CpuLevel::Sse2) return r;
    push(kYuv0_16_24, yuv0_16_24_sse2, 8);
    push(kYuv0_16_24_Premul, yuv0_16_24_premul_sse2, 8);
    push(kYuv0_24_24, yuv0_24_24_eight_sse2, 8);
    push(kYuv0_24_24_Premul, yuv0_24_24_premul_sse2, 8);
    return r;
}

Yuv0Row Yuv0BlendRoutines::Choose(Yuv0Form form, int32_t width) const {
    for (int i = 0; i < counts[form]; ++i)
        if (width >= forms[form][i].minWidth) return forms[form][i].row;
    return forms[form][counts[form] - 1].row;
}

}  // namespace overlay
