// The frame of the video decoders that stand in for installed codecs: the codec engine decodes the input samples
// (MPEG video re-framed by its parser, so samples may cut pictures anywhere) and every picture goes out as one
// YUY2 sample (or I420 where offered) of the negotiated size (VIDEOINFOHEADER first, VIDEOINFOHEADER2 second). MPEG
// video and H.264 offer a filter that reads long lines (ILongLines) I420 first in the engine's own line length, and
// the engine then decodes its pictures straight into the output samples, which go on without a copy
// with the input's frame time, times from the input's time stamps or, without them, counted in frames. The end
// of the stream drains the engine first. Pictures stored turned (IPictureTurn on the pin it is connected to) go out
// upright, a quarter turn swapping their width and height.
#pragma once

#include <atomic>

#include "platform/dshow/filters/media/videounits.h"
#include "platform/dshow/timeline.h"
#include "platform/dshow/transfrm.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct RawPicture;
struct SwsContext;

class CAvVideoDecoder : public CTransformFilter {
public:
    ~CAvVideoDecoder() override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) override;
    HRESULT BreakConnect(PIN_DIRECTION dir) override;

    // The picture an input type describes and its frame time; false when it describes none.
    static bool InputPicture(const CMediaType* mt, int* width, int* height, REFERENCE_TIME* frameTime);

protected:
    __attribute__((always_inline)) CAvVideoDecoder(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
        : CTransformFilter(pName, pUnk, clsid) {
        // The next picture decodes while the filters downstream take this one.
        m_outputOnOwnThread = true;
    }

    // The engine's codec id (an AVCodecID) for an input type; 0 when this filter does not take it.
    virtual int CodecFor(const CMediaType* mt) = 0;
    // The output picture size for the input's; the same by default.
    virtual void OutputSize(int width, int height, int* outWidth, int* outHeight);

    // An engine of the derived decoder's own for some samples, decoding straight into the output sample: Takes
    // answers whether it decodes the `n` bytes at `data` into a picture laid out as `out` says (asked only for
    // pictures that go out as decoded: same size, not turned), DecodeInto does it into `dst` (false: it could
    // not, and the codec engine decodes the sample). Samples it does not take go to the codec engine.
    virtual bool Takes(const BYTE* /*data*/, LONG /*n*/, const RawPicture& /*out*/) { return false; }
    virtual bool DecodeInto(const BYTE* /*data*/, LONG /*n*/, const RawPicture& /*out*/, BYTE* /*dst*/) {
        return false;
    }

    // Set by a decoder whose pictures are planar 4:2:0 by nature (or nearly always): I420 is then offered first, ahead of YUY2,
    // and planar pictures go out as the engine gives them, without a conversion.
    bool m_planarFirst = false;

private:
    bool OutputPicture(int* width, int* height, REFERENCE_TIME* frameTime);
    // The output picture size for an input picture's: OutputSize, then the turn.
    void UprightSize(int width, int height, int* outWidth, int* outHeight);
    // The decoded picture turned upright into m_turned; false when it cannot be.
    bool TurnPicture();
    // 0 bytes drain; `decodeStart`: the sample's decoding time (INT64_MIN, the libraries' no-time: none); `run`:
    // the sample the bytes lie in, kept where MPEG video's next picture may start in the next one.
    HRESULT Feed(const BYTE* data, int size, REFERENCE_TIME start, bool preroll = false, int64_t decodeStart = INT64_MIN,
                 IMediaSample* run = nullptr);
    HRESULT DeliverPicture();
    // A picture of the derived decoder's own engine; S_FALSE when it did not decode the sample.
    HRESULT DeliverOwn(const BYTE* data, LONG n, REFERENCE_TIME start, const RawPicture& picture,
                       REFERENCE_TIME frameTime);
    // Stamps and sends a picture made into `out`: it lasts `frameTime`, the input type's, or its MPEG sequence's.
    HRESULT SendPicture(IMediaSample* out, LONG bytes, REFERENCE_TIME start, REFERENCE_TIME frameTime);
    // MPEG video: whether the sequence at `p` (`n` bytes, decoding time `dts`) opens a group of pictures that needs
    // none before it off the stream's line: more than a picture after the stream was due, or before it was due
    // where the picture before had a stamp of its own (`timedBefore`).
    bool ClosedGroupOffLine(const uint8_t* p, int n, int64_t dts, int64_t due, bool timedBefore) const;
    // MPEG video: whether the decoding time `dts` that breaks the stream at the sequence at `p` is a damaged stamp
    // inside the sequence it goes on (a picture or two back from `due`), not a join.
    bool StrayInSequence(const uint8_t* p, int n, int64_t dts, int64_t due) const;
    void ResetEngine();
    // MPEG video and H.264 to a filter that reads long lines: the line length its I420 pictures are offered in (0:
    // none).
    int LongLineLength(int width);
    // The bytes an output sample the engine may decode into needs past the picture (-1: out of memory).
    LONG RoomPastPicture(const RawPicture& picture);
    // The engine's picture buffers: an output sample where the picture goes out as the engine lays it out and the
    // pool can spare one, else a buffer laid out alike, else (pictures of another layout) the engine's own.
    static int PictureBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);
    // 1: the frame's buffer is laid out as the output's samples; 0: the engine's own serve; else the engine's error.
    int PictureInSample(AVCodecContext* ctx, AVFrame* frame);
    static void ReturnSample(void* opaque, uint8_t* data);

    AVCodecContext* m_dec = nullptr;
    bool m_findUnits = false;  // MPEG video: its pictures found again in samples cut anywhere
    VideoUnits m_units;
    bool m_keepRuns = false;         // the upstream's buffers allow one to be kept
    IMediaSample* m_kept = nullptr;  // holding the start of the picture to come
    BYTE m_sequence[5] = {};  // MPEG video: 0xB3 and the size, aspect and rate bytes of the last sequence header
    StreamBreaks m_decodeBreaks;  // MPEG video: where the pictures' decoding times break, and where they are due
    bool m_timedLast = false;     // MPEG video: the last picture had a decoding time of its own
    // MPEG video: how long a picture of the sequence being decoded lasts, by its header's rate (0: the input type's).
    REFERENCE_TIME m_sequenceFrameTime = 0;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    int m_swsWidth = 0, m_swsHeight = 0, m_swsFormat = -1, m_swsTarget = -1;
    int m_turn = 0;                  // degrees clockwise, from the upstream pin
    AVFrame* m_turned = nullptr;     // the decoded picture turned upright (planar 4:2:0)
    SwsContext* m_toPlanar = nullptr;  // to planar 4:2:0 before the turn, for pictures of other layouts
    AVFrame* m_planar = nullptr;
    REFERENCE_TIME m_next = 0;   // where the next picture without a time starts
    bool m_first = true;         // the next picture starts a run
    bool m_failed = false;
    // Since the graph started streaming: input samples with data, and pictures made of them.
    int64_t m_samplesIn = 0, m_picturesOut = 0;
    // Output samples the engine holds as picture buffers (its references and the picture in hand).
    std::atomic<int> m_samplesLent{0};
};
