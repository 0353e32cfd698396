/*
 * Encodes raw pictures as MPEG-1 or MPEG-2 video with libavcodec, driven by a table of settings
 * indexed by id. MpegEngineFor turns such a table into an unopened engine, and OpenEngine opens it
 * from a copy taken under the settings lock. That happens twice: MakeOutputType encodes one trial
 * picture to obtain the stream headers for the output type, and StartStreaming opens the engine
 * that does the real work. Receive numbers the pictures and passes them to Encode, which sends on
 * every packet that is ready; EndOfStream calls it with null to drain the pictures still held
 * back.
 */
#include "outside/filters/mpegenc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/cpu.h"
#include "platform/dshow/filters/media/mpegtypes.h"
#include "platform/win32/guard.h"

namespace {

// The three NTSC-derived rates are given in thousandths but need their exact fractions: 29970
// becomes 30000/1001. Others are taken literally, so 25000 is 25000/1000.
AVRational FrameRateOf(LONG thousandths) {
    switch (thousandths) {
        case 23976: return {24000, 1001};
        case 29970: return {30000, 1001};
        case 59940: return {60000, 1001};
        default: return {thousandths, 1000};
    }
}

}  // namespace

CUnknown* CMpegEncoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CMpegEncoder(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMpegEncoder::CMpegEncoder(LPUNKNOWN pUnk) : CFilterWith("MPEG Encoder", pUnk, CLSID_MpegEncoder) {}

CMpegEncoder::~CMpegEncoder() { StopStreaming(); }

STDMETHODIMP CMpegEncoder::SetValue(LONG id, LONG value) {
    if (SettingFails("MPEG Encoder", id)) return E_FAIL;
    if (id < 1 || id > 13) return E_INVALIDARG;
    bool valid = true;
    // Ids without a case here take any value; MpegEngineFor and Receive use several of them as
    // plain on/off switches.
    switch (id) {
        case 1: valid = value >= 100000 && value <= 80000000; break;
        case 2: valid = value >= 1 && value <= 300; break;
        case 3: valid = value >= 1 && value <= 5; break;
        case 4: valid = value >= 1000 && value <= 120000; break;
        case 7: valid = value >= 0 && value <= 256; break;
        case 9: valid = value == 1 || value == 2; break;
        default: break;
    }
    if (!valid) return E_INVALIDARG;
    CAutoLock settings(&m_settingsLock);
    // A running engine is not affected: it was opened from a copy, and the new value counts from
    // the next OpenEngine.
    m_values[id] = value;
    return S_OK;
}

STDMETHODIMP CMpegEncoder::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    if (SettingFails("MPEG Encoder", id)) return E_FAIL;
    if (id < 1 || id > 13) return E_INVALIDARG;
    CAutoLock settings(&m_settingsLock);
    *value = m_values[id];
    return S_OK;
}

