// The container bridge of the splitters: the container reader opens the stream (pulled through the input pin's
// IAsyncReader, or a file the filter loads itself), its streams become output pins with the platform's media
// types and byte-exact format blocks, its packets become samples with times from their time stamps (counted
// from the container's start), sync points and a discontinuity at the start of every run. Durations and
// positions are answered per pin through IMediaSeeking. Splitters of one video and one audio output answer
// IAMStreamSelect: the choices are the audio streams, with the language of each as its LCID.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/filters/media/audio_choice.h"
#include "platform/dshow/filters/media/editlist.h"
#include "platform/dshow/filters/media/pictureturn.h"
#include "platform/dshow/filters/media/pullio.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/filters/pullsplit.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

// The LCID of an ISO 639-2 language code ("deu", "ger" and "eng" give 0x0407 and 0x0409); 0 when unknown.
LCID LcidFromIso639(const char* code);

// A stream's media type from its parameters and first packet: MPEG video and audio from their headers (MPEG-1
// audio frames under the MPEG-1 payload subtype, MPEG-2 ones under the MPEG-2 audio subtype), AC-3, DVD LPCM
// and PCM as WAVEFORMATEX, anything else under the FOURCC or wave-format-tag subtype its AVI tag (else its
// QuickTime tag) gives it, with a VIDEOINFOHEADER (VIDEOINFOHEADER2 for pixels that are not square, as
// SetVideoFormat) or WAVEFORMATEX followed by the codec's setup bytes.
// False when the stream cannot be described.
bool DescribeStream(const AVStream* st, const BYTE* first, size_t n, CMediaType* mt);

// The format of a video stream (SetVideoInfoFormat): with its picture's display aspect when its pixels are not
// square, by its sample aspect (the container's, else the codec's).
bool SetVideoFormat(const AVStream* st, const VIDEOINFOHEADER& vih, const BYTE* extra, size_t n, CMediaType* mt);

class CAvSplitter;

// The clockwise turn, in degrees (0, 90, 180 or 270), that a stream's display matrix asks of its pictures.
int DisplayTurn(const AVStream* st);

class CAvOutputPin final : public CSplitterOutputPin, public IPictureTurn {
public:
    CAvOutputPin(CAvSplitter* pFilter, CCritSec* pLock, LPCWSTR pName, LONG bufferBytes);
    DECLARE_IUNKNOWN
    // IPictureTurn only where the pictures are stored turned.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP GetTurn(int* degrees) override;
    int m_stream = -1;          // the container stream it carries
    bool m_first = true;        // the next sample starts a run
    int m_turn = 0;             // DisplayTurn of that stream
};

class CAvSplitter : public CPullSplitter, public IAMStreamSelect {
public:
    ~CAvSplitter() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // IAMStreamSelect: the audio streams, in stream order (one video and one audio output only).
    STDMETHODIMP Count(DWORD* pcStreams) override;
    STDMETHODIMP Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                      WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) override;
    STDMETHODIMP Enable(LONG lIndex, DWORD dwFlags) override;

protected:
    // One output per stream, or one video output (the first video stream) and one audio output carrying the
    // audio stream chosen through IAMStreamSelect (the first by default).
    enum class Layout { PinPerStream, VideoAndAudio };
    // inputSubtypes: the MEDIATYPE_Stream subtypes the input pin takes; none: the filter has no input pin and
    // loads its file itself (OpenFile).
    CAvSplitter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, Layout layout,
                std::initializer_list<const GUID*> inputSubtypes);

    // Which container reader takes the stream whose first bytes are `head`; a failure when this filter does
    // not read it.
    virtual HRESULT ChooseDemuxer(const std::vector<BYTE>& head, IAsyncReader* reader, const char** demuxer) = 0;
    // Whether a stream gets an output, and its type; the default describes every stream DescribeStream can.
    virtual bool StreamType(const AVStream* st, const BYTE* first, size_t n, CMediaType* mt);
    // Reads the named file with the named container reader (the filter without input pin).
    HRESULT OpenFile(const std::string& path, const char* demuxer);
    bool IsOpen() const { return m_format != nullptr; }
    AVFormatContext* Container() const { return m_format; }

private:
    HRESULT OpenInput(IAsyncReader* reader) override;
    void CloseInput() override;
    HRESULT PrepareRun() override;
    HRESULT RunStream() override;
    HRESULT Duration(CSplitterOutputPin* pin, LONGLONG* p) override;
    std::vector<CSplitterOutputPin*> Outputs() override;

    // Pins from the opened container; nothing is kept when it fails.
    HRESULT MakePins(const char* demuxer);
    HRESULT Rewind();
    // The edit lists of a QuickTime file's streams (m_edits, m_editedLength).
    void ReadEdits();
    // Sends a packet whose picture or sound lasts `shows` (its stream's units; 0: unknown).
    HRESULT Send(CAvOutputPin* pin, const AVPacket* packet, int64_t shows);
    // Pictures of an edited stream held until each one's next is known (`all`: the stream ends).
    struct Held;
    HRESULT SendHeld(CAvOutputPin* pin, Held* held, bool all);
    void Close();
    HRESULT CountPictures(LONGLONG* pictures);

    const Layout m_layout;
    std::unique_ptr<CSplitterInputPin> m_input;
    std::vector<std::unique_ptr<CAvOutputPin>> m_pins;
    AVFormatContext* m_format = nullptr;
    CPullIo m_io;
    const char* m_demuxer = nullptr;  // the container reader's name
    std::string m_path;               // of the file the filter loaded itself
    // The audio choices of the VideoAndAudio layout.
    AudioStreamChoice m_choice;
    CAvOutputPin* m_audio = nullptr;
    REFERENCE_TIME m_origin = 0;     // the container's first time
    // A QuickTime file's edit list of each stream (none: its stamps are its times), and the presentation's length
    // by them (0: no stream has one).
    std::vector<TrackEdits> m_edits;
    REFERENCE_TIME m_editedLength = 0;
    bool m_elementaryVideo = false;  // a video elementary stream: its length is counted in pictures
    REFERENCE_TIME m_frameTime = 0;  // of that stream
    REFERENCE_TIME m_counted = -1;   // its counted length, once asked
    std::mutex m_durationLock;
    bool m_ran = false;
};
