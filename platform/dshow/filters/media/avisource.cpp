#include "platform/dshow/filters/media/avisource.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/objbase.h"
#include "platform/win32/strings.h"

namespace {

// True when the data chunk of a RIFF WAVE file claims more bytes than the file holds.
bool WaveDataIsCut(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fseek(f, 0, SEEK_END);
    const long long size = ftell(f);
    long long at = 12;
    bool cut = false;
    BYTE h[8];
    while (at + 8 <= size && fseek(f, static_cast<long>(at), SEEK_SET) == 0 && fread(h, 1, 8, f) == 8) {
        const long long length = h[4] | h[5] << 8 | h[6] << 16 | static_cast<long long>(h[7]) << 24;
        if (!memcmp(h, "data", 4)) {
            cut = at + 8 + length > size;
            break;
        }
        at += 8 + length + (length & 1);
    }
    fclose(f);
    return cut;
}

// A type-1 DV file has one stream ("iavs") whose DV frames carry the video and the audio together. Finds it in
// the header list at the start of the file: the handler FOURCC and the stream format (a DVINFO).
bool FindInterleavedDv(const std::vector<BYTE>& b, DWORD* handler, DVINFO* info) {
    auto u32 = [&](size_t at) {
        return DWORD{b[at]} | DWORD{b[at + 1]} << 8 | DWORD{b[at + 2]} << 16 | DWORD{b[at + 3]} << 24;
    };
    auto is = [&](size_t at, const char* tag) { return memcmp(&b[at], tag, 4) == 0; };
    if (b.size() < 12 || !is(0, "RIFF") || !is(8, "AVI ")) return false;
    size_t at = 12, limit = b.size();
    while (at + 8 <= limit) {
        const size_t size = u32(at + 4);
        if (is(at, "LIST") && at + 12 <= limit && (is(at + 8, "hdrl") || is(at + 8, "strl"))) {
            limit = std::min(limit, at + 8 + size);  // into the list
            at += 12;
            continue;
        }
        if (is(at, "strh")) {
            // The first stream decides: a type-1 file has no other.
            if (size < 8 || at + 16 > limit || !is(at + 8, "iavs")) return false;
            *handler = u32(at + 12);
            at += 8 + size + (size & 1);
            *info = DVINFO{};
            if (at + 8 <= limit && is(at, "strf")) {
                memcpy(info, &b[at + 8], std::min({size_t{u32(at + 4)}, sizeof(DVINFO), limit - (at + 8)}));
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace

// ======================= output pin =======================

CAviWavOutputPin::CAviWavOutputPin(CAviWavSource* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int stream,
                                   const CMediaType& mt, LONG blockAlign, LONG bufferBytes, REFERENCE_TIME duration)
    : CBaseOutputPin("AVI/WAV source output", pFilter, pLock, phr, pName),
      m_stream(stream),
      m_type(mt),
      m_blockAlign(blockAlign),
      m_bufferBytes(bufferBytes),
      m_duration(duration) {}

STDMETHODIMP CAviWavOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAviWavOutputPin::StreamDuration(LONGLONG* p) {
    if (m_duration <= 0) return E_FAIL;
    *p = m_duration;
    return S_OK;
}

HRESULT CAviWavOutputPin::CheckMediaType(const CMediaType* pmt) { return *pmt == m_type ? S_OK : S_FALSE; }

HRESULT CAviWavOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
}

HRESULT CAviWavOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (pRequest->cBuffers < 4) pRequest->cBuffers = 4;
    if (pRequest->cbBuffer < m_bufferBytes) pRequest->cbBuffer = m_bufferBytes;
    if (pRequest->cbAlign < 1) pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= m_bufferBytes ? S_OK : E_FAIL;
}

// ======================= filter =======================

CUnknown* CAviWavSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CAviWavSource(pUnk, false);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CUnknown* CAviWavSource::CreateSplitter(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CAviWavSource(pUnk, true);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CAviWavSource::CAviWavSource(LPUNKNOWN pUnk, bool splitter)
    : CBaseFilter(splitter ? "AVI Splitter" : "File Source (AVI/WAV)", pUnk, &m_lock,
                  splitter ? CLSID_AviSplitter : CLSID_AVIDoc) {
    if (splitter) {
        HRESULT hr = S_OK;
        m_input = std::make_unique<CAviSplitterInputPin>(this, &m_lock, &hr);
    }
}

CAviWavSource::~CAviWavSource() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    Close();
}

void CAviWavSource::Close() {
    m_pins.clear();
    avformat_close_input(&m_format);
    m_io.Close();
    m_cut = false;
    m_ran = false;
}

STDMETHODIMP CAviWavSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CAviWavSource::GetPin(int n) {
    if (m_input) {
        if (n == 0) return m_input.get();
        --n;
    }
    return n >= 0 && n < static_cast<int>(m_pins.size()) ? m_pins[static_cast<size_t>(n)].get() : nullptr;
}

HRESULT CAviWavSource::MakePins(const std::vector<BYTE>& head) {
    // Durations of AVI streams come from a look at the first packets; those packets are read again in order.
    if (!strcmp(m_format->iformat->name, "avi")) avformat_find_stream_info(m_format, nullptr);
    DWORD dvHandler = 0;
    DVINFO dvInfo{};
    const bool interleavedDv = FindInterleavedDv(head, &dvHandler, &dvInfo);
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* st = m_format->streams[i];
        const AVCodecParameters* par = st->codecpar;
        CMediaType mt;
        LONG blockAlign = 1;
        LONG bufferBytes = kBufferBytes;
        std::u16string name;
        if (interleavedDv) {
            // One output for the file's one stream: the whole DV frames, which the reader hands over as its
            // video packets (the audio it finds in them is left there).
            if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != AV_CODEC_ID_DVVIDEO || !m_pins.empty()) {
                continue;
            }
            const GUID subtype = {dvHandler, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
            mt.SetType(&MEDIATYPE_Interleaved);
            mt.SetSubtype(&subtype);
            mt.SetFormatType(&FORMAT_DvInfo);
            mt.SetVariableSize();
            if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&dvInfo), sizeof(dvInfo))) return E_OUTOFMEMORY;
            bufferBytes = kDvFrameBytes;
            name = u"DV";
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (par->codec_tag == 0 || par->ch_layout.nb_channels <= 0 || par->sample_rate <= 0) continue;
            WAVEFORMATEX wfx{};
            wfx.wFormatTag = static_cast<WORD>(par->codec_tag);
            wfx.nChannels = static_cast<WORD>(par->ch_layout.nb_channels);
            wfx.nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
            wfx.wBitsPerSample = static_cast<WORD>(par->bits_per_coded_sample);
            wfx.nBlockAlign = static_cast<WORD>(par->block_align > 0 ? par->block_align : 1);
            wfx.nAvgBytesPerSec = par->bit_rate > 0 ? static_cast<DWORD>(par->bit_rate / 8)
                                                    : wfx.nSamplesPerSec * wfx.nBlockAlign;
            if (FAILED(CreateAudioMediaType(&wfx, &mt, TRUE))) continue;
            blockAlign = wfx.nBlockAlign;
            name = u"Audio";
        } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (par->width <= 0 || par->height <= 0 || par->width > 16384 || par->height > 16384) continue;
            VIDEOINFOHEADER vih{};
            vih.rcSource = {0, 0, par->width, par->height};
            vih.rcTarget = vih.rcSource;
            vih.dwBitRate = static_cast<DWORD>(par->bit_rate > 0 ? par->bit_rate : 0);
            if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
                vih.AvgTimePerFrame = av_rescale(UNITS, st->avg_frame_rate.den, st->avg_frame_rate.num);
            vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            vih.bmiHeader.biWidth = par->width;
            vih.bmiHeader.biHeight = par->height;
            vih.bmiHeader.biPlanes = 1;
            vih.bmiHeader.biBitCount = static_cast<WORD>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
            vih.bmiHeader.biCompression = par->codec_tag;
            const GUID subtype = {par->codec_tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
            mt.SetType(&MEDIATYPE_Video);
            mt.SetSubtype(&subtype);
            mt.SetFormatType(&FORMAT_VideoInfo);
            mt.SetVariableSize();
            if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih))) return E_OUTOFMEMORY;
            bufferBytes = std::max<LONG>(kBufferBytes, par->width * par->height * 4 + 4096);
            name = u"Video";
        } else {
            continue;
        }
        name += u" " + std::u16string(1, static_cast<char16_t>(u'0' + (i % 10)));
        HRESULT hr = S_OK;
        REFERENCE_TIME duration = 0;
        if (st->duration > 0 && st->time_base.den > 0) {
            duration = av_rescale(st->duration, UNITS * st->time_base.num, st->time_base.den);
        } else if (m_format->duration > 0) {
            duration = av_rescale(m_format->duration, UNITS, AV_TIME_BASE);
        }
        m_pins.push_back(std::make_unique<CAviWavOutputPin>(this, &m_lock, &hr, name.c_str(), static_cast<int>(i), mt,
                                                            blockAlign, bufferBytes, duration));
    }
    return m_pins.empty() ? VFW_E_UNSUPPORTED_STREAM : S_OK;
}

