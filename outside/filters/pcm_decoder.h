// What the audio decoders share: 16-bit stereo PCM out at the input's rate (one output type, one buffer
// size), the output's time line (from the first input time of a segment, by the samples delivered, a gap in the
// stamps kept as silence: SoundTimeLine), the preroll before an edit's start (decoded, not heard) and the part of a
// frame an edit's cut leaves heard, the drain at the end of the stream, the restart after a flush and the reset at a
// new segment, and the verdict on a stream whose sound could not be decoded.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dshow/filters/media/avfeed.h"
#include "platform/dshow/timeline.h"
#include "platform/dshow/transfrm.h"

class CPcmDecoderBase : public CTransformFilter, public ISharedRuns {
public:
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_ISharedRuns)) return GetInterface(static_cast<ISharedRuns*>(this), ppv);
        return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    // The runs the sound shares with the placer of the same source's pictures.
    STDMETHODIMP ShareRuns(std::shared_ptr<SharedRuns> runs) override {
        CAutoLock lock(&m_csFilter);
        if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
        m_runs = runs;
        m_line.Share(std::move(runs));
        return S_OK;
    }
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
            m_preroll = false;
            HRESULT hr = Feed(nullptr, 0, {});
            if (SUCCEEDED(hr)) hr = DrainHeld();
            if (FAILED(hr)) return hr;
        }
        // Silence written in place of sound that could not be decoded would pass for a conversion: the stream
        // fails instead, and does not end. Sound decoded and not heard (an edit list that plays none of it, or all
        // of it before the time line's zero), or only led in, is no failure.
        if (!m_failed && m_inputBytes > 0 && ((m_decoded == 0 && m_heardPieces) || m_refused * 2 > m_packets)) {
            char reason[200];
            if (m_refused * 2 > m_packets) {
                snprintf(reason, sizeof reason, "%s: %lld of %lld packets could not be decoded", m_name,
                         static_cast<long long>(m_refused), static_cast<long long>(m_packets));
            } else {
                snprintf(reason, sizeof reason, "%s: no sound could be decoded from %lld bytes in %lld packets",
                         m_name, static_cast<long long>(m_inputBytes), static_cast<long long>(m_packets));
            }
            Fail(VFW_E_INVALID_FILE_FORMAT, reason);
            return S_OK;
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
        m_segmentStarted = false;
        m_line.Restart();
        DropHeld();
        return CTransformFilter::NewSegment(tStart, tStop, dRate);
    }

