#include "outside/filters/mpegmux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/dshow/timeline.h"
#include "platform/win32/guard.h"

namespace {

constexpr AVRational kTimeBase = {1, 10000000};
constexpr LONG kOutputBytes = 64 * 1024;

bool IsMpegVideo(const AM_MEDIA_TYPE& mt, bool* mpeg2) {
    if (!IsEqualGUID(mt.majortype, MEDIATYPE_Video)) return false;
    *mpeg2 = IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_VIDEO) && IsEqualGUID(mt.formattype, FORMAT_MPEG2Video) &&
             mt.cbFormat >= sizeof(MPEG2VIDEOINFO) - 4;
    const bool mpeg1 = IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1Payload) &&
                       IsEqualGUID(mt.formattype, FORMAT_MPEGVideo) && mt.cbFormat >= sizeof(MPEG1VIDEOINFO) - 1;
    return *mpeg2 || mpeg1;
}

bool IsMpegAudio(const AM_MEDIA_TYPE& mt) {
    return IsEqualGUID(mt.majortype, MEDIATYPE_Audio) &&
           (IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1AudioPayload) || IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG2_AUDIO)) &&
           IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.cbFormat >= sizeof(WAVEFORMATEX);
}

}  // namespace

// ======================= pins =======================

CMuxInputPin::CMuxInputPin(COxelMultiplexor* pFilter, CCritSec* pLock, LPCWSTR pName, bool video)
    : CBaseInputPin("Multiplexor input", pFilter, pLock, nullptr, pName), m_video(video), m_pMux(pFilter) {}

HRESULT CMuxInputPin::CheckMediaType(const CMediaType* pmt) {
    bool mpeg2 = false;
    return (m_video ? IsMpegVideo(*pmt, &mpeg2) : IsMpegAudio(*pmt)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CMuxInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pMux->Take(this, pSample);
}

STDMETHODIMP CMuxInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pMux->End(this);
}

CMuxOutputPin::CMuxOutputPin(COxelMultiplexor* pFilter, CCritSec* pLock)
    : CBaseOutputPin("Multiplexor output", pFilter, pLock, nullptr, u"Output"), m_pMux(pFilter) {}

HRESULT CMuxOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(m_pMux->Mpeg1System() ? &MEDIASUBTYPE_MPEG1System : &MEDIASUBTYPE_MPEG2_PROGRAM);
    return S_OK;
}

HRESULT CMuxOutputPin::CheckMediaType(const CMediaType* pmt) {
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) &&
                   IsEqualGUID(pmt->subtype,
                               m_pMux->Mpeg1System() ? MEDIASUBTYPE_MPEG1System : MEDIASUBTYPE_MPEG2_PROGRAM)
               ? S_OK
               : S_FALSE;
}

HRESULT CMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    return SetBufferProperties(pAlloc, pRequest, 8, kOutputBytes);
}

// ======================= filter =======================

