// The generic audio decoder that stands in for the installed codecs of what no named decoder takes (AC-3, DVD
// LPCM, and the compressed audio of AVI and QuickTime files): any such stream in, 16-bit stereo PCM at the
// source rate out, more channels mixed down to two as the resampling engine mixes them by default.
#pragma once

#include "platform/dshow/transfrm.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// {6C4A3E22-8F0D-4B57-9A1E-2D7B58C3E901}: our own class id.
MIVO_GUID(CLSID_GenericAudioDecoder, 0x6C4A3E22, 0x8F0D, 0x4B57, 0x9A, 0x1E, 0x2D, 0x7B, 0x58, 0xC3, 0xE9, 0x01);

// The codec (an AVCodecID) of an audio type this decoder takes; 0 for what it leaves (MPEG audio, PCM).
int AudioCodecOfType(const CMediaType* mt);

class CGenericAudioDecoder final : public CTransformFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CGenericAudioDecoder() override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    static constexpr LONG kOutputBytes = 64 * 1024;

private:
    explicit CGenericAudioDecoder(LPUNKNOWN pUnk);
    DWORD Rate() const;
    void ResetEngine();
    HRESULT Feed(const BYTE* data, int size);  // 0 bytes drain
    HRESULT DeliverFrame();
    HRESULT DeliverPcm(const BYTE* p, int frames);

    AVCodecContext* m_dec = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    uint64_t m_swrLayout = 0;
    int m_swrFormat = -1, m_swrRate = 0, m_swrChannels = 0;
    bool m_haveStart = false;
    REFERENCE_TIME m_start = 0;
    LONGLONG m_samplesOut = 0;
    bool m_failed = false;
};
