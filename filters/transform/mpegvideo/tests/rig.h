// Test rig for the MPEG video decoder filter: a source that pushes payloads with chosen flags,
// times and media types from the test's thread, a sink that records what arrives, ffmpeg-made
// streams and the engine driven directly as the oracle.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filters/transform/mpegvideo/mpeg_video_decoder.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/mtype.h"

namespace mpvtest {

using Bytes = std::vector<uint8_t>;

MIVO_GUID(CLSID_PushSource, 0x1A2B3C61, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61);
MIVO_GUID(CLSID_RecordingSink, 0x1A2B3C62, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62);

struct PushOptions {
    std::optional<REFERENCE_TIME> start;  // times, when the sample has them
    bool sync = false, discontinuity = false, preroll = false;
    const AM_MEDIA_TYPE* type = nullptr;  // a new media type carried by the sample
};

class PushSource;
class PushSourcePin final : public CBaseOutputPin {
public:
    PushSourcePin(PushSource* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Push(const uint8_t* data, LONG bytes, const PushOptions& o);
    CMediaType type;
};

class PushSource final : public CBaseFilter {
public:
    explicit PushSource(const CMediaType& type);
    ~PushSource() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    PushSourcePin* Pin() { return m_pin; }
    CCritSec m_lock;

private:
    PushSourcePin* m_pin;
};

struct Received {
    Bytes data;
    bool hasTime;
    REFERENCE_TIME start, stop;
    bool typeChanged;
    LONG width = 0, height = 0;  // of the type carried by the sample
    LONG bufferSize;
};

class RecordingSink;
class RecordingSinkPin final : public CBaseInputPin {
public:
    RecordingSinkPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    // Each output buffer its own allocation.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;

private:
    RecordingSink* m_sink;
};

// Takes YUY2 video in a VIDEOINFOHEADER block whose width is at most maxWidth.
class RecordingSink final : public CBaseFilter {
public:
    RecordingSink();
    ~RecordingSink() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    RecordingSinkPin* Pin() { return m_pin; }
    std::vector<Received> Take();
    CCritSec m_lock;
    std::mutex dataMutex;
    std::vector<Received> received;
    LONG maxWidth = 1 << 20;
    int endOfStreams = 0;

private:
    RecordingSinkPin* m_pin;
};

// source -> decoder -> sink, connected without a graph.
class Chain {
public:
    explicit Chain(const CMediaType& inputType, CMpegVideoDecoderFilter* decoder = nullptr);
    ~Chain();
    HRESULT Connect();
    HRESULT Pause();
    HRESULT Stop();
    HRESULT Push(const uint8_t* data, size_t bytes, const PushOptions& o = {});
    // Pushes bytes in pieces of 1 to maxPiece bytes (seeded), without times.
    HRESULT PushPieces(const Bytes& bytes, size_t maxPiece, uint32_t seed);
    HRESULT EndOfStream();
    HRESULT Flush();

    PushSource* source;
    CMpegVideoDecoderFilter* decoder;
    RecordingSink* sink;
};

// Registers the engine mpvmod2 into the test's registry (once) and creates a decoder filter.
void RegisterEngine();
CMpegVideoDecoderFilter* NewDecoder(HRESULT* hr = nullptr);

// ---- media ----

struct Stream {
    std::string path;
    Bytes bytes;
    int width, height;
};
// An elementary stream made by ffmpeg (cached in the scratch folder).
Stream MakeStream(const std::string& name, int width, int height, const std::string& codecArgs);
int ProbeFrameCount(const std::string& path);
// ffmpeg's own decode in display order, as YUY2: its luma, and each 4:2:0 chroma line doubled.
std::vector<Bytes> ReferenceYuy2(const Stream& s);

struct Picture {
    Bytes bytes;
    int codingType;
    int temporalReference;
};
// Pictures as the standard cuts them: headers belong to the picture start code that follows them.
std::vector<Picture> SplitPictures(const Bytes& es);

// The engine driven directly as the filter drives it: primed on the first picture, one call per
// further picture, then its last reference picture. YUY2 pictures of width x height.
std::vector<Bytes> DecodeDirect(const std::vector<Picture>& pictures, int width, int height);

// Types of the input pin.
CMediaType Mpeg2Type(const Bytes& sequenceHeader, int width, int height, REFERENCE_TIME frameTime);
CMediaType Mpeg1Type(const Bytes& sequenceHeader, int width, int height, REFERENCE_TIME frameTime);
// The stream's first sequence header with its extensions (the bytes before the first GOP or picture).
Bytes SequenceHeaderOf(const Bytes& es);

// The luma (even) or chroma (odd) bytes of a YUY2 picture.
Bytes LumaOfYuy2(const Bytes& yuy2);
Bytes ChromaOfYuy2(const Bytes& yuy2);
bool IsBlack(const Bytes& yuy2);
std::string Difference(const Bytes& got, const Bytes& want);

}  // namespace mpvtest