CUnknown* COxelMultiplexor::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) COxelMultiplexor(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

COxelMultiplexor::COxelMultiplexor(LPUNKNOWN pUnk)
    : CBaseFilter("OXEL MPEG Multiplexor", pUnk, &m_lock, CLSID_OxelMultiplexor),
      m_video(this, &m_lock, u"Video", true),
      m_audio(this, &m_lock, u"Audio", false),
      m_output(this, &m_lock) {}

COxelMultiplexor::~COxelMultiplexor() { Close(); }

STDMETHODIMP COxelMultiplexor::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_ISoundReach)) return GetInterface(static_cast<ISoundReach*>(this), ppv);
    if (IsEqualIID(riid, IID_ISharedRuns)) return GetInterface(static_cast<ISharedRuns*>(this), ppv);
    if (IsEqualIID(riid, IID_IPictureLengths)) return GetInterface(static_cast<IPictureLengths*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP COxelMultiplexor::GetSoundReach(std::shared_ptr<const SoundReach>* reach) {
    if (!reach) return E_POINTER;
    *reach = m_sound;
    return S_OK;
}

STDMETHODIMP COxelMultiplexor::FollowSoundReach(std::shared_ptr<const SoundReach> reach) {
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_gapsFollow = std::move(reach);
    return S_OK;
}

STDMETHODIMP COxelMultiplexor::ShareRuns(std::shared_ptr<SharedRuns> runs) {
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_runs = runs;
    m_video.m_line.Share(std::move(runs));
    return S_OK;
}

CBasePin* COxelMultiplexor::GetPin(int n) {
    switch (n) {
        case 0: return &m_video;
        case 1: return &m_audio;
        case 2: return &m_output;
        default: return nullptr;
    }
}

bool COxelMultiplexor::Mpeg1System() const {
    bool mpeg2 = false;
    return m_video.IsConnected() && IsMpegVideo(m_video.CurrentMediaType(), &mpeg2) && !mpeg2;
}

STDMETHODIMP COxelMultiplexor::Pause() {
    CAutoLock lock(&m_lock);
    if (m_State == State_Stopped) {
        Close();
        const HRESULT hr = Open();
        if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP COxelMultiplexor::Stop() {
    CAutoLock lock(&m_lock);
    const HRESULT hr = CBaseFilter::Stop();
    std::lock_guard<std::recursive_mutex> mux(m_muxLock);
    Close();
    return hr;
}

HRESULT COxelMultiplexor::Open() {
    if (!m_video.IsConnected() && !m_audio.IsConnected()) return S_OK;
    const AVOutputFormat* kind = av_guess_format(Mpeg1System() ? "mpeg" : "vob", nullptr, nullptr);
    if (!kind || avformat_alloc_output_context2(&m_format, kind, nullptr, nullptr) < 0) return E_OUTOFMEMORY;
    const int kIoBytes = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBytes));
    m_io = buffer ? avio_alloc_context(buffer, kIoBytes, 1, this, nullptr, WriteBytes, nullptr) : nullptr;
    m_packet = av_packet_alloc();
    if (!m_io || !m_packet) {
        if (!m_io) av_free(buffer);
        return E_OUTOFMEMORY;
    }
    m_format->pb = m_io;
    for (CMuxInputPin* pin : {&m_video, &m_audio}) {
        pin->m_stream = -1;
        pin->m_ended = !pin->IsConnected();
        pin->m_haveStart = false;
        pin->m_audioSamples = 0;
        pin->m_line.Restart();
        pin->m_frameTime = 0;
        if (!pin->IsConnected()) continue;
        const CMediaType& mt = pin->CurrentMediaType();
        AVStream* st = avformat_new_stream(m_format, nullptr);
        if (!st) return E_OUTOFMEMORY;
        st->time_base = kTimeBase;
        AVCodecParameters* par = st->codecpar;
        AVCodecID id = AV_CODEC_ID_NONE;
        if (pin->m_video) {
            bool mpeg2 = false;
            IsMpegVideo(mt, &mpeg2);
            id = mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO;
            const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
            const BITMAPINFOHEADER& bmi =
                mpeg2 ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader : vih->bmiHeader;
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->width = bmi.biWidth;
            par->height = bmi.biHeight;
            par->bit_rate = mpeg2 ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->dwBitRate : vih->dwBitRate;
            pin->m_frameTime =
                mpeg2 ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame : vih->AvgTimePerFrame;
            // The decoder buffer the sequence header asks for, so the stream's buffer is sized for it.
            const size_t at = mpeg2 ? offsetof(MPEG2VIDEOINFO, dwSequenceHeader) : offsetof(MPEG1VIDEOINFO, bSequenceHeader);
            if (mt.cbFormat >= at + 12) {
                const BYTE* seq = mt.pbFormat + at;
                const int vbv = (seq[10] & 0x1F) << 5 | seq[11] >> 3;
                size_t bytes = 0;
                AVCPBProperties* cpb = av_cpb_properties_alloc(&bytes);
                if (!cpb) return E_OUTOFMEMORY;
                cpb->buffer_size = vbv * 16 * 1024;
                cpb->max_bitrate = par->bit_rate;
                if (av_stream_add_side_data(st, AV_PKT_DATA_CPB_PROPERTIES, reinterpret_cast<uint8_t*>(cpb), bytes) < 0) {
                    av_free(cpb);
                    return E_OUTOFMEMORY;
                }
            }
        } else {
            const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
            id = wfx->cbSize >= 22 && reinterpret_cast<const MPEG1WAVEFORMAT*>(wfx)->fwHeadLayer == ACM_MPEG_LAYER3
                     ? AV_CODEC_ID_MP3
                     : AV_CODEC_ID_MP2;
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->sample_rate = static_cast<int>(wfx->nSamplesPerSec);
            av_channel_layout_default(&par->ch_layout, wfx->nChannels);
            par->bit_rate = static_cast<int64_t>(wfx->nAvgBytesPerSec) * 8;
            par->frame_size = 1152;
        }
        par->codec_id = id;
        pin->m_stream = st->index;
        pin->m_parser = av_parser_init(id);
        pin->m_parseCtx = avcodec_alloc_context3(nullptr);
        if (!pin->m_parser || !pin->m_parseCtx) return E_OUTOFMEMORY;
    }
    m_headerWritten = false;
    m_finished = false;
    m_failure = S_OK;
    m_time = 0;
    m_sound->Restart();
    if (m_runs) m_runs->Restart();
    return S_OK;
}

void COxelMultiplexor::Close() {
    for (CMuxInputPin* pin : {&m_video, &m_audio}) {
        if (pin->m_parser) av_parser_close(pin->m_parser);
        pin->m_parser = nullptr;
        avcodec_free_context(&pin->m_parseCtx);
    }
    avformat_free_context(m_format);
    m_format = nullptr;
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    av_packet_free(&m_packet);
}

int COxelMultiplexor::WriteBytes(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<COxelMultiplexor*>(opaque);
    for (int done = 0; done < size && self->m_failure == S_OK;) {
        IMediaSample* out = nullptr;
        HRESULT hr = self->m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            self->m_failure = hr;
            break;
        }
        BYTE* dst = nullptr;
        out->GetPointer(&dst);
        const int n = std::min(size - done, static_cast<int>(out->GetSize()));
        memcpy(dst, buf + done, static_cast<size_t>(n));
        out->SetActualDataLength(n);
        REFERENCE_TIME t = self->m_time;
        out->SetTime(&t, &t);
        hr = self->m_output.Deliver(out);
        out->Release();
        if (hr != S_OK) self->m_failure = hr;
        done += n;
    }
    return self->m_failure == S_OK ? size : AVERROR(EIO);
}