protected:
    CPcmDecoderBase(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid, LONG outputBytes)
        : CTransformFilter(name, pUnk, clsid), m_name(name), m_outputBytes(outputBytes) {}

    // What a sample says of its sound: its stamp, and whether it only leads the engine in (the sound before an edit
    // list's start: decoded, not heard).
    struct Piece {
        bool timed = false;
        REFERENCE_TIME start = 0;
        bool preroll = false;
    };
    // The sample's piece; the first heard one starts the segment's time line. A heard sample whose media time is
    // set is heard only in that part, from its start (an edit list's cut inside its frame): the sound decoded of
    // it before and after that part is dropped, and its stamp is where the part starts.
    Piece TakePiece(IMediaSample* sample) {
        Piece piece;
        REFERENCE_TIME stop = 0;
        piece.timed = SUCCEEDED(sample->GetTime(&piece.start, &stop));
        piece.preroll = sample->IsPreroll() == S_OK;
        m_preroll = piece.preroll;
        LONGLONG from = 0, to = 0;
        m_dropFirst = 0;
        m_keepThen = -1;
        if (!piece.preroll && sample->GetMediaTime(&from, &to) == S_OK && from >= 0 && to > from) {
            const LONGLONG rate = InputRate();
            m_dropFirst = (from * rate + UNITS / 2) / UNITS;
            m_keepThen = (to * rate + UNITS / 2) / UNITS - m_dropFirst;
        }
        if (!piece.preroll) m_heardPieces = true;
        if (!m_haveStart && !piece.preroll) {
            m_start = piece.timed ? piece.start : 0;
            m_haveStart = true;
        }
        return piece;
    }

    // Whether an engine is there to drain or restart.
    virtual bool EngineOpen() const = 0;
    // The library contexts the engine logs its errors with (null for those not open).
    virtual std::vector<const void*> EngineContexts() const = 0;
    // Input bytes of a piece to the engine (its stamp goes with the frames that start in them); no bytes drain it.
    virtual HRESULT Feed(const BYTE* data, int size, const Piece& piece) = 0;

    static const WAVEFORMATEX* Wave(const CMediaType& mt) { return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat); }
    DWORD InputRate() const { return Wave(m_pInput->CurrentMediaType())->nSamplesPerSec; }
    // The time line starts again (a new engine).
    void ResetTimeLine() {
        m_line.Restart();
        DropHeld();
        if (m_runs) m_runs->Restart();
        m_haveStart = false;
        m_start = 0;
        m_samplesOut = 0;
        m_segmentStarted = false;
        m_failed = false;
        m_inputBytes = m_packets = m_refused = m_decoded = 0;
        m_heardPieces = false;
    }
    // Input bytes that reached the engine, and one packet the engine took or refused.
    void CountInput(LONG bytes) { m_inputBytes += bytes; }
    void CountPacket(bool refused) {
        ++m_packets;
        if (refused) ++m_refused;
    }
    // Ends the stream with an error and its reason.
    void Fail(HRESULT hr, const std::string& reason) {
        m_failed = true;
        NotifyFailure(this, hr, reason, EngineContexts());
    }
    // Frames held belong to the position before.
    void DropHeld() {
        m_holding = false;
        m_held.clear();
    }
    // Counts a frame of `samples` the engine decoded; whether it is to be heard (not of a preroll piece).
    bool Heard(int samples) {
        if (samples <= 0) return false;
        m_decoded += samples;
        return !m_preroll;
    }
    // Of a heard frame of `samples` decoded from the piece: how many are heard, from sample `*from` on (all of them,
    // but where the piece is heard only in part).
    int HeardPart(int samples, int* from) {
        const LONGLONG drop = std::min<LONGLONG>(m_dropFirst, samples);
        m_dropFirst -= drop;
        LONGLONG heard = samples - drop;
        if (m_keepThen >= 0) {
            heard = std::min(heard, m_keepThen);
            m_keepThen -= heard;
        }
        *from = static_cast<int>(drop);
        return static_cast<int>(heard);
    }
    // A frame the engine decoded, `samples` long and stamped `t` (`timed`), goes where the time line puts it: the
    // silence of a gap before it goes out first.
    // Frames after a leap of the stamps are held until the next stamp tells whether the leap is a gap.
    HRESULT PlaceFrame(bool timed, REFERENCE_TIME t, int samples) {
        const REFERENCE_TIME silence = m_line.Place(timed, t, samples * UNITS / InputRate());
        REFERENCE_TIME before = 0;
        if (m_line.Released(&before)) {
            const HRESULT hr = ReleaseHeld(before);
            if (hr != S_OK) return hr;
        }
        // Silence before a piece held is held with it.
        m_holding = m_line.Holding();
        return DeliverSilence(silence);
    }
    // The stream ends: frames still held go after their gap.
    HRESULT DrainHeld() {
        REFERENCE_TIME before = 0;
        return m_line.Drain(&before) ? ReleaseHeld(before) : S_OK;
    }
    // Frames held go on, after `silence`.
    HRESULT ReleaseHeld(REFERENCE_TIME silence) {
        m_holding = false;
        const HRESULT hr = DeliverSilence(silence);
        std::vector<BYTE> held;
        held.swap(m_held);
        return hr == S_OK ? DeliverStereo(held.data(), static_cast<int>(held.size() / 4)) : hr;
    }
    // Sends `frames` stereo 16-bit frames from `p`, in as many output samples as they fill.
    HRESULT DeliverStereo(const BYTE* p, int frames) {
        while (frames > 0) {
            IMediaSample* out = nullptr;
            HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
            if (FAILED(hr)) return hr;
            const int take = std::min(frames, out->GetSize() / 4);
            if (take <= 0) {
                out->Release();
                return VFW_E_BUFFER_OVERFLOW;
            }
            BYTE* dst = nullptr;
            out->GetPointer(&dst);
            memcpy(dst, p, static_cast<size_t>(take) * 4);
            hr = DeliverPcm(out, take);
            if (hr != S_OK) return hr;
            p += static_cast<size_t>(take) * 4;
            frames -= take;
        }
        return S_OK;
    }
    HRESULT DeliverSilence(REFERENCE_TIME silence) {
        const DWORD rate = InputRate();
        for (LONGLONG left = (silence * rate + UNITS / 2) / UNITS; left > 0;) {
            IMediaSample* out = nullptr;
            HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
            if (FAILED(hr)) return hr;
            BYTE* p = nullptr;
            out->GetPointer(&p);
            const int take = static_cast<int>(std::min<LONGLONG>(left, out->GetSize() / 4));
            if (take <= 0) {
                out->Release();
                return VFW_E_BUFFER_OVERFLOW;
            }
            memset(p, 0, static_cast<size_t>(take) * 4);
            hr = DeliverPcm(out, take);
            if (hr != S_OK) return hr;
            left -= take;
        }
        return S_OK;
    }
    // Sends `frames` stereo frames written into `out` (whose reference this takes), stamped on the time line.
    // What falls before the time line's zero is left out: a container stamps a codec's priming there.
    HRESULT DeliverPcm(IMediaSample* out, int frames) {
        if (m_holding) {
            BYTE* p = nullptr;
            out->GetPointer(&p);
            m_held.insert(m_held.end(), p, p + static_cast<size_t>(frames) * 4);
            out->Release();
            return S_OK;
        }
        const DWORD rate = InputRate();
        int skip = 0;
        if (m_start < 0) {
            const LONGLONG before = (-m_start * rate + UNITS / 2) / UNITS;
            skip = static_cast<int>(std::clamp<LONGLONG>(before - m_samplesOut, 0, frames));
        }
        if (skip == frames) {
            m_samplesOut += frames;
            out->Release();
            return S_OK;
        }
        if (skip > 0) {
            BYTE* p = nullptr;
            out->GetPointer(&p);
            memmove(p, p + skip * 4, static_cast<size_t>(frames - skip) * 4);
        }
        REFERENCE_TIME tStart = m_start + (m_samplesOut + skip) * UNITS / rate;
        REFERENCE_TIME tStop = m_start + (m_samplesOut + frames) * UNITS / rate;
        if (m_start < 0) tStart = std::max<REFERENCE_TIME>(tStart, 0);
        out->SetActualDataLength((frames - skip) * 4);
        out->SetTime(&tStart, &tStop);
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(!m_segmentStarted);
        m_segmentStarted = true;
        m_samplesOut += frames;
        const HRESULT hr = m_pOutput->Deliver(out);
        out->Release();
        return hr;
    }

    bool m_haveStart = false;
    REFERENCE_TIME m_start = 0;   // time of the first output sample of the segment
    LONGLONG m_samplesOut = 0;    // stereo samples decoded since m_start
    bool m_segmentStarted = false;  // a sample of the segment went out
    bool m_failed = false;
    SoundTimeLine m_line;
    bool m_holding = false;    // frames go to m_held, waiting for the time line's word
    std::vector<BYTE> m_held;  // stereo 16-bit frames held
    std::shared_ptr<SharedRuns> m_runs;
    bool m_preroll = false;  // the piece the engine decodes now is a preroll one
    // Of the piece the engine decodes now: samples not heard at its start, then those heard (-1: all).
    LONGLONG m_dropFirst = 0, m_keepThen = -1;

private:
    const char* const m_name;
    const LONG m_outputBytes;
    // Whether any piece was to be heard: an engine may give nothing of pieces decoded only to lead it in.
    bool m_heardPieces = false;
    LONGLONG m_inputBytes = 0;
    LONGLONG m_packets = 0;    // that reached the engine
    LONGLONG m_refused = 0;    // of those, the engine could not decode
    LONGLONG m_decoded = 0;    // samples the engine gave since it started, heard or not
};
