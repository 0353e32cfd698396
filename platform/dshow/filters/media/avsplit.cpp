#include "platform/dshow/filters/media/avsplit.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "platform/com/objbase.h"
#include "platform/dshow/filters/media/mpegtypes.h"
#include "platform/win32/files.h"
#include "platform/win32/guard.h"

namespace {

// Video samples are whole pictures; a larger one goes out in several samples.
constexpr LONG kVideoBufferBytes = 512 * 1024;
constexpr LONG kAudioBufferBytes = 64 * 1024;
constexpr LONG kBuffers = 8;
// How many packets may pass before every stream has shown a first packet that describes it.
constexpr int kScanPackets = 4096;
// The first bytes a filter looks at to choose its container reader.
constexpr LONG kHeadBytes = 4096;

GUID FourccGuid(DWORD fcc) { return {fcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}; }

bool NeedsFirstPacket(AVCodecID id) {
    return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MP1 ||
           id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
}

// The tag a codec goes by in AVI files, else in QuickTime files; the stream's own tag first when it names the
// same codec.
DWORD CodecTag(const AVCodecParameters* par, const AVCodecTag* riffTable, const AVCodecTag* movTable) {
    const AVCodecTag* const riff[] = {riffTable, nullptr};
    const AVCodecTag* const mov[] = {movTable, nullptr};
    if (par->codec_tag && av_codec_get_id(riff, par->codec_tag) == par->codec_id) return par->codec_tag;
    DWORD tag = av_codec_get_tag(riff, par->codec_id);
    if (!tag && par->codec_tag && av_codec_get_id(mov, par->codec_tag) == par->codec_id) tag = par->codec_tag;
    if (!tag) tag = av_codec_get_tag(mov, par->codec_id);
    return tag;
}

bool WaveType(const GUID& subtype, const WAVEFORMATEX& wfx, const uint8_t* extra, int extraBytes, CMediaType* mt) {
    if (extraBytes < 0 || extraBytes > 0xFFFF - static_cast<int>(sizeof(WAVEFORMATEX))) extraBytes = 0;
    std::vector<BYTE> block(sizeof(WAVEFORMATEX) + static_cast<size_t>(extraBytes));
    WAVEFORMATEX w = wfx;
    w.cbSize = static_cast<WORD>(extraBytes);
    memcpy(block.data(), &w, sizeof w);
    if (extraBytes > 0) memcpy(block.data() + sizeof w, extra, static_cast<size_t>(extraBytes));
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetSampleSize(0);
    mt->SetVariableSize();
    return mt->SetFormat(block.data(), static_cast<ULONG>(block.size()));
}

bool DescribeAudio(const AVStream* st, const BYTE* first, size_t n, CMediaType* mt) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_MP1 || par->codec_id == AV_CODEC_ID_MP2 || par->codec_id == AV_CODEC_ID_MP3) {
        MpegAudioHeader h;
        if (!first || n < 4 || !ParseMpegAudioHeader(first, &h)) return false;
        const GUID& subtype = h.version == 1 ? MEDIASUBTYPE_MPEG1AudioPayload : MEDIASUBTYPE_MPEG2_AUDIO;
        return SUCCEEDED(MakeMpegAudioType(h, subtype, mt));
    }
    const int channels = par->ch_layout.nb_channels;
    if (channels <= 0 || channels > 8 || par->sample_rate <= 0) return false;
    WAVEFORMATEX wfx{};
    wfx.nChannels = static_cast<WORD>(channels);
    wfx.nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
    const int bits = par->bits_per_coded_sample;
    switch (par->codec_id) {
        case AV_CODEC_ID_AC3:
            wfx.wFormatTag = 0x2000;
            wfx.nAvgBytesPerSec = static_cast<DWORD>(par->bit_rate / 8);
            wfx.nBlockAlign = 1;
            return WaveType(MEDIASUBTYPE_DOLBY_AC3, wfx, nullptr, 0, mt);
        case AV_CODEC_ID_PCM_DVD:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_F32LE: {
            if (bits <= 0 || bits > 32) return false;
            wfx.wFormatTag = par->codec_id == AV_CODEC_ID_PCM_F32LE ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
            wfx.wBitsPerSample = static_cast<WORD>(bits);
            wfx.nBlockAlign = static_cast<WORD>(channels * ((bits + 7) / 8));
            wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
            const GUID& subtype = par->codec_id == AV_CODEC_ID_PCM_DVD    ? MEDIASUBTYPE_DVD_LPCM_AUDIO
                                  : par->codec_id == AV_CODEC_ID_PCM_F32LE ? MEDIASUBTYPE_IEEE_FLOAT
                                                                           : MEDIASUBTYPE_PCM;
            return WaveType(subtype, wfx, nullptr, 0, mt);
        }
        default: {
            const DWORD tag = CodecTag(par, avformat_get_riff_audio_tags(), avformat_get_mov_audio_tags());
            if (!tag) return false;
            wfx.wFormatTag = tag <= 0xFFFF ? static_cast<WORD>(tag) : 0;
            wfx.wBitsPerSample = static_cast<WORD>(std::clamp(bits, 0, 32));
            wfx.nBlockAlign = static_cast<WORD>(std::clamp(par->block_align, 1, 0xFFFF));
            wfx.nAvgBytesPerSec = static_cast<DWORD>(std::max<int64_t>(par->bit_rate / 8, 0));
            return WaveType(FourccGuid(tag), wfx, par->extradata, par->extradata_size, mt);
        }
    }
}

