#include "platform/dshow/filters/media/avvideodec.h"

#include "platform/dshow/filters/media/avfeed.h"
#include "platform/dshow/filters/media/mpegtypes.h"
#include "platform/dshow/filters/media/pictureturn.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/timeline.h"
#include "platform/win32/cpu.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr AVRational kTimeBase = {1, 10000000};  // 100 ns units throughout

// Output samples the engine may hold as its picture buffers at once: MPEG video's two references, the picture
// being decoded and the one on its way out. The output pool has as many more than the downstream filters need,
// and room for an engine downstream to keep some (kLongLinesKept): a wait for a sample always ends.
constexpr int kEngineSamples = 4;
// A picture buffer's alignment, and its bytes past the picture (the engine's widest vector reads).
constexpr LONG kPictureAlign = 64, kPastPicture = 64;

// The bytes a picture buffer needs past `picture`, whose engine's buffers are `alignedHeight` lines high: its widest
// vector reads, and the lines below the picture, which the engine reads but, where it takes an output sample
// (PictureInSample), never stores (past the last plane they need room of their own).
LONG RoomBelow(const RawPicture& picture, int alignedHeight) {
    return kPastPicture + static_cast<LONG>((alignedHeight - picture.height + 1) / 2) * (picture.stride / 2);
}

// An output sample lent to the engine as a picture buffer.
struct LentSample {
    std::atomic<int>* count;
    IMediaSample* sample;
};

// The codec's setup bytes held in an input type: an MPEG sequence header, or what follows a VIDEOINFOHEADER or
// VIDEOINFOHEADER2.
void SetupBytes(const CMediaType& mt, const BYTE** p, size_t* n) {
    *p = nullptr;
    *n = 0;
    if (IsEqualGUID(mt.formattype, FORMAT_MPEG2Video) && mt.cbFormat >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
        const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.pbFormat);
        const size_t at = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        *n = std::min<size_t>(info->cbSequenceHeader, mt.cbFormat - at);
        *p = mt.pbFormat + at;
    } else if (IsEqualGUID(mt.formattype, FORMAT_MPEGVideo) && mt.cbFormat >= offsetof(MPEG1VIDEOINFO, bSequenceHeader)) {
        const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(mt.pbFormat);
        const size_t at = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
        *n = std::min<size_t>(info->cbSequenceHeader, mt.cbFormat - at);
        *p = mt.pbFormat + at;
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat > sizeof(VIDEOINFOHEADER)) {
        *n = mt.cbFormat - sizeof(VIDEOINFOHEADER);
        *p = mt.pbFormat + sizeof(VIDEOINFOHEADER);
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat > sizeof(VIDEOINFOHEADER2)) {
        *n = mt.cbFormat - sizeof(VIDEOINFOHEADER2);
        *p = mt.pbFormat + sizeof(VIDEOINFOHEADER2);
    }
}

// One plane of w x h samples turned clockwise by `turn` degrees (h x w after a quarter turn).
void TurnPlane(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride, int turn) {
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcStride;
        for (int x = 0; x < w; ++x) {
            const int toX = turn == 90 ? h - 1 - y : turn == 270 ? y : w - 1 - x;
            const int toY = turn == 90 ? x : turn == 270 ? w - 1 - x : h - 1 - y;
            dst[static_cast<ptrdiff_t>(toY) * dstStride + toX] = row[x];
        }
    }
}

// An engine frame of that format and size, its planes kept while they fit.
bool SizeFrame(AVFrame** frame, int format, int width, int height) {
    if (!*frame) *frame = av_frame_alloc();
    if (!*frame) return false;
    if ((*frame)->format == format && (*frame)->width == width && (*frame)->height == height) return true;
    av_frame_unref(*frame);
    (*frame)->format = format;
    (*frame)->width = width;
    (*frame)->height = height;
    return av_frame_get_buffer(*frame, 0) >= 0;
}

// Tells a picture's sample whether its picture is one instant (woven) or two fields, and which field comes first,
// for a consumer that treats fields apart (a scaler scaling each field on its own).
void MarkFields(IMediaSample* sample, bool interlaced, bool topFirst) {
    IMediaSample2* sample2 = nullptr;
    if (FAILED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) || !sample2) return;
    AM_SAMPLE2_PROPERTIES props{};
    props.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags);
    props.dwTypeSpecificFlags = !interlaced ? AM_VIDEO_FLAG_WEAVE : topFirst ? AM_VIDEO_FLAG_FIELD1FIRST : 0;
    sample2->SetProperties(props.cbData, reinterpret_cast<const BYTE*>(&props));
    sample2->Release();
}

