// "OXEL MPEG Multiplexor": input 0 ("Video") an MPEG-1 or MPEG-2 video elementary stream, input 1 ("Audio") MPEG
// audio, output 0 the program stream: an MPEG-2 program stream, or an MPEG-1 system stream for MPEG-1 video.
// The inputs may cut their streams anywhere: frames are found again by the streams' parsers. A video sample's
// start is the presentation time of the picture that starts in it and its media time (when set) the decoding
// time; the pictures go on the output's time line by their decoding times (PictureTimeLine, platform/dshow/
// timeline.h: on the copy road this filter is where the source's breaks are met), gaps following the sound
// (ISoundReach). Audio frames are timed from the first sample's start on, each after the one before. Every
// picture begins a PES packet of its own, which carries its stamps: a player times a picture that shares a packet
// with the one before it from that one, a picture time later, which B pictures, a variable rate or a gap belie.
// Output samples carry the stream's time so far. IPictureLengths: how far the pictures went and the source's
// length counted for them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/filters/media/avfeed.h"
#include "platform/dshow/filters/media/videounits.h"
#include "platform/dshow/timeline.h"

// {13F0E6C1-C604-11D3-AEE5-00600857EED8}
MIVO_GUID(CLSID_OxelMultiplexor, 0x13F0E6C1, 0xC604, 0x11D3, 0xAE, 0xE5, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);

struct AVCodecContext;
struct AVCodecParserContext;
class COxelMultiplexor;

// Where the packs go, in order.
class PackOutput {
public:
    // S_OK, or why the bytes could not go (which ends the run).
    virtual HRESULT Put(const uint8_t* data, size_t size) = 0;

protected:
    ~PackOutput() = default;
};

// Packs of an MPEG-2 program stream, or of an MPEG-1 system stream, one PES packet each. A picture begins a PES
// packet of its own, stamped; audio frames are gathered whole into packets stamped by their first. The packs' clock
// runs a preload ahead of the decoding times, at the rate the system header bounds. The stamps are the times given,
// moved so that the first decoding time is the preload.
class ProgramStreamWriter {
public:
    static constexpr REFERENCE_TIME kNoStamp = INT64_MIN;
    struct Stream {
        uint8_t id = 0;         // 0xE0 video, 0xC0 audio
        int bufferBytes = 0;    // the decoder's buffer the stream needs
        bool gathered = false;  // frames gathered into packets (audio)
    };
    void Start(bool mpeg1, int64_t bitsPerSecond, std::vector<Stream> streams);
    // Puts the packs of one access unit of stream `s`; `order` is its decoding time where it has no stamps. Fails
    // for want of memory or where `out` fails.
    HRESULT Unit(size_t s, const uint8_t* data, size_t size, REFERENCE_TIME pts, REFERENCE_TIME dts,
                 REFERENCE_TIME order, PackOutput& out);
    // What is gathered, and the end code.
    HRESULT End(PackOutput& out);

private:
    HRESULT Packet(size_t s, const uint8_t* data, size_t size, REFERENCE_TIME pts, REFERENCE_TIME dts,
                   REFERENCE_TIME order, bool aligned, PackOutput& out);
    HRESULT Flush(size_t s, PackOutput& out);
    int64_t Ticks(REFERENCE_TIME t) const;  // on the written clock, 90 kHz
    size_t Room() const;              // the most a packet carries

    bool m_mpeg1 = false;
    int64_t m_muxRate = 0;  // in 50 bytes a second
    std::vector<Stream> m_streams;
    bool m_started = false;  // the first pack is written, and the shift known
    REFERENCE_TIME m_shift = 0;
    int64_t m_scr = 0;          // the last pack's clock, 90 kHz
    size_t m_lastPack = 0;      // and its bytes
    struct Gathered {
        std::vector<uint8_t> bytes;
        REFERENCE_TIME pts = kNoStamp, order = 0;
    };
    std::vector<Gathered> m_gathered;  // per stream
    std::vector<uint8_t> m_header;     // a pack's, before its payload
};

class CMuxInputPin final : public CBaseInputPin {
public:
    CMuxInputPin(COxelMultiplexor* pFilter, CCritSec* pLock, LPCWSTR pName, bool video);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;