// Whether most pictures that the container's index lists come a picture time of `rate` after the one before.
bool StoredAtRate(const AVStream* stream, AVRational rate) {
    AVStream* st = const_cast<AVStream*>(stream);  // the index is only read: its accessors predate const
    const int n = std::min(avformat_index_get_entries_count(st), 4096);
    if (n < 2 || st->time_base.num <= 0 || st->time_base.den <= 0) return false;
    const double step = av_q2d(av_inv_q(rate)) / av_q2d(st->time_base);
    int at = 0;
    const AVIndexEntry* before = avformat_index_get_entry(st, 0);
    for (int i = 1; i < n && before; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && std::abs(static_cast<double>(e->timestamp - before->timestamp) - step) <= step / 20) ++at;
        before = e;
    }
    return 2 * at > n - 1;
}

// The rate a stream's pictures are told at: the rate their stamps keep (r_frame_rate), exact, where the average
// over the file only measures it roughly (a long file's average is off by the delay of its first pictures, a short
// one's by a last picture that lasts nothing: the two rates a picture or so apart over the stream's length) or
// where pictures come at it with gaps between them (a variable rate: each picture keeps a slot of its own at its
// time); else the average. A rate twice the average is a field rate, not the pictures', unless the container's
// index has most pictures come at it (a gap as long as the pictures around it halves the average of a short one).
AVRational PictureRate(const AVStream* st) {
    const AVRational avg = st->avg_frame_rate, base = st->r_frame_rate;
    if (avg.num <= 0 || avg.den <= 0) return base;
    if (base.num <= 0 || base.den <= 0 || av_q2d(base) > 240) return avg;
    const double ratio = av_q2d(base) / av_q2d(avg);
    const double seconds = st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0
                               ? static_cast<double>(st->duration) * av_q2d(st->time_base)
                               : 0;
    const bool near = std::abs(ratio - 1) <= 0.001 || std::abs(av_q2d(base) - av_q2d(avg)) * seconds <= 1.5;
    const bool field = std::abs(ratio - 2) <= 0.002 && !StoredAtRate(st, base);
    return near || (ratio > 1 && !field) ? base : avg;
}

