// "MPEG Encoder": I420 or YUY2 pictures in, an MPEG-1 or MPEG-2 video elementary stream out, typed
// FORMAT_MPEGVideo or FORMAT_MPEG2Video with the stream's own sequence header. Settings (IMpegEncoderSettings),
// in the order the converter sets them:
//   1  bit rate, bit/s;
//   2  group of pictures: the distance between intra pictures;
//   3  the distance between reference pictures (3: two B-pictures between them);
//   4  frame rate x 1000 (25000, 29970, 23976, 30000, ...);
//   5  1: prefer speed (recorded: the engine always runs at its fast settings);
//   6  1: interlaced (frame-picture field) DCT, MPEG-2 only;
//   7  motion search range in pixels;
//   8  1: the MPEG-2 intra VLC table;
//   9  the standard: 1 MPEG-1, 2 MPEG-2;
//   10 field order of interlaced pictures: 1 top field first, 0 bottom field first (DV sources);
//   11, 12, 13  recorded (the converter sets 4, 0, 0).
// Every id 1-13 takes any value in range and answers S_OK; the settings of a run are those at its start.
// Samples out: one coded picture each, start = presentation time, media time = decoding time, counted in pictures
// from the first input picture's start.
#pragma once

#include <vector>

#include "outside/filters/filter_with.h"
#include "outside/filters/mpeg_engine.h"
#include "outside/filters/settings.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/transfrm.h"

// {6E9E4041-F093-11D3-AEE6-00600857EED8}
MIVO_GUID(CLSID_MpegEncoder, 0x6E9E4041, 0xF093, 0x11D3, 0xAE, 0xE6, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CMpegEncoder final : public CFilterWith<CTransformFilter, IMpegEncoderSettings, ILongLines> {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMpegEncoder() override;
    DECLARE_IUNKNOWN

    STDMETHODIMP SetValue(LONG id, LONG value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;

private:
    explicit CMpegEncoder(LPUNKNOWN pUnk);
    // An engine for the current settings and input picture.
    HRESULT OpenEngine(const RawPicture& in, AVCodecContext** ctx);
    // The output type: the engine codes one black picture, whose sequence header the type holds.
    HRESULT MakeOutputType(CMediaType* mt);
    HRESULT Encode(AVFrame* frame);  // null drains
    REFERENCE_TIME FrameTime() const;

    CCritSec m_settingsLock;
    LONG m_values[14] = {0, 6500000, 12, 3, 25000, 0, 0, 10, 0, 2, 1, 4, 0, 0};
    LONG m_run[14] = {};  // the settings of the running stream
    AVCodecContext* m_enc = nullptr;
    EnginePicture m_picture;
    AVPacket* m_packet = nullptr;
    LONGLONG m_pictures = 0;
    REFERENCE_TIME m_origin = 0;  // the first picture's start
    bool m_failed = false;
};
