// Helpers shared by the DV decoder and encoder filters: the geometry of the two DV television
// standards, one normalised VIDEOINFOHEADER2 for every video media type they meet, the interlace
// flags of the decoder's output types, an input's field order, sample properties, buffer
// negotiation, the codec's frame type, a growable scratch buffer and the direct-processing setup.
#pragma once

#include <cstdint>

#include "filters/transform/dv/dv_interfaces.h"
#include "filters/transform/shared/fourcc_map.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/picture_desc.h"

namespace dvbox {

// DV compression FOURCCs.
inline constexpr uint32_t kFourccDvsd = MakeFourcc("dvsd");  // DV25
inline constexpr uint32_t kFourccDv25 = MakeFourcc("dv25");  // DVCPRO25
inline constexpr uint32_t kFourccDv50 = MakeFourcc("dv50");  // DVCPRO50

// Frame geometry of the two standards (all pictures 720 pixels wide).
inline constexpr int32_t kDvWidth = 720;
inline constexpr int32_t kLines625 = 576, kLines525 = 480;
inline constexpr REFERENCE_TIME kFrameTime625 = 400000, kFrameTime525 = 333667;
inline constexpr uint32_t kFrameBytes625 = 144000, kFrameBytes525 = 120000;  // dvsd, dv25; twice for dv50
// A frame time above this is 625/50, anything else 525/60.
inline constexpr REFERENCE_TIME kFrameTimeBoundary = 390000;
// The output types' interlace flags and the field order turn at this frame time.
inline constexpr REFERENCE_TIME kFieldOrderBoundary = 366667;

inline bool Is625(REFERENCE_TIME frameTime) { return frameTime > kFrameTimeBoundary; }
// Bytes of one DV frame of a compression and standard.
inline uint32_t DvFrameBytes(uint32_t fourcc, bool is625) {
    const uint32_t bytes = is625 ? kFrameBytes625 : kFrameBytes525;
    return fourcc == kFourccDv50 ? 2 * bytes : bytes;
}

// The DV codec's frame types that the filters choose.
enum DvFrameType : uint8_t {
    kDvType525 = 0,
    kDvType625 = 1,
    kDvTypeDc525 = 3,
    kDvTypeDc625 = 4,
    kDvTypeDvcpro25_525 = 5,
    kDvTypeDvcpro25_625 = 6,
    kDvTypeDvcpro50_625 = 7,
    kDvTypeDvcpro50_525 = 8,
    kDvTypeNone = 222,  // after a failed open: the next frame opens again
};

// The value of any video media type: FORMAT_DvInfo builds 720 x 576 or 480 "dvsd" from the DVINFO
// packs (50/60 flag, interlace flag, display aspect); FORMAT_VideoInfo is widened; FORMAT_VideoInfo2
// is copied with its interlace flags cleared. A missing or short format block, another format type,
// an aspect code without a meaning or a zero width or height: E_UNEXPECTED. S_OK otherwise.
HRESULT NormaliseVideoFormat(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER2* out);

// The shared fields both ways; the widened value gets no interlace, copy-protect or control flags
// and a 4:3 aspect ratio.
void VideoInfoToVideoInfo2(VIDEOINFOHEADER2* out, const VIDEOINFOHEADER* in);
void VideoInfo2ToVideoInfo(VIDEOINFOHEADER* out, const VIDEOINFOHEADER2* in);

// Interlace flags of a decoder output type with a VIDEOINFOHEADER2 block: at full size 0x41
// (interlaced, weave) from a frame time of 366667 on, else 0x45 (field 1 first); reduced sizes 0x02
// (one field per sample). Other types are left alone.
void SetOutputInterlaceFlags(AM_MEDIA_TYPE* mt, bool fullSize);

// 0 for progressive input (or no VIDEOINFOHEADER2 interlace information); 3 for the field order the
// decoder's own output types declare at the type's frame time, 2 for the other one.
int32_t ClassifyFieldOrder(const AM_MEDIA_TYPE* mt);

// Times, media times, sync point, preroll and discontinuity from input to output; E_UNEXPECTED
// when the input answers neither yes nor no about preroll or discontinuity.
HRESULT CopySampleProperties(IMediaSample* in, IMediaSample* out);

// Four buffers of `bytes` each, no alignment: E_INVALIDARG unless the allocator grants at least that.
HRESULT SetFrameBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG bytes);

// The stride of a media type attached to a sample (a format change downstream or upstream); false
// when none is attached or its format cannot be read.
bool AttachedTypeStride(IMediaSample* sample, LONG* stride);

// The codec frame type of a compression and frame time; DC-only (eighth size) picks 3 or 4.
uint8_t SelectDvFrameType(uint32_t fourcc, REFERENCE_TIME frameTime, bool dcOnly);