void ReturnRun(void* opaque, uint8_t*) { static_cast<IMediaSample*>(opaque)->Release(); }

// The buffer of the sample `run` where [p, p + n) are the last bytes of its data and zeros follow them as far as the
// engine reads past a packet (a splitter's samples, DeliverBytes); null where the bytes are to be copied.
AVBufferRef* LendRun(IMediaSample* run, const uint8_t* p, int n) {
    BYTE* base = nullptr;
    if (!run || FAILED(run->GetPointer(&base)) || !base) return nullptr;
    const LONG length = run->GetActualDataLength();
    const auto at = reinterpret_cast<uintptr_t>(p), from = reinterpret_cast<uintptr_t>(base);
    if (at < from || at + static_cast<uintptr_t>(n) != from + static_cast<uintptr_t>(length) ||
        run->GetSize() - length < AV_INPUT_BUFFER_PADDING_SIZE) {
        return nullptr;
    }
    static constexpr uint8_t kZeros[AV_INPUT_BUFFER_PADDING_SIZE] = {};
    if (memcmp(base + length, kZeros, sizeof kZeros) != 0) return nullptr;
    AVBufferRef* buffer = av_buffer_create(const_cast<uint8_t*>(p), static_cast<size_t>(n) + sizeof kZeros, ReturnRun,
                                           run, AV_BUFFER_FLAG_READONLY);
    if (buffer) run->AddRef();
    return buffer;
}

}  // namespace

bool CAvVideoDecoder::InputPicture(const CMediaType* mt, int* width, int* height, REFERENCE_TIME* frameTime) {
    const BITMAPINFOHEADER* bmi = nullptr;
    const RECT* source = nullptr;
    if ((IsEqualGUID(mt->formattype, FORMAT_VideoInfo) || IsEqualGUID(mt->formattype, FORMAT_MPEGVideo)) &&
        mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        bmi = &vih->bmiHeader;
        source = &vih->rcSource;
        *frameTime = vih->AvgTimePerFrame;
    } else if ((IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) &&
               mt->cbFormat >= sizeof(VIDEOINFOHEADER2) && mt->pbFormat) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
        bmi = &vih->bmiHeader;
        source = &vih->rcSource;
        *frameTime = vih->AvgTimePerFrame;
    } else {
        return false;
    }
    *width = bmi->biWidth;
    *height = std::abs(bmi->biHeight);
    if (*width <= 0 || *height <= 0) {
        *width = source->right - source->left;
        *height = source->bottom - source->top;
    }
    return *width > 0 && *height > 0 && *width <= 16384 && *height <= 16384 && *frameTime >= 0;
}

CAvVideoDecoder::~CAvVideoDecoder() { StopStreaming(); }

void CAvVideoDecoder::OutputSize(int width, int height, int* outWidth, int* outHeight) {
    *outWidth = width;
    *outHeight = height;
}

HRESULT CAvVideoDecoder::CheckInputType(const CMediaType* mt) {
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video) || CodecFor(mt) == AV_CODEC_ID_NONE) return VFW_E_TYPE_NOT_ACCEPTED;
    int w = 0, h = 0;
    REFERENCE_TIME t = 0;
    return InputPicture(mt, &w, &h, &t) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

void CAvVideoDecoder::UprightSize(int width, int height, int* outWidth, int* outHeight) {
    OutputSize(width, height, outWidth, outHeight);
    if (m_turn == 90 || m_turn == 270) std::swap(*outWidth, *outHeight);
}

bool CAvVideoDecoder::OutputPicture(int* width, int* height, REFERENCE_TIME* frameTime) {
    int w = 0, h = 0;
    if (!m_pInput->IsConnected() || !InputPicture(&m_pInput->CurrentMediaType(), &w, &h, frameTime)) return false;
    UprightSize(w, h, width, height);
    return *width > 0 && *height > 0;
}

HRESULT CAvVideoDecoder::CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) {
    if (dir == PINDIR_INPUT) m_turn = PictureTurnOf(pReceivePin);
    return CTransformFilter::CompleteConnect(dir, pReceivePin);
}

