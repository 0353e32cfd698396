// The MPEG-1 stream splitter: takes an MPEG-1 system stream, an MPEG-1 video elementary stream or an MPEG audio
// elementary stream (layers I to III, MP3 files with their tags) from the upstream pin's IAsyncReader. Outputs:
// "Video" (MPEG-1 payload with an MPEG1VIDEOINFO holding the sequence header) when there is a video stream, and
// "Audio" (MPEG-1 audio payload with an MPEG1WAVEFORMAT), one frame per sample, carrying the audio stream chosen
// through IAMStreamSelect (the first by default).
#pragma once

#include <mutex>
#include <vector>

#include "platform/dshow/filters/media/mpegtypes.h"
#include "platform/dshow/filters/media/audio_choice.h"
#include "platform/dshow/filters/media/pullio.h"
#include "platform/dshow/filters/pullsplit.h"

// {336475D0-942A-11CE-A870-00AA002FEAB5}
MIVO_GUID(CLSID_MPEG1Splitter, 0x336475D0, 0x942A, 0x11CE, 0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5);

struct AVFormatContext;

class CMpeg1Splitter;

class CMpeg1SplitterOutputPin final : public CSplitterOutputPin {
public:
    CMpeg1SplitterOutputPin(CMpeg1Splitter* pFilter, CCritSec* pLock, LPCWSTR pName, LONG bufferBytes);

    // Sends n bytes in as many samples as the buffers need; the first carries the times when timed, and is a
    // sync point when the bytes start an independent frame.
    HRESULT DeliverBytes(const BYTE* p, LONG n, bool sync, bool timed, REFERENCE_TIME start, REFERENCE_TIME stop);

    bool m_first = true;  // the next sample starts a run
};

class CMpeg1Splitter final : public CPullSplitter, public IAMStreamSelect {

public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMpeg1Splitter() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // IAMStreamSelect: the choices are the audio streams, in stream order.
    STDMETHODIMP Count(DWORD* pcStreams) override;
    STDMETHODIMP Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                      WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) override;
    STDMETHODIMP Enable(LONG lIndex, DWORD dwFlags) override;

    // Finds the first frame of an MPEG audio stream (after an ID3v2 tag and a summary frame, whose position goes to
    // `summary`, -1 without one) and where the frames end (before an ID3v1 tag). Fails when no two consistent
    // frames start the stream.
    static HRESULT Probe(IAsyncReader* reader, LONGLONG* start, LONGLONG* end, MpegAudioHeader* first,
                         LONGLONG* summary);

private:
    explicit CMpeg1Splitter(LPUNKNOWN pUnk);
    // Decides what the stream is and makes the output types; nothing is kept when it fails.
    HRESULT Open(IAsyncReader* reader);
    HRESULT OpenAudio(IAsyncReader* reader);
    HRESULT OpenContainer(IAsyncReader* reader, const char* demuxer);
    HRESULT Rewind();  // the container back to its first byte
    void Close();
    HRESULT RunAudio();
    HRESULT RunContainer();

    std::vector<CSplitterOutputPin*> Outputs() override;
    HRESULT OpenInput(IAsyncReader* reader) override { return Open(reader); }
    void CloseInput() override;
    HRESULT PrepareRun() override;
    HRESULT RunStream() override;
    HRESULT Duration(CSplitterOutputPin* pin, LONGLONG* p) override;

    CSplitterInputPin m_input;
    CMpeg1SplitterOutputPin m_video;
    CMpeg1SplitterOutputPin m_audio;
    IAsyncReader* m_pReader = nullptr;  // while the input is connected
    // An audio elementary stream: its first frame and where its frames lie.
    MpegAudioHeader m_first;
    LONGLONG m_start = 0;
    LONGLONG m_end = 0;
    LONGLONG m_summary = -1;  // the summary frame before m_start, -1 without one
    // A system or video stream, read by the container reader.
    AVFormatContext* m_format = nullptr;
    CPullIo m_io;
    int m_videoStream = -1;
    AudioStreamChoice m_choice;
    REFERENCE_TIME m_duration = 0;
    std::mutex m_durationLock;            // the picture count runs once
    MpegVideoSequence m_sequence;         // of a video elementary stream, whose length is counted in pictures
    int64_t m_startTime = 0;              // the container's first time, in its own units
    bool m_ran = false;
};