STDMETHODIMP CAviWavSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
    if (!pszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_input) return E_NOTIMPL;      // the splitter reads through its input pin
    if (m_format) return E_UNEXPECTED;  // one file per source
    const std::string path = win32::WideToUtf8(pszFileName);
    // Only the two containers this source stands for; anything else is somebody else's file.
    if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) return VFW_E_NOT_FOUND;
    const std::string kind = m_format->iformat->name;
    if (kind != "avi" && kind != "wav") {
        avformat_close_input(&m_format);
        return VFW_E_UNSUPPORTED_STREAM;
    }
    std::vector<BYTE> head(kHeadBytes);
    FILE* f = fopen(path.c_str(), "rb");
    head.resize(f ? fread(head.data(), 1, head.size(), f) : 0);
    if (f) fclose(f);
    const HRESULT hr = MakePins(head);
    if (FAILED(hr)) {
        avformat_close_input(&m_format);
        return hr;
    }
    if (kind == "wav") m_cut = WaveDataIsCut(path);
    m_fileName = pszFileName;
    IncrementPinVersion();
    return S_OK;
}

STDMETHODIMP CAviWavSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    *ppszFileName = nullptr;
    if (m_fileName.empty()) return E_FAIL;
    const size_t bytes = (m_fileName.size() + 1) * sizeof(WCHAR);
    *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*ppszFileName) return E_OUTOFMEMORY;
    std::memcpy(*ppszFileName, m_fileName.c_str(), bytes);
    if (pmt) {
        CMediaType mt;
        mt.SetType(&MEDIATYPE_Stream);
        mt.SetSubtype(&GUID_NULL);
        return CopyMediaType(pmt, &mt);
    }
    return S_OK;
}

