#include "filters/demux/media_type.h"

#include <cstring>

#include "platform/com/objbase.h"

namespace demux {

namespace {

MIVO_GUID(kUnrecognisedVideo, 0xE436EB8E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

BYTE* Block(AM_MEDIA_TYPE* mt, const GUID& format, size_t size) {
    mt->formattype = format;
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!mt->pbFormat) return nullptr;
    std::memset(mt->pbFormat, 0, size);
    mt->cbFormat = ULONG(size);
    return mt->pbFormat;
}

void FillVideoHeader(const StreamInfo& si, RECT* source, RECT* target, DWORD* bitRate, REFERENCE_TIME* perFrame,
                     BITMAPINFOHEADER* bmi) {
    *source = RECT{0, 0, si.width, si.height};
    *target = *source;
    *bitRate = DWORD(si.bitRate);
    *perFrame = si.frameRateNumerator ? REFERENCE_TIME(si.frameRateDenominator) * 10000000 / si.frameRateNumerator : 0;
    bmi->biSize = 40;
    bmi->biWidth = si.width;
    bmi->biHeight = si.height;
    bmi->biPlanes = 1;
}

}  // namespace

HRESULT StreamMediaType(const StreamInfo& si, AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    std::memset(mt, 0, sizeof *mt);
    const int32_t len = std::clamp<int32_t>(si.headerLength, 0, int32_t(sizeof si.header));
    if (si.type == 1) {
        mt->majortype = MEDIATYPE_Video;
        if (si.formatCode == 0) {
            mt->subtype = MEDIASUBTYPE_MPEG1Payload;
            auto* v = reinterpret_cast<MPEG1VIDEOINFO*>(Block(mt, FORMAT_MPEGVideo, 96 + size_t(len)));
            if (!v) return E_OUTOFMEMORY;
            FillVideoHeader(si, &v->hdr.rcSource, &v->hdr.rcTarget, &v->hdr.dwBitRate, &v->hdr.AvgTimePerFrame,
                            &v->hdr.bmiHeader);
            v->dwStartTimeCode = DWORD(si.startTimeCode);
            v->cbSequenceHeader = DWORD(len);
            std::memcpy(mt->pbFormat + 96, si.header, size_t(len));
        } else if (si.formatCode == 1) {
            mt->subtype = MEDIASUBTYPE_MPEG2_VIDEO;
            auto* v = reinterpret_cast<MPEG2VIDEOINFO*>(Block(mt, FORMAT_MPEG2Video, 132 + 4 * size_t(len)));
            if (!v) return E_OUTOFMEMORY;
            FillVideoHeader(si, &v->hdr.rcSource, &v->hdr.rcTarget, &v->hdr.dwBitRate, &v->hdr.AvgTimePerFrame,
                            &v->hdr.bmiHeader);
            v->hdr.dwPictAspectRatioX = DWORD(si.aspectX);
            v->hdr.dwPictAspectRatioY = DWORD(si.aspectY);
            v->hdr.dwInterlaceFlags =
                si.progressiveSequence ? 0 : (AMINTERLACE_IsInterlaced | (si.topFieldFirst ? AMINTERLACE_Field1First : 0));
            static const DWORD profiles[6] = {2, 5, 4, 3, 2, 1};
            v->dwProfile = si.profile >= 1 && si.profile <= 5 ? profiles[si.profile] : 2;
            v->dwLevel = si.level == 4 ? 4 : si.level == 6 ? 3 : si.level == 10 ? 1 : 2;
            v->dwFlags = 0;
            v->dwStartTimeCode = DWORD(si.startTimeCode);
            v->cbSequenceHeader = DWORD(len);
            std::memcpy(mt->pbFormat + 132, si.header, size_t(len));
        } else {
            mt->subtype = kUnrecognisedVideo;
            mt->formattype = FORMAT_None;
        }
        return S_OK;
    }
    if (si.type == 0) {
        mt->majortype = MEDIATYPE_Audio;
        const void* block = nullptr;
        size_t size = 0;
        switch (si.formatCode) {
            case 0: mt->subtype = MEDIASUBTYPE_MPEG1AudioPayload; block = &si.mpegWaveFormat; size = 40; break;
            case 1: mt->subtype = MEDIASUBTYPE_MPEG2_AUDIO; block = &si.mpegWaveFormat; size = 40; break;
            case 2: mt->subtype = MEDIASUBTYPE_DOLBY_AC3; block = &si.waveFormat; size = 18; break;
            case 4: mt->subtype = MEDIASUBTYPE_DVD_LPCM_AUDIO; block = &si.waveFormat; size = 18; break;
            default: return S_OK;
        }
        if (!Block(mt, FORMAT_WaveFormatEx, size)) return E_OUTOFMEMORY;
        std::memcpy(mt->pbFormat, block, size);
        return S_OK;
    }
    mt->majortype = MEDIATYPE_Stream;
    return S_OK;
}

}  // namespace demux