bool DescribeVideo(const AVStream* st, const BYTE* first, size_t n, CMediaType* mt) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_MPEG1VIDEO || par->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
        return first && SUCCEEDED(MakeMpegVideoType(first, n, mt));
    }
    if (par->width <= 0 || par->height <= 0 || par->width > 16384 || par->height > 16384) return false;
    const DWORD tag = CodecTag(par, avformat_get_riff_video_tags(), avformat_get_mov_video_tags());
    if (!tag) return false;
    const int extra = par->extradata_size > 0 && par->extradata_size < (1 << 20) ? par->extradata_size : 0;
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, par->width, par->height};
    vih.rcTarget = vih.rcSource;
    vih.dwBitRate = static_cast<DWORD>(std::max<int64_t>(par->bit_rate, 0));
    const AVRational rate = PictureRate(st);
    if (rate.num > 0 && rate.den > 0) vih.AvgTimePerFrame = av_rescale(UNITS, rate.den, rate.num);
    vih.bmiHeader.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + static_cast<size_t>(extra));
    vih.bmiHeader.biWidth = par->width;
    vih.bmiHeader.biHeight = par->height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
    vih.bmiHeader.biCompression = tag;
    const GUID subtype = FourccGuid(tag);
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    mt->SetTemporalCompression(TRUE);
    mt->SetVariableSize();
    return SetVideoFormat(st, vih, par->extradata, static_cast<size_t>(extra), mt);
}

REFERENCE_TIME FrameTimeOf(const CMediaType& mt) {
    if (IsEqualGUID(mt.formattype, FORMAT_MPEG2Video) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
    }
    if ((IsEqualGUID(mt.formattype, FORMAT_MPEGVideo) || IsEqualGUID(mt.formattype, FORMAT_VideoInfo)) &&
        mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    }
    return 0;
}

}  // namespace

bool SetVideoFormat(const AVStream* st, const VIDEOINFOHEADER& vih, const BYTE* extra, size_t n, CMediaType* mt) {
    AVRational sar = st->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = st->codecpar->sample_aspect_ratio;
    const int width = vih.bmiHeader.biWidth, height = std::abs(vih.bmiHeader.biHeight);
    int ax = 0, ay = 0;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den && width > 0 && height > 0) {
        av_reduce(&ax, &ay, static_cast<int64_t>(width) * sar.num, static_cast<int64_t>(height) * sar.den, 1 << 16);
    }
    return SetVideoInfoFormat(vih, static_cast<DWORD>(std::max(ax, 0)), static_cast<DWORD>(std::max(ay, 0)), extra, n,
                              mt);
}

int DisplayTurn(const AVStream* st) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    // The matrix gives the counter-clockwise angle; anything but a quarter turn is left as it is stored.
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) return 0;
    const long quarters = std::lround(-angle / 90.0);
    if (std::fabs(-angle - 90.0 * static_cast<double>(quarters)) > 1.0) return 0;
    return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

LCID LcidFromIso639(const char* code) {
    struct Entry {
        const char* codes;  // the bibliographic and the terminology code
        LCID lcid;
    };
    static const Entry kTable[] = {
        {"ara", 0x0401}, {"bul", 0x0402}, {"cat", 0x0403}, {"chi zho", 0x0804}, {"cze ces", 0x0405},
        {"dan", 0x0406}, {"ger deu", 0x0407}, {"gre ell", 0x0408}, {"eng", 0x0409}, {"spa", 0x040A},
        {"fin", 0x040B}, {"fre fra", 0x040C}, {"heb", 0x040D}, {"hun", 0x040E}, {"ice isl", 0x040F},
        {"ita", 0x0410}, {"jpn", 0x0411}, {"kor", 0x0412}, {"dut nld", 0x0413}, {"nor nob nno", 0x0414},
        {"pol", 0x0415}, {"por", 0x0416}, {"rum ron", 0x0418}, {"rus", 0x0419}, {"hrv", 0x041A},
        {"slo slk", 0x041B}, {"alb sqi", 0x041C}, {"swe", 0x041D}, {"tha", 0x041E}, {"tur", 0x041F},
        {"ind", 0x0421}, {"ukr", 0x0422}, {"bel", 0x0423}, {"slv", 0x0424}, {"est", 0x0425},
        {"lav", 0x0426}, {"lit", 0x0427}, {"per fas", 0x0429}, {"vie", 0x042A}, {"baq eus", 0x042D},
        {"hin", 0x0439},
    };
    if (!code || strlen(code) != 3) return 0;
    char lower[4] = {};
    for (int i = 0; i < 3; ++i) lower[i] = static_cast<char>(code[i] | 0x20);
    for (const Entry& e : kTable) {
        for (const char* c = e.codes; *c; c += c[3] ? 4 : 3) {
            if (!memcmp(c, lower, 3)) return e.lcid;
        }
    }
    return 0;
}

