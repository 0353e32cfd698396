// The AVI/WAV file source: loads an AVI or RIFF WAVE file itself (IFileSourceFilter) and delivers each stream on
// an output pin of its own: audio with the file's WAVEFORMATEX, video with a VIDEOINFOHEADER. The AVI splitter:
// the same reading of AVI files pulled through the upstream pin's IAsyncReader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/filters/media/pullio.h"
#include "platform/dshow/filters/pullsplit.h"

// {D3588AB0-0781-11CE-B03A-0020AF0BA770}
MIVO_GUID(CLSID_AVIDoc, 0xD3588AB0, 0x0781, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// {1B544C20-FD0B-11CE-8C63-00AA0044B51E}
MIVO_GUID(CLSID_AviSplitter, 0x1B544C20, 0xFD0B, 0x11CE, 0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E);

struct AVFormatContext;
class CAviWavSource;

class CAviWavOutputPin final : public CSplitterOutputPin {
public:
    CAviWavOutputPin(CAviWavSource* pFilter, CCritSec* pLock, LPCWSTR pName, int stream, const CMediaType& mt,
                     LONG blockAlign, LONG bufferBytes, REFERENCE_TIME duration);
    int Stream() const { return m_stream; }
    LONG BlockAlign() const { return m_blockAlign; }
    REFERENCE_TIME Duration() const { return m_duration; }  // 0 when the file does not tell
    REFERENCE_TIME m_next = 0;  // where the next sample starts when a packet has no time
    // A video stream whose header gives its pictures an absurd time: the time each picture gets instead (its
    // packets are counted in pictures), 0 when none.
    REFERENCE_TIME m_pictureTime = 0;
    // PCM sound whose stream header's rate is far from its sample rate: the sample rate, which its decoders play it
    // at; 0 otherwise. Packets whose stamps count blocks are timed by it, not by that header: one damaged field of it
    // spread two seconds of sound over a minute.
    int m_blockRate = 0;
    int64_t m_nextBlock = 0;  // the stamp, counted in blocks, that the next packet continues the last one's with

private:
    int m_stream;
    LONG m_blockAlign;
    REFERENCE_TIME m_duration;
};

class CAviWavSource final : public CPullSplitter, public IFileSourceFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    static CUnknown* CreateSplitter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CAviWavSource() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return static_cast<int>(m_pins.size()) + (m_input ? 1 : 0); }
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    static constexpr LONG kBufferBytes = 64 * 1024;
    static constexpr LONG kDvFrameBytes = 576000;  // the largest DV frame
    static constexpr LONG kHeadBytes = 64 * 1024;   // where the stream headers are looked for

private:
    CAviWavSource(LPUNKNOWN pUnk, bool splitter);
    // One output per stream; head holds the first bytes of the file.
    HRESULT MakePins(const std::vector<BYTE>& head);
    void Close();

    std::vector<CSplitterOutputPin*> Outputs() override;
    HRESULT OpenInput(IAsyncReader* reader) override;
    void CloseInput() override;
    HRESULT PrepareRun() override;
    HRESULT RunStream() override;
    HRESULT Duration(CSplitterOutputPin* pin, LONGLONG* p) override;

    std::u16string m_fileName;
    AVFormatContext* m_format = nullptr;
    std::vector<std::unique_ptr<CAviWavOutputPin>> m_pins;
    std::unique_ptr<CSplitterInputPin> m_input;  // the splitter's
    CPullIo m_io;         // the splitter's byte source
    bool m_cut = false;   // a WAVE file whose data chunk runs past the end of the file
    bool m_ran = false;   // packets were read since the file was opened
    bool m_gather = false;  // a WAVE file of PCM: its packets go out gathered into whole buffers
};
