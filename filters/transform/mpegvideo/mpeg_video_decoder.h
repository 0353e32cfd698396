// "Ardentis MPEG Video Decoder": an MPEG-1 or MPEG-2 video elementary stream in, full-size YUY2
// pictures out. Payloads are gathered in a byte ring, cut into pictures by their start codes and
// decoded by the MPEG video decoding engine (created through COM) straight into delivery buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "codecs/mpegvideo/idecoder.h"
#include "filters/transform/mpegvideo/es_buffer.h"
#include "platform/com/ptr.h"
#include "platform/dshow/transfrm.h"

MIVO_GUID(CLSID_MpegVideoDecoderFilter, 0x4FED19D5, 0xCD87, 0x459E, 0x97, 0xE6, 0x56, 0x6B, 0xA0, 0xE2, 0xC6, 0x7F);
MIVO_GUID(IID_IMpegVideoDecoderSettings, 0x90553AEE, 0x535D, 0x4F25, 0xAE, 0x12, 0x6C, 0xAD, 0xEF, 0xFE, 0x8D, 0x21);
MIVO_GUID(IID_ISampleReorderInfo, 0xF7271CF0, 0xC2F1, 0x4194, 0x8C, 0x50, 0x66, 0x9A, 0xD2, 0x9B, 0x2C, 0x02);
MIVO_GUID(MEDIATYPE_DVD_ENCRYPTED_PACK, 0xED0B916A, 0x044D, 0x11D1, 0xAA, 0x78, 0x00, 0xC0, 0x4F, 0xC3, 0x1D, 0x60);

enum MpegVideoDecoderSetting : LONG {
    VideoDecoderHonourPreroll = 1,
    VideoDecoderUseSampleTimes = 2,
    VideoDecoderSkipPictures = 3,
};

struct IMpegVideoDecoderSettings : public IUnknown {
    STDMETHOD(SetValue)(LONG id, LONG value) PURE;
    STDMETHOD(GetValue)(LONG id, LONG* value) PURE;

protected:
    ~IMpegVideoDecoderSettings() = default;
};
MIVO_INTERFACE_ID(IMpegVideoDecoderSettings, IID_IMpegVideoDecoderSettings);

// Offered by the samples of some upstream filters: the order value of the sample's picture.
struct ISampleReorderInfo : public IUnknown {
    STDMETHOD(GetOrderValue)(LONG* value) PURE;

protected:
    ~ISampleReorderInfo() = default;
};
MIVO_INTERFACE_ID(ISampleReorderInfo, IID_ISampleReorderInfo);

// The format block of an uncompressed video type with room for a palette or bit masks.
struct VIDEOINFO {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
    union {
        RGBQUAD bmiColors[256];
        DWORD dwBitMasks[3];
        struct {
            DWORD dwBitMasks[3];
            RGBQUAD bmiColors[256];
        } TrueColorInfo;
    };
};
static_assert(sizeof(VIDEOINFO) == 1128 && offsetof(VIDEOINFO, bmiHeader) == 48);

namespace mpvfilter {

// What the input media type says of the stream: 50 words, of which these are used.
struct MpegSequenceInfo {
    int32_t width;
    int32_t height;
    int64_t frameTime;     // 100 ns
    int32_t headerLength;  // bytes of `header`, at most 140
    uint8_t header[140];
    int32_t reserved[10];
};
static_assert(sizeof(MpegSequenceInfo) == 200 && offsetof(MpegSequenceInfo, headerLength) == 16);

constexpr int32_t kMaxSequenceHeader = 140;

// Reads a sequence header (00 00 01 B3 ...) into `info`; false when it is not one, lacks its marker
// bit or has aspect ratio or frame rate code 0. A frame rate code above 8 loses its bit 3.
bool ParseSequenceHeaderFormat(const uint8_t* bytes, int32_t length, MpegSequenceInfo* info);

// Pairs input samples with output pictures when the output takes the input samples' times.
class SampleTimeQueue {
public:
    SampleTimeQueue() = default;
    // 1: the sample goes on to the decoder; 0: it is dropped.
    int QueueSample(IMediaSample* sample);
    // 1: the picture is delivered with the times written into `output`; 0: it is dropped.
    int StampFromQueue(IMediaSample* output);
    void Clear();

    // What the tests look at.
    size_t PictureEntries();
    size_t TimeEntries();
    bool WaitingForI();

private:
    struct PictureEntry {
        int32_t kind;  // 1 I (or unmarked), 2 B, 4 P
        int32_t preroll;
        int32_t order;
    };
    struct TimeEntry {
        REFERENCE_TIME start, stop;
    };
    int TakePictureEntry();
    void ClearLocked();

    CCritSec m_lock;
    std::list<PictureEntry> m_pictures;
    std::list<TimeEntry> m_times;
    bool m_waitingForI = true;
};

}  // namespace mpvfilter

class CMpegVideoDecoderFilter;

class CMpegVideoInputPin final : public CTransformInputPin {
public:
    CMpegVideoInputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr);
    // The base pin's checks, then the sample time queue when it is in use; no receive lock.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

private:
    CMpegVideoDecoderFilter* m_decoder;
};

class CMpegVideoOutputPin final : public CTransformOutputPin {
public:
    CMpegVideoOutputPin(CMpegVideoDecoderFilter* filter, HRESULT* phr);
    HRESULT Deliver(IMediaSample* pSample) override;
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

private:
    CMpegVideoDecoderFilter* m_decoder;
};