bool DescribeStream(const AVStream* st, const BYTE* first, size_t n, CMediaType* mt) {
    switch (st->codecpar->codec_type) {
        // A cover picture (an attached picture) is a sound file's artwork, not a stream of pictures: not offered,
        // the file is the sound file it is, on every target.
        case AVMEDIA_TYPE_VIDEO:
            return !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && DescribeVideo(st, first, n, mt);
        case AVMEDIA_TYPE_AUDIO: return DescribeAudio(st, first, n, mt);
        default: return false;
    }
}

// ======================= pins =======================

CAvOutputPin::CAvOutputPin(CAvSplitter* pFilter, CCritSec* pLock, LPCWSTR pName, LONG bufferBytes)
    : CSplitterOutputPin("Splitter output", pFilter, pLock, pName, kBuffers, bufferBytes) {}

STDMETHODIMP CAvOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IPictureTurn) && m_turn != 0) return GetInterface(static_cast<IPictureTurn*>(this), ppv);
    return CSplitterOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAvOutputPin::GetTurn(int* degrees) {
    if (!degrees) return E_POINTER;
    *degrees = m_turn;
    return S_OK;
}

// ======================= filter =======================

CAvSplitter::CAvSplitter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, Layout layout,
                         std::initializer_list<const GUID*> inputSubtypes)
    : CPullSplitter(pName, pUnk, clsid), m_layout(layout) {
    if (inputSubtypes.size() > 0) {
        m_input = std::make_unique<CSplitterInputPin>("Splitter input", this, &m_lock, u"Input", inputSubtypes);
    }
}

CAvSplitter::~CAvSplitter() {
    StopThread();
    Close();
}

STDMETHODIMP CAvSplitter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IAMStreamSelect) && m_layout == Layout::VideoAndAudio) {
        return GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
    }
    return CPullSplitter::NonDelegatingQueryInterface(riid, ppv);
}

int CAvSplitter::GetPinCount() { return (m_input ? 1 : 0) + static_cast<int>(m_pins.size()); }

CBasePin* CAvSplitter::GetPin(int n) {
    if (m_input) {
        if (n == 0) return m_input.get();
        --n;
    }
    return n >= 0 && n < static_cast<int>(m_pins.size()) ? m_pins[static_cast<size_t>(n)].get() : nullptr;
}

std::vector<CSplitterOutputPin*> CAvSplitter::Outputs() {
    std::vector<CSplitterOutputPin*> pins;
    for (auto& pin : m_pins) pins.push_back(pin.get());
    return pins;
}

bool CAvSplitter::StreamType(const AVStream* st, const BYTE* first, size_t n, CMediaType* mt) {
    return DescribeStream(st, first, n, mt);
}

HRESULT CAvSplitter::OpenInput(IAsyncReader* reader) {
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> head(static_cast<size_t>(std::clamp<LONGLONG>(available, 0, kHeadBytes)));
    if (head.empty() || reader->SyncRead(0, static_cast<LONG>(head.size()), head.data()) != S_OK) {
        return VFW_E_UNSUPPORTED_STREAM;
    }
    const char* demuxer = nullptr;
    hr = ChooseDemuxer(head, reader, &demuxer);
    if (SUCCEEDED(hr)) hr = m_io.Open(reader, demuxer, &m_format);
    // A failed allocation while the pins are made closes what was opened, as any failure does.
    if (SUCCEEDED(hr)) hr = win32::Guarded([&] { return MakePins(demuxer); });
    if (FAILED(hr)) Close();
    IncrementPinVersion();
    return hr;
}