    const bool m_video;
    // The stream's state in a run.
    AVCodecParserContext* m_parser = nullptr;  // audio
    ParserInput m_parserInput;
    VideoUnits m_units;  // video
    bool m_keepRuns = false;         // the upstream's buffers allow one to be kept
    IMediaSample* m_kept = nullptr;  // holding the start of the unit to come
    AVCodecContext* m_parseCtx = nullptr;
    int m_stream = -1;
    bool m_ended = false;
    bool m_haveStart = false;
    REFERENCE_TIME m_start = 0;
    LONGLONG m_audioSamples = 0;
    PictureTimeLine m_line{false, true};  // video, by its decoding times
    REFERENCE_TIME m_frameTime = 0;  // video: of the connection's type
    // Access units waiting for the other stream's, so that the two go out in decoding order.
    struct Unit {
        const uint8_t* data = nullptr;  // in `bytes`, or while it is written at once in the sample it came in
        size_t size = 0;
        std::vector<uint8_t> bytes;
        REFERENCE_TIME pts = 0, dts = 0, order = 0;
        bool held = false;  // video: in a run that may still move (m_held)
    };
    std::deque<Unit> m_waiting;
    REFERENCE_TIME m_order = 0;  // the last unit's decoding time
    REFERENCE_TIME m_latest = INT64_MIN;  // video: the latest presentation stamp in the run so far
    // Video: the pictures of a run they opened, held until the sound goes on in it too, whose break may move the run
    // further (a recording whose sound starts further before the one before ends than its pictures do): they move
    // with it, where pictures placed before the sound's break stayed where they were. From output time `from`, the
    // last at `to`, placed with `offset`; once let go, `moved` is how far, for a unit of them found after that.
    struct Held {
        bool on = false;
        REFERENCE_TIME from = 0, to = 0, offset = 0, moved = 0;
    } m_held;
    int64_t m_bitRate = 0;
    int m_bufferBytes = 0;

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

class COxelMultiplexor final : public CBaseFilter,
                               public ISoundReach,
                               public ISharedRuns,
                               public IPictureLengths,
                               private PackOutput {
    friend class CMuxInputPin;
    friend class CMuxOutputPin;

public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP GetSoundReach(std::shared_ptr<const SoundReach>* reach) override;
    STDMETHODIMP FollowSoundReach(std::shared_ptr<const SoundReach> reach) override;
    // The copy road's: the runs its pictures share with the sound's placer.
    STDMETHODIMP ShareRuns(std::shared_ptr<SharedRuns> runs) override;
    STDMETHODIMP GetPictureLengths(REFERENCE_TIME* placed, REFERENCE_TIME* counted) override {
        return m_video.m_line.Lengths(placed, counted);
    }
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
    // Queues an access unit of the pin's stream and writes what both streams' decoding order allows.
    HRESULT Write(CMuxInputPin* pin, const uint8_t* data, int size, int64_t pts, int64_t dts);
    HRESULT Write(CMuxInputPin* pin, const uint8_t* data, size_t size, std::vector<uint8_t>* gathered, int64_t pts,
                  int64_t dts);
    HRESULT Interleave(bool all);
    // Holds the pictures of a run they opened before the sound went on in it, and lets them go, moved as the sound
    // moved the run, once it did (or they are held as long as the sound may start after its pictures, or the
    // streams end). `offset`: the picture placed last's, or none where the pictures ended.
    void Hold(bool broke, bool latest, REFERENCE_TIME dts, const REFERENCE_TIME* offset);
    void Release(REFERENCE_TIME moved);
    // Packs go straight into the output's samples, each delivered when full; Send delivers the one begun.
    HRESULT Put(const uint8_t* data, size_t size) override;
    HRESULT Send();

    CCritSec m_lock;
    std::recursive_mutex m_muxLock;  // both inputs' streaming threads
    CMuxInputPin m_video;
    CMuxInputPin m_audio;
    CMuxOutputPin m_output;
    bool m_open = false;
    ProgramStreamWriter m_writer;
    IMediaSample* m_sample = nullptr;  // being written, not yet delivered
    BYTE* m_sampleBytes = nullptr;
    size_t m_sampleSize = 0, m_filled = 0;
    bool m_finished = false;
    HRESULT m_failure = S_OK;  // the first delivery that failed ends the run
    REFERENCE_TIME m_time = 0;  // how far the stream has come
    const std::shared_ptr<SoundReach> m_sound = std::make_shared<SoundReach>();  // of the audio input
    std::shared_ptr<const SoundReach> m_gapsFollow = m_sound;  // what a leap of the pictures is judged by
    std::shared_ptr<SharedRuns> m_runs;
};
