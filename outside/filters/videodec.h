// The maker's video decoders, "OXEL MPEG Decoder" (MPEG-1 and MPEG-2 video) and "OXEL MJPEG Decoder" (motion
// JPEG), and the generic video decoder that stands in for the installed codecs of other compressed video (MPEG-4,
// H.264 and the rest of what AVI and QuickTime files hold). The MPEG and generic decoders offer I420 first (their
// pictures are 4:2:0), then YUY2; the motion JPEG decoder YUY2.
#pragma once

#include "platform/dshow/filters/media/avvideodec.h"

// {FC032061-1DF6-11D3-AEE3-00600857EED8}
MIVO_GUID(CLSID_OxelMpegDecoder, 0xFC032061, 0x1DF6, 0x11D3, 0xAE, 0xE3, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);
// {CD22797E-D6C0-4140-965B-0132F60C405B}
MIVO_GUID(CLSID_OxelMjpegDecoder, 0xCD22797E, 0xD6C0, 0x4140, 0x96, 0x5B, 0x01, 0x32, 0xF6, 0x0C, 0x40, 0x5B);
// {6C4A3E21-8F0D-4B57-9A1E-2D7B58C3E901}: the generic video decoder (our own class id).
MIVO_GUID(CLSID_GenericVideoDecoder, 0x6C4A3E21, 0x8F0D, 0x4B57, 0x9A, 0x1E, 0x2D, 0x7B, 0x58, 0xC3, 0xE9, 0x01);

// The codec (an AVCodecID) a compressed video type names by its FOURCC (AVI tags first, then QuickTime tags);
// 0 when none.
int VideoCodecOfType(const CMediaType* mt);

class COxelMpegDecoder final : public CAvVideoDecoder {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    explicit COxelMpegDecoder(LPUNKNOWN pUnk);
    int CodecFor(const CMediaType* mt) override;
};

class COxelMjpegDecoder final : public CAvVideoDecoder {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    explicit COxelMjpegDecoder(LPUNKNOWN pUnk);
    int CodecFor(const CMediaType* mt) override;
};

// Everything the named decoders leave: not MPEG-1/2, motion JPEG, DV or uncompressed video.
class CGenericVideoDecoder final : public CAvVideoDecoder {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    explicit CGenericVideoDecoder(LPUNKNOWN pUnk);
    int CodecFor(const CMediaType* mt) override;
};
