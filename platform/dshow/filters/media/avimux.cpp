#include "platform/dshow/filters/media/avimux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "platform/dshow/filters/media/avfeed.h"
#include "platform/dshow/timeline.h"
#include "platform/win32/guard.h"

namespace {

constexpr LONG kOutputBytes = 256 * 1024;
constexpr size_t kHeadBytes = 64 * 1024;  // the headers (with the space kept for the stream indexes) fit in it
constexpr LONGLONG kFlagsAt = 44;         // avih's dwFlags: after RIFF, LIST hdrl and the avih chunk header
constexpr DWORD AVIF_HASINDEX = 0x10;
constexpr DWORD AVIIF_KEYFRAME = 0x10;

uint32_t Le32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void Put16(std::vector<BYTE>* b, uint16_t v) {
    for (int k = 0; k < 2; ++k) b->push_back(static_cast<BYTE>(v >> (8 * k)));
}
void Put32(std::vector<BYTE>* b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b->push_back(static_cast<BYTE>(v >> (8 * k)));
}
void Put64(std::vector<BYTE>* b, uint64_t v) {
    for (int k = 0; k < 8; ++k) b->push_back(static_cast<BYTE>(v >> (8 * k)));
}

// Every chunk of the headers in file order (lists announced, then entered) up to the movie list, which is the
// last one visited: visit(position of the chunk, its bytes from there on).
void WalkHeaders(const std::vector<BYTE>& head, const std::function<void(size_t, const BYTE*)>& visit) {
    const BYTE* h = head.data();
    for (size_t at = 12; at + 12 <= head.size();) {
        const uint32_t size = Le32(h + at + 4);
        visit(at, h + at);
        if (!memcmp(h + at, "LIST", 4) && !memcmp(h + at + 8, "movi", 4)) break;
        if (!memcmp(h + at, "LIST", 4) && (!memcmp(h + at + 8, "hdrl", 4) || !memcmp(h + at + 8, "strl", 4))) {
            at += 12;  // into the list
            continue;
        }
        at += 8 + size + (size & 1);
    }
}

AVRational FrameRateBase(REFERENCE_TIME frameTime) {
    AVRational r;
    ExactPictureTime(frameTime, &r.num, &r.den);
    return r;
}

bool IsMpegAudioCodec(AVCodecID id) { return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3; }

// An input sample lent to a packet as its buffer.
struct LentSample {
    int* count;
    IMediaSample* sample;
};

}  // namespace

// ======================= pins =======================

CAviMuxInputPin::CAviMuxInputPin(CAviMux* pFilter, CCritSec* pLock, LPCWSTR pName)
    : CBaseInputPin("AVI Mux input", pFilter, pLock, nullptr, pName), m_pMux(pFilter) {}

HRESULT CAviMuxInputPin::CheckMediaType(const CMediaType* pmt) {
    if (IsEqualGUID(pmt->majortype, MEDIATYPE_Video)) {
        return IsEqualGUID(pmt->formattype, FORMAT_VideoInfo) && pmt->cbFormat >= sizeof(VIDEOINFOHEADER) ? S_OK
                                                                                                          : S_FALSE;
    }
    if (IsEqualGUID(pmt->majortype, MEDIATYPE_Audio)) {
        return IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) && pmt->cbFormat >= sizeof(WAVEFORMATEX) ? S_OK
                                                                                                         : S_FALSE;
    }
    return S_FALSE;
}

HRESULT CAviMuxInputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr)) m_pMux->AddInputIfFull();
    return hr;
}

STDMETHODIMP CAviMuxInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pMux->Take(this, pSample);
}

STDMETHODIMP CAviMuxInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pMux->End(this);
}

CAviMuxOutputPin::CAviMuxOutputPin(CAviMux* pFilter, CCritSec* pLock)
    : CBaseOutputPin("AVI Mux output", pFilter, pLock, nullptr, u"AVI Out"), m_pMux(pFilter) {}

STDMETHODIMP CAviMuxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The writer downstream asks here for the position.
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(m_pMux), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAviMuxOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&MEDIASUBTYPE_Avi);
    return S_OK;
}

HRESULT CAviMuxOutputPin::CheckMediaType(const CMediaType* pmt) {
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) && IsEqualGUID(pmt->subtype, MEDIASUBTYPE_Avi) ? S_OK : S_FALSE;
}

HRESULT CAviMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    return SetBufferProperties(pAlloc, pRequest, 4, kOutputBytes);
}

// ======================= filter =======================

