#include "imaging/colorcorrect/basecc/channel_levels_rows.h"

namespace BaseCC {

ChannelLevelsRowRoutines SelectChannelLevelsRowRoutines(win32::CpuLevel level) {
    ChannelLevelsRowRoutines r{channelLevelsPackedRow_scalar, 1, channelLevelsPackedFixedRow_scalar, 1,
                               channelLevelsPlanarRow_scalar, 1};
    if (level < win32::CpuLevel::Sse) return r;
    r.packed = channelLevelsPackedRow_sse;
    r.packedStep = 4;
    r.planar = channelLevelsPlanarRow_sse;
    r.planarStep = 4;
    if (level < win32::CpuLevel::Sse2) return r;
    r.packed = channelLevelsPackedRow_sse2;
    r.packedFixed = channelLevelsPackedFixedRow_sse2;
    r.packedFixedStep = 4;
    r.planar = channelLevelsPlanarRow_sse2;
    return r;
}

void RunChannelLevelsPacked(const ChannelLevelsRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t pairs,
                            const LevelTables& t) {
    const int32_t body = pairs - pairs % r.packedStep;
    if (body > 0) r.packed(dst, src, body, t);
    if (body < pairs) channelLevelsPackedRow_scalar(dst + 4 * body, src + 4 * body, pairs - body, t);
}

void RunChannelLevelsPackedFixed(const ChannelLevelsRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t pairs,
                                 const LevelTables& t) {
    const int32_t body = pairs - pairs % r.packedFixedStep;
    if (body > 0) r.packedFixed(dst, src, body, t);
    if (body < pairs) channelLevelsPackedFixedRow_scalar(dst + 4 * body, src + 4 * body, pairs - body, t);
}

void RunChannelLevelsPlanar(const ChannelLevelsRowRoutines& r, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                            const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs,
                            const LevelTables& t) {
    const int32_t body = pairs - pairs % r.planarStep;
    if (body > 0) r.planar(dstY, dstCb, dstCr, srcY, srcCb, srcCr, body, t);
    if (body < pairs)
        channelLevelsPlanarRow_scalar(dstY + 2 * body, dstCb + body, dstCr + body, srcY + 2 * body, srcCb + body,
                                      srcCr + body, pairs - body, t);
}

}  // namespace BaseCC
