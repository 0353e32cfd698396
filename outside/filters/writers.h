// The maker's two "FileWriter"s: one writes the payload bytes it receives in order (MP3 and MPEG output),
// the other writes PCM as a RIFF WAVE file. Both tell their position as the end time of the last sample.
// To the first, a sample with a media time and no time stamps is a positioned write: its bytes go at that
// byte offset of the payload already written (an encoder filling in a frame it reserved), and it moves no
// position. Stamped samples are appended whatever media time they carry (an encoder's decode times); the
// WAVE writer appends every sample (PCM carries sample positions as media times).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "outside/filters/filter_with.h"
#include "platform/dshow/filters/sinks.h"

// {7C069D00-777A-11D3-AEE3-00600857EED8}
MIVO_GUID(CLSID_OxelFileWriter, 0x7C069D00, 0x777A, 0x11D3, 0xAE, 0xE3, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);
// {CC01B761-A537-11D0-9C71-00AA0058A735}
MIVO_GUID(CLSID_WavFileWriter, 0xCC01B761, 0xA537, 0x11D0, 0x9C, 0x71, 0x00, 0xAA, 0x00, 0x58, 0xA7, 0x35);

class CStreamWriter : public CFilterWith<CFileSinkFilter, IMediaSeeking> {
public:
    DECLARE_IUNKNOWN

    // IMediaSeeking: the current position is the writer's own (end time of the last sample written); the rest
    // is answered upstream. Only media time is spoken.
    STDMETHODIMP GetCapabilities(DWORD* p) override;
    STDMETHODIMP CheckCapabilities(DWORD* p) override;
    STDMETHODIMP IsFormatSupported(const GUID* p) override;
    STDMETHODIMP QueryPreferredFormat(GUID* p) override;
    STDMETHODIMP GetTimeFormat(GUID* p) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* p) override;
    STDMETHODIMP SetTimeFormat(const GUID* p) override;
    STDMETHODIMP GetDuration(LONGLONG* p) override;
    STDMETHODIMP GetStopPosition(LONGLONG* p) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    HRESULT Consume(IMediaSample* pSample) override;
    HRESULT OnStart() override;
    HRESULT OnStop() override;
    HRESULT OnEndOfStream() override;

protected:
    CStreamWriter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);
    // Bytes before the payload, and the fix-up once the payload has grown (both optional).
    virtual HRESULT WriteHeader() { return S_OK; }
    virtual HRESULT PatchHeader() { return S_OK; }
    virtual HRESULT Finish() { return S_OK; }
    IMediaSeeking* Upstream();  // a reference, or null

    bool m_positionedWrites = false;  // unstamped samples with a media time are positioned writes
    // The payload's small appends are gathered and written a few hundred KiB at a time (a multiplexer's packs are
    // a few KiB each); all is on disk before a positioned write, at the stream's end and at a stop.
    bool m_gatherWrites = false;
    LONGLONG m_headerBytes = 0;
    LONGLONG m_payloadBytes = 0;
    std::atomic<REFERENCE_TIME> m_lastEnd{0};  // read by the position poll while samples arrive

private:
    HRESULT Append(const BYTE* p, size_t length);
    HRESULT WriteGathered();

    std::vector<BYTE> m_gathered;  // appended bytes not yet written, for the file from m_gatheredAt on
    LONGLONG m_gatheredAt = 0;
};

class COxelFileWriter final : public CStreamWriter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

private:
    explicit COxelFileWriter(LPUNKNOWN pUnk);
};

class CWavFileWriter final : public CStreamWriter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    HRESULT CheckType(const CMediaType* pmt) override;
    // The largest payload a RIFF file can describe with its 32-bit sizes.
    LONGLONG PayloadLimit() const;

private:
    explicit CWavFileWriter(LPUNKNOWN pUnk);
    HRESULT WriteHeader() override;
    HRESULT PatchHeader() override;
    HRESULT Finish() override;
};