class CMpegVideoDecoderFilter : public CTransformFilter, public IMpegVideoDecoderSettings {
    friend class CMpegVideoInputPin;
    friend class CMpegVideoOutputPin;

public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMpegVideoDecoderFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMpegVideoDecoderSettings
    STDMETHODIMP SetValue(LONG id, LONG value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;

    // CTransformFilter
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT AlterQuality(Quality q) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // What the tests look at.
    const mpvfilter::MpegSequenceInfo& SequenceInfo() const { return m_sequence; }
    LONG FrameMode() const { return m_frameMode; }
    REFERENCE_TIME FrameTime() const { return m_frameTime; }
    mpvfilter::ElementaryStreamBuffer& StreamBuffer() { return m_ring; }
    mpvfilter::SampleTimeQueue& TimeQueue() { return m_queue; }

private:
    CMpegVideoDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr);

    HRESULT DecodePictures(BOOL final, BOOL preroll, BOOL discontinuity);
    // The pictures a stream still holds when another begins (the last one in the ring, the reference picture the
    // engine keeps) are shown, on the old stream's time line; the next picture primes the engine anew.
    void FinishStream();
    // An input type change carried by a sample: sizes, engine and ring reset, the output's new type.
    HRESULT ChangeInputFormat(const AM_MEDIA_TYPE* type);
    // Gives the output a type for larger pictures: downstream must take it and the allocator must grow.
    HRESULT GrowOutput(const CMediaType& type);
    // Notes the picture size of any sequence header (and extension) in bytes handed to the engine.
    void TrackSequence(const uint8_t* bytes, int32_t length);
    // Bytes the engine writes for one picture of the current stream size, 0 when not known.
    int64_t EngineOutputBytes() const;
    // Tells the engine the stride and height of the output buffers, so that it writes no picture they cannot hold.
    void DescribeOutput(const BITMAPINFOHEADER& bi);
    // Fills the first `bytes` bytes of the sample (whole 4-byte groups) with black YUY2.
    static void FillBlack(IMediaSample* sample, LONG bytes);
    bool EngineDecode(LONG lastFrame, BYTE* data, LONG length, BYTE* bitmap, LONG frameMode);
    // The engine's newest reference picture over the buffer, when the buffer holds it.
    bool EngineDecodeInto(IMediaSample* out, BYTE* buffer, LONG lastFrame, int32_t bytes);
    // What a picture taken from the ring gives.
    enum class Shown {
        kPicture,  // the buffer holds the picture of its place, to be stamped and delivered
        kNothing,  // no place of its own: bytes without a picture, the second field of a frame, or a picture
                   // the engine keeps and shows with the next one (the one it was primed with, the first
                   // reference picture after priming)
        kGap,      // its place passes without a picture: the engine did not decode it and has no picture of
                   // the place to show instead
    };
    // Primes the engine when needed and decodes the picture in the picture buffer into `buffer`.
    Shown DecodeOnePicture(IMediaSample* out, BYTE* buffer, int32_t bytes, int32_t codingType, int32_t brokenLink,
                           bool finalDone);
    // Whether the picture in the picture buffer is the second field of the frame whose first field came
    // last; keeps track of the pairs.
    bool SecondField(int32_t bytes, int32_t temporalReference);
    void WaitForStreamingThread();

    LONG m_blankCounter = 0;
    mpvfilter::ElementaryStreamBuffer m_ring;
    mpvfilter::MpegSequenceInfo m_sequence{};
    uint8_t* m_picture = nullptr;
    LONG m_pictureSize = 0;
    com::Ptr<IDecoder> m_engine;
    BOOL m_primed = FALSE;
    REFERENCE_TIME m_frameTime = 0;
    LONGLONG m_mediaStart = 0, m_mediaStop = 0;
    REFERENCE_TIME m_outputStart = 0, m_outputStop = 0;
    REFERENCE_TIME m_runningTime = 0;
    REFERENCE_TIME m_lastOutputStart = 0;
    REFERENCE_TIME m_syncPointTime = 0;
    LONG m_frameMode = 3;
    BOOL m_discontinuityPending = FALSE;
    BOOL m_resynchronise = FALSE;
    BOOL m_afterFlush = FALSE;
    LONG m_skipCount = 0;
    AM_MEDIA_TYPE* m_pendingType = nullptr;
    BOOL m_quarterSize = FALSE;
    LONG m_pixelFormat = MPV_PIXELFORMAT_YUY2;
    std::atomic<BOOL> m_stopping{FALSE};
    mpvfilter::SampleTimeQueue m_queue;
    LONG m_useSampleTimes = 0;
    LONG m_honourPreroll = 0;

    // Beyond the fields above: the streaming thread's presence (a flush waits for it to leave), the
    // picture size of the last sequence header handed to the engine, the stride it was given, and an
    // input format change that the output could not follow.
    std::mutex m_streamingMutex;
    std::condition_variable m_streamingLeft;
    int m_inReceive = 0;
    int32_t m_streamWidth = 0, m_streamHeight = 0;
    LONG m_engineStride = 0;
    HRESULT m_formatRefused = S_OK;
    int m_enginePictures = 0;  // I and P pictures the engine holds since it was primed (0, 1 or 2)
    int m_firstField = 0;      // picture_structure of a field picture whose second field is to come, else 0
    int32_t m_firstFieldReference = 0;  // its temporal reference
    bool m_engineDecoded = false;  // the engine has decoded a picture with slices since streaming started
    int m_picturesOut = 0;         // pictures delivered since streaming started, once it had
};
