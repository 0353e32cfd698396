#include "platform/dshow/filters/media/avisource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/dshow/filters/media/avsplit.h"
#include "platform/dshow/timeline.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/files.h"
#include "platform/win32/guard.h"
#include "platform/win32/strings.h"

namespace {

// The first `bytes` of the file (fewer where it is shorter), or why it cannot be opened or read.
HRESULT ReadHead(const std::string& path, size_t bytes, std::vector<BYTE>* head) {
    head->resize(bytes);
    const int fd = win32::OpenRegularFile(path.c_str());
    if (fd < 0) return HRESULT_FROM_WIN32(win32::ErrorFromErrno(errno));
    const ssize_t n = win32::ReadAt(fd, head->data(), bytes, 0);
    close(fd);
    head->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n >= 0 ? S_OK : STG_E_READFAULT;
}

// True when the data chunk of a RIFF WAVE file claims more bytes than the file holds.
bool WaveDataIsCut(const std::string& path) {
    const int fd = win32::OpenRegularFile(path.c_str());
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    const long long size = st.st_size;
    long long at = 12;
    bool cut = false;
    BYTE h[8];
    while (at + 8 <= size && win32::ReadAt(fd, h, 8, static_cast<off_t>(at)) == 8) {
        const long long length = h[4] | h[5] << 8 | h[6] << 16 | static_cast<long long>(h[7]) << 24;
        if (!memcmp(h, "data", 4)) {
            cut = at + 8 + length > size;
            break;
        }
        at += 8 + length + (length & 1);
    }
    close(fd);
    return cut;
}

// A stream's header (strh) and format (strf) chunks as the head of the file holds them: their data, cut at the
// head's end (nullptr and 0 where the stream's list has no such chunk).
struct StreamChunks {
    const BYTE* strh = nullptr;
    size_t strhBytes = 0;
    const BYTE* strf = nullptr;
    size_t strfBytes = 0;
};

DWORD Le32(const BYTE* p) { return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24; }

// The header list at the start of an AVI file, one entry per stream list (strl) in stream order.
std::vector<StreamChunks> HeaderList(const std::vector<BYTE>& b) {
    auto is = [&](size_t at, const char* tag) { return memcmp(&b[at], tag, 4) == 0; };
    std::vector<StreamChunks> streams;
    if (b.size() < 12 || !is(0, "RIFF") || !is(8, "AVI ")) return streams;
    size_t at = 12, limit = b.size(), list = 0;
    while (at + 8 <= limit) {
        const size_t size = Le32(&b[at + 4]);
        if (is(at, "LIST") && at + 12 <= limit && (is(at + 8, "hdrl") || is(at + 8, "strl"))) {
            if (is(at + 8, "strl")) {
                streams.emplace_back();
                list = at + 8 + size;
            } else {
                limit = std::min(limit, at + 8 + size);
            }
            at += 12;
            continue;
        }
        if (!streams.empty() && at < list) {
            const BYTE* data = &b[at + 8];
            const size_t bytes = std::min(size, limit - (at + 8));
            if (is(at, "strh")) streams.back().strh = data, streams.back().strhBytes = bytes;
            if (is(at, "strf")) streams.back().strf = data, streams.back().strfBytes = bytes;
        }
        at += 8 + size + (size & 1);
    }
    return streams;
}

// A type-1 DV file has one stream ("iavs") whose DV frames carry the video and the audio together. Finds it in
// the header list: the handler FOURCC and the stream format (a DVINFO).
bool FindInterleavedDv(const std::vector<StreamChunks>& streams, DWORD* handler, DVINFO* info) {
    // The first stream decides: a type-1 file has no other.
    if (streams.empty() || streams[0].strhBytes < 8 || memcmp(streams[0].strh, "iavs", 4)) return false;
    *handler = Le32(streams[0].strh + 4);
    *info = DVINFO{};
    if (streams[0].strf) memcpy(info, streams[0].strf, std::min(streams[0].strfBytes, sizeof(DVINFO)));
    return true;
}

// The biHeight of each stream's video format, in stream order (0 where a stream has none): its sign says how the
// file stores uncompressed RGB.
std::vector<int32_t> VideoFormatHeights(const std::vector<StreamChunks>& streams) {
    std::vector<int32_t> heights;
    for (const StreamChunks& s : streams) {
        const bool video = s.strhBytes >= 4 && !memcmp(s.strh, "vids", 4);
        heights.push_back(video && s.strfBytes >= 12 ? static_cast<int32_t>(Le32(s.strf + 8)) : 0);
    }
    return heights;
}

// The picture time the main header states (dwMicroSecPerFrame), in 100 ns units; 0 when the head does not hold it.
REFERENCE_TIME MainHeaderPictureTime(const std::vector<BYTE>& b) {
    if (b.size() < 36 || memcmp(&b[0], "RIFF", 4) || memcmp(&b[12], "LIST", 4) || memcmp(&b[24], "avih", 4)) return 0;
    return 10 * static_cast<REFERENCE_TIME>(Le32(&b[32]));
}

// Picture times within 1 % of each other agree: a rate written rounded (29.97 as 30) is the same rate.
bool AgreeInTime(REFERENCE_TIME a, REFERENCE_TIME b) { return std::abs(a - b) * 100 <= b; }

// A stream header's rate of PCM blocks within 1 % of the sample rate agrees with it: a recording's measured clock (a
// capture whose sound drifts from its pictures) that times the sound as written. Farther off, it is damage.
bool AgreeInRate(AVRational timeBase, int sampleRate) {
    if (timeBase.num <= 0 || timeBase.den <= 0 || sampleRate <= 0) return false;
    const int64_t rate = static_cast<int64_t>(sampleRate) * timeBase.num;  // over timeBase.num, as timeBase.den
    return std::abs(timeBase.den - rate) * 100 <= rate;
}

// The length of the file's first sound stream that states one (its header's length in units of its time base);
// 0 when none does.
REFERENCE_TIME SoundLength(const AVFormatContext* f) {
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* st = f->streams[i];
        const int64_t units = st->duration > 0 ? st->duration : st->nb_frames;
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || units <= 0 || st->time_base.num <= 0 ||
            st->time_base.den <= 0) {
            continue;
        }
        return av_rescale(units, UNITS * st->time_base.num, st->time_base.den);
    }
    return 0;
}

