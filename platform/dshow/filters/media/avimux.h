// The platform's AVI multiplexer ("AVI Mux"): one input pin per stream (a new one appears whenever all are
// connected), output "AVI Out" giving the file as positional samples (each sample's start is its byte offset)
// for the file writer. IConfigAviMux: the master stream (the other streams' rates are set so that they last as
// long as it does; -1: none) and the compatibility index (the legacy 'idx1' index; without it the streams are
// indexed the OpenDML way: a super index 'indx' in each stream's header and a standard index 'ix##' per stream
// at the end of the movie list). IMediaSeeking: the length is the longest of what the inputs' upstream filters
// report, the position how far the written streams have come. A run that stops before every input ended (a
// failure upstream, an abort) still closes its file with headers and index for what was written. Pictures go in the
// frame slot nearest their place on the time line (PictureTimeLine, platform/dshow/timeline.h: breaks, gaps left as
// empty chunks, a gap the sound ran through (ISoundReach: the first audio input's reach) included). Streams keep how
// far apart they start, as the stamps of their first samples say: what arrives before every input's first stamp is
// known waits (up to kLongestStreamGap of a stream), then a stream that starts a picture time or more after the
// first one starts with empty chunks (video) or silence (PCM and MPEG audio) for that long. IPictureLengths: of the
// first video input.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/dvmedia.h"
#include "platform/dshow/filters/media/avfeed.h"
#include "platform/dshow/filters/posreport.h"
#include "platform/dshow/timeline.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
class CAviMux;

class CAviMuxInputPin final : public CBaseInputPin {
public:
    CAviMuxInputPin(CAviMux* pFilter, CCritSec* pLock, LPCWSTR pName);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;

    // The stream's state in a run.
    int m_stream = -1;
    AVCodecParserContext* m_parser = nullptr;  // MPEG audio: one frame per chunk
    ParserInput m_parserInput;
    AVCodecContext* m_parseCtx = nullptr;
    bool m_ended = false;
    bool m_haveStart = false;
    REFERENCE_TIME m_shift = 0;  // the start offset of the stream's stamps (StartOffset)
    REFERENCE_TIME m_first = 0;  // the first sample's start, shifted
    bool m_placed = false;       // the stream's place in the file is set
    REFERENCE_TIME m_start = 0;  // the time of the file's start on this stream's shifted stamps
    PictureTimeLine m_line;      // video: where the pictures go
    REFERENCE_TIME m_silence = 0;  // MPEG audio: the silence still to go before the first frame
    LONGLONG m_units = 0;  // audio samples (or frames) written
    // Samples of the upstream's pool lent to packets at once at most, and lent now: libavformat keeps packets until
    // every stream has one (up to 10 s), so a lend leaves the pool a buffer to deliver the next sample in.
    int m_lendable = 0;
    int m_lent = 0;
    REFERENCE_TIME m_stamped = -1;  // where its stamps say the stream ends, from the file's start (-1: untold)
    int m_unitNum = 1, m_unitDen = 1;  // what a unit of m_units lasts, in seconds
    // Samples that came before every input's first stamp was known.
    struct Held {
        std::vector<BYTE> bytes;
        bool timed, sync;
        REFERENCE_TIME start, stop;
    };
    std::vector<Held> m_held;

private:
    CAviMux* m_pMux;
};

class CAviMuxOutputPin final : public CBaseOutputPin {
public:
    CAviMuxOutputPin(CAviMux* pFilter, CCritSec* pLock);
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

private:
    CAviMux* m_pMux;
};

