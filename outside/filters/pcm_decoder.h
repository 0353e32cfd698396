// What the audio decoders share: 16-bit stereo PCM out at the input's rate (one output type, one buffer
// size), the output's time line (from the first input time of a segment, by the samples delivered), and
// the drain at the end of the stream, the restart after a flush and the reset at a new segment.
#pragma once

#include "platform/dshow/transfrm.h"

class CPcmDecoderBase : public CTransformFilter {
public:
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (!m_pInput->IsConnected()) return E_UNEXPECTED;
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
        return CreatePcmStereo16Type(InputRate(), pmt);
    }
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
        if (FAILED(CheckInputType(mtIn))) return VFW_E_TYPE_NOT_ACCEPTED;
        return IsPcmStereo16(*mtOut, Wave(*mtIn)->nSamplesPerSec) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override {
        return SetBufferProperties(pAlloc, pprop, 4, m_outputBytes);
    }
    HRESULT EndOfStream() override {
        if (!m_failed && EngineOpen()) {
            const HRESULT hr = Feed(nullptr, 0);
            if (FAILED(hr)) return hr;
        }
        return CTransformFilter::EndOfStream();
    }
    HRESULT EndFlush() override {
        {
            // What was buffered belongs to the old position.
            CAutoLock lock(&m_csReceive);
            if (EngineOpen()) StartStreaming();
        }
        return CTransformFilter::EndFlush();
    }
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
        m_haveStart = false;
        m_samplesOut = 0;
        return CTransformFilter::NewSegment(tStart, tStop, dRate);
    }

protected:
    CPcmDecoderBase(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid, LONG outputBytes)
        : CTransformFilter(name, pUnk, clsid), m_outputBytes(outputBytes) {}

    // Whether an engine is there to drain or restart.
    virtual bool EngineOpen() const = 0;
    // Input bytes to the engine; no bytes drain it.
    virtual HRESULT Feed(const BYTE* data, int size) = 0;

    static const WAVEFORMATEX* Wave(const CMediaType& mt) { return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat); }
    DWORD InputRate() const { return Wave(m_pInput->CurrentMediaType())->nSamplesPerSec; }
    // The time line starts again (a new engine).
    void ResetTimeLine() {
        m_haveStart = false;
        m_start = 0;
        m_samplesOut = 0;
        m_failed = false;
    }
    // Sends `frames` stereo frames written into `out` (whose reference this takes), stamped on the time line.
    HRESULT DeliverPcm(IMediaSample* out, int frames) {
        const DWORD rate = InputRate();
        REFERENCE_TIME tStart = m_start + m_samplesOut * UNITS / rate;
        REFERENCE_TIME tStop = m_start + (m_samplesOut + frames) * UNITS / rate;
        out->SetActualDataLength(frames * 4);
        out->SetTime(&tStart, &tStop);
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(m_samplesOut == 0);
        m_samplesOut += frames;
        const HRESULT hr = m_pOutput->Deliver(out);
        out->Release();
        return hr;
    }

    bool m_haveStart = false;
    REFERENCE_TIME m_start = 0;   // time of the first output sample of the segment
    LONGLONG m_samplesOut = 0;    // stereo samples delivered since m_start
    bool m_failed = false;

private:
    const LONG m_outputBytes;
};