// The time each picture of a video stream gets instead of the one its header gives (one chunk a tick of its time
// base), 0 while the header is believed. A header is not believed when it disagrees with its rival witness while the
// sound's length sides with that witness: one edited or damaged field must not stretch a file a hundredfold. The
// rival is the main header, or for SD DV the TV rate of its lines (25 or 29.97 pictures a second); a DV stream at
// another rate (24p written by an editor that removed the 2:3 pulldown) keeps it when the sound sides with it, or
// without sound, when the main header does. Pictures lasting hours (one flipped bit of the time scale) are not
// believed even without a witness: they get DV's TV rate, else the main header's time, else DV's PAL rate.
REFERENCE_TIME OverruledPictureTime(const AVFormatContext* f, const AVStream* st, REFERENCE_TIME mainHeader) {
    const AVCodecParameters* par = st->codecpar;
    if (st->time_base.num <= 0 || st->time_base.den <= 0) return 0;
    const REFERENCE_TIME header = av_rescale(UNITS, st->time_base.num, st->time_base.den);
    const REFERENCE_TIME main = mainHeader > 0 && !FarApartInTime(mainHeader, 0) ? mainHeader : 0;
    const bool dv = par->codec_id == AV_CODEC_ID_DVVIDEO;
    const REFERENCE_TIME tv = !dv ? 0 : par->height == 480 ? 333667 : par->height == 576 ? 400000 : 0;
    if (FarApartInTime(header, 0)) return tv ? tv : main ? main : dv ? 400000 : 0;
    const REFERENCE_TIME rival = tv ? tv : main;
    if (!rival || AgreeInTime(header, rival)) return 0;
    const REFERENCE_TIME sound = SoundLength(f);
    if (sound <= 0 || st->duration <= 0) return tv && !(main && AgreeInTime(header, main)) ? tv : 0;
    const auto miss = [&](REFERENCE_TIME pictureTime) {
        return std::abs(static_cast<double>(st->duration) * static_cast<double>(pictureTime) - static_cast<double>(sound));
    };
    return miss(rival) < miss(header) ? rival : 0;
}