HRESULT CAvSplitter::OpenFile(const std::string& path, const char* demuxer) {
    if (m_format) return E_UNEXPECTED;  // one file per filter
    if (!av_find_input_format(demuxer)) return E_FAIL;
    HRESULT hr = m_io.OpenFile(path, demuxer, &m_format);
    if (FAILED(hr)) return hr;
    m_path = path;
    hr = win32::Guarded([&] { return MakePins(demuxer); });
    if (FAILED(hr)) Close();
    IncrementPinVersion();
    return hr;
}

HRESULT CAvSplitter::MakePins(const char* demuxer) {
    m_demuxer = demuxer;
    if (avformat_find_stream_info(m_format, nullptr) < 0) return VFW_E_UNSUPPORTED_STREAM;
    const unsigned streams = m_format->nb_streams;
    ReadEdits();
    std::vector<CMediaType> types(streams);
    std::vector<bool> described(streams, false), waiting(streams, false);
    for (unsigned i = 0; i < streams; ++i) {
        const AVStream* st = m_format->streams[i];
        if (NeedsFirstPacket(st->codecpar->codec_id)) {
            waiting[i] = true;
        } else {
            described[i] = StreamType(st, nullptr, 0, &types[i]);
        }
    }
    // MPEG streams are described by the headers of their first packets.
    struct PacketFree {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    const std::unique_ptr<AVPacket, PacketFree> held(av_packet_alloc());  // (a failed description frees it too)
    AVPacket* packet = held.get();
    if (!packet) return E_OUTOFMEMORY;
    int read = 0;
    for (; std::find(waiting.begin(), waiting.end(), true) != waiting.end() && read < kScanPackets &&
           av_read_frame(m_format, packet) >= 0;
         ++read) {
        const auto i = static_cast<unsigned>(packet->stream_index);
        if (i < streams && waiting[i] && packet->size > 0 &&
            StreamType(m_format->streams[i], packet->data, static_cast<size_t>(packet->size), &types[i])) {
            described[i] = true;
            waiting[i] = false;
        }
        av_packet_unref(packet);
    }

    int videoStream = -1;
    for (unsigned i = 0; i < streams; ++i) {
        if (!described[i]) continue;
        const bool video = IsEqualGUID(types[i].majortype, MEDIATYPE_Video);
        if (m_layout == Layout::PinPerStream) {
            std::u16string name = video ? u"Video " : u"Audio ";
            name += static_cast<char16_t>(u'0' + i % 10);
            auto pin = std::make_unique<CAvOutputPin>(this, &m_lock, name.c_str(),
                                                      video ? kVideoBufferBytes : kAudioBufferBytes);
            pin->m_stream = static_cast<int>(i);
            pin->m_type = types[i];
            if (video) pin->m_turn = DisplayTurn(m_format->streams[i]);
            m_pins.push_back(std::move(pin));
        } else if (video) {
            if (videoStream < 0) videoStream = static_cast<int>(i);
        } else {
            m_choice.streams.push_back(static_cast<int>(i));
            m_choice.types.push_back(types[i]);
        }
    }
    if (videoStream >= 0) {
        auto pin = std::make_unique<CAvOutputPin>(this, &m_lock, u"Video", kVideoBufferBytes);
        pin->m_stream = videoStream;
        pin->m_type = types[static_cast<size_t>(videoStream)];
        pin->m_turn = DisplayTurn(m_format->streams[videoStream]);
        m_frameTime = FrameTimeOf(pin->m_type);
        m_pins.push_back(std::move(pin));
    }
    if (!m_choice.streams.empty()) {
        auto pin = std::make_unique<CAvOutputPin>(this, &m_lock, u"Audio", kAudioBufferBytes);
        pin->m_stream = m_choice.streams[0];
        pin->m_type = m_choice.types[0];
        m_audio = pin.get();
        m_pins.push_back(std::move(pin));
    }
    if (m_pins.empty()) return VFW_E_UNSUPPORTED_STREAM;
    // Edited streams are timed on the presentation, which starts at 0.
    m_origin = m_editedLength == 0 && m_format->start_time != AV_NOPTS_VALUE
                   ? av_rescale(m_format->start_time, UNITS, AV_TIME_BASE)
                   : 0;
    m_elementaryVideo = !strcmp(demuxer, "mpegvideo");
    // What the container reader looked at to learn the streams it keeps for the first read; only packets taken
    // out here need the stream rewound.
    return read > 0 ? Rewind() : S_OK;
}

void CAvSplitter::ReadEdits() {
    m_edits.assign(m_format->nb_streams, TrackEdits());
    m_editedLength = 0;
    if (strcmp(m_format->iformat->name, av_find_input_format("mov")->name) != 0) return;
    const std::map<int, TrackEdits> lists = ReadEditLists(m_format->pb);
    if (lists.empty()) return;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* st = m_format->streams[i];
        const auto list = lists.find(st->id);
        if (list != lists.end()) {
            m_edits[i] = list->second;
            m_editedLength = std::max(m_editedLength, list->second.Length());
        } else if (st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0) {
            m_editedLength = std::max(m_editedLength, av_rescale(st->duration, UNITS * st->time_base.num,
                                                                  st->time_base.den));
        }
    }
}

