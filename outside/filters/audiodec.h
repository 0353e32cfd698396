// The generic audio decoder that stands in for the installed codecs of what no named decoder takes (AC-3, DVD
// LPCM, and the compressed audio of AVI and QuickTime files): any such stream in, 16-bit stereo PCM at the
// source rate out, more channels mixed down to two as the resampling engine mixes them by default.
#pragma once

#include "outside/filters/pcm_decoder.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// {6C4A3E22-8F0D-4B57-9A1E-2D7B58C3E901}: our own class id.
MIVO_GUID(CLSID_GenericAudioDecoder, 0x6C4A3E22, 0x8F0D, 0x4B57, 0x9A, 0x1E, 0x2D, 0x7B, 0x58, 0xC3, 0xE9, 0x01);

// The codec (an AVCodecID) of an audio type this decoder takes; 0 for what it leaves (MPEG audio, PCM).
int AudioCodecOfType(const CMediaType* mt);

class CGenericAudioDecoder final : public CPcmDecoderBase {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CGenericAudioDecoder() override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* pSample) override;

    static constexpr LONG kOutputBytes = 64 * 1024;

private:
    explicit CGenericAudioDecoder(LPUNKNOWN pUnk);
    void ResetEngine();
    bool EngineOpen() const override { return m_dec != nullptr; }
    std::vector<const void*> EngineContexts() const override { return {m_dec, m_swr}; }
    HRESULT Feed(const BYTE* data, int size, const Piece& piece) override;
    HRESULT DeliverFrame();

    AVCodecContext* m_dec = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    ParserInput m_parserInput;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    uint64_t m_swrLayout = 0;
    int m_swrFormat = -1, m_swrRate = 0, m_swrChannels = 0;
};