STDMETHODIMP CAviWavSource::Pause() {
    CAutoLock lock(&m_lock);
    const bool starting = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr) || !starting || !m_format) return hr;
    if (m_thread.joinable()) m_thread.join();
    // A fresh file is at its first packet; a later run goes back to the start by time.
    if (m_ran) av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BACKWARD);
    m_ran = true;
    for (auto& pin : m_pins) pin->m_next = 0;
    m_stop = false;
    m_thread = std::thread([this] { ThreadMain(); });
    return hr;
}

STDMETHODIMP CAviWavSource::Stop() {
    m_stop = true;
    CAutoLock lock(&m_lock);
    const HRESULT hr = CBaseFilter::Stop();  // decommits: a thread waiting for a buffer wakes
    if (m_thread.joinable()) m_thread.join();
    return hr;
}

HRESULT CAviWavSource::DeliverPacket(CAviWavOutputPin* pin, const BYTE* data, int size, REFERENCE_TIME start,
                                     REFERENCE_TIME stop) {
    const int total = size;
    int done = 0;
    while (done < total) {
        IMediaSample* sample = nullptr;
        HRESULT hr = pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const int room = sample->GetSize();
        int n = std::min(room - room % pin->BlockAlign(), total - done);
        if (n <= 0) n = std::min(room, total - done);
        memcpy(p, data + done, static_cast<size_t>(n));
        sample->SetActualDataLength(n);
        REFERENCE_TIME a = start + (stop - start) * done / total;
        REFERENCE_TIME b = start + (stop - start) * (done + n) / total;
        sample->SetTime(&a, &b);
        sample->SetSyncPoint(TRUE);
        hr = pin->Deliver(sample);
        sample->Release();
        if (hr != S_OK) return hr;
        done += n;
    }
    return S_OK;
}