// Uncompressed RGB is typed by its bit count (BI_RGB at 16 bits is 5-5-5, BI_BITFIELDS at 16 bits 5-6-5), as
// RGB consumers ask for it; every other stream by its FOURCC.
GUID VideoSubtype(const AVCodecParameters* par, WORD bitCount) {
    constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
    if (par->codec_id == AV_CODEC_ID_RAWVIDEO && (par->codec_tag == kBiRgb || par->codec_tag == kBiBitfields)) {
        switch (bitCount) {
        case 15:
        case 16: return par->codec_tag == kBiBitfields ? MEDIASUBTYPE_RGB565 : MEDIASUBTYPE_RGB555;
        case 24: return MEDIASUBTYPE_RGB24;
        case 32: return MEDIASUBTYPE_RGB32;
        default: break;
        }
    }
    return {par->codec_tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

}  // namespace

// ======================= output pin =======================

CAviWavOutputPin::CAviWavOutputPin(CAviWavSource* pFilter, CCritSec* pLock, LPCWSTR pName, int stream,
                                   const CMediaType& mt, LONG blockAlign, LONG bufferBytes, REFERENCE_TIME duration)
    : CSplitterOutputPin("AVI/WAV source output", pFilter, pLock, pName, 4, bufferBytes),
      m_stream(stream),
      m_blockAlign(blockAlign),
      m_duration(duration) {
    m_type = mt;
}

// ======================= filter =======================

CUnknown* CAviWavSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CAviWavSource(pUnk, false);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CUnknown* CAviWavSource::CreateSplitter(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CAviWavSource(pUnk, true);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CAviWavSource::CAviWavSource(LPUNKNOWN pUnk, bool splitter)
    : CPullSplitter(splitter ? "AVI Splitter" : "File Source (AVI/WAV)", pUnk,
                    splitter ? CLSID_AviSplitter : CLSID_AVIDoc) {
    if (splitter) {
        m_input = std::make_unique<CSplitterInputPin>("AVI splitter input", this, &m_lock, u"input pin",
                                                      std::initializer_list<const GUID*>{&MEDIASUBTYPE_Avi, &GUID_NULL});
    }
}

CAviWavSource::~CAviWavSource() {
    StopThread();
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

std::vector<CSplitterOutputPin*> CAviWavSource::Outputs() {
    std::vector<CSplitterOutputPin*> pins;
    for (auto& pin : m_pins) pins.push_back(pin.get());
    return pins;
}

HRESULT CAviWavSource::MakePins(const std::vector<BYTE>& head) {
    // Durations of AVI streams come from a look at the first packets; those packets are read again in order.
    // A DV stream keeps the picture size of its header: a damaged first frame looks like the other standard.
    if (!strcmp(m_format->iformat->name, "avi")) {
        std::vector<std::pair<int, int>> sizes;
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            sizes.emplace_back(m_format->streams[i]->codecpar->width, m_format->streams[i]->codecpar->height);
        avformat_find_stream_info(m_format, nullptr);
        for (unsigned i = 0; i < m_format->nb_streams && i < sizes.size(); ++i) {
            AVCodecParameters* par = m_format->streams[i]->codecpar;
            if (par->codec_id == AV_CODEC_ID_DVVIDEO && sizes[i].first > 0 && sizes[i].second > 0)
                std::tie(par->width, par->height) = sizes[i];
        }
    }
    DWORD dvHandler = 0;
    DVINFO dvInfo{};
    const std::vector<StreamChunks> headerList = HeaderList(head);
    const bool interleavedDv = FindInterleavedDv(headerList, &dvHandler, &dvInfo);
    const std::vector<int32_t> fileHeights = VideoFormatHeights(headerList);
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* st = m_format->streams[i];
        const AVCodecParameters* par = st->codecpar;
        CMediaType mt;
        LONG blockAlign = 1;
        LONG bufferBytes = kBufferBytes;
        const REFERENCE_TIME pictureTime =
            par->codec_type == AVMEDIA_TYPE_VIDEO ? OverruledPictureTime(m_format, st, MainHeaderPictureTime(head)) : 0;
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
            // The header's sizes must survive the 16-bit fields they go to: a block of 65536 bytes would
            // become 0 and every later division by it a fault.
            if (par->ch_layout.nb_channels > 0xFFFF || par->block_align > 0xFFFF || par->bits_per_coded_sample < 0 ||
                par->bits_per_coded_sample > 0xFFFF) {
                continue;
            }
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
            if (pictureTime) vih.AvgTimePerFrame = pictureTime;
            vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            vih.bmiHeader.biWidth = par->width;
            vih.bmiHeader.biHeight = par->height;
            vih.bmiHeader.biPlanes = 1;
            vih.bmiHeader.biBitCount = static_cast<WORD>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
            vih.bmiHeader.biCompression = par->codec_tag;
            const GUID subtype = VideoSubtype(par, vih.bmiHeader.biBitCount);
            // Uncompressed RGB keeps the file's own orientation: a DIB stored top-down has a negative height.
            const bool rgb = subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32 ||
                             subtype == MEDIASUBTYPE_RGB555 || subtype == MEDIASUBTYPE_RGB565;
            if (rgb && i < fileHeights.size() && fileHeights[i] < 0) vih.bmiHeader.biHeight = -par->height;
            mt.SetType(&MEDIATYPE_Video);
            mt.SetSubtype(&subtype);
            mt.SetVariableSize();
            if (!SetVideoFormat(st, vih, nullptr, 0, &mt)) return E_OUTOFMEMORY;
            bufferBytes = std::max<LONG>(kBufferBytes, par->width * par->height * 4 + 4096);
            name = u"Video";
        } else {
            continue;
        }
        name += u" " + std::u16string(1, static_cast<char16_t>(u'0' + (i % 10)));
        REFERENCE_TIME duration = 0;
        if (pictureTime > 0 && st->duration > 0) {
            duration = st->duration * pictureTime;
        } else if (st->duration > 0 && st->time_base.den > 0 && !pictureTime) {
            duration = av_rescale(st->duration, UNITS * st->time_base.num, st->time_base.den);
        } else if (m_format->duration > 0) {
            duration = av_rescale(m_format->duration, UNITS, AV_TIME_BASE);
        }
        m_pins.push_back(std::make_unique<CAviWavOutputPin>(this, &m_lock, name.c_str(), static_cast<int>(i), mt,
                                                            blockAlign, bufferBytes, duration));
        m_pins.back()->m_pictureTime = pictureTime;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && av_get_bits_per_sample(par->codec_id) > 0 &&
            !AgreeInRate(st->time_base, par->sample_rate)) {
            m_pins.back()->m_blockRate = par->sample_rate;
        }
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
    if (FAILED(m_io.OpenFile(path, nullptr, &m_format))) return VFW_E_NOT_FOUND;
    const std::string kind = m_format->iformat->name;
    if (kind != "avi" && kind != "wav") {
        Close();
        return VFW_E_UNSUPPORTED_STREAM;
    }
    std::vector<BYTE> head;
    HRESULT hr = ReadHead(path, kHeadBytes, &head);
    if (SUCCEEDED(hr)) hr = MakePins(head);
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    if (kind == "wav") {
        m_cut = WaveDataIsCut(path);
        const AVCodecID id = m_format->nb_streams == 1 ? m_format->streams[0]->codecpar->codec_id : AV_CODEC_ID_NONE;
        m_gather = id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
    }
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

HRESULT CAviWavSource::PrepareRun() {
    if (!m_format) return S_FALSE;
    // A fresh file is at its first packet; a later run goes back to the start by time.
    if (m_ran) av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BACKWARD);
    m_ran = true;
    for (auto& pin : m_pins) pin->m_next = pin->m_nextBlock = 0;
    return S_OK;
}

HRESULT CAviWavSource::RunStream() {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return S_FALSE;
    // A WAVE file's PCM comes from the reader in 4 KB packets; it goes out gathered into whole buffers, since
    // every sample is handed from thread to thread and passes through each filter after (4 KB samples cost a WAV
    // to MP3 conversion a tenth of its processor time).
    std::vector<BYTE> gathered;
    CSplitterOutputPin::Run gatheredRun;
    CAviWavOutputPin* gatheredPin = nullptr;
    const bool gather = m_gather && SUCCEEDED(win32::Guarded([&] {
                            gathered.reserve(kBufferBytes);
                            return S_OK;
                        }));
    const auto flush = [&] {
        if (gathered.empty()) return S_OK;
        const HRESULT delivered =
            gatheredPin->DeliverBytes(gathered.data(), static_cast<LONG>(gathered.size()), gatheredRun);
        gathered.clear();
        return delivered;
    };
    HRESULT hr = S_OK;
    while (!Stopping() && hr == S_OK) {
        const int r = av_read_frame(m_format, packet);
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            hr = flush();
            if (hr == S_OK) hr = VFW_E_INVALID_FILE_FORMAT;
            break;
        }
        CAviWavOutputPin* pin = nullptr;
        for (auto& p : m_pins) {
            if (p->Stream() == packet->stream_index && p->IsConnected()) pin = p.get();
        }
        if (pin && packet->size > 0) {
            const AVRational tb = m_format->streams[packet->stream_index]->time_base;
            CSplitterOutputPin::Run run;
            run.timed = run.sync = run.spread = true;
            run.blockAlign = pin->BlockAlign();
            run.start = pin->m_next;
            if (packet->pts != AV_NOPTS_VALUE) run.start = av_rescale(packet->pts, UNITS * tb.num, tb.den);
            run.stop = run.start;
            const int64_t blocks = packet->size / pin->BlockAlign();
            const bool countsBlocks = pin->m_blockRate > 0 && packet->pts == pin->m_nextBlock &&
                                      packet->size % pin->BlockAlign() == 0;
            if (pin->m_blockRate > 0 && packet->pts != AV_NOPTS_VALUE) pin->m_nextBlock = packet->pts + blocks;
            if (countsBlocks) {
                run.start = av_rescale(packet->pts, UNITS, pin->m_blockRate);
                run.stop = av_rescale(packet->pts + blocks, UNITS, pin->m_blockRate);
            } else if (pin->m_pictureTime > 0) {
                // Counted in pictures: each gets the picture time believed instead of the header's.
                if (packet->pts != AV_NOPTS_VALUE) run.start = packet->pts * pin->m_pictureTime;
                run.stop = run.start + std::max<int64_t>(packet->duration, 1) * pin->m_pictureTime;
            } else if (packet->duration > 0) {
                run.stop = av_rescale(packet->pts != AV_NOPTS_VALUE ? packet->pts + packet->duration : packet->duration,
                                      UNITS * tb.num, tb.den);
                if (packet->pts == AV_NOPTS_VALUE) run.stop += pin->m_next;
            }
            pin->m_next = run.stop;
            if (IsEqualGUID(pin->m_type.majortype, MEDIATYPE_Video) && packet->dts != AV_NOPTS_VALUE) {
                // Pictures stored in decoding order (B pictures) carry their decoding time; a presentation time
                // goes only with those the container knows one for, the decoder's guess gives the others theirs.
                run.decodeTimed = true;
                run.decodeStart = pin->m_pictureTime > 0 ? packet->dts * pin->m_pictureTime
                                                         : av_rescale(packet->dts, UNITS * tb.num, tb.den);
                run.timed = packet->pts != AV_NOPTS_VALUE;
            }
            const size_t whole = static_cast<size_t>(kBufferBytes / run.blockAlign * run.blockAlign);
            if (!gathered.empty() && (pin != gatheredPin || run.start != gatheredRun.stop ||
                                      gathered.size() + static_cast<size_t>(packet->size) > whole)) {
                hr = flush();
            }
            if (hr == S_OK && gather && static_cast<size_t>(packet->size) <= whole) {
                if (gathered.empty()) gatheredRun = run, gatheredPin = pin;
                gatheredRun.stop = run.stop;
                gathered.insert(gathered.end(), packet->data, packet->data + packet->size);
            } else if (hr == S_OK) {
                hr = pin->DeliverBytes(packet->data, packet->size, run);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (hr == S_OK && !Stopping()) hr = flush();
    // A WAVE file whose data ends before its header says is cut: what it holds went out, then the error.
    if (hr == S_OK && m_cut && !Stopping()) hr = VFW_E_FILE_TOO_SHORT;
    return hr;
}

HRESULT CAviWavSource::Duration(CSplitterOutputPin* pin, LONGLONG* p) {
    const REFERENCE_TIME duration = static_cast<CAviWavOutputPin*>(pin)->Duration();
    if (duration <= 0) return E_FAIL;
    *p = duration;
    return S_OK;
}

// ======================= AVI splitter input =======================

HRESULT CAviWavSource::OpenInput(IAsyncReader* reader) {
    // AVI only: a RIFF WAVE or anything else is refused here.
    HRESULT hr = m_io.Open(reader, "avi", &m_format);
    LONGLONG total = 0, available = 0;
    if (SUCCEEDED(hr)) hr = reader->Length(&total, &available);
    std::vector<BYTE> head(static_cast<size_t>(std::clamp<LONGLONG>(available, 0, kHeadBytes)));
    if (SUCCEEDED(hr) && reader->SyncRead(0, static_cast<LONG>(head.size()), head.data()) != S_OK) head.clear();
    if (SUCCEEDED(hr)) hr = MakePins(head);
    if (FAILED(hr)) Close();
    IncrementPinVersion();
    return hr;
}

void CAviWavSource::CloseInput() {
    Close();
    IncrementPinVersion();
}
