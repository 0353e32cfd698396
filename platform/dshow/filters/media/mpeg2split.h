// The platform's MPEG-2 splitter (MPEG-2 program streams, DVD VOB files) and AC-3 parser (AC-3 elementary
// streams), both pulling their input through the upstream pin's IAsyncReader.
#pragma once

#include "platform/dshow/filters/media/avsplit.h"

// {3AE86B20-7BE8-11D1-ABE6-00A0C905F375}
MIVO_GUID(CLSID_MPEG2Splitter, 0x3AE86B20, 0x7BE8, 0x11D1, 0xAB, 0xE6, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
// {280A3020-86CF-11D1-ABE6-00A0C905F375}
MIVO_GUID(CLSID_AC3Parser, 0x280A3020, 0x86CF, 0x11D1, 0xAB, 0xE6, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);

// Outputs "Video" (MPEG-2 video with its sequence header and extension) and "Audio" (MPEG audio, AC-3 or DVD
// LPCM, the stream chosen through IAMStreamSelect).
class CMpeg2Splitter final : public CAvSplitter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    explicit CMpeg2Splitter(LPUNKNOWN pUnk);
    HRESULT ChooseDemuxer(const std::vector<BYTE>& head, IAsyncReader* reader, const char** demuxer) override;
};

// One output, "Audio": the AC-3 frames of the stream.
class CAc3Parser final : public CAvSplitter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    explicit CAc3Parser(LPUNKNOWN pUnk);
    HRESULT ChooseDemuxer(const std::vector<BYTE>& head, IAsyncReader* reader, const char** demuxer) override;
};