// The compression ("dvsd", "dv25" or "dv50") and standard that a frame's own header gives, DVCPRO50 told
// from DVCPRO25 by the second channel that follows the first in the `bytes` available; false for a frame of
// no type the filters decode (not a DV header, too short, high definition, a DVCPRO50 frame without its
// second channel).
bool DvFrameKind(const uint8_t* frame, uint32_t bytes, uint32_t* fourcc, bool* is625);
// The standard of a frame with a DV header (of any kind); false when the frame has none.
bool DvFrameStandard(const uint8_t* frame, uint32_t bytes, bool* is625);

// A growable byte buffer owned by one filter.
class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    ~ScratchBuffer() { Free(); }

    // Keeps a buffer of at least n bytes, else replaces it; null (and capacity 0) on failure.
    uint8_t* Reserve(uint32_t n);
    void Free();
    uint8_t* Data() const { return m_data; }
    uint32_t Capacity() const { return m_capacity; }

private:
    uint8_t* m_data = nullptr;
    uint32_t m_capacity = 0;
};

// The media subtype of a FOURCC ({fourcc-0000-0010-8000-00AA00389B71}), and the FOURCC of such a
// subtype (false for other subtypes).
GUID FourccSubtype(uint32_t fourcc);
bool SubtypeFourcc(const GUID& subtype, uint32_t* fourcc);

// Bytes a picture record covers: |stride| (the natural one when 0) x |height|, plus the two chroma
// planes of a planar format. 0 for a format without a known size.
uint32_t PictureBytes(const PictureDesc& d);

// Stream kind of a direct-processing setup: 0 DV25 625/50, 1 DV25 525/60, 3 DVCPRO25 525/60,
// 4 DVCPRO50 625/50, 5 DVCPRO50 525/60, any other value DVCPRO25 625/50.
void DirectStream(int32_t kind, uint32_t* fourcc, bool* is625);

// Writes the result record of a direct call (when there is one); TRUE exactly for DVDirectDone. The
// HRESULT is kept only for a refusal.
BOOL ReportDirect(DVDirectResult* result, int32_t status, HRESULT hr = S_OK);

// Bit count and FOURCC of a direct picture format; false for a format outside the list.
bool DirectFormat(int32_t format, WORD* bits, uint32_t* fourcc);

// The stream and picture size of a direct setup: the compression, standard and lines of the stream
// kind, and the size divisor (1, 2, 4 or 8) the setup's width and height allow; false when even an
// eighth of the picture does not fit. The compression and standard are filled as soon as the width
// passes, also when the height then refuses (the filters keep the stream's compression either way).
struct DirectGeometry {
    uint32_t fourcc;
    bool is625;
    int32_t lines;
    int32_t divisor;
};
bool ChooseDirectGeometry(uint32_t width, int32_t height, int32_t streamKind, DirectGeometry* g);

// The full-size 720-pixel picture format of a direct setup (the divisor only shrinks what the codec
// writes into it, the declared geometry stays whole), top-down: an RGB one has a negative height.
VIDEOINFOHEADER2 DirectPictureFormat(const DirectGeometry& g, WORD bits, uint32_t compression, DWORD imageBytes,
                                     DWORD interlaceFlags);

// Format and layout of a picture stored as `bi` says, by its compression and bit count (FourccToPictureFormat);
// a pair without a picture format leaves both as they were.
void DescribeStoredPicture(const BITMAPINFOHEADER& bi, PictureDesc* d);

// Settings ids for the format or the layout of a picture stored as `bi`: the value of the pair that the
// FOURCC and bit count map to; setting one maps the changed pair back. S_FALSE when the value is the
// one in force (nothing changed).
HRESULT GetStoredFormatValue(const BITMAPINFOHEADER& bi, bool layout, LONG* value);
HRESULT SetStoredFormatValue(BITMAPINFOHEADER* bi, bool layout, LONG value);

// An uncompressed-or-DV video media type from one VIDEOINFOHEADER2 value: the subtype, no temporal
// compression, the sample size of biSizeImage, and the block as VIDEOINFOHEADER2 or as VIDEOINFOHEADER.
// A type handed in that was used before is emptied first.
HRESULT SetVideoMediaType(CMediaType* mt, const GUID& subtype, const VIDEOINFOHEADER2& v, bool info2);

// Target size of a format: rcTarget's width and height, biWidth / biHeight where they are 0.
inline int32_t TargetWidth(const VIDEOINFOHEADER2& v) {
    const int32_t w = v.rcTarget.right - v.rcTarget.left;
    return w ? w : v.bmiHeader.biWidth;
}
inline int32_t TargetHeight(const VIDEOINFOHEADER2& v) {
    const int32_t h = v.rcTarget.bottom - v.rcTarget.top;
    return h ? h : v.bmiHeader.biHeight;
}

}  // namespace dvbox