class CAviMux final : public CBaseFilter,
                      public IConfigAviMux,
                      public CPositionReport,
                      public ISoundReach,
                      public IPictureLengths {
    friend class CAviMuxInputPin;
    friend class CAviMuxOutputPin;

public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CAviMux() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    STDMETHODIMP SetMasterStream(LONG iStream) override;
    STDMETHODIMP GetMasterStream(LONG* pStream) override;
    STDMETHODIMP SetOutputCompatibilityIndex(BOOL fOldIndex) override;
    STDMETHODIMP GetOutputCompatibilityIndex(BOOL* pfOldIndex) override;
    STDMETHODIMP GetSoundReach(std::shared_ptr<const SoundReach>* reach) override;
    STDMETHODIMP FollowSoundReach(std::shared_ptr<const SoundReach> reach) override;
    STDMETHODIMP GetPictureLengths(REFERENCE_TIME* placed, REFERENCE_TIME* counted) override;

private:
    explicit CAviMux(LPUNKNOWN pUnk);
    HRESULT StreamDuration(LONGLONG* p) override;
    void AddInputIfFull();
    HRESULT Open();
    void Close();
    HRESULT Take(CAviMuxInputPin* pin, IMediaSample* sample);
    // Whether the time the file starts at is known: every input has its first stamp or ended, or one held more
    // than kLongestStreamGap (`force`: as it stands). Sets m_origin.
    bool TimeLineKnown(bool force);
    HRESULT WriteHeld();
    // `lend`: the sample the bytes lie in, which the packet may keep instead of a copy.
    HRESULT Place(CAviMuxInputPin* pin, const CAviMuxInputPin::Held& piece, const BYTE* p, int size,
                  IMediaSample* lend = nullptr);
    HRESULT LeadIn(CAviMuxInputPin* pin);
    HRESULT FlushParser(CAviMuxInputPin* pin);
    HRESULT End(CAviMuxInputPin* pin);
    HRESULT Write(CAviMuxInputPin* pin, const uint8_t* data, int size, int64_t pts, bool key,
                  IMediaSample* lend = nullptr);
    static void ReturnSample(void* opaque, uint8_t* data);
    HRESULT Finish();
    HRESULT WriteOpenDmlIndex();
    HRESULT FinishFile();
    HRESULT PatchAll(LONGLONG at, const BYTE* p, size_t n);
    HRESULT Patch(LONGLONG at, const BYTE* p, LONG n);
    HRESULT SendGathered();
    static int WriteBytes(void* opaque, uint8_t* buf, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    CCritSec m_lock;
    std::recursive_mutex m_muxLock;  // the inputs' streaming threads
    std::vector<std::unique_ptr<CAviMuxInputPin>> m_inputs;
    CAviMuxOutputPin m_output;
    LONG m_master = -1;
    BOOL m_compatibilityIndex = TRUE;
    AVFormatContext* m_format = nullptr;
    AVIOContext* m_io = nullptr;
    AVPacket* m_packet = nullptr;
    bool m_headerWritten = false;
    bool m_trailer = false;      // the index is being written
    bool m_indexRenamed = false;
    bool m_finished = false;
    HRESULT m_failure = S_OK;
    LONGLONG m_at = 0;           // where the next bytes go
    IMediaSample* m_gathered = nullptr;  // the output sample being filled with bytes that follow each other
    LONGLONG m_gatheredAt = 0;           // where its bytes go
    LONGLONG m_end = 0;          // the end of what was written
    std::vector<BYTE> m_head;    // what was written at the start of the file (the headers)
    LONGLONG m_tailAt = -1;      // where the trailer began to add to the file (the legacy index)
    std::vector<BYTE> m_tail;    // what it added there
    const std::shared_ptr<SoundReach> m_sound = std::make_shared<SoundReach>();
    std::shared_ptr<const SoundReach> m_gapsFollow = m_sound;  // what a leap of the pictures is judged by
    const CAviMuxInputPin* m_soundPin = nullptr;  // the first audio input
    bool m_timeLineKnown = false;
    REFERENCE_TIME m_origin = 0;       // the earliest first stamp
    REFERENCE_TIME m_pictureTime = 0;  // of the first video input; 0 without one
    const CAviMuxInputPin* m_picturePin = nullptr;  // the first video input, whose lengths IPictureLengths tells
};