HRESULT CAvVideoDecoder::BreakConnect(PIN_DIRECTION dir) {
    if (dir == PINDIR_INPUT) m_turn = 0;
    return CTransformFilter::BreakConnect(dir);
}

HRESULT CAvVideoDecoder::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    int w = 0, h = 0;
    REFERENCE_TIME frameTime = 0;
    if (!OutputPicture(&w, &h, &frameTime)) return E_UNEXPECTED;
    // The engine's own lines first, for a filter that reads them (CheckTransform asks).
    const int longLine = LongLineLength(w);
    if (longLine && iPosition == 0) {
        return MakeRawVideoType(MEDIASUBTYPE_I420, w, h, frameTime, false, 0, 0, pmt, longLine);
    }
    if (longLine) --iPosition;
    if (iPosition > (m_planarFirst ? 2 : 1)) return VFW_S_NO_MORE_ITEMS;
    // The picture's aspect ratio as the input gives it, else square pixels.
    DWORD ax = static_cast<DWORD>(w), ay = static_cast<DWORD>(h);
    const CMediaType& in = m_pInput->CurrentMediaType();
    if ((IsEqualGUID(in.formattype, FORMAT_VideoInfo2) || IsEqualGUID(in.formattype, FORMAT_MPEG2Video)) &&
        in.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(in.pbFormat);
        if (vih->dwPictAspectRatioX && vih->dwPictAspectRatioY) {
            ax = vih->dwPictAspectRatioX;
            ay = vih->dwPictAspectRatioY;
            if (m_turn == 90 || m_turn == 270) std::swap(ax, ay);
        }
    }
    if (m_planarFirst) {
        if (iPosition == 0) return MakeRawVideoType(MEDIASUBTYPE_I420, w, h, frameTime, false, 0, 0, pmt);
        --iPosition;
    }
    return MakeRawVideoType(MEDIASUBTYPE_YUY2, w, h, frameTime, iPosition == 1, ax, ay, pmt);
}

HRESULT CAvVideoDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (FAILED(CheckInputType(mtIn))) return VFW_E_TYPE_NOT_ACCEPTED;
    const bool planar = m_planarFirst && IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_I420);
    if (!IsEqualGUID(mtOut->majortype, MEDIATYPE_Video) ||
        (!IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_YUY2) && !planar)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    int w = 0, h = 0, ow = 0, oh = 0;
    REFERENCE_TIME t = 0, to = 0;
    if (!InputPicture(mtIn, &w, &h, &t) || !InputPicture(mtOut, &ow, &oh, &to)) return VFW_E_TYPE_NOT_ACCEPTED;
    int want = 0, wantH = 0;
    UprightSize(w, h, &want, &wantH);
    // Top-down pictures of exactly the decoded size, each line as long as the picture is wide or, to a filter that
    // reads long lines, as the engine lays MPEG video out.
    const BITMAPINFOHEADER& bmi = IsEqualGUID(mtOut->formattype, FORMAT_VideoInfo)
                                      ? reinterpret_cast<const VIDEOINFOHEADER*>(mtOut->pbFormat)->bmiHeader
                                      : reinterpret_cast<const VIDEOINFOHEADER2*>(mtOut->pbFormat)->bmiHeader;
    if (oh != wantH || bmi.biHeight < 0) return VFW_E_TYPE_NOT_ACCEPTED;
    if (ow == want && bmi.biWidth == want) return S_OK;
    RawPicture out;
    const bool longLines = planar && RawPictureOf(*mtOut, &out) && out.width == want && out.height == wantH &&
                           out.stride == LongLineLength(want) && LinesFit(*mtOut, m_pOutput->InputPin());
    return longLines ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAvVideoDecoder::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    int w = 0, h = 0;
    REFERENCE_TIME t = 0;
    if (!OutputPicture(&w, &h, &t)) return E_UNEXPECTED;
    RawPicture picture;
    if (RawPictureOf(m_pOutput->CurrentMediaType(), &picture) && picture.stride != picture.width) {
        // The engine's picture buffers: aligned as it stores, with room for the references it keeps.
        const LONG room = RoomPastPicture(picture);
        if (room < 0) return E_OUTOFMEMORY;
        pprop->cbAlign = std::max(pprop->cbAlign, kPictureAlign);
        return SetBufferProperties(pAlloc, pprop, PictureBuffers(m_pOutput->CurrentMediaType(), 4 + kEngineSamples),
                                   picture.Bytes() + room);
    }
    return SetBufferProperties(pAlloc, pprop, 4, w * h * 2);
}

