// Uncompressed pictures between the stand-in filters: YUY2, UYVY (packed 4:2:2) and I420, IYUV, YV12 (planar
// 4:2:0), top-down, each line as wide as the picture; their media types and their planes for the scaling engine.
#pragma once

#include <cstdint>

#include "platform/dshow/mtype.h"

struct RawPicture {
    int format = -1;  // an AVPixelFormat; -1 when the type is none of the above
    int width = 0;
    int height = 0;
    bool swapChroma = false;  // YV12: V before U
    REFERENCE_TIME frameTime = 0;
    LONG Bytes() const;
    // The planes of a picture stored at `base`, as the scaling engine takes them.
    void Planes(BYTE* base, uint8_t* planes[4], int strides[4]) const;
};

struct AVFrame;
struct IMediaSample;
struct SwsContext;

// The frame an encoding engine takes a sample's picture from, one picture at a time: the sample's own planes
// where they are laid out as the engine takes them (planar 4:2:0 of the same size; the frame then holds a reference
// on the sample), else a copy or conversion into a frame of its own. An engine that keeps a lent picture past its
// call (as one may whose own pictures' lines lie exactly as the sample's) would hold a sample its upstream pool
// cannot spare for long, so from then on the stream's pictures are copied.
class EnginePicture {
public:
    EnginePicture() = default;
    EnginePicture(const EnginePicture&) = delete;
    EnginePicture& operator=(const EnginePicture&) = delete;
    ~EnginePicture() { Close(); }
    // For a stream of pictures of `format` (an AVPixelFormat), width x height.
    HRESULT Open(int format, int width, int height);
    void Close();
    // The frame holding the sample's picture, until Done; its fields other than the planes are the caller's.
    HRESULT Take(const RawPicture& in, IMediaSample* sample, AVFrame** frame);
    // The engine has had the frame Take gave.
    void Done();

private:
    AVFrame* m_own = nullptr;   // a copied or converted picture
    AVFrame* m_lent = nullptr;  // a sample's picture as it is
    SwsContext* m_sws = nullptr;
    bool m_lend = true;
};

// The picture a VIDEOINFOHEADER or VIDEOINFOHEADER2 type describes; false for other types or sizes.
bool RawPictureOf(const AM_MEDIA_TYPE& mt, RawPicture* picture);
// The type of a picture: `subtype` one of the above, VIDEOINFOHEADER (or VIDEOINFOHEADER2 with the picture
// aspect ratio ax:ay), top-down, fixed-size samples.
HRESULT MakeRawVideoType(const GUID& subtype, int width, int height, REFERENCE_TIME frameTime, bool second,
                         DWORD ax, DWORD ay, CMediaType* mt);
// A video format: `vih` followed by `n` setup bytes, as a VIDEOINFOHEADER, or with a display aspect ax:ay (both
// non-zero) as a VIDEOINFOHEADER2, which carries it.
bool SetVideoInfoFormat(const VIDEOINFOHEADER& vih, DWORD ax, DWORD ay, const BYTE* extra, size_t n,
                        CMediaType* mt);
