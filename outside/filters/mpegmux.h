// "OXEL MPEG Multiplexor": input 0 ("Video") an MPEG-1 or MPEG-2 video elementary stream, input 1 ("Audio") MPEG
// audio, output 0 the program stream: an MPEG-2 program stream, or an MPEG-1 system stream for MPEG-1 video.
// The inputs may cut their streams anywhere: frames are found again by the streams' parsers. A video sample's
// start is the presentation time of the picture that starts in it and its media time (when set) the decoding
// time; audio frames are timed from the first sample's start on. Stamps keep their distances while they go
// forward by no more than kLongestStreamGap, or further while the sound ran on to the picture (a gap in the
// pictures alone, ISoundReach); a stamp far from where its stream has come, or one going back (a damaged stamp, a
// cut, two recordings joined), continues the stream one frame after its last, and a stream that starts far from
// the container's start starts there. Output samples carry the stream's time so far. IStreamRun: the pictures' time
// on the output since they last went on that way (or since the start).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/streamgap.h"

// {13F0E6C1-C604-11D3-AEE5-00600857EED8}
MIVO_GUID(CLSID_OxelMultiplexor, 0x13F0E6C1, 0xC604, 0x11D3, 0xAE, 0xE5, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
class COxelMultiplexor;

// Where a stream's stamps go on the output's time line: the offset each stamp gets.
class StampLine {
public:
    // The offset for stamp `t` of a frame that follows the last one by about `step`; `sound`, when given, the reach
    // of the sound that goes with the stream.
    REFERENCE_TIME Offset(REFERENCE_TIME t, REFERENCE_TIME step, const SoundReach* sound = nullptr);
    // Where on the output the stamps last went on from a restart (0 before one), and the last stamp placed.
    REFERENCE_TIME RunFrom() const { return m_from; }
    REFERENCE_TIME Last() const { return m_last; }

private:
    bool m_started = false;
    REFERENCE_TIME m_offset = 0;
    REFERENCE_TIME m_before = 0;  // the offset before the last restart
    REFERENCE_TIME m_from = 0, m_fromBefore = 0;  // where the offsets' runs began on the output
    REFERENCE_TIME m_last = 0;    // the last stamp placed
};

class CMuxInputPin final : public CBaseInputPin {
public:
    CMuxInputPin(COxelMultiplexor* pFilter, CCritSec* pLock, LPCWSTR pName, bool video);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;

    const bool m_video;
    // The stream's state in a run.
    AVCodecParserContext* m_parser = nullptr;
    AVCodecContext* m_parseCtx = nullptr;
    int m_stream = -1;
    bool m_ended = false;
    bool m_haveStart = false;
    REFERENCE_TIME m_start = 0;
    LONGLONG m_audioSamples = 0;
    StampLine m_line;
    REFERENCE_TIME m_frameTime = 0;  // video: of the connection's type

private:
    COxelMultiplexor* m_pMux;
};

class CMuxOutputPin final : public CBaseOutputPin {
public:
    CMuxOutputPin(COxelMultiplexor* pFilter, CCritSec* pLock);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

private:
    COxelMultiplexor* m_pMux;
};

class COxelMultiplexor final : public CBaseFilter, public ISoundReach, public IStreamRun {
    friend class CMuxInputPin;
    friend class CMuxOutputPin;

public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP GetSoundReach(std::shared_ptr<const SoundReach>* reach) override;
    STDMETHODIMP FollowSoundReach(std::shared_ptr<const SoundReach> reach) override;
    STDMETHODIMP GetRunSinceBreak(REFERENCE_TIME* run) override { return m_pictureRun.Get(run); }
    ~COxelMultiplexor() override;
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

private:
    explicit COxelMultiplexor(LPUNKNOWN pUnk);
    bool Mpeg1System() const;
    HRESULT Open();  // the muxer for the connected inputs
    void Close();
    HRESULT Take(CMuxInputPin* pin, IMediaSample* sample);
    HRESULT End(CMuxInputPin* pin);
    HRESULT Write(CMuxInputPin* pin, const uint8_t* data, int size, int64_t pts, int64_t dts);
    static int WriteBytes(void* opaque, uint8_t* buf, int size);

    CCritSec m_lock;
    std::recursive_mutex m_muxLock;  // both inputs' streaming threads
    CMuxInputPin m_video;
    CMuxInputPin m_audio;
    CMuxOutputPin m_output;
    AVFormatContext* m_format = nullptr;
    AVIOContext* m_io = nullptr;
    AVPacket* m_packet = nullptr;
    bool m_headerWritten = false;
    bool m_finished = false;
    HRESULT m_failure = S_OK;  // the first delivery that failed ends the run
    REFERENCE_TIME m_time = 0;  // how far the stream has come
    const std::shared_ptr<SoundReach> m_sound = std::make_shared<SoundReach>();  // of the audio input
    std::shared_ptr<const SoundReach> m_gapsFollow = m_sound;  // what a leap of the pictures is judged by
    StreamRun m_pictureRun;
};
