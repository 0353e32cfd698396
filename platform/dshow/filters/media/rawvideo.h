// Uncompressed pictures between the stand-in filters: YUY2, UYVY (packed 4:2:2) and I420, IYUV, YV12 (planar
// 4:2:0), top-down; their media types and their planes for the scaling engine. A line is as long as the bitmap is
// wide, the picture as wide as the target rectangle where that is narrower (a decoder's own padded lines, which
// only filters that answer ILongLines are offered).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/mtype.h"

struct AVFrame;

struct RawPicture {
    int format = -1;  // an AVPixelFormat; -1 when the type is none of the above
    int width = 0;
    int height = 0;
    int stride = 0;  // pixels from one line to the next (a chroma line: half as many), at least the width
    bool swapChroma = false;  // YV12: V before U
    REFERENCE_TIME frameTime = 0;
    LONG Bytes() const;
    // The planes of a picture stored at `base`, as the scaling engine takes them.
    void Planes(BYTE* base, uint8_t* planes[4], int strides[4]) const;
    // The same, as an engine frame's planes.
    void PlanesOf(BYTE* base, AVFrame* frame) const;
};

struct IMediaSample;
struct SwsContext;

// The frame an encoding engine takes a sample's picture from, one picture at a time: the sample's own planes
// where they are laid out as the engine takes them (planar 4:2:0 of the same size; the frame then holds a reference
// on the sample), else a copy or conversion into a frame of its own. An engine that keeps a lent picture past its
// call (as one may whose own pictures' lines lie exactly as the sample's) would hold a sample its upstream pool
// cannot spare for long, so from then on the stream's pictures are copied; pictures in long lines, whose pool has
// room for it, stay lent while the engine keeps fewer than kLongLinesKept of them.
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
    std::shared_ptr<std::atomic<int>> m_kept;  // lent pictures in long lines the engine still holds
};

// The picture a VIDEOINFOHEADER or VIDEOINFOHEADER2 type describes; false for other types or sizes.
bool RawPictureOf(const AM_MEDIA_TYPE& mt, RawPicture* picture);
// The type of a picture: `subtype` one of the above, VIDEOINFOHEADER (or VIDEOINFOHEADER2 with the picture
// aspect ratio ax:ay), top-down, fixed-size samples; lines of `stride` pixels where that is more than the width.
HRESULT MakeRawVideoType(const GUID& subtype, int width, int height, REFERENCE_TIME frameTime, bool second,
                         DWORD ax, DWORD ay, CMediaType* mt, int stride = 0);

// The line length a decoding engine lays a planar 4:2:0 picture of that width out with: whole aligned blocks of
// its widest vector stores, for the luma and the chroma lines alike.
int EngineLineLength(int width);

constexpr int kLongLinesKept = 4;

// {5B0E3C0D-6F3A-4C7E-9A43-1E2B7D5C8A61}
MIVO_GUID(IID_ILongLines, 0x5B0E3C0D, 0x6F3A, 0x4C7E, 0x9A, 0x43, 0x1E, 0x2B, 0x7D, 0x5C, 0x8A, 0x61);

// Answered by a filter whose video input reads pictures whose lines are longer than the picture is wide, and
// hands on only to filters that read them too: a decoder offers it its own padded lines, and a copy is saved. Such
// pictures come from a pool with room for an engine downstream to keep kLongLinesKept of them past its call.
struct ILongLines : public IUnknown {
    MIVO_INTERFACE_END(ILongLines)
};
MIVO_INTERFACE_ID(ILongLines, IID_ILongLines);

// The buffers a pool of pictures of type `mt` wants for `buffers` of its own use: kLongLinesKept more for long lines.
LONG PictureBuffers(const AM_MEDIA_TYPE& mt, LONG buffers);
// Whether pictures of type `mt` may go to the input pin `receiver` (any of its interfaces; an output pin's, asked
// in its CheckTransform, the pin it is connecting to): pictures as wide as their lines go anywhere, longer lines
// only to a filter that answers ILongLines.
bool LinesFit(const AM_MEDIA_TYPE& mt, IUnknown* receiver);
// A video format: `vih` followed by `n` setup bytes, as a VIDEOINFOHEADER, or with a display aspect ax:ay (both
// non-zero) as a VIDEOINFOHEADER2, which carries it.
bool SetVideoInfoFormat(const VIDEOINFOHEADER& vih, DWORD ax, DWORD ay, const BYTE* extra, size_t n,
                        CMediaType* mt);