CUnknown* CAviMux::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CAviMux(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CAviMux::CAviMux(LPUNKNOWN pUnk) : CBaseFilter("AVI Mux", pUnk, &m_lock, CLSID_AviDest), m_output(this, &m_lock) {
    m_inputs.push_back(std::make_unique<CAviMuxInputPin>(this, &m_lock, u"Input 01"));
}

CAviMux::~CAviMux() { Close(); }

STDMETHODIMP CAviMux::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IConfigAviMux)) return GetInterface(static_cast<IConfigAviMux*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (IsEqualIID(riid, IID_ISoundReach)) return GetInterface(static_cast<ISoundReach*>(this), ppv);
    if (IsEqualIID(riid, IID_IPictureLengths)) return GetInterface(static_cast<IPictureLengths*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAviMux::GetPictureLengths(REFERENCE_TIME* placed, REFERENCE_TIME* counted) {
    if (!placed || !counted) return E_POINTER;
    if (const CAviMuxInputPin* pin = m_picturePin) return pin->m_line.Lengths(placed, counted);
    *placed = *counted = 0;
    return S_FALSE;
}

STDMETHODIMP CAviMux::GetSoundReach(std::shared_ptr<const SoundReach>* reach) {
    if (!reach) return E_POINTER;
    *reach = m_sound;
    return S_OK;
}

STDMETHODIMP CAviMux::FollowSoundReach(std::shared_ptr<const SoundReach> reach) {
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_gapsFollow = std::move(reach);
    return S_OK;
}

int CAviMux::GetPinCount() { return 1 + static_cast<int>(m_inputs.size()); }

CBasePin* CAviMux::GetPin(int n) {
    if (n == 0) return &m_output;
    return n >= 1 && n <= static_cast<int>(m_inputs.size()) ? m_inputs[static_cast<size_t>(n - 1)].get() : nullptr;
}

void CAviMux::AddInputIfFull() {
    for (auto& pin : m_inputs) {
        if (!pin->IsConnected()) return;
    }
    const std::string name = std::to_string(m_inputs.size() + 1);
    std::u16string label = u"Input 0";
    if (name.size() > 1) label = u"Input ";
    for (char c : name) label += static_cast<char16_t>(c);
    m_inputs.push_back(std::make_unique<CAviMuxInputPin>(this, &m_lock, label.c_str()));
    IncrementPinVersion();
}

STDMETHODIMP CAviMux::SetMasterStream(LONG iStream) {
    if (iStream < -1) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_master = iStream;
    return S_OK;
}

STDMETHODIMP CAviMux::GetMasterStream(LONG* pStream) {
    if (!pStream) return E_POINTER;
    *pStream = m_master;
    return S_OK;
}

STDMETHODIMP CAviMux::SetOutputCompatibilityIndex(BOOL fOldIndex) {
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_compatibilityIndex = fOldIndex ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP CAviMux::GetOutputCompatibilityIndex(BOOL* pfOldIndex) {
    if (!pfOldIndex) return E_POINTER;
    *pfOldIndex = m_compatibilityIndex;
    return S_OK;
}

HRESULT CAviMux::StreamDuration(LONGLONG* p) {
    // The longest stream upstream; asked of the pins that feed the inputs.
    LONGLONG longest = -1;
    for (auto& pin : m_inputs) {
        IPin* peer = pin->GetConnected();
        IMediaSeeking* seeking = nullptr;
        if (!peer || FAILED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) continue;
        LONGLONG d = 0;
        if (SUCCEEDED(seeking->GetDuration(&d))) longest = std::max(longest, d);
        seeking->Release();
    }
    if (longest < 0) return E_FAIL;
    *p = longest;
    return S_OK;
}

STDMETHODIMP CAviMux::Pause() {
    CAutoLock lock(&m_lock);
    if (m_State == State_Stopped) {
        std::lock_guard<std::recursive_mutex> mux(m_muxLock);
        Close();
        const HRESULT hr = Open();
        if (FAILED(hr)) {
            Close();
            return hr;
        }
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP CAviMux::Stop() {
    CAutoLock lock(&m_lock);
    {
        // Stopped before every input ended: the file is closed for what was written, while the writer (stopped
        // after this filter) still takes it.
        std::lock_guard<std::recursive_mutex> mux(m_muxLock);
        if (m_State != State_Stopped && m_format && !m_timeLineKnown) {
            TimeLineKnown(true);
            WriteHeld();
        }
        if (m_State != State_Stopped && m_format && m_headerWritten && !m_finished && m_failure == S_OK) {
            m_finished = true;
            for (auto& pin : m_inputs) {
                if (!pin->m_ended) FlushParser(pin.get());
            }
            Finish();
        }
    }
    const HRESULT hr = CBaseFilter::Stop();
    std::lock_guard<std::recursive_mutex> mux(m_muxLock);
    Close();
    return hr;
}

HRESULT CAviMux::Open() {
    m_position = 0;
    m_picturePin = nullptr;
    if (avformat_alloc_output_context2(&m_format, av_guess_format("avi", nullptr, nullptr), nullptr, nullptr) < 0) {
        return E_OUTOFMEMORY;
    }
    const int kIoBytes = 65536;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBytes));
    m_io = buffer ? avio_alloc_context(buffer, kIoBytes, 1, this, nullptr, WriteBytes, Seek) : nullptr;
    m_packet = av_packet_alloc();
    if (!m_io || !m_packet) {
        if (!m_io) av_free(buffer);
        return E_OUTOFMEMORY;
    }
    m_io->seekable = AVIO_SEEKABLE_NORMAL;
    m_format->pb = m_io;
    m_sound->Restart();
    m_soundPin = nullptr;
    for (auto& pin : m_inputs) {
        if (!m_soundPin && pin->IsConnected() && IsEqualGUID(pin->CurrentMediaType().majortype, MEDIATYPE_Audio)) {
            m_soundPin = pin.get();
        }
    }
    const AVCodecTag* const videoTags[] = {avformat_get_riff_video_tags(), nullptr};
    const AVCodecTag* const audioTags[] = {avformat_get_riff_audio_tags(), nullptr};
    m_timeLineKnown = false;
    m_origin = m_pictureTime = 0;
    for (auto& pin : m_inputs) {
        pin->m_stream = -1;
        pin->m_ended = !pin->IsConnected();
        pin->m_haveStart = pin->m_placed = false;
        pin->m_first = pin->m_shift = pin->m_start = pin->m_silence = 0;
        pin->m_stamped = -1;
        pin->m_line.Restart();
        pin->m_held.clear();
        pin->m_units = 0;
        pin->m_lendable = 0;
        if (!pin->IsConnected()) continue;
        const CMediaType& mt = pin->CurrentMediaType();
        AVStream* st = avformat_new_stream(m_format, nullptr);
        if (!st) return E_OUTOFMEMORY;
        AVCodecParameters* par = st->codecpar;
        const BYTE* extra = nullptr;
        size_t extraBytes = 0;
        if (IsEqualGUID(mt.majortype, MEDIATYPE_Video)) {
            const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_tag = vih->bmiHeader.biCompression;
            par->codec_id = av_codec_get_id(videoTags, par->codec_tag);
            if (par->codec_id == AV_CODEC_ID_NONE) par->codec_id = AV_CODEC_ID_RAWVIDEO;
            par->width = vih->bmiHeader.biWidth;
            par->height = std::abs(vih->bmiHeader.biHeight);
            par->bits_per_coded_sample = vih->bmiHeader.biBitCount;
            par->bit_rate = vih->dwBitRate;
            st->time_base = FrameRateBase(vih->AvgTimePerFrame);
            st->avg_frame_rate = av_inv_q(st->time_base);
            pin->m_unitNum = st->time_base.num;
            pin->m_unitDen = st->time_base.den;
            if (!m_pictureTime) m_pictureTime = av_rescale(UNITS, st->time_base.num, st->time_base.den);
            if (!m_picturePin) m_picturePin = pin.get();
            extra = mt.pbFormat + sizeof(VIDEOINFOHEADER);
            extraBytes = mt.cbFormat - sizeof(VIDEOINFOHEADER);
        } else {
            const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_tag = wfx->wFormatTag;
            par->codec_id = av_codec_get_id(audioTags, wfx->wFormatTag);
            if (wfx->wFormatTag == WAVE_FORMAT_PCM) {
                par->codec_id = wfx->wBitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
            }
            par->sample_rate = static_cast<int>(wfx->nSamplesPerSec);
            av_channel_layout_default(&par->ch_layout, wfx->nChannels);
            par->block_align = wfx->nBlockAlign;
            par->bits_per_coded_sample = wfx->wBitsPerSample;
            par->bit_rate = static_cast<int64_t>(wfx->nAvgBytesPerSec) * 8;
            st->time_base = {1, par->sample_rate > 0 ? par->sample_rate : 1};
            pin->m_unitNum = st->time_base.num;
            pin->m_unitDen = st->time_base.den;
            if (IsMpegAudioCodec(par->codec_id)) {
                // One frame per chunk; the header says how the frames are laid out.
                par->frame_size = 1152;
                par->block_align = 0;
                pin->m_parser = av_parser_init(par->codec_id);
                pin->m_parseCtx = avcodec_alloc_context3(nullptr);
                if (!pin->m_parser || !pin->m_parseCtx) return E_OUTOFMEMORY;
            } else {
                extra = mt.pbFormat + sizeof(WAVEFORMATEX);
                extraBytes = std::min<size_t>(wfx->cbSize, mt.cbFormat - sizeof(WAVEFORMATEX));
            }
        }
        if (par->codec_id == AV_CODEC_ID_NONE) return VFW_E_TYPE_NOT_ACCEPTED;
        if (extra && extraBytes > 0 && extraBytes < (1u << 20)) {
            par->extradata = static_cast<uint8_t*>(av_mallocz(extraBytes + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) return E_OUTOFMEMORY;
            memcpy(par->extradata, extra, extraBytes);
            par->extradata_size = static_cast<int>(extraBytes);
        }
        pin->m_stream = st->index;
        // A pool another input shares may be lent out by either: neither lends from it.
        ALLOCATOR_PROPERTIES props{};
        IMemAllocator* pool = pin->PeekAllocator();
        const bool shared = std::any_of(m_inputs.begin(), m_inputs.end(), [&](const auto& other) {
            return other != pin && other->IsConnected() && other->PeekAllocator() == pool;
        });
        pin->m_lendable = pool && !shared && SUCCEEDED(pool->GetProperties(&props)) ? std::max(props.cBuffers - 1, 0) : 0;
    }
    m_headerWritten = m_trailer = m_indexRenamed = m_finished = false;
    m_failure = S_OK;
    m_at = m_end = 0;
    m_head.assign(kHeadBytes, 0);
    m_tailAt = -1;
    m_tail.clear();
    return S_OK;
}

void CAviMux::Close() {
    for (auto& pin : m_inputs) {
        if (pin->m_parser) av_parser_close(pin->m_parser);
        pin->m_parser = nullptr;
        avcodec_free_context(&pin->m_parseCtx);
    }
    if (m_gathered) m_gathered->Release();  // a failed run's: the writer took what it could
    m_gathered = nullptr;
    avformat_free_context(m_format);
    m_format = nullptr;
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    av_packet_free(&m_packet);
}

// Bytes for the writer, at their place in the file. Bytes that follow the ones gathered join them, so the writer
// gets whole buffers; bytes elsewhere send the gathered ones first, so a later write over earlier bytes lands after.
HRESULT CAviMux::Patch(LONGLONG at, const BYTE* p, LONG n) {
    while (n > 0) {
        if (m_gathered && (at != m_gatheredAt + m_gathered->GetActualDataLength() ||
                           m_gathered->GetActualDataLength() >= m_gathered->GetSize())) {
            const HRESULT hr = SendGathered();
            if (hr != S_OK) return hr;
        }
        if (!m_gathered) {
            const HRESULT hr = m_output.GetDeliveryBuffer(&m_gathered, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                m_gathered = nullptr;
                return hr;
            }
            if (m_gathered->GetSize() <= 0) return E_UNEXPECTED;  // a buffer that holds nothing: Close lets it go
            m_gathered->SetActualDataLength(0);
            m_gatheredAt = at;
        }
        BYTE* dst = nullptr;
        m_gathered->GetPointer(&dst);
        const LONG have = m_gathered->GetActualDataLength();
        const LONG take = std::min(n, m_gathered->GetSize() - have);
        memcpy(dst + have, p, static_cast<size_t>(take));
        m_gathered->SetActualDataLength(have + take);
        at += take;
        p += take;
        n -= take;
    }
    return S_OK;
}

HRESULT CAviMux::SendGathered() {
    if (!m_gathered) return S_OK;
    IMediaSample* out = m_gathered;
    m_gathered = nullptr;
    REFERENCE_TIME a = m_gatheredAt, b = m_gatheredAt + out->GetActualDataLength();
    out->SetTime(&a, &b);
    const HRESULT hr = m_output.Deliver(out);
    out->Release();
    return hr;
}

int CAviMux::WriteBytes(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<CAviMux*>(opaque);
    if (self->m_failure != S_OK) return AVERROR(EIO);
    // The headers and the trailer come through the writing buffer, which is ours: their bytes are mended in place.
    // A packet's payload comes straight from the packet (Write), and is never mended.
    BYTE* bytes = buf;
    if (!self->m_compatibilityIndex) {
        // No legacy index: its chunk becomes filler, and the main header does not claim one.
        if (self->m_trailer && !self->m_indexRenamed) {
            for (size_t i = 0; i + 8 <= static_cast<size_t>(size); i += 2) {
                if (!memcmp(&bytes[i], "idx1", 4)) {
                    memcpy(&bytes[i], "JUNK", 4);
                    self->m_indexRenamed = true;
                    break;
                }
            }
        }
        if (self->m_at <= kFlagsAt && self->m_at + size >= kFlagsAt + 4) {
            BYTE* flags = &bytes[static_cast<size_t>(kFlagsAt - self->m_at)];
            flags[0] = static_cast<BYTE>(flags[0] & ~AVIF_HASINDEX);
        }
    }
    // A copy of the headers, for the master stream's rates and the index; and of the legacy index the trailer adds.
    for (int i = 0; i < size && self->m_at + i < static_cast<LONGLONG>(kHeadBytes); ++i) {
        self->m_head[static_cast<size_t>(self->m_at + i)] = bytes[static_cast<size_t>(i)];
    }
    if (self->m_trailer && !self->m_compatibilityIndex && self->m_tailAt >= 0 && self->m_at >= self->m_tailAt) {
        const size_t at = static_cast<size_t>(self->m_at - self->m_tailAt);
        if (self->m_tail.size() < at + static_cast<size_t>(size)) self->m_tail.resize(at + static_cast<size_t>(size));
        std::copy(bytes, bytes + size, self->m_tail.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const HRESULT hr = self->Patch(self->m_at, bytes, size);
    if (hr != S_OK) {
        self->m_failure = FAILED(hr) ? hr : VFW_E_WRONG_STATE;
        return AVERROR(EIO);
    }
    self->m_at += size;
    self->m_end = std::max(self->m_end, self->m_at);
    return size;
}

int64_t CAviMux::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<CAviMux*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: self->m_at = offset; break;
        case SEEK_CUR: self->m_at += offset; break;
        default: return -1;  // AVSEEK_SIZE and SEEK_END: the size is the writer's
    }
    return self->m_at;
}

HRESULT CAviMux::Write(CAviMuxInputPin* pin, const uint8_t* data, int size, int64_t pts, bool key,
                       IMediaSample* lend) {
    if (!m_headerWritten) {
        if (avformat_write_header(m_format, nullptr) < 0) return m_failure != S_OK ? m_failure : E_FAIL;
        m_headerWritten = true;
        // Payloads go from the packet to the writer's buffers, not through the writing buffer first.
        m_io->direct = 1;
    }
    av_packet_unref(m_packet);
    AVBufferRef* lent = nullptr;
    if (lend && size > 0 && pin->m_lent < pin->m_lendable) {
        auto* kept = new (std::nothrow) LentSample{&pin->m_lent, lend};
        lent = kept ? av_buffer_create(const_cast<uint8_t*>(data), static_cast<size_t>(size), ReturnSample, kept,
                                       AV_BUFFER_FLAG_READONLY)
                    : nullptr;
        if (lent) {
            lend->AddRef();
            ++pin->m_lent;
        } else {
            delete kept;
        }
    }
    if (FillPacket(m_packet, data, size, lent) != S_OK) return E_OUTOFMEMORY;
    m_packet->stream_index = pin->m_stream;
    // The header chose the stream's time base (frames of compressed audio); our counts convert to it.
    m_packet->pts = m_packet->dts = av_rescale_q(pts, {pin->m_unitNum, pin->m_unitDen},
                                                  m_format->streams[pin->m_stream]->time_base);
    if (key) m_packet->flags |= AV_PKT_FLAG_KEY;
    const int r = av_interleaved_write_frame(m_format, m_packet);
    if (m_failure != S_OK) return m_failure;
    return r < 0 ? E_FAIL : S_OK;
}

void CAviMux::ReturnSample(void* opaque, uint8_t*) {
    auto* lent = static_cast<LentSample*>(opaque);
    --*lent->count;
    lent->sample->Release();
    delete lent;
}

HRESULT CAviMux::Take(CAviMuxInputPin* pin, IMediaSample* sample) {
    std::lock_guard<std::recursive_mutex> mux(m_muxLock);
    if (!m_format || m_finished || pin->m_stream < 0) return S_FALSE;
    if (m_failure != S_OK) return m_failure;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const int size = sample->GetActualDataLength();
    if (!p || size <= 0) return S_OK;
    CAviMuxInputPin::Held piece{{}, false, sample->IsSyncPoint() == S_OK, 0, 0};
    piece.timed = SUCCEEDED(sample->GetTime(&piece.start, &piece.stop));
    if (!pin->m_haveStart) {
        // Each stream starts where the time line puts it.
        pin->m_shift = piece.timed ? StartOffset(piece.start) : 0;
        pin->m_first = piece.timed ? piece.start + pin->m_shift : 0;
        pin->m_haveStart = true;
    }
    if (piece.timed && pin == m_soundPin) m_sound->Heard(piece.start, piece.stop);
    if (!m_timeLineKnown) {
        piece.bytes.assign(p, p + size);
        pin->m_held.push_back(std::move(piece));
        return TimeLineKnown(false) ? WriteHeld() : S_OK;
    }
    return Place(pin, piece, p, size, sample);
}

bool CAviMux::TimeLineKnown(bool force) {
    bool known = true;
    for (auto& pin : m_inputs) {
        if (!pin->m_ended && !pin->m_haveStart) known = false;
        // A stream that ran this long while another has not begun starts far from it, if ever.
        if (!pin->m_held.empty() && pin->m_held.back().timed &&
            FarApartInTime(pin->m_held.back().stop + pin->m_shift, pin->m_first)) {
            force = true;
        }
    }
    if (!known && !force) return false;
    m_timeLineKnown = true;
    bool any = false;
    for (auto& pin : m_inputs) {
        if (!pin->m_haveStart) continue;
        m_origin = any ? std::min(m_origin, pin->m_first) : pin->m_first;
        any = true;
    }
    return true;
}

HRESULT CAviMux::WriteHeld() {
    HRESULT hr = S_OK;
    for (auto& pin : m_inputs) {
        for (const CAviMuxInputPin::Held& piece : pin->m_held) {
            if (hr == S_OK) hr = Place(pin.get(), piece, piece.bytes.data(), static_cast<int>(piece.bytes.size()));
        }
        pin->m_held.clear();
        if (hr == S_OK && pin->m_ended) hr = FlushParser(pin.get());
    }
    return hr;
}

HRESULT CAviMux::LeadIn(CAviMuxInputPin* pin) {
    pin->m_placed = true;
    pin->m_start = pin->m_first;
    // Less than a picture apart is the same start; more than the longest gap apart is a break, not a delay. A
    // picture time like 1001/30000 s is no whole count of 100 ns units: the filters before may round it the other
    // way, and a picture's lead a unit short of the header's is a picture all the same.
    const REFERENCE_TIME lead = pin->m_first - m_origin;
    if (m_pictureTime <= 0 || lead < m_pictureTime - 1 || FarApartInTime(lead, 0)) return S_OK;
    pin->m_start = m_origin;
    const AVCodecParameters* par = m_format->streams[pin->m_stream]->codecpar;
    const int64_t units = av_rescale_rnd(lead, pin->m_unitDen, UNITS * pin->m_unitNum, AV_ROUND_NEAR_INF);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Dropped frames until the first picture.
        HRESULT hr = S_OK;
        for (; pin->m_units < units && hr == S_OK; ++pin->m_units) hr = Write(pin, nullptr, 0, pin->m_units, false);
        return hr;
    }
    if (pin->m_parser) {
        pin->m_silence = lead;  // frames like the stream's first, once that is found
        return S_OK;
    }
    if (par->codec_id != AV_CODEC_ID_PCM_S16LE && par->codec_id != AV_CODEC_ID_PCM_U8) return S_OK;
    // Silence, in pieces of a picture's time.
    const int align = std::max(par->block_align, 1);
    const int64_t piece = std::max<int64_t>(av_rescale(m_pictureTime, pin->m_unitDen, UNITS * pin->m_unitNum), 1);
    std::vector<uint8_t> silence(static_cast<size_t>(piece * align), par->codec_id == AV_CODEC_ID_PCM_U8 ? 0x80 : 0);
    HRESULT hr = S_OK;
    for (int64_t left = units; left > 0 && hr == S_OK;) {
        const int64_t n = std::min(left, piece);
        hr = Write(pin, silence.data(), static_cast<int>(n * align), pin->m_units, true);
        pin->m_units += n;
        left -= n;
    }
    return hr;
}

HRESULT CAviMux::Place(CAviMuxInputPin* pin, const CAviMuxInputPin::Held& piece, const BYTE* p, int size,
                       IMediaSample* lend) {
    HRESULT hr = pin->m_placed ? S_OK : LeadIn(pin);
    if (hr != S_OK) {
        if (FAILED(hr) && m_failure == S_OK) NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    const AVStream* st = m_format->streams[pin->m_stream];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Pictures go in the frame slot nearest their place on the time line (the first at the stream's start);
        // a gap is left to the reader as dropped frames (an empty chunk each).
        const REFERENCE_TIME slot = av_rescale(1, UNITS * pin->m_unitNum, pin->m_unitDen);
        int64_t at = pin->m_units;
        if (piece.timed) {
            const REFERENCE_TIME placed = pin->m_line.Place(piece.start, slot, m_gapsFollow.get());
            at = av_rescale_rnd(placed - pin->m_start, pin->m_unitDen, UNITS * pin->m_unitNum, AV_ROUND_NEAR_INF);
        }
        const int64_t index = std::max<int64_t>(at, pin->m_units);
        pin->m_units = index + 1;
        const REFERENCE_TIME end = av_rescale(pin->m_units, UNITS * pin->m_unitNum, pin->m_unitDen);
        pin->m_line.Reached(end);
        if (piece.timed) pin->m_stamped = std::max(pin->m_stamped, end);
        m_position = std::max<LONGLONG>(m_position, end);
        hr = Write(pin, p, size, index, piece.sync, lend);
    } else if (pin->m_parser) {
        if (!(p = pin->m_parserInput.Of(p, size))) hr = E_OUTOFMEMORY;
        for (int left = size; left > 0 && hr == S_OK;) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(pin->m_parser, pin->m_parseCtx, &out, &outSize, p, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) break;
            p += used;
            left -= used;
            if (outSize > 0) {
                const int frameSamples = pin->m_parser->duration > 0 ? pin->m_parser->duration : 1152;
                if (pin->m_silence > 0 && outSize >= 4) {
                    // Frames of the first one's header (without a checksum) and nothing else decode to silence.
                    std::vector<uint8_t> silent(static_cast<size_t>(outSize), 0);
                    std::copy(out, out + 4, silent.begin());
                    silent[1] |= 1;
                    int64_t frames = av_rescale_rnd(pin->m_silence, st->codecpar->sample_rate,
                                                    UNITS * int64_t{frameSamples}, AV_ROUND_NEAR_INF);
                    pin->m_silence = 0;
                    for (; frames > 0 && hr == S_OK; --frames) {
                        hr = Write(pin, silent.data(), outSize, pin->m_units, true);
                        pin->m_units += frameSamples;
                    }
                    if (hr != S_OK) break;
                }
                hr = Write(pin, out, outSize, pin->m_units, true);
                pin->m_units += frameSamples;
            }
        }
    } else {
        const int align = std::max(st->codecpar->block_align, 1);
        hr = Write(pin, p, size, pin->m_units, true, lend);
        pin->m_units += size / align;
    }
    if (piece.timed && st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        pin->m_stamped = std::max(pin->m_stamped, piece.stop + pin->m_shift - pin->m_start);
        m_position = std::max<LONGLONG>(m_position, pin->m_stamped);
    }
    if (FAILED(hr) && m_failure == S_OK) NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

HRESULT CAviMux::FlushParser(CAviMuxInputPin* pin) {
    if (!pin->m_parser || m_failure != S_OK) return S_OK;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(pin->m_parser, pin->m_parseCtx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    return outSize > 0 ? Write(pin, out, outSize, pin->m_units, true) : S_OK;
}

HRESULT CAviMux::End(CAviMuxInputPin* pin) {
    std::lock_guard<std::recursive_mutex> mux(m_muxLock);
    if (!m_format || m_finished) return S_OK;
    pin->m_ended = true;
    if (!m_timeLineKnown) {
        if (TimeLineKnown(false)) WriteHeld();
    } else {
        FlushParser(pin);
    }
    for (auto& p : m_inputs) {
        if (!p->m_ended) return S_OK;
    }
    m_finished = true;
    const HRESULT hr = Finish();
    if (FAILED(hr)) {
        if (m_failure == S_OK) NotifyEvent(EC_ERRORABORT, hr, 0);
        return S_OK;
    }
    return m_output.DeliverEndOfStream();
}

HRESULT CAviMux::Finish() {
    const HRESULT hr = FinishFile();
    if (m_failure != S_OK) return m_failure;
    const HRESULT sent = SendGathered();
    if (FAILED(hr)) return hr;
    return sent == S_OK ? hr : FAILED(sent) ? sent : E_FAIL;
}

HRESULT CAviMux::FinishFile() {
    if (m_failure != S_OK) return m_failure;
    if (!m_headerWritten) {
        if (avformat_write_header(m_format, nullptr) < 0) return E_FAIL;
        m_headerWritten = true;
    }
    av_interleaved_write_frame(m_format, nullptr);
    avio_flush(m_io);
    m_io->direct = 0;  // the trailer's bytes are mended (WriteBytes)
    m_trailer = true;
    m_tailAt = m_end;
    if (av_write_trailer(m_format) < 0 || m_failure != S_OK) return m_failure != S_OK ? m_failure : E_FAIL;
    avio_flush(m_io);
    if (m_failure != S_OK) return m_failure;
    if (!m_compatibilityIndex) {
        const HRESULT hr = WriteOpenDmlIndex();
        if (FAILED(hr)) return hr;
    }
    if (m_master < 0 || m_master >= static_cast<LONG>(m_format->nb_streams)) return S_OK;

    // The master stream's length rules: every other stream's rate is set so that it lasts as long. A video
    // stream's picture time goes to the microsecond; a sound stream keeps its block size and gets a rate. Two
    // lengths within a unit of each stream (two of a sound stream's) are only their ends rounded to whole frames or
    // blocks: a sound coder's delay before the first sample and its padding after the last take up to a frame
    // each, which its stamps do not count (up to 51 ms of MP3, more than a 60 fps picture and one frame). More than
    // 1 % apart they are a cut or broken stream, not a clock running off (clocks of capture devices drift by far
    // less; a VOB cut a little before its end is 4-7 % apart): the stream keeps its own rate then. So does a stream
    // whose stamps end as far from the master's as its length does: the two last apart as the source's do (sound
    // that outlasts its pictures), and a stretch would move every picture off its time; only what the stamps do
    // not account for is a clock running off.
    struct Header {
        LONGLONG at;  // of the strh chunk's data
        bool video;
        double scale, rate, length;
    };
    std::vector<REFERENCE_TIME> stamped(m_format->nb_streams, -1);
    for (auto& pin : m_inputs) {
        if (pin->m_stream >= 0) stamped[static_cast<size_t>(pin->m_stream)] = pin->m_stamped;
    }
    std::vector<Header> headers;
    WalkHeaders(m_head, [&](size_t at, const BYTE* c) {
        if (memcmp(c, "strh", 4) || at + 8 + 36 > m_head.size()) return;
        const BYTE* d = c + 8;
        headers.push_back({static_cast<LONGLONG>(at + 8), !memcmp(d, "vids", 4), static_cast<double>(Le32(d + 20)),
                           static_cast<double>(Le32(d + 24)), static_cast<double>(Le32(d + 32))});
    });
    if (static_cast<size_t>(m_master) >= headers.size()) return S_OK;
    const Header& master = headers[static_cast<size_t>(m_master)];
    if (master.rate <= 0 || master.length <= 0) return S_OK;
    const double seconds = master.length * master.scale / master.rate;
    for (size_t i = 0; i < headers.size(); ++i) {
        const Header& s = headers[i];
        if (static_cast<LONG>(i) == m_master || s.length <= 0 || s.scale <= 0 || s.rate <= 0) continue;
        const double own = s.length * s.scale / s.rate;
        const double units =
            s.scale / s.rate * (s.video ? 1 : 2) + master.scale / master.rate * (master.video ? 1 : 2);
        if (std::abs(own - seconds) <= units) continue;
        if (std::abs(own / seconds - 1) > 0.01) {
            char line[192];
            snprintf(line, sizeof(line),
                     "AVI Mux: stream %zu keeps its own rate: it lasts %.3f s and master stream %d %.3f s, more "
                     "than 1 %% apart (a cut or broken stream)\n",
                     i, own, static_cast<int>(m_master), seconds);
            OutputDebugStringA(line);
            continue;
        }
        const REFERENCE_TIME ownStamps = i < stamped.size() ? stamped[i] : -1;
        const REFERENCE_TIME masterStamps = static_cast<size_t>(m_master) < stamped.size() ? stamped[m_master] : -1;
        if (ownStamps >= 0 && masterStamps >= 0 &&
            std::abs(own - seconds - static_cast<double>(ownStamps - masterStamps) / UNITS) <= units) {
            continue;
        }
        const double scale = s.video ? seconds * 1e6 / s.length : s.scale;
        const double rate = s.video ? 1e6 : s.length * s.scale / seconds;
        if (scale < 1 || scale > 4e9 || rate < 1 || rate > 4e9) continue;
        BYTE bytes[8];
        for (int k = 0; k < 4; ++k) {
            bytes[k] = static_cast<BYTE>(static_cast<DWORD>(scale + 0.5) >> (8 * k));
            bytes[4 + k] = static_cast<BYTE>(static_cast<DWORD>(rate + 0.5) >> (8 * k));
        }
        const HRESULT hr = Patch(s.at + 20, bytes, 8);  // dwScale and dwRate
        if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

HRESULT CAviMux::PatchAll(LONGLONG at, const BYTE* p, size_t n) {
    for (size_t done = 0; done < n;) {
        const LONG piece = static_cast<LONG>(std::min<size_t>(n - done, kOutputBytes));
        const HRESULT hr = Patch(at + static_cast<LONGLONG>(done), p + done, piece);
        if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
        done += static_cast<size_t>(piece);
    }
    return S_OK;
}

HRESULT CAviMux::WriteOpenDmlIndex() {
    // The trailer wrote the legacy index (as filler) where the movie list ends; a file of a gigabyte and more it
    // indexes the OpenDML way itself, and writes no legacy index.
    if (m_tail.size() < 8 || memcmp(m_tail.data(), "JUNK", 4)) return S_OK;
    const size_t legacyBytes = 8 + static_cast<size_t>(Le32(&m_tail[4]));
    if (legacyBytes > m_tail.size()) return E_FAIL;

    // The movie list, and per stream the room its header kept for the super index and what a unit of it is.
    struct Stream {
        LONGLONG room = -1;       // the JUNK chunk kept for the super index
        uint32_t chunkId = 0;     // the stream's chunks: "00dc", "01wb"...
        uint32_t sampleSize = 0;  // bytes per unit of length; 0: one chunk each
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // offset from the base, size (bit 31: no key frame)
        uint64_t length = 0;
    };
    std::vector<Stream> streams;
    LONGLONG movi = -1;
    WalkHeaders(m_head, [&](size_t at, const BYTE* c) {
        if (!memcmp(c, "LIST", 4) && !memcmp(c + 8, "movi", 4)) movi = static_cast<LONGLONG>(at);
        if (!memcmp(c, "LIST", 4) && !memcmp(c + 8, "strl", 4)) streams.emplace_back();
        if (streams.empty()) return;
        if (!memcmp(c, "strh", 4) && at + 8 + 48 <= m_head.size()) streams.back().sampleSize = Le32(c + 8 + 44);
        // The room: four longs per entry, an index of indexes.
        if (!memcmp(c, "JUNK", 4) && Le32(c + 4) >= 24 + 16 && at + 8 + 24 <= m_head.size() && c[8] == 4 && c[11] == 0) {
            streams.back().room = static_cast<LONGLONG>(at);
            streams.back().chunkId = Le32(c + 8 + 8);
        }
    });
    if (movi < 0 || streams.empty()) return E_FAIL;
    const LONGLONG base = movi + 8;  // the legacy index counts from the list's type
    for (size_t at = 8; at + 16 <= legacyBytes; at += 16) {
        const BYTE* e = &m_tail[at];
        const int number = (e[0] - '0') * 10 + (e[1] - '0');
        if (number < 0 || number >= static_cast<int>(streams.size())) continue;
        Stream& s = streams[static_cast<size_t>(number)];
        const uint32_t size = Le32(e + 12);
        s.entries.emplace_back(Le32(e + 8) + 8, size | ((Le32(e + 4) & AVIIF_KEYFRAME) ? 0 : 0x80000000u));
        s.length += s.sampleSize ? size / s.sampleSize : 1;
    }

    // The standard indexes go where the legacy one is, inside the movie list; filler keeps the rest.
    const LONGLONG at = m_tailAt;
    std::vector<BYTE> chunks;
    std::vector<LONGLONG> where;
    for (size_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        where.push_back(at + static_cast<LONGLONG>(chunks.size()));
        chunks.push_back('i');
        chunks.push_back('x');
        chunks.push_back(static_cast<BYTE>('0' + i / 10));
        chunks.push_back(static_cast<BYTE>('0' + i % 10));
        Put32(&chunks, static_cast<uint32_t>(24 + 8 * s.entries.size()));
        Put16(&chunks, 2);  // longs per entry
        chunks.push_back(0);
        chunks.push_back(1);  // an index of chunks
        Put32(&chunks, static_cast<uint32_t>(s.entries.size()));
        Put32(&chunks, s.chunkId);
        Put64(&chunks, static_cast<uint64_t>(base));
        Put32(&chunks, 0);
        for (const auto& [offset, size] : s.entries) {
            Put32(&chunks, offset);
            Put32(&chunks, size);
        }
    }
    const size_t indexBytes = chunks.size();
    if (indexBytes + 8 <= legacyBytes) {
        chunks.insert(chunks.end(), {'J', 'U', 'N', 'K'});
        Put32(&chunks, static_cast<uint32_t>(legacyBytes - indexBytes - 8));
    }
    HRESULT hr = PatchAll(at, chunks.data(), chunks.size());
    std::vector<BYTE> field;
    Put32(&field, static_cast<uint32_t>(at + static_cast<LONGLONG>(indexBytes) - base));
    if (SUCCEEDED(hr)) hr = PatchAll(movi + 4, field.data(), 4);
    if (SUCCEEDED(hr) && indexBytes > legacyBytes) {
        field.clear();
        Put32(&field, static_cast<uint32_t>(at + static_cast<LONGLONG>(indexBytes) - 8));
        hr = PatchAll(4, field.data(), 4);
    }
    // Each stream's super index: one entry, its standard index.
    for (size_t i = 0; i < streams.size() && SUCCEEDED(hr); ++i) {
        const Stream& s = streams[i];
        if (s.room < 0) continue;
        const BYTE id[4] = {'i', 'n', 'd', 'x'};
        hr = PatchAll(s.room, id, 4);
        field.clear();
        Put32(&field, 1);  // entries in use
        if (SUCCEEDED(hr)) hr = PatchAll(s.room + 8 + 4, field.data(), 4);
        field.clear();
        Put64(&field, static_cast<uint64_t>(where[i]));
        Put32(&field, static_cast<uint32_t>(32 + 8 * s.entries.size()));
        Put32(&field, static_cast<uint32_t>(s.length));
        if (SUCCEEDED(hr)) hr = PatchAll(s.room + 8 + 24, field.data(), field.size());
    }
    return hr;
}