int CAvVideoDecoder::LongLineLength(int width) {
    if (!m_planarFirst || m_turn || !m_pInput->IsConnected()) return 0;
    const int codec = CodecFor(&m_pInput->CurrentMediaType());
    const int line = EngineLineLength(width);
    if (codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO) return line > width ? line : 0;
    // H.264 pictures a phone records fill the engine's blocks exactly (1280, 1920): one block more, for only long
    // lines go where the engine's own pictures may go on as decoded.
    if (codec == AV_CODEC_ID_H264) return line > width ? line : EngineLineLength(width + 1);
    return 0;
}

LONG CAvVideoDecoder::RoomPastPicture(const RawPicture& picture) {
    int w = picture.width, h = picture.height;
    int align[AV_NUM_DATA_POINTERS] = {};
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    if (!ctx) return -1;
    ctx->codec_id = static_cast<AVCodecID>(CodecFor(&m_pInput->CurrentMediaType()));
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    avcodec_align_dimensions2(ctx, &w, &h, align);
    avcodec_free_context(&ctx);
    return RoomBelow(picture, h);
}

int CAvVideoDecoder::PictureBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    auto* self = static_cast<CAvVideoDecoder*>(ctx->opaque);
    const int laid = self ? self->PictureInSample(ctx, frame) : 0;
    return laid > 0 ? 0 : laid < 0 ? laid : avcodec_default_get_buffer2(ctx, frame, flags);
}

int CAvVideoDecoder::PictureInSample(AVCodecContext* ctx, AVFrame* frame) {
    RawPicture out;
    if (frame->format != AV_PIX_FMT_YUV420P || !RawPictureOf(m_pOutput->CurrentMediaType(), &out) ||
        out.stride == out.width || out.format != AV_PIX_FMT_YUV420P || out.swapChroma ||
        out.width != frame->width || out.height != frame->height) {
        return 0;
    }
    // The engine writes whole blocks and aligned lines: the picture's own lines must hold them. MPEG video stores
    // as many lines as its buffers' aligned height; H.264 those of its coded picture, the frame's height here, and
    // only reads below them.
    int w = frame->width, h = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(ctx, &w, &h, align);
    const int stored = ctx->codec_id == AV_CODEC_ID_H264 ? ctx->coded_height : h;
    if (w > out.stride || stored != out.height) return 0;
    for (int i = 0; i < 3; ++i) {
        if (align[i] <= 0 || (i ? out.stride / 2 : out.stride) % align[i] != 0) return 0;
    }
    const LONG bytes = out.Bytes() + RoomBelow(out, h);
    IMediaSample* sample = nullptr;
    if (m_samplesLent < kEngineSamples && m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0) == S_OK &&
        sample) {
        BYTE* base = nullptr;
        sample->GetPointer(&base);
        auto* lent = base && sample->GetSize() >= bytes && reinterpret_cast<uintptr_t>(base) % kPictureAlign == 0
                         ? new (std::nothrow) LentSample{&m_samplesLent, sample}
                         : nullptr;
        AVBufferRef* buffer =
            lent ? av_buffer_create(base, static_cast<size_t>(sample->GetSize()), ReturnSample, lent, 0) : nullptr;
        if (buffer) {
            ++m_samplesLent;
            frame->buf[0] = buffer;
            out.PlanesOf(base, frame);
            frame->opaque = sample;  // DeliverPicture sends this very sample
            return 1;
        }
        delete lent;
        sample->Release();
    }
    // No sample to spare: a buffer of the same layout all the same, since the engine predicts from its references
    // with the line length of the picture it decodes (DeliverPicture copies this one out).
    const size_t room = static_cast<size_t>(bytes + kPictureAlign);
    auto* own = static_cast<uint8_t*>(av_malloc(room));
    AVBufferRef* buffer = own ? av_buffer_create(own, room, [](void*, uint8_t* p) { av_free(p); }, nullptr, 0) : nullptr;
    if (!buffer) {
        av_free(own);
        return AVERROR(ENOMEM);
    }
    frame->buf[0] = buffer;
    out.PlanesOf(own + (-reinterpret_cast<uintptr_t>(own) & (kPictureAlign - 1)), frame);
    return 1;
}