HRESULT COxelMultiplexor::Write(CMuxInputPin* pin, const uint8_t* data, int size, int64_t pts, int64_t dts) {
    if (!m_headerWritten) {
        if (avformat_write_header(m_format, nullptr) < 0) return m_failure != S_OK ? m_failure : E_FAIL;
        m_headerWritten = true;
    }
    av_packet_unref(m_packet);
    if (av_new_packet(m_packet, size) < 0) return E_OUTOFMEMORY;
    memcpy(m_packet->data, data, static_cast<size_t>(size));
    m_packet->stream_index = pin->m_stream;
    m_packet->pts = pts;
    m_packet->dts = dts;
    if (dts != AV_NOPTS_VALUE) m_time = std::max<REFERENCE_TIME>(m_time, dts);
    av_packet_rescale_ts(m_packet, kTimeBase, m_format->streams[pin->m_stream]->time_base);
    const int r = av_interleaved_write_frame(m_format, m_packet);
    if (m_failure != S_OK) return m_failure;
    return r < 0 ? VFW_E_INVALIDMEDIATYPE : S_OK;
}

HRESULT COxelMultiplexor::Take(CMuxInputPin* pin, IMediaSample* sample) {
    std::lock_guard<std::recursive_mutex> mux(m_muxLock);
    if (!m_format || m_finished || pin->m_stream < 0) return S_FALSE;
    if (m_failure != S_OK) return m_failure;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    int size = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    if (timed && !pin->m_video) m_sound->Heard(start, stop);
    if (!pin->m_haveStart) {
        // The sound's frames follow each other from its first stamp on.
        pin->m_start = timed && !pin->m_video ? start + StartOffset(start) : 0;
        pin->m_haveStart = true;
    }
    LONGLONG decodeStart = 0, decodeStop = 0;
    const bool decodeTimed = pin->m_video && sample->GetMediaTime(&decodeStart, &decodeStop) == S_OK;
    int64_t pts = pin->m_video && timed ? start : AV_NOPTS_VALUE;
    int64_t dts = decodeTimed ? decodeStart : pts;
    if (dts != AV_NOPTS_VALUE) {
        // Pictures follow each other in decoding order.
        const REFERENCE_TIME step = pin->m_frameTime > 0 ? pin->m_frameTime : UNITS / 25;
        const REFERENCE_TIME offset = pin->m_line.Place(dts, step, m_gapsFollow.get()) - dts;
        dts += offset;
        if (pts != AV_NOPTS_VALUE) pts += offset;
        pin->m_line.Reached(dts + step);
    }
    const DWORD rate = pin->m_video ? 0 : reinterpret_cast<const WAVEFORMATEX*>(pin->CurrentMediaType().pbFormat)->nSamplesPerSec;
    const uint8_t* in = pin->m_parserInput.Of(p, size);
    if (!in) {
        if (m_failure == S_OK) NotifyEvent(EC_ERRORABORT, E_OUTOFMEMORY, 0);
        return E_OUTOFMEMORY;
    }
    while (size > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(pin->m_parser, pin->m_parseCtx, &out, &outSize, in, size, pts, dts, 0);
        pts = dts = AV_NOPTS_VALUE;
        if (used < 0) break;
        in += used;
        size -= used;
        if (outSize <= 0) continue;
        HRESULT hr = S_OK;
        if (pin->m_video) {
            hr = Write(pin, out, outSize, pin->m_parser->pts, pin->m_parser->dts);
        } else {
            // Audio frames follow each other without gaps from the first sample's time.
            const int64_t t = pin->m_start + pin->m_audioSamples * UNITS / rate;
            pin->m_audioSamples += pin->m_parser->duration > 0 ? pin->m_parser->duration : 1152;
            hr = Write(pin, out, outSize, t, t);
        }
        if (hr != S_OK) {
            if (m_failure == S_OK && FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
    }
    return S_OK;
}

HRESULT COxelMultiplexor::End(CMuxInputPin* pin) {
    std::lock_guard<std::recursive_mutex> mux(m_muxLock);
    if (!m_format || m_finished) return S_OK;
    // What the parser still holds is the stream's last frame.
    if (pin->m_parser && m_failure == S_OK) {
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(pin->m_parser, pin->m_parseCtx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0) {
            if (pin->m_video) {
                Write(pin, out, outSize, pin->m_parser->pts, pin->m_parser->dts);
            } else {
                const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(pin->CurrentMediaType().pbFormat)->nSamplesPerSec;
                const int64_t t = pin->m_start + pin->m_audioSamples * UNITS / rate;
                Write(pin, out, outSize, t, t);
            }
        }
    }
    pin->m_ended = true;
    if (!m_video.m_ended || !m_audio.m_ended) return S_OK;
    m_finished = true;
    if (m_failure == S_OK) {
        if (!m_headerWritten && avformat_write_header(m_format, nullptr) >= 0) m_headerWritten = true;
        if (m_headerWritten) {
            av_interleaved_write_frame(m_format, nullptr);
            av_write_trailer(m_format);
        }
        avio_flush(m_io);
    }
    if (m_failure != S_OK) return S_OK;
    return m_output.DeliverEndOfStream();
}
