// "MP3 Compressor": 16-bit PCM in, MPEG-1 Layer III out, bit rate set through IMp3EncoderSettings. Into a
// file writer, the stream starts with an information frame (frame count, encoder delay and padding), sent
// at the end as a sample whose media time gives its byte positions in the stream.
#pragma once

#include "outside/filters/filter_with.h"
#include "platform/dshow/transfrm.h"

// {9B6F2536-6A50-4C16-BAF9-878B7DD75D5A}
MIVO_GUID(CLSID_Mp3Encoder, 0x9B6F2536, 0x6A50, 0x4C16, 0xBA, 0xF9, 0x87, 0x8B, 0x7D, 0xD7, 0x5D, 0x5A);
// {8317535D-A297-4F59-97AA-59691017CB2B}
MIVO_GUID(IID_IMp3EncoderSettings, 0x8317535D, 0xA297, 0x4F59, 0x97, 0xAA, 0x59, 0x69, 0x10, 0x17, 0xCB, 0x2B);

// Parameter ids of IMp3EncoderSettings.
constexpr LONG kMp3BitRate = 1;  // bit/s: one of the MPEG-1 Layer III rates, 32000 to 320000

struct IMp3EncoderSettings : public IUnknown {
    STDMETHOD(SetValue)(LONG id, LONG value) PURE;
    STDMETHOD(GetValue)(LONG id, LONG* value) PURE;
    MIVO_INTERFACE_END(IMp3EncoderSettings)
};
MIVO_INTERFACE_ID(IMp3EncoderSettings, IID_IMp3EncoderSettings);

struct lame_global_struct;

class CMp3Encoder final : public CFilterWith<CTransformFilter, IMp3EncoderSettings> {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMp3Encoder() override;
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

    // Input is encoded in pieces of at most this many sample frames; an output buffer holds one piece's worst case.
    static constexpr LONG kPieceFrames = 4608;
    static constexpr LONG kOutputBytes = kPieceFrames * 5 / 4 + 7200;

private:
    explicit CMp3Encoder(LPUNKNOWN pUnk);
    const WAVEFORMATEX* InputFormat() const;
    // Encodes one piece (or, with no pcm, flushes the engine) straight into an output sample and delivers it.
    HRESULT EncodeAndDeliver(const int16_t* pcm, LONG frames);
    // The output goes straight into a file writer (which takes positioned writes).
    bool DownstreamIsAFile();
    // The completed information frame, as a positioned write over the first frame.
    HRESULT DeliverInfoFrame();

    lame_global_struct* m_lame = nullptr;
    LONG m_bitRate = 128000;
    bool m_haveStart = false;
    REFERENCE_TIME m_start = 0;
    LONGLONG m_framesIn = 0;   // sample frames taken since the start
    REFERENCE_TIME m_lastStop = 0;
    bool m_infoFrame = false;  // the stream's first frame is reserved for the information frame
};