HRESULT CMpegEncoder::CheckInputType(const CMediaType* mt) {
    RawPicture in;
    // The MPEG sequence header holds width and height in 12 bits each, hence 4095.
    return RawPictureOf(*mt, &in) && in.width <= 4095 && in.height <= 4095 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The caller owns the context and must free it. The table is indexed by id, as in m_values.
AVCodecContext* MpegEngineFor(const LONG* v, int width, int height) {
    const bool mpeg2 = v[9] == 2;
    const AVCodec* codec = avcodec_find_encoder(mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) return nullptr;
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->framerate = FrameRateOf(v[4]);
    c->time_base = av_inv_q(c->framerate);
    // A 4:3 picture.
    c->sample_aspect_ratio = av_d2q(4.0 * height / (3.0 * width), 255);
    c->bit_rate = v[1];
    if (mpeg2) {
        // Peaks may reach one and a half times the average, up to 9.8 Mbit/s: 4000000 gives
        // 6000000, while 8000000 stops at 9800000.
        c->rc_max_rate = std::min<int64_t>(int64_t{v[1]} * 3 / 2, 9800000);
        c->rc_buffer_size = 1835008;
    } else {
        // MPEG-1 at a constant rate, as its players expect.
        c->rc_min_rate = c->rc_max_rate = v[1];
        c->rc_buffer_size = 327680;
    }
    // The cap above can fall below the requested average: at 15000000 it would leave 9800000, so
    // the maximum is raised back to 15000000.
    c->rc_max_rate = std::max<int64_t>(c->rc_max_rate, v[1]);
    c->gop_size = v[2];
    // Setting 3 is the distance between reference pictures: 3 means two B pictures between them, 1
    // means none.
    c->max_b_frames = v[3] - 1;
    c->me_range = v[7];
    // Slices of rows go to the engine's threads for MPEG-2 (as good a picture as on one thread); MPEG-1 at its
    // low constant rate lost a tenth of a dB to the bounds between them, so it keeps one.
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = mpeg2 ? win32::EngineThreads() : 1;
    if (mpeg2 && v[6]) {
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
        // The field order must agree with the flags Receive puts on each frame, which come from
        // the same settings.
        c->field_order = v[10] ? AV_FIELD_TT : AV_FIELD_BB;
    }
    // A private option of the MPEG-2 encoder, so it is set on priv_data, and before the engine is
    // opened.
    if (mpeg2) av_opt_set_int(c->priv_data, "intra_vlc", v[8] ? 1 : 0, 0);
    return c;
}

HRESULT CMpegEncoder::OpenEngine(const RawPicture& in, AVCodecContext** out) {
    // Copying first keeps the lock short: the slow opening runs outside it, on one consistent set
    // of values.
    LONG v[14];
    {
        CAutoLock settings(&m_settingsLock);
        std::copy(std::begin(m_values), std::end(m_values), v);
    }
    AVCodecContext* c = MpegEngineFor(v, in.width, in.height);
    if (!c) return E_OUTOFMEMORY;
    if (avcodec_open2(c, c->codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return E_FAIL;
    }
    // Recorded only after a successful open: m_run holds the settings of the engine opened last,
    // and Receive flags its frames from it.
    std::copy(std::begin(v), std::end(v), m_run);
    *out = c;
    return S_OK;
}

// Encodes a single black picture and builds the type from the resulting packet, which begins with
// the sequence header. The engine, frame and packet are local and are freed on every path after
// the open.
HRESULT CMpegEncoder::MakeOutputType(CMediaType* mt) {
    RawPicture in;
    if (!m_pInput->IsConnected() || !RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    AVCodecContext* c = nullptr;
    HRESULT hr = OpenEngine(in, &c);
    if (FAILED(hr)) return hr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // hr holds the error for the stage reached: out of memory until the picture buffer exists,
    // E_FAIL until a packet comes out, then the result of building the type.
    hr = E_OUTOFMEMORY;
    if (frame && packet) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = in.width;
        frame->height = in.height;
        if (av_frame_get_buffer(frame, 0) >= 0) {
            // Video black is luma 16 with both chroma planes at 128; the chroma planes have half
            // the rows.
            memset(frame->data[0], 16, static_cast<size_t>(frame->linesize[0]) * in.height);
            memset(frame->data[1], 128, static_cast<size_t>(frame->linesize[1]) * (in.height / 2));
            memset(frame->data[2], 128, static_cast<size_t>(frame->linesize[2]) * (in.height / 2));
            frame->pts = 0;
            hr = E_FAIL;
            // The null frame drains the engine at once. Without it an engine with B pictures could
            // hold the picture back and give no packet.
            if (avcodec_send_frame(c, frame) >= 0 && avcodec_send_frame(c, nullptr) >= 0 &&
                avcodec_receive_packet(c, packet) >= 0) {
                hr = MakeMpegVideoType(packet->data, static_cast<size_t>(packet->size), mt);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return hr;
}

HRESULT CMpegEncoder::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return MakeOutputType(pmt);
}

// Compares only the type GUIDs for the current MPEG version. The format block is not compared, so
// a change of bit rate alone does not make an agreed type invalid, but a change of version does.
HRESULT CMpegEncoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (FAILED(CheckInputType(mtIn))) return VFW_E_TYPE_NOT_ACCEPTED;
    LONG version = 0;
    {
        CAutoLock settings(&m_settingsLock);
        version = m_values[9];
    }
    const bool mpeg2 = version == 2;
    if (!IsEqualGUID(mtOut->majortype, MEDIATYPE_Video) ||
        !IsEqualGUID(mtOut->subtype, mpeg2 ? MEDIASUBTYPE_MPEG2_VIDEO : MEDIASUBTYPE_MPEG1Payload) ||
        !IsEqualGUID(mtOut->formattype, mpeg2 ? FORMAT_MPEG2Video : FORMAT_MPEGVideo)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CMpegEncoder::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    RawPicture in;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    // Two bytes per pixel, and at least 64 KB for small pictures: 176 x 144 would give only 50688.
    // Encode refuses packets that do not fit.
    return SetBufferProperties(pAlloc, pprop, 4, std::max(in.width * in.height * 2, 65536));
}

// Length of one picture in 100 ns units, rounded to the nearest: 400000 at 25 pictures a second,
// 333667 at 30000/1001. Needs an open engine.
REFERENCE_TIME CMpegEncoder::FrameTime() const { return av_rescale(UNITS, m_enc->time_base.num, m_enc->time_base.den); }

HRESULT CMpegEncoder::StartStreaming() {
    StopStreaming();
    RawPicture in;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    HRESULT hr = OpenEngine(in, &m_enc);
    if (FAILED(hr)) return hr;
    m_packet = av_packet_alloc();
    if (!m_packet) return E_OUTOFMEMORY;
    hr = m_picture.Open(AV_PIX_FMT_YUV420P, in.width, in.height);
    if (FAILED(hr)) return hr;
    // A count of zero also makes the next Receive take a new m_origin.
    m_pictures = 0;
    m_failed = false;
    return S_OK;
}

HRESULT CMpegEncoder::StopStreaming() {
    avcodec_free_context(&m_enc);
    m_picture.Close();
    av_packet_free(&m_packet);
    return S_OK;
}

HRESULT CMpegEncoder::Receive(IMediaSample* pSample) {
    // S_FALSE tells the upstream filter to stop sending after an encoding failure or without an
    // engine.
    if (m_failed || !m_enc) return S_FALSE;
    RawPicture in;
    if (!RawPictureOf(m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    AVFrame* frame = nullptr;
    HRESULT hr = m_picture.Take(in, pSample, &frame);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = 0, stop = 0;
    // The stream starts where its first picture does: pictures that start after the sound keep their delay.
    if (m_pictures == 0) m_origin = SUCCEEDED(pSample->GetTime(&start, &stop)) ? start : 0;
    // Only the first picture's time is used. Later ones are placed by their number, so gaps or
    // jitter in the input stamps do not reach the output.
    frame->pts = m_pictures++;
    frame->interlaced_frame = m_run[9] == 2 && m_run[6] ? 1 : 0;
    frame->top_field_first = m_run[10] ? 1 : 0;
    hr = Encode(frame);
    m_picture.Done();
    return hr;
}

// Sends one picture, or null to drain, then delivers all the packets that are ready. One call may
// give none, while the engine waits for later pictures to code B pictures against, or several.
HRESULT CMpegEncoder::Encode(AVFrame* frame) {
    if (avcodec_send_frame(m_enc, frame) < 0) {
        m_failed = true;
        NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return E_FAIL;
    }
    const REFERENCE_TIME t = FrameTime();
    for (;;) {
        // A negative result is the normal way out: the engine wants more input or has been
        // drained.
        if (avcodec_receive_packet(m_enc, m_packet) < 0) break;
        IMediaSample* out = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            av_packet_unref(m_packet);
            return hr;
        }
        BYTE* dst = nullptr;
        out->GetPointer(&dst);
        if (out->GetSize() < m_packet->size) {
            out->Release();
            av_packet_unref(m_packet);
            return VFW_E_BUFFER_OVERFLOW;
        }
        memcpy(dst, m_packet->data, static_cast<size_t>(m_packet->size));
        out->SetActualDataLength(m_packet->size);
        // With B pictures, packets come in decoding order, so display times can step back from one
        // sample to the next. The sample time therefore carries the display time and the media
        // time carries the decoding time. At 25 pictures a second, pts 3 starts 1200000 units
        // after m_origin.
        REFERENCE_TIME start = m_origin + m_packet->pts * t, stop = start + t;
        LONGLONG decodeStart = m_origin + m_packet->dts * t, decodeStop = decodeStart + t;
        out->SetTime(&start, &stop);
        out->SetMediaTime(&decodeStart, &decodeStop);
        out->SetSyncPoint((m_packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(m_packet);
        hr = m_pOutput->Deliver(out);
        out->Release();
        // S_FALSE counts as a stop as well; packets not yet fetched stay in the engine.
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

HRESULT CMpegEncoder::EndOfStream() {
    if (!m_failed && m_enc) {
        // Drains the engine before the end of stream goes downstream. It then takes no more
        // pictures until StartStreaming opens a new one.
        const HRESULT hr = Encode(nullptr);
        if (FAILED(hr)) return hr;
    }
    return CTransformFilter::EndOfStream();
}