void CAviWavSource::ThreadMain() {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return;
    HRESULT failure = S_OK;
    while (!m_stop) {
        const int r = av_read_frame(m_format, packet);
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            failure = VFW_E_INVALID_FILE_FORMAT;
            break;
        }
        CAviWavOutputPin* pin = nullptr;
        for (auto& p : m_pins) {
            if (p->Stream() == packet->stream_index && p->IsConnected()) pin = p.get();
        }
        if (pin && packet->size > 0) {
            const AVRational tb = m_format->streams[packet->stream_index]->time_base;
            REFERENCE_TIME start = pin->m_next;
            if (packet->pts != AV_NOPTS_VALUE) start = av_rescale(packet->pts, UNITS * tb.num, tb.den);
            REFERENCE_TIME stop = start;
            if (packet->duration > 0) {
                stop = av_rescale(packet->pts != AV_NOPTS_VALUE ? packet->pts + packet->duration : packet->duration,
                                  UNITS * tb.num, tb.den);
                if (packet->pts == AV_NOPTS_VALUE) stop += pin->m_next;
            }
            pin->m_next = stop;
            pin->m_position = start;
            const HRESULT hr = DeliverPacket(pin, packet->data, packet->size, start, stop);
            if (hr != S_OK) {
                av_packet_unref(packet);
                if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) NotifyEvent(EC_ERRORABORT, hr, 0);
                av_packet_free(&packet);
                return;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (m_stop) return;
    // A WAVE file whose data ends before its header says is cut: what it holds went out, then the error.
    if (failure == S_OK && m_cut) failure = VFW_E_FILE_TOO_SHORT;
    if (failure != S_OK) {
        NotifyEvent(EC_ERRORABORT, failure, 0);
        return;
    }
    for (auto& p : m_pins) {
        if (p->IsConnected()) p->DeliverEndOfStream();
    }
}

// ======================= AVI splitter input =======================

HRESULT CAviWavSource::OpenReader(IAsyncReader* reader) {
    // AVI only: a RIFF WAVE or anything else is refused here.
    HRESULT hr = m_io.Open(reader, "avi", &m_format);
    LONGLONG total = 0, available = 0;
    if (SUCCEEDED(hr)) hr = reader->Length(&total, &available);
    std::vector<BYTE> head(static_cast<size_t>(std::clamp<LONGLONG>(total, 0, kHeadBytes)));
    if (SUCCEEDED(hr) && reader->SyncRead(0, static_cast<LONG>(head.size()), head.data()) != S_OK) head.clear();
    if (SUCCEEDED(hr)) hr = MakePins(head);
    if (FAILED(hr)) Close();
    IncrementPinVersion();
    return hr;
}

CAviSplitterInputPin::CAviSplitterInputPin(CAviWavSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CPullInputPin("AVI splitter input", pFilter, pLock, phr, u"input pin"), m_pSource(pFilter) {}

HRESULT CAviSplitterInputPin::OpenReader(IAsyncReader* reader) { return m_pSource->OpenReader(reader); }

HRESULT CAviSplitterInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Stream)) return S_FALSE;
    return IsEqualGUID(pmt->subtype, MEDIASUBTYPE_Avi) || IsEqualGUID(pmt->subtype, GUID_NULL) ? S_OK : S_FALSE;
}

HRESULT CAviSplitterInputPin::BreakConnect() {
    for (auto& pin : m_pSource->m_pins) {
        if (pin->IsConnected()) {
            pin->GetConnected()->Disconnect();
            pin->Disconnect();
        }
    }
    m_pSource->Close();
    m_pSource->IncrementPinVersion();
    return CBaseInputPin::BreakConnect();
}
