/*
 * Maps a DirectShow media type to a libavcodec codec id and creates three decoder filters on
 * CAvVideoDecoder that differ in which ids they accept. Each filter's CodecFor judges a type by
 * its GUIDs or through VideoCodecOfType, and answers AV_CODEC_ID_NONE to turn it down. The MPEG
 * decoder matches exact subtype and format pairs, while the other two share the FOURCC lookup, so
 * a change there affects both.
 */
#include "outside/filters/videodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <new>

#include "platform/win32/guard.h"

namespace {

// A null object becomes E_OUTOFMEMORY, provided the caller passed a result pointer; otherwise *phr
// stays as it was.
CUnknown* Created(CUnknown* p, HRESULT* phr) {
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

}  // namespace

int VideoCodecOfType(const CMediaType* mt) {
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video)) return AV_CODEC_ID_NONE;
    DWORD tag = 0;
    if (IsFourccGuid(mt->subtype)) {
        // The first field of a FOURCC subtype is the tag itself, little-endian: MJPG gives
        // 0x47504A4D.
        tag = mt->subtype.Data1;
    } else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        // Other subtypes fall back on the bitmap header, read only once the format block is known
        // to be large enough to hold it.
        tag = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biCompression;
    }
    // Zero is also BI_RGB, so an uncompressed bitmap header ends here too.
    if (!tag) return AV_CODEC_ID_NONE;
    const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
    AVCodecID id = av_codec_get_id(riff, tag);
    if (id == AV_CODEC_ID_NONE) id = av_codec_get_id(mov, tag);
    return id;
}

// ======================= OXEL MPEG Decoder =======================

CUnknown* COxelMpegDecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) { return Created(new (win32::noted) COxelMpegDecoder(pUnk), phr); }

COxelMpegDecoder::COxelMpegDecoder(LPUNKNOWN pUnk)
    : CAvVideoDecoder("OXEL MPEG Decoder", pUnk, CLSID_OxelMpegDecoder) {
    // MPEG-1 and MPEG-2 main profile pictures are 4:2:0: a planar consumer takes them without two chroma
    // conversions.
    m_planarFirst = true;
}

int COxelMpegDecoder::CodecFor(const CMediaType* mt) {
    if ((IsEqualGUID(mt->subtype, MEDIASUBTYPE_MPEG1Payload) || IsEqualGUID(mt->subtype, MEDIASUBTYPE_MPEG1Packet)) &&
        IsEqualGUID(mt->formattype, FORMAT_MPEGVideo)) {
        return AV_CODEC_ID_MPEG1VIDEO;
    }
    // The format type must match as well: an MPEG-2 subtype with any other format block is
    // refused.
    if (IsEqualGUID(mt->subtype, MEDIASUBTYPE_MPEG2_VIDEO) && IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) {
        return AV_CODEC_ID_MPEG2VIDEO;
    }
    return AV_CODEC_ID_NONE;
}

// ======================= OXEL MJPEG Decoder =======================

CUnknown* COxelMjpegDecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return Created(new (win32::noted) COxelMjpegDecoder(pUnk), phr);
}

COxelMjpegDecoder::COxelMjpegDecoder(LPUNKNOWN pUnk)
    : CAvVideoDecoder("OXEL MJPEG Decoder", pUnk, CLSID_OxelMjpegDecoder) {}

int COxelMjpegDecoder::CodecFor(const CMediaType* mt) {
    return VideoCodecOfType(mt) == AV_CODEC_ID_MJPEG ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_NONE;
}

// ======================= generic video decoder =======================

CUnknown* CGenericVideoDecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return Created(new (win32::noted) CGenericVideoDecoder(pUnk), phr);
}

CGenericVideoDecoder::CGenericVideoDecoder(LPUNKNOWN pUnk)
    : CAvVideoDecoder("Generic Video Decoder", pUnk, CLSID_GenericVideoDecoder) {
    // What AVI and QuickTime files hold besides (MPEG-4, H.264 and the like) is 4:2:0 nearly always.
    m_planarFirst = true;
}

int CGenericVideoDecoder::CodecFor(const CMediaType* mt) {
    const auto id = static_cast<AVCodecID>(VideoCodecOfType(mt));
    switch (id) {
        case AV_CODEC_ID_NONE:
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MJPEG:
        case AV_CODEC_ID_DVVIDEO:
        case AV_CODEC_ID_RAWVIDEO:
            return AV_CODEC_ID_NONE;
        default:
            // The tag tables can name codecs that this libavcodec build has no decoder for, so
            // those are refused here.
            return avcodec_find_decoder(id) ? id : AV_CODEC_ID_NONE;
    }
}
