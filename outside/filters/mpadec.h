// "OXEL MPEG Audio Decoder": MPEG audio layers I to III in, 16-bit stereo PCM at the source rate out.
// Mono sources are widened to two equal channels, since the audio resampler takes stereo only. A stream that opens
// with a summary frame loses what its encoder's tag says the encoder added before and after the sound.
#pragma once

#include <cstdint>
#include <vector>

#include "outside/filters/pcm_decoder.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

// {0EFC5A84-7F47-4EE7-BFFB-E81290541844}
MIVO_GUID(CLSID_OxelMpegAudioDecoder, 0x0EFC5A84, 0x7F47, 0x4EE7, 0xBF, 0xFB, 0xE8, 0x12, 0x90, 0x54, 0x18, 0x44);

class CMpegAudioDecoder final : public CPcmDecoderBase {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMpegAudioDecoder() override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;

    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    // Input samples carry any cut of the byte stream; frames are found across sample boundaries.
    HRESULT Receive(IMediaSample* pSample) override;

    // The one output sample size: room for the longest frame (1152 stereo samples).
    static constexpr LONG kOutputBytes = 1152 * 4;

private:
    explicit CMpegAudioDecoder(LPUNKNOWN pUnk);
    void ResetEngine();
    bool EngineOpen() const override { return m_parser != nullptr; }
    std::vector<const void*> EngineContexts() const override { return {m_parseCtx, m_dec}; }
    HRESULT Feed(const BYTE* data, int size, const Piece& piece) override;  // nullptr/0 drains the parser and the decoder
    // One frame stamped `pts` (AV_NOPTS_VALUE: none); `preroll`: decoded, not heard.
    HRESULT DecodePacket(const BYTE* data, int size, int64_t pts = INT64_MIN, bool preroll = false);
    HRESULT DeliverFrame();
    // Reads a summary frame at the start of the stream; the bytes it took.
    int TakeSummary(const BYTE* data, int size);

    AVCodecParserContext* m_parser = nullptr;
    ParserInput m_parserInput;
    AVCodecContext* m_parseCtx = nullptr;
    AVCodecContext* m_dec = nullptr;
    int m_layer = 0;
    bool m_started = false;   // bytes came since the engine started
    LONGLONG m_skip = 0;      // decoded samples still to leave out at the start
    LONGLONG m_left = -1;     // samples still to deliver before the encoder's padding; -1: all
    LONGLONG m_padding = 0;   // samples of that padding still to leave out once m_left is reached
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};