HRESULT CAvSplitter::Rewind() {
    if (!(m_format->iformat->flags & AVFMT_NO_BYTE_SEEK) && av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
        return S_OK;
    }
    // A container read by time is opened again: seeking it to its start would skip the packets stamped ahead of
    // it (an audio codec's priming).
    std::lock_guard<std::mutex> lock(m_durationLock);
    const unsigned streams = m_format->nb_streams;
    avformat_close_input(&m_format);
    HRESULT hr = S_OK;
    if (IAsyncReader* reader = m_io.Reader()) {
        reader->AddRef();
        hr = m_io.Open(reader, m_demuxer, &m_format);
        reader->Release();
    } else {
        hr = m_io.OpenFile(m_path, m_demuxer, &m_format);
    }
    if (SUCCEEDED(hr) && (avformat_find_stream_info(m_format, nullptr) < 0 || m_format->nb_streams != streams)) {
        hr = VFW_E_INVALID_FILE_FORMAT;
    }
    return hr;
}

void CAvSplitter::Close() {
    std::lock_guard<std::mutex> lock(m_durationLock);
    avformat_close_input(&m_format);
    m_io.Close();
    m_pins.clear();
    m_audio = nullptr;
    m_choice.Clear();
    m_origin = 0;
    m_edits.clear();
    m_editedLength = 0;
    m_elementaryVideo = false;
    m_frameTime = 0;
    m_counted = -1;
    m_ran = false;
    m_path.clear();
}

void CAvSplitter::CloseInput() {
    if (m_format) IncrementPinVersion();
    Close();
}

HRESULT CAvSplitter::PrepareRun() {
    if (!m_format) return m_pins.empty() ? S_FALSE : VFW_E_INVALID_FILE_FORMAT;
    // Every run starts at the beginning of the stream; a freshly opened one is there already.
    if (m_ran && FAILED(Rewind())) return VFW_E_INVALID_FILE_FORMAT;
    m_ran = true;
    for (auto& pin : m_pins) {
        pin->m_first = true;
        pin->m_position = 0;
    }
    return S_OK;
}

// Pictures of an edited stream wait until the one shown after each is known: a picture shows in a piece by how
// long it is on screen, and with pictures stored in decoding order a packet's duration is not that. Once a packet
// decoded after a picture is stamped to decode later than the next stamp after that picture's, no picture still to
// come shows between them.
struct CAvSplitter::Held {
    std::deque<AVPacket*> packets;
    std::set<int64_t> stamps;       // of the pictures held and those sent before them
    int64_t decoded = INT64_MIN;    // the latest decoding stamp met
    ~Held() {
        for (AVPacket* p : packets) av_packet_free(&p);
    }
};

