/*
 * Picks the row routine for a CPU level and runs it over a row of any length. The routine gets the
 * largest multiple of its step, and the scalar form finishes the leftover pairs by the same rule.
 */
#include "imaging/colorcorrect/basecc/channel_levels_rows.h"

namespace BaseCC {

ChannelLevelsRowRoutines SelectChannelLevelsRowRoutines(win32::CpuLevel level) {
    ChannelLevelsRowRoutines r{channelLevelsPlanarRow_scalar, 1};
    if (level < win32::CpuLevel::Sse) return r;
    r.planar = channelLevelsPlanarRow_sse;
    r.planarStep = 4;
    if (level < win32::CpuLevel::Sse2) return r;
    r.planar = channelLevelsPlanarRow_sse2;
    return r;
}

void RunChannelLevelsPlanar(const ChannelLevelsRowRoutines& r, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                            const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs,
                            const LevelTables& t) {
    // With 10 pairs and step 4 the body is 8, and the tail of 2 starts 16 bytes into luma but 8
    // into each chroma plane.
    const int32_t body = pairs - pairs % r.planarStep;
    if (body > 0) r.planar(dstY, dstCb, dstCr, srcY, srcCb, srcCr, body, t);
    if (body < pairs)
        channelLevelsPlanarRow_scalar(dstY + 2 * body, dstCb + body, dstCr + body, srcY + 2 * body, srcCb + body,
                                      srcCr + body, pairs - body, t);
}

}  // namespace BaseCC
