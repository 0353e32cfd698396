// "MPEG Audio Compressor": 16-bit stereo PCM at 44100 or 48000 Hz in, MPEG-1 Layer II out (MPEG-1 audio payload,
// MPEG1WAVEFORMAT), one sample per run of whole frames. Settings (IMpegAudioEncoderSettings):
//   1  bit rate, bit/s: a Layer II rate from 32000 to 384000 (default 192000);
//   2  1: the frames are marked as original (the converter sets it), 0: as copies.
#pragma once

#include <vector>

#include "outside/filters/filter_with.h"
#include "outside/filters/settings.h"
#include "platform/dshow/transfrm.h"

// {FC41CFC1-4927-11D3-AEE3-00600857EED8}
MIVO_GUID(CLSID_MpegAudioCompressor, 0xFC41CFC1, 0x4927, 0x11D3, 0xAE, 0xE3, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);

struct twolame_options_struct;

class CMpegAudioCompressor final : public CFilterWith<CTransformFilter, IMpegAudioEncoderSettings> {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMpegAudioCompressor() override;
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
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    static constexpr LONG kOutputBytes = 64 * 1024;

private:
    explicit CMpegAudioCompressor(LPUNKNOWN pUnk);
    DWORD Rate() const;
    HRESULT Deliver(const BYTE* p, int n, int samples);

    LONG m_bitRate = 192000;
    LONG m_original = 0;
    twolame_options_struct* m_lame = nullptr;
    std::vector<BYTE> m_out;
    bool m_haveStart = false;
    REFERENCE_TIME m_start = 0;
    LONGLONG m_samplesIn = 0;   // stereo samples taken
    LONGLONG m_samplesOut = 0;  // stereo samples the delivered frames hold
};
