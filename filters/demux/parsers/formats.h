// Wave format records as the demultiplexer fills them: fixed 32-bit layouts.
#pragma once

#include "platform/win32/types.h"

namespace demux {

#pragma pack(push, 1)
struct DemuxWaveFormatEx {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
static_assert(sizeof(DemuxWaveFormatEx) == 18);

struct DemuxMpeg1WaveFormat {
    DemuxWaveFormatEx wfx;
    WORD fwHeadLayer;
    DWORD dwHeadBitrate;
    WORD fwHeadMode;
    WORD fwHeadModeExt;
    WORD wHeadEmphasis;
    WORD fwHeadFlags;
    DWORD dwPTSLow;
    DWORD dwPTSHigh;
};
static_assert(sizeof(DemuxMpeg1WaveFormat) == 40);

struct DemuxWaveFormatExtensible {
    DemuxWaveFormatEx wfx;
    WORD wSamplesPerBlock;
    DWORD dwChannelMask;
    GUID SubFormat;
};
static_assert(sizeof(DemuxWaveFormatExtensible) == 40);
#pragma pack(pop)

// Channel layouts and sub-formats of the extensible records.
MIVO_GUID(KSDATAFORMAT_SUBTYPE_AC3_DEMUX, 0xE06D802C, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
MIVO_GUID(KSDATAFORMAT_SUBTYPE_LPCM_DEMUX, 0xE06D8032, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);

}  // namespace demux