void CAvVideoDecoder::ReturnSample(void* opaque, uint8_t*) {
    auto* lent = static_cast<LentSample*>(opaque);
    --*lent->count;
    lent->sample->Release();
    delete lent;
}

void CAvVideoDecoder::ResetEngine() {
    m_findUnits = false;
    m_units.Restart();
    if (m_kept) m_kept->Release();
    m_kept = nullptr;
    avcodec_free_context(&m_dec);
    m_next = 0;
    m_first = true;
    m_failed = false;
    m_sequence[0] = 0;
    m_decodeBreaks.Restart();
    m_timedLast = false;
    m_sequenceFrameTime = 0;
}

HRESULT CAvVideoDecoder::StartStreaming() {
    ResetEngine();
    if (!m_frame) m_frame = av_frame_alloc();
    if (!m_packet) m_packet = av_packet_alloc();
    if (!m_frame || !m_packet) return E_OUTOFMEMORY;
    const CMediaType& in = m_pInput->CurrentMediaType();
    const auto id = static_cast<AVCodecID>(CodecFor(&in));
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return VFW_E_TYPE_NOT_ACCEPTED;
    m_dec = avcodec_alloc_context3(codec);
    if (!m_dec) return E_OUTOFMEMORY;
    REFERENCE_TIME frameTime = 0;
    InputPicture(&in, &m_dec->width, &m_dec->height, &frameTime);
    m_dec->pkt_timebase = kTimeBase;
    // MPEG video's slices (a row of macroblocks each, at least) go to the engine's threads; the pictures come out
    // as they did, with no delay added.
    const bool slices = id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO;
    m_dec->thread_type = FF_THREAD_SLICE;
    m_dec->thread_count = slices ? win32::EngineThreads() : 1;
    const BYTE* setup = nullptr;
    size_t setupBytes = 0;
    SetupBytes(in, &setup, &setupBytes);
    if (setupBytes > 0 && setupBytes < (1u << 20)) {
        m_dec->extradata = static_cast<uint8_t*>(av_mallocz(setupBytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_dec->extradata) return E_OUTOFMEMORY;
        memcpy(m_dec->extradata, setup, setupBytes);
        m_dec->extradata_size = static_cast<int>(setupBytes);
    }
    RawPicture out;
    if ((codec->capabilities & AV_CODEC_CAP_DR1) && RawPictureOf(m_pOutput->CurrentMediaType(), &out) &&
        out.stride != out.width) {
        m_dec->opaque = this;
        m_dec->get_buffer2 = PictureBuffer;
    }
    if (avcodec_open2(m_dec, codec, nullptr) < 0) {  // its set-up is damaged or of a kind it cannot read
        avcodec_free_context(&m_dec);
        return VFW_E_UNSUPPORTED_VIDEO;
    }
    // MPEG video may be cut anywhere. A sample kept, so that a picture whose end shows only in the next one is
    // decoded from where it lies, must leave the upstream a buffer to deliver that one in.
    m_findUnits = id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO;
    ALLOCATOR_PROPERTIES props{};
    m_keepRuns = m_findUnits && m_pInput->PeekAllocator() &&
                 SUCCEEDED(m_pInput->PeekAllocator()->GetProperties(&props)) && props.cBuffers >= 2;
    return S_OK;
}

HRESULT CAvVideoDecoder::StopStreaming() {
    ResetEngine();
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_swsFormat = m_swsTarget = -1;
    sws_freeContext(m_toPlanar);
    m_toPlanar = nullptr;
    av_frame_free(&m_planar);
    av_frame_free(&m_turned);
    m_samplesIn = m_picturesOut = 0;
    return S_OK;
}

HRESULT CAvVideoDecoder::Receive(IMediaSample* pSample) {
    if (m_failed || !m_dec) return S_FALSE;
    REFERENCE_TIME a = 0, b = 0;
    const HRESULT timed = pSample->GetTime(&a, &b);
    const REFERENCE_TIME start = SUCCEEDED(timed) ? a : AV_NOPTS_VALUE;
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    const LONG n = pSample->GetActualDataLength();
    if (!p || n <= 0) return S_OK;
    ++m_samplesIn;
    const bool preroll = pSample->IsPreroll() == S_OK;
    int w = 0, h = 0;
    REFERENCE_TIME frameTime = 0;
    RawPicture picture;
    // A preroll picture is never shown: an engine that decodes straight into the output's sample skips it.
    if (!preroll && m_turn == 0 && OutputPicture(&w, &h, &frameTime) &&
        RawPictureOf(m_pOutput->CurrentMediaType(), &picture) && picture.width == w && picture.height == h &&
        Takes(p, n, picture)) {
        const HRESULT hr = DeliverOwn(p, n, start, picture, frameTime);
        if (hr != S_FALSE) return hr;
    }
    LONGLONG decodeStart = 0, decodeStop = 0;
    const int64_t decode = pSample->GetMediaTime(&decodeStart, &decodeStop) == S_OK ? decodeStart : AV_NOPTS_VALUE;
    return Feed(p, n, start, preroll, decode, pSample);
}

HRESULT CAvVideoDecoder::DeliverOwn(const BYTE* data, LONG n, REFERENCE_TIME start, const RawPicture& picture,
                                    REFERENCE_TIME frameTime) {
    IMediaSample* out = nullptr;
    const HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    out->GetPointer(&p);
    if (!p || out->GetSize() < picture.Bytes() || !DecodeInto(data, n, picture, p)) {
        out->Release();
        return S_FALSE;
    }
    return SendPicture(out, picture.Bytes(), start, frameTime);
}

HRESULT CAvVideoDecoder::SendPicture(IMediaSample* out, LONG bytes, REFERENCE_TIME start, REFERENCE_TIME frameTime) {
    // A recording joined at another rate: its pictures last as its own header says, where the input type still
    // tells the first recording's rate (the last picture's end, those without a stamp).
    if (m_sequenceFrameTime > 0) frameTime = m_sequenceFrameTime;
    if (start == AV_NOPTS_VALUE) start = m_next;
    REFERENCE_TIME stop = start + frameTime;
    m_next = stop;
    ++m_picturesOut;
    out->SetActualDataLength(bytes);
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(m_first);
    m_first = false;
    const HRESULT hr = m_pOutput->Deliver(out);
    out->Release();
    return hr;
}

namespace {
// The group header that a sequence header at `p` leads to, before its first picture: 1 where the group needs no
// picture before it (closed, or its link to the one before broken), 0 where it goes on from them, -1 none.
int GroupAfter(const uint8_t* p, int n) {
    for (int i = 4; i + 8 <= n; ++i) {
        if (p[i] || p[i + 1] || p[i + 2] != 1) continue;
        if (p[i + 3] == 0x00) return -1;  // the picture: no group header before it
        if (p[i + 3] == 0xB8) return (p[i + 7] & 0x60) != 0 ? 1 : 0;
    }
    return -1;
}
}  // namespace

bool CAvVideoDecoder::ClosedGroupOffLine(const uint8_t* p, int n, int64_t dts, int64_t due, bool timedBefore) const {
    // The engine times a held reference picture that has no stamp of its own by the decoding time of the packet
    // that pushes it out: across a gap, the far side's. A group that needs no picture before it lets the engine
    // give up what it holds first, each picture after the one before it, as players show it.
    if (m_sequenceFrameTime <= 0 || GroupAfter(p, n) != 1) return false;
    if (dts - due > m_sequenceFrameTime) return true;
    // Decoded before the picture before it has had its time (a stamp's rounding aside), after a picture stamped
    // itself: the next recording, started before the one before ended, its clock going on. The picture the engine
    // holds is the recording before's last, and the new group is the next recording's first: what the time line
    // joins by the sound. (After a picture without a stamp the reckoning of where the stream is due is a guess:
    // a frame's second field counts as a picture of its own.)
    return timedBefore && due - dts > UNITS / 1000;
}

bool CAvVideoDecoder::StrayInSequence(const uint8_t* p, int n, int64_t dts, int64_t due) const {
    // A writer's damaged stamp (a picture's decoding time given to the next one) steps back a picture or two where
    // the sequence goes on as it was, its group predicting from the pictures before it: emptying the engine there
    // would lose the pictures that need them. The time line takes such a stamp back to its line.
    if (m_sequenceFrameTime <= 0 || memcmp(m_sequence + 1, p + 4, 4) != 0) return false;
    return due - dts <= 3 * m_sequenceFrameTime && GroupAfter(p, n) == 0;
}

HRESULT CAvVideoDecoder::Feed(const BYTE* data, int size, REFERENCE_TIME start, bool preroll, int64_t decodeStart,
                              IMediaSample* run) {
    // A preroll sample's pictures are decoded for the pictures after them and never shown (the engine drops them
    // in display order).
    const auto decode = [this, preroll](const uint8_t* p, int n, int64_t pts, int64_t dts,
                                        AVBufferRef* held = nullptr) {
        return DecodeFrames(m_dec, m_packet, m_frame, p, n, pts, [this] { return DeliverPicture(); }, nullptr, preroll,
                            dts, held);
    };
    // A stream cut anywhere: its pictures are found again, with the times of the one that starts in the sample.
    if (m_findUnits) {
        int w = 0, h = 0;
        REFERENCE_TIME frameTime = 0;
        if (!InputPicture(&m_pInput->CurrentMediaType(), &w, &h, &frameTime) || FarApartInTime(frameTime, 0)) {
            frameTime = 0;
        }
        IMediaSample* kept = m_kept;
        const auto unit = [&](const uint8_t* p, size_t size, std::vector<uint8_t>*, int64_t pts, int64_t dts) {
            const int n = static_cast<int>(size);
            // Recordings joined, a sequence that begins where the one before ends (another size or rate, or
            // decoding times that break: the time line's rule): what the engine holds back comes out first,
            // timed by the recording it belongs to, where the engine would start the new sequence afresh and
            // lose it, or time it by the new one's stamps. (Stamps that break inside a sequence, a damaged
            // clock, leave the engine its pictures to predict from.)
            const bool stamped = dts != AV_NOPTS_VALUE, followed = m_decodeBreaks.Started();
            const REFERENCE_TIME due = m_decodeBreaks.Due();
            const bool broke = stamped && m_decodeBreaks.Next(dts);
            bool join = false;
            if (p && n >= 8 && !p[0] && !p[1] && p[2] == 1 && p[3] == 0xB3) {
                join = m_sequence[0] != 0xB3 || memcmp(m_sequence + 1, p + 4, 4) != 0 ||
                       (broke && !StrayInSequence(p, n, dts, due)) ||
                       (followed && stamped && ClosedGroupOffLine(p, n, dts, due, m_timedLast));
                m_sequence[0] = 0xB3;
                memcpy(m_sequence + 1, p + 4, 4);
            }
            if (join) {
                const HRESULT hr = decode(nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
                if (hr != S_OK) return hr;
                // The next picture out begins the new sequence: the time line's placer is told so.
                m_first = true;
            }
            MpegVideoSequence sequence;
            if (p && ParseMpegVideoSequence(p, size, &sequence)) m_sequenceFrameTime = sequence.frameTime;
            // Each picture, stamped or not, takes the stream on by its length.
            if (p) {
                m_timedLast = stamped;
                m_decodeBreaks.Lasts((stamped ? dts : due) +
                                     (m_sequenceFrameTime > 0 ? m_sequenceFrameTime : frameTime));
            }
            // A picture that ends a sample of the splitter's goes to the engine in it.
            AVBufferRef* held = p ? LendRun(kept, p, n) : nullptr;
            if (p && !held) held = LendRun(run, p, n);
            return decode(p, n, pts, dts, held);
        };
        HRESULT hr = S_OK;
        if (data) {
            bool keep = false;
            hr = m_units.Take(data, static_cast<size_t>(size), start, decodeStart, unit,
                              m_keepRuns && run ? &keep : nullptr);
            m_kept = keep ? run : nullptr;
            if (keep) run->AddRef();
        } else {
            // The end: the last picture, then what the engine holds.
            hr = m_units.End(unit);
            m_kept = nullptr;
            if (hr == S_OK) hr = unit(nullptr, 0, nullptr, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
        }
        if (kept) kept->Release();
        return hr;
    }
    return decode(data, size, start, decodeStart);
}

bool CAvVideoDecoder::TurnPicture() {
    const AVFrame* src = m_frame;
    const auto format = static_cast<AVPixelFormat>(m_frame->format);
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
        // Only planes subsampled alike both ways keep their layout when turned.
        if (!SizeFrame(&m_planar, AV_PIX_FMT_YUV420P, m_frame->width, m_frame->height)) return false;
        m_toPlanar = sws_getCachedContext(m_toPlanar, m_frame->width, m_frame->height, format, m_frame->width,
                                          m_frame->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!m_toPlanar) return false;
        sws_scale(m_toPlanar, m_frame->data, m_frame->linesize, 0, m_frame->height, m_planar->data, m_planar->linesize);
        src = m_planar;
    }
    const bool quarter = m_turn != 180;
    if (!SizeFrame(&m_turned, src->format, quarter ? src->height : src->width, quarter ? src->width : src->height)) {
        return false;
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (src->width + 1) / 2 : src->width, h = plane ? (src->height + 1) / 2 : src->height;
        TurnPlane(src->data[plane], src->linesize[plane], w, h, m_turned->data[plane], m_turned->linesize[plane], m_turn);
    }
    return true;
}

HRESULT CAvVideoDecoder::DeliverPicture() {
    int w = 0, h = 0;
    REFERENCE_TIME frameTime = 0;
    if (!OutputPicture(&w, &h, &frameTime) || m_frame->width <= 0 || m_frame->height <= 0) return S_OK;
    RawPicture picture;
    if (!RawPictureOf(m_pOutput->CurrentMediaType(), &picture) || picture.width != w || picture.height != h) {
        return VFW_E_INVALIDMEDIATYPE;
    }
    const AVFrame* src = m_frame;
    if (m_turn) {
        if (!TurnPicture()) {
            m_failed = true;
            NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
            return E_OUTOFMEMORY;
        }
        src = m_turned;
    }
    const bool copy = picture.format == src->format && src->width == w && src->height == h;
    if (!copy && (!m_sws || m_swsWidth != src->width || m_swsHeight != src->height || m_swsFormat != src->format ||
                  m_swsTarget != picture.format)) {
        sws_freeContext(m_sws);
        m_sws = sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format), w, h,
                               static_cast<AVPixelFormat>(picture.format), SWS_BICUBIC, nullptr, nullptr, nullptr);
        m_swsTarget = picture.format;
        m_swsWidth = src->width;
        m_swsHeight = src->height;
        m_swsFormat = src->format;
        if (!m_sws) {
            m_failed = true;
            NotifyEvent(EC_ERRORABORT, VFW_E_INVALIDMEDIATYPE, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    // A picture the engine decoded into an output sample goes on in it.
    if (copy && src == m_frame && m_frame->opaque && m_frame->buf[0] && m_frame->linesize[0] == picture.stride) {
        auto* lent = static_cast<IMediaSample*>(m_frame->opaque);
        BYTE* base = nullptr;
        if (SUCCEEDED(lent->GetPointer(&base)) && base == m_frame->data[0]) {
            lent->AddRef();
            MarkFields(lent, m_frame->interlaced_frame, m_frame->top_field_first);
            return SendPicture(lent, picture.Bytes(), m_frame->best_effort_timestamp, frameTime);
        }
    }
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    out->GetPointer(&p);
    if (!p || out->GetSize() < picture.Bytes()) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    uint8_t* dst[4];
    int dstStride[4];
    picture.Planes(p, dst, dstStride);
    if (copy) {
        av_image_copy(dst, dstStride, const_cast<const uint8_t**>(src->data), src->linesize,
                      static_cast<AVPixelFormat>(picture.format), w, h);
    } else {
        sws_scale(m_sws, src->data, src->linesize, 0, src->height, dst, dstStride);
    }
    // A turned picture's lines are no longer its fields.
    MarkFields(out, m_frame->interlaced_frame && !m_turn, m_frame->top_field_first);
    return SendPicture(out, picture.Bytes(), m_frame->best_effort_timestamp, frameTime);
}

HRESULT CAvVideoDecoder::EndOfStream() {
    {
        CAutoLock lock(&m_csReceive);
        if (!m_failed && m_dec) {
            const HRESULT hr = Feed(nullptr, 0, AV_NOPTS_VALUE);
            if (FAILED(hr)) return hr;
        }
        // Samples came and not one made a picture: the stream failed, it did not end. (Counted over the whole
        // run, so a seek that lands between key pictures is no such failure.)
        if (!m_failed && m_samplesIn > 0 && m_picturesOut == 0) {
            m_failed = true;
            NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
            return VFW_E_INVALID_FILE_FORMAT;
        }
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CAvVideoDecoder::EndFlush() {
    {
        // What the engine holds belongs to the old position.
        CAutoLock lock(&m_csReceive);
        if (m_dec) StartStreaming();
    }
    return CTransformFilter::EndFlush();
}

HRESULT CAvVideoDecoder::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_next = 0;
    m_first = true;
    return CTransformFilter::NewSegment(tStart, tStop, dRate);
}