HRESULT CAvSplitter::Send(CAvOutputPin* pin, const AVPacket* packet, int64_t shows) {
    const AVRational tb = m_format->streams[packet->stream_index]->time_base;
    CSplitterOutputPin::Run run;
    run.timed = packet->pts != AV_NOPTS_VALUE;
    if (run.timed) {
        run.start = av_rescale(packet->pts, UNITS * tb.num, tb.den) - m_origin;
        run.stop = run.start + (packet->duration > 0 ? av_rescale(packet->duration, UNITS * tb.num, tb.den) : 0);
    }
    const bool video = IsEqualGUID(pin->m_type.majortype, MEDIATYPE_Video);
    run.decodeTimed = video && packet->dts != AV_NOPTS_VALUE;
    if (run.decodeTimed) run.decodeStart = av_rescale(packet->dts, UNITS * tb.num, tb.den) - m_origin;
    run.sync = !video || (packet->flags & AV_PKT_FLAG_KEY);
    // What a container's edit list leaves out (before its start, between its pieces) only leads the decoder in:
    // pictures before a piece's start that the key picture they need brings, sound before it.
    run.preroll = packet->flags & AV_PKT_FLAG_DISCARD;
    const TrackEdits& edits = m_edits[static_cast<size_t>(packet->stream_index)];
    if (run.timed && edits.Edited()) {
        const AVRational media{1, static_cast<int>(edits.Timescale())};
        const int64_t t = av_rescale_q(packet->pts, tb, media);
        const int64_t d = shows > 0 ? av_rescale_q(shows, tb, media) : 0;
        const EditPlace place = edits.Place(t, d, !video);
        run.start = place.start;
        run.stop = d > 0 ? std::max(run.start, edits.Time(t, d, t + d - place.cutTail)) : run.start;
        run.preroll = !place.shown;
        if (place.shown && (place.cutHead > 0 || place.cutTail > 0)) {
            run.heardPart = true;
            run.heardFrom = av_rescale(place.cutHead, UNITS, edits.Timescale());
            run.heardTo = av_rescale(d - place.cutTail, UNITS, edits.Timescale());
        }
        if (run.decodeTimed) run.decodeStart = edits.Time(t, d, av_rescale_q(packet->dts, tb, media));
    }
    run.discontinuity = pin->m_first;
    pin->m_first = false;
    return pin->DeliverBytes(packet->data, packet->size, run);
}

