// Test rig for the DV filters: a source that pushes given buffers with a given media type from the
// test's own thread, a sink that records what arrives, DV media made by ffmpeg, and media types.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "filters/transform/dv/dv_format.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/transfrm.h"

namespace dvtest {

MIVO_GUID(CLSID_FrameSource, 0x1A2B3C51, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51);
MIVO_GUID(CLSID_FrameSink, 0x1A2B3C52, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x52);

class FrameSource;

class FrameSourcePin final : public CBaseOutputPin {
public:
    FrameSourcePin(FrameSource* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    // Delivers one sample of `bytes` bytes (buffers hold bufferBytes) on the caller's thread.
    HRESULT Push(const uint8_t* data, LONG bytes, REFERENCE_TIME start, AM_MEDIA_TYPE* attach = nullptr);

    CMediaType type;
    LONG bufferBytes = 0;
};

class FrameSource final : public CBaseFilter {
public:
    FrameSource(const CMediaType& type, LONG bufferBytes);
    ~FrameSource() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    FrameSourcePin* Pin() { return m_pin; }
    CCritSec m_lock;

private:
    FrameSourcePin* m_pin;
};

struct Received {
    std::vector<uint8_t> data;
    HRESULT timeResult;
    REFERENCE_TIME start, stop;
    bool sync;
};

class FrameSink;

class FrameSinkPin final : public CBaseInputPin {
public:
    FrameSinkPin(FrameSink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;

private:
    FrameSink* m_sink;
};

// Accepts every video type; records every sample it receives.
class FrameSink final : public CBaseFilter {
public:
    FrameSink();
    ~FrameSink() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    FrameSinkPin* Pin() { return m_pin; }
    CCritSec m_lock;
    std::mutex dataMutex;
    std::vector<Received> received;

private:
    FrameSinkPin* m_pin;
};

// source -> filter -> sink, connected without a graph, paused while frames are pushed.
class Chain {
public:
    // Takes a reference on `filter`.
    Chain(CTransformFilter* filter, const CMediaType& inputType, LONG inputBufferBytes);
    ~Chain();
    HRESULT ConnectInput();
    // Connects (or reconnects) the output with exactly this type.
    HRESULT ConnectOutput(const AM_MEDIA_TYPE& type);
    void DisconnectOutput();
    HRESULT Pause();
    HRESULT Stop();
    HRESULT Push(const uint8_t* data, LONG bytes, AM_MEDIA_TYPE* attach = nullptr);
    std::vector<Received> Take();

    FrameSource* source;
    CTransformFilter* filter;
    FrameSink* sink;

private:
    int m_pushed = 0;
};

// ---- DV media ----

struct DvKind {
    const char* name;
    uint32_t fourcc;
    bool is625;
    const char* pixFmt;   // the native format of ffmpeg's encode and decode
};
// The six kinds of DV the filters take: dvsd, dv25 and dv50, each 625/50 and 525/60.
const std::vector<DvKind>& DvKinds();
// Three frames of testsrc2 as raw DV (dvsd 525/60 marked consumer DV), cached in the scratch folder.
std::vector<uint8_t> LoadDv(const DvKind& kind);
// The same frames as the file the bytes came from.
std::string DvPath(const DvKind& kind);

// An input type with a DVINFO block (dvsd subtype unless another is asked for).
CMediaType DvInfoType(bool is625, uint32_t subtypeFourcc = dvbox::kFourccDvsd, DWORD auxCtl = 0);
// A video type with a VIDEOINFOHEADER (or VIDEOINFOHEADER2) block.
CMediaType VideoType(const GUID& subtype, uint32_t compression, WORD bitCount, LONG width, LONG height,
                     REFERENCE_TIME frameTime, bool vih2 = false, DWORD interlaceFlags = 0, WORD planes = 1);

// "" when equal, else where and how much two pictures differ.
std::string Difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want);

// Cuts a type's format block to its first `bytes` bytes.
void TruncateFormat(CMediaType* mt, ULONG bytes);

// Decodes one frame with the DV decoder library directly (lines `stride` bytes apart where it is not 0).
std::vector<uint8_t> DecodeDirect(uint8_t type, const uint8_t* frame, int32_t format, int32_t layout, int divisor,
                                  uint32_t pictureBytes, uint16_t value = 0, uint32_t quality = 40, int stride = 0);

}  // namespace dvtest
