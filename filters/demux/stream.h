// Elementary streams of a demultiplexed source, their description record and the frame index.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "filters/demux/parsers/audio_parser.h"
#include "filters/demux/parsers/bitstream.h"
#include "filters/demux/parsers/com_stream.h"
#include "filters/demux/parsers/formats.h"
#include "filters/demux/parsers/video_parser.h"

namespace demux {

struct StreamInfo {
    int32_t size;  // always 5288
    int32_t type;  // 0 audio, 1 video, other: a plain stream
    int32_t width, height;
    int32_t bitRate;
    int32_t frameRateNumerator, frameRateDenominator;
    int32_t reserved0;
    int64_t firstTime, lastTime;
    DemuxWaveFormatEx waveFormat;  // AC-3 and LPCM
    uint8_t reserved1[10];
    DemuxMpeg1WaveFormat mpegWaveFormat;  // MPEG audio
    int32_t formatCode;
    int32_t startTimeCode;
    int32_t profile, level;
    int32_t aspectX, aspectY;
    int32_t headerLength;
    uint8_t header[4096];
    uint8_t other[1036];
    int32_t progressiveSequence;
    int32_t topFieldFirst;
    int32_t reserved2;
};
static_assert(sizeof(StreamInfo) == 5288);
static_assert(offsetof(StreamInfo, firstTime) == 32);
static_assert(offsetof(StreamInfo, waveFormat) == 48);
static_assert(offsetof(StreamInfo, mpegWaveFormat) == 76);
static_assert(offsetof(StreamInfo, formatCode) == 116);
static_assert(offsetof(StreamInfo, headerLength) == 140);
static_assert(offsetof(StreamInfo, header) == 144);
static_assert(offsetof(StreamInfo, progressiveSequence) == 5276);
static_assert(offsetof(StreamInfo, topFieldFirst) == 5280);

// (time, position) pairs of frames found before, so that later seeks start close.
class CFrameIndex {
public:
    struct FrameIndexEntry {
        int64_t time;
        int64_t position;
        int32_t value;
    };
    void Add(int64_t time, int64_t position, int32_t value, int64_t minimumDistance);
    // Nearest entry by absolute time difference (lower index on a tie); the difference, or -1 when empty.
    int64_t Lookup(int64_t time, int64_t* entryTime, int64_t* position, int32_t* value) const;
    int32_t ValidCount() const { return valid_; }

private:
    FrameIndexEntry entries_[1000] = {};
    int32_t write_ = 0;
    int32_t valid_ = 0;
    int32_t last_ = -1;
};

class CDemultiplexer;

// A frame's flags (the high half of GetNextFrame's): the format changed with it; bytes before it were lost.
inline constexpr int32_t kFrameFormatChanged = 1, kFrameAfterLoss = 2;

// How a stream's frames came to an end when not at the end of its data: a picture larger than it may hold, a source
// that could not be read as what it was taken for. (Every other failure of a frame fetch is the end of the data.)
inline bool EndsWithError(HRESULT hr) { return hr == VFW_E_BUFFER_OVERFLOW || hr == VFW_E_INVALID_FILE_FORMAT; }

class CElementaryStream : public CStreamBase, public CFrameIndex {
public:
    CElementaryStream(CDemultiplexer* owner, CBitstreamParser* parser, ByteRing* ring, int32_t identifier,
                      int32_t type, bool ownsRing, bool ownsParser);
    virtual ~CElementaryStream();

    // IStream
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream* from, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;

    void SetSeekTarget(int64_t time);
    HRESULT ResolvePosition();
    HRESULT GetFrameTimes(int64_t* time, int64_t* sourcePosition, int32_t* length, int64_t* duration,
                          int64_t* streamPosition);
    HRESULT GetFramePosition(FramePosition* out);
    HRESULT GetRestartPosition(FramePosition* out);
    HRESULT GetFrameFlags(int32_t* flags, int64_t* timeOffset, int32_t* extra);
    HRESULT FetchNextFrame(uint8_t** data, int32_t* length, int32_t force);
    HRESULT GetStreamInfo(StreamInfo* out);
    void SetStreamInfo(const StreamInfo& in) { info = in; }
    HRESULT HasNewFormat() { return parser && parser->formatChanged ? S_OK : S_FALSE; }
    void StartStreaming();
    void StopStreaming();
    int64_t BytesReceived() const { return parser ? parser->BytesFed() - parser->request.startPosition : 0; }
    // Empties the ring and puts the parser back at `position` of its stream.
    void Rewind(int64_t position);

    ByteRing* ring;
    CBitstreamParser* parser;
    CDemultiplexer* owner;
    int32_t identifier;
    CElementaryStream* next = nullptr;
    StreamInfo info;
    FramePosition current{};
    int32_t frameType = 0;
    int32_t frameFlags = 0;
    int64_t timeOffset = 0;
    int64_t duration = 0;
    int32_t extra = 0;
    FramePosition restart{};
    int64_t seekTarget = kNoTime;
    int64_t lastTarget = kNoTime;
    int32_t seekPending = 0, seekRequested = 0;
    // Set by the control thread while the delivery and parsing threads read them.
    std::atomic<int32_t> formatRefresh{0}, streaming{0};
    std::atomic<HRESULT> endError{S_OK};  // what the frames end with once the ring is read (else E_FAIL)
    int32_t lpcmHeaderDone = 0;
    std::recursive_mutex lock;

protected:
    bool ownsRing_;
    bool ownsParser_;
};

}  // namespace demux