HRESULT CAvSplitter::SendHeld(CAvOutputPin* pin, Held* held, bool all) {
    while (!held->packets.empty()) {
        AVPacket* front = held->packets.front();
        const auto next = held->stamps.upper_bound(front->pts);
        const bool known = next != held->stamps.end() && *next <= held->decoded;
        if (!known && !all) return S_OK;
        const int64_t shows = next != held->stamps.end() ? *next - front->pts : front->duration;
        held->packets.pop_front();
        // Stamps below every picture still to place are asked no more.
        int64_t lowest = held->decoded;
        for (const AVPacket* p : held->packets) lowest = std::min(lowest, p->pts);
        held->stamps.erase(held->stamps.begin(), held->stamps.lower_bound(lowest));
        const HRESULT hr = Send(pin, front, shows);
        av_packet_free(&front);
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

HRESULT CAvSplitter::RunStream() {
    if (std::none_of(m_pins.begin(), m_pins.end(), [](const auto& pin) { return pin->IsConnected(); })) return S_OK;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return E_OUTOFMEMORY;
    std::map<CAvOutputPin*, Held> holds;
    HRESULT hr = S_OK;
    bool ended = false;
    while (!Stopping() && hr == S_OK) {
        const int r = av_read_frame(m_format, packet);
        if (r == AVERROR_EOF) {
            ended = true;
            break;
        }
        if (r < 0) {
            hr = VFW_E_INVALID_FILE_FORMAT;
            break;
        }
        CAvOutputPin* pin = nullptr;
        for (auto& p : m_pins) {
            if (p->m_stream == packet->stream_index && p->IsConnected()) pin = p.get();
        }
        if (pin && packet->size > 0) {
            const bool wait = m_edits[static_cast<size_t>(packet->stream_index)].Edited() &&
                              IsEqualGUID(pin->m_type.majortype, MEDIATYPE_Video) && packet->pts != AV_NOPTS_VALUE &&
                              packet->dts != AV_NOPTS_VALUE;
            if (!wait) {
                // (Pictures without stamps end what waits before them.)
                if (holds.count(pin)) hr = SendHeld(pin, &holds[pin], true);
                if (hr == S_OK) hr = Send(pin, packet, packet->duration);
            } else {
                Held& held = holds[pin];
                AVPacket* kept = av_packet_clone(packet);
                if (!kept) {
                    hr = E_OUTOFMEMORY;
                } else {
                    held.packets.push_back(kept);
                    held.stamps.insert(kept->pts);
                    held.decoded = std::max(held.decoded, kept->dts);
                    hr = SendHeld(pin, &held, false);
                }
            }
        }
        av_packet_unref(packet);
    }
    if (ended) {
        for (auto& [pin, held] : holds) {
            if (hr == S_OK) hr = SendHeld(pin, &held, true);
        }
    }
    av_packet_free(&packet);
    return hr;
}

HRESULT CAvSplitter::Duration(CSplitterOutputPin* pin, LONGLONG* p) {
    // Not the filter lock: a downstream filter may ask from the streaming thread while Stop holds that lock and
    // waits for the thread.
    std::lock_guard<std::mutex> lock(m_durationLock);
    if (!m_format) return E_UNEXPECTED;
    if (m_elementaryVideo) {
        // An elementary stream states no length (the container reader guesses it from the bit rate): its
        // pictures are counted, once, when it is first asked.
        if (m_counted < 0) {
            LONGLONG pictures = 0;
            const HRESULT hr = m_io.Reader() ? CountMpegPictures(m_io.Reader(), &pictures) : E_FAIL;
            if (FAILED(hr)) return hr;
            m_counted = pictures * m_frameTime;
        }
        if (m_counted <= 0) return E_FAIL;
        *p = m_counted;
        return S_OK;
    }
    if (m_editedLength > 0) {
        *p = m_editedLength;
        return S_OK;
    }
    if (m_format->duration > 0) {
        *p = av_rescale(m_format->duration, UNITS, AV_TIME_BASE);
        return S_OK;
    }
    const AVStream* st = m_format->streams[static_cast<CAvOutputPin*>(pin)->m_stream];
    if (st->duration <= 0 || st->duration == AV_NOPTS_VALUE) return E_FAIL;
    *p = av_rescale(st->duration, UNITS * st->time_base.num, st->time_base.den);
    return S_OK;
}

// ======================= IAMStreamSelect =======================

STDMETHODIMP CAvSplitter::Count(DWORD* pcStreams) {
    CAutoLock lock(&m_lock);
    return m_choice.Count(m_format != nullptr, pcStreams);
}

STDMETHODIMP CAvSplitter::Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                               WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) {
    CAutoLock lock(&m_lock);
    const HRESULT hr = m_choice.Info(m_format != nullptr, lIndex, ppmt, pdwFlags, m_audio, ppObject, ppUnk);
    if (hr != S_OK) return hr;
    const AVStream* st = m_format->streams[m_choice.streams[static_cast<size_t>(lIndex)]];
    const AVDictionaryEntry* language = av_dict_get(st->metadata, "language", nullptr, 0);
    if (plcid) *plcid = language ? LcidFromIso639(language->value) : 0;
    if (pdwGroup) *pdwGroup = 1;  // the audio streams exclude each other
    if (ppszName) {
        // "Audio 2" or, with a language, "Audio 2 (eng)".
        std::u16string name = u"Audio " + std::u16string(1, static_cast<char16_t>(u'1' + lIndex % 9));
        if (language) {
            name += u" (";
            for (const char* c = language->value; *c; ++c) name += static_cast<char16_t>(static_cast<unsigned char>(*c));
            name += u")";
        }
        *ppszName = static_cast<WCHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
        if (*ppszName) memcpy(*ppszName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    }
    return S_OK;
}

STDMETHODIMP CAvSplitter::Enable(LONG lIndex, DWORD dwFlags) {
    CAutoLock lock(&m_lock);
    const HRESULT hr = m_choice.Enable(m_format != nullptr, lIndex, dwFlags, m_State, m_audio);
    if (hr != S_OK) return hr;
    m_audio->m_stream = m_choice.streams[static_cast<size_t>(lIndex)];
    return S_OK;
}
