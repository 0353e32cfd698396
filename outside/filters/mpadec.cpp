/*
 * Decodes MPEG audio of all three layers into 16-bit stereo PCM with libavcodec. Receive takes a
 * leading information frame out of the stream, and Feed has a parser cut the rest into packets.
 * DecodePacket opens the decoder that fits each packet's layer, and DeliverFrame converts what
 * comes out, trims it and sends it on. The trimming counters are set once by the information frame
 * and then run down across frames.
 */
#include "outside/filters/mpadec.h"

#include "platform/dshow/filters/media/avfeed.h"
#include "platform/dshow/filters/media/mpegtypes.h"
#include "platform/win32/guard.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// The subtypes the splitters give MPEG audio under; all carry a WAVEFORMATEX (or MPEG1WAVEFORMAT).
const GUID* const kInputSubtypes[] = {&MEDIASUBTYPE_MPEG1AudioPayload, &MEDIASUBTYPE_MP3, &MEDIASUBTYPE_MPEG1Payload,
                                      &MEDIASUBTYPE_MPEG1Audio, &MEDIASUBTYPE_MPEG2_AUDIO};

// The rates of MPEG-1 (32000 and up), of MPEG-2 at half of them and of MPEG-2.5 at a quarter.
bool IsMpegRate(DWORD rate) {
    static const DWORD kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

int16_t FloatToS16(float f) {
    const long v = lrintf(f * 32768.0f);
    return static_cast<int16_t>(std::clamp<long>(v, -32768, 32767));
}

}  // namespace

CUnknown* CMpegAudioDecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CMpegAudioDecoder(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMpegAudioDecoder::CMpegAudioDecoder(LPUNKNOWN pUnk)
    : CPcmDecoderBase("OXEL MPEG Audio Decoder", pUnk, CLSID_OxelMpegAudioDecoder, kOutputBytes) {}

CMpegAudioDecoder::~CMpegAudioDecoder() { StopStreaming(); }

HRESULT CMpegAudioDecoder::CheckInputType(const CMediaType* mt) {
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Audio)) return VFW_E_TYPE_NOT_ACCEPTED;
    const bool known = std::any_of(std::begin(kInputSubtypes), std::end(kInputSubtypes),
                                   [&](const GUID* g) { return IsEqualGUID(mt->subtype, *g); });
    if (!known) return VFW_E_TYPE_NOT_ACCEPTED;
    // The size and pointer are tested before the block is read as a WAVEFORMATEX.
    if (!IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) || mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    if (wfx->nChannels < 1 || wfx->nChannels > 2 || !IsMpegRate(wfx->nSamplesPerSec)) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

void CMpegAudioDecoder::ResetEngine() {
    if (m_parser) av_parser_close(m_parser);
    m_parser = nullptr;
    avcodec_free_context(&m_parseCtx);
    avcodec_free_context(&m_dec);
    // Layer 0 matches no packet, so the first valid one opens a decoder.
    m_layer = 0;
    m_started = false;
    m_skip = 0;
    // -1 means no limit on the sound to come; 0 means the counted sound has ended and the padding
    // is next.
    m_left = -1;
    m_padding = 0;
    ResetTimeLine();
}

// No decoder is opened here, because the layer is known only from the first packet. The MP3 parser
// handles the headers of all three layers.
HRESULT CMpegAudioDecoder::StartStreaming() {
    ResetEngine();
    if (!m_frame) m_frame = av_frame_alloc();
    if (!m_packet) m_packet = av_packet_alloc();
    m_parseCtx = avcodec_alloc_context3(nullptr);
    m_parser = av_parser_init(AV_CODEC_ID_MP3);
    return m_frame && m_packet && m_parseCtx && m_parser ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMpegAudioDecoder::StopStreaming() {
    ResetEngine();
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    return S_OK;
}

HRESULT CMpegAudioDecoder::Receive(IMediaSample* pSample) {
    if (m_failed) return S_FALSE;
    const Piece piece = TakePiece(pSample);
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    const LONG n = pSample->GetActualDataLength();
    if (!p || n <= 0) return S_OK;
    CountInput(n);
    // Only the first sample with data can hold the information frame. Its bytes are cut off before
    // decoding, as the decoder would turn them into a frame of silence.
    const int taken = m_started ? 0 : TakeSummary(p, n);
    m_started = true;
    return taken < n ? Feed(p + taken, n - taken, piece) : S_OK;
}

// Returns how many bytes to leave out: the whole first frame if it is an information frame, else
// 0. The frame must lie complete within this sample to be recognized.
int CMpegAudioDecoder::TakeSummary(const BYTE* data, int size) {
    MpegAudioHeader h;
    MpegAudioSummary summary;
    if (size < 4 || !ParseMpegAudioHeader(data, &h) || h.frameBytes > size ||
        !ParseMpegAudioSummary(data, static_cast<size_t>(size), h, &summary)) {
        return 0;
    }
    // A negative delay means none was given; the frame is still removed, but nothing is trimmed.
    if (summary.delay >= 0) {
        // The engine's own delay comes on top of the encoder's: a Layer III decoder gives its first sample 529
        // samples late.
        constexpr int kDecoderDelay = 529;
        m_skip = summary.delay + kDecoderDelay;
        if (summary.frames >= 0) {
            // With 100 frames of 1152 samples, delay 576 and padding 1000, m_skip is 1105, m_left
            // 113624 and m_padding 471, together the 115200 samples decoded.
            m_left = std::max<LONGLONG>(summary.frames * h.samples - summary.delay - summary.padding, 0);
            // The padding ends where the counted frames end, the engine's delay past the sound's end.
            m_padding = std::max(summary.padding - kDecoderDelay, 0);
        }
    }
    return h.frameBytes;
}

HRESULT CMpegAudioDecoder::Feed(const BYTE* data, int size, const Piece& piece) {
    if (!m_parser) return VFW_E_WRONG_STATE;
    return ParseFrames(m_parser, m_parseCtx, m_parserInput, data, size, piece.timed ? piece.start : AV_NOPTS_VALUE,
                       [this, &piece](const uint8_t* p, int n, int64_t pts) {
                           return DecodePacket(p, n, pts, piece.preroll);
                       });
}

// Null data drains the decoder; anything else must be a packet that starts with a frame header.
HRESULT CMpegAudioDecoder::DecodePacket(const BYTE* data, int size, int64_t pts, bool preroll) {
    if (data) {
        // After the 11 sync bits, the two layer bits count downwards: a second byte of 0xFB holds
        // 1 there, which gives layer 3. The reserved value 0 gives 4 and is refused below.
        const int layer = size >= 4 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0 ? 4 - ((data[1] >> 1) & 3) : 0;
        if (layer < 1 || layer > 3) {
            // A packet without a valid header is counted as refused and passed over, so one
            // damaged spot does not end the stream.
            CountPacket(true);
            return S_OK;
        }
        if (layer != m_layer) {
            // A change of layer restarts the engine; what the old one still holds comes out first.
            if (m_dec) {
                // Recurses only once, as null data never reaches this branch.
                const HRESULT hr = DecodePacket(nullptr, 0);
                if (hr != S_OK) return hr;
            }
            avcodec_free_context(&m_dec);
            static const AVCodecID kIds[] = {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3};
            const AVCodec* codec = avcodec_find_decoder(kIds[layer - 1]);
            m_dec = codec ? avcodec_alloc_context3(codec) : nullptr;
            if (m_dec) m_dec->pkt_timebase = {1, static_cast<int>(UNITS)};  // the samples' stamps
            if (!m_dec || avcodec_open2(m_dec, codec, nullptr) < 0) {
                avcodec_free_context(&m_dec);
                Fail(E_FAIL, "OXEL MPEG Audio Decoder: no decoder for layer " + std::to_string(layer));
                return E_FAIL;
            }
            // Set only once the decoder is open.
            m_layer = layer;
        }
    } else if (!m_dec) {
        // A drain before the first valid packet has nothing to give out.
        return S_OK;
    }
    bool refused = false;
    const HRESULT hr =
        DecodeFrames(m_dec, m_packet, m_frame, data, size, pts, [this] { return DeliverFrame(); }, &refused, preroll);
    if (data) CountPacket(refused);
    return hr;
}

HRESULT CMpegAudioDecoder::DeliverFrame() {
    const int channels = m_frame->ch_layout.nb_channels;
    const int count = m_frame->nb_samples;
    if (!Heard(count)) return S_OK;
    // Every output frame takes 4 bytes, two channels of 16 bits, so this also bounds the decoded
    // frame by the buffer size.
    if (channels < 1 || channels > 2 || count > kOutputBytes / 4 ||
        static_cast<DWORD>(m_frame->sample_rate) != InputRate()) {
        // The stream is not what the connection said: stop with an error rather than deliver it at a wrong rate.
        Fail(VFW_E_INVALIDMEDIATYPE, "OXEL MPEG Audio Decoder: a frame of " + std::to_string(count) + " samples, " +
                                         std::to_string(channels) + " channels at " +
                                         std::to_string(m_frame->sample_rate) + " Hz in a " +
                                         std::to_string(InputRate()) + " Hz stream");
        return VFW_E_INVALIDMEDIATYPE;
    }
    int from = 0;
    const int heard = HeardPart(count, &from);
    if (heard <= 0) return S_OK;
    HRESULT hr = PlaceFrame(m_frame->pts != AV_NOPTS_VALUE, m_frame->pts, heard);
    if (hr != S_OK) return hr;
    IMediaSample* out = nullptr;
    hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    out->GetPointer(&p);
    // Room is needed for the whole frame, not just its heard part, because all of it is converted
    // before the cut.
    if (out->GetSize() < count * 4) {
        out->Release();
        return E_FAIL;
    }
    auto* dst = reinterpret_cast<int16_t*>(p);
    // For mono this points the right side at channel 0 too, so both sides get the same samples.
    const int right = channels == 2 ? 1 : 0;
    switch (m_frame->format) {
        // The planar formats keep each channel in a plane of its own; the packed ones below
        // interleave them, hence the step of channels.
        case AV_SAMPLE_FMT_FLTP: {
            const auto* l = reinterpret_cast<const float*>(m_frame->extended_data[0]);
            const auto* r = reinterpret_cast<const float*>(m_frame->extended_data[right]);
            for (int i = 0; i < count; ++i) {
                dst[2 * i] = FloatToS16(l[i]);
                dst[2 * i + 1] = FloatToS16(r[i]);
            }
            break;
        }
        case AV_SAMPLE_FMT_S16P: {
            const auto* l = reinterpret_cast<const int16_t*>(m_frame->extended_data[0]);
            const auto* r = reinterpret_cast<const int16_t*>(m_frame->extended_data[right]);
            for (int i = 0; i < count; ++i) {
                dst[2 * i] = l[i];
                dst[2 * i + 1] = r[i];
            }
            break;
        }
        case AV_SAMPLE_FMT_FLT: {
            const auto* s = reinterpret_cast<const float*>(m_frame->data[0]);
            for (int i = 0; i < count; ++i) {
                dst[2 * i] = FloatToS16(s[i * channels]);
                dst[2 * i + 1] = FloatToS16(s[i * channels + right]);
            }
            break;
        }
        case AV_SAMPLE_FMT_S16: {
            const auto* s = reinterpret_cast<const int16_t*>(m_frame->data[0]);
            for (int i = 0; i < count; ++i) {
                dst[2 * i] = s[i * channels];
                dst[2 * i + 1] = s[i * channels + right];
            }
            break;
        }
        default:
            out->Release();
            Fail(E_FAIL, "OXEL MPEG Audio Decoder: decoded samples of an unknown layout");
            return E_FAIL;
    }
    // Only what an edit's piece holds of the frame is heard.
    if (from > 0) memmove(dst, dst + 2 * from, static_cast<size_t>(heard) * 4);
    // What the encoder added before and after the sound is left out. Frames beyond the ones the tag counts (files
    // joined end to end) are sound of their own and go on, as players play them.
    int at = static_cast<int>(std::min<LONGLONG>(m_skip, heard)), kept = 0;
    // The skip may outlast a frame, so the rest is kept for the next. With 1105 to skip and 1152
    // heard, the first frame keeps its last 47 samples.
    m_skip -= at;
    // Goes through up to three stretches: the counted sound, the padding to drop, and whatever
    // follows without limit. Kept parts are moved together at the front of the buffer.
    while (at < heard) {
        if (m_left == 0) {
            const int drop = static_cast<int>(std::min<LONGLONG>(m_padding, heard - at));
            at += drop;
            m_padding -= drop;
            // With no padding left the limit is lifted, so the next turn takes samples and the
            // loop cannot stall, even if there was no padding at all.
            if (m_padding == 0) m_left = -1;
            continue;
        }
        const int take = m_left < 0 ? heard - at : static_cast<int>(std::min<LONGLONG>(m_left, heard - at));
        // Source and target may overlap, which memcpy does not allow.
        if (at != kept) memmove(dst + 2 * kept, dst + 2 * at, static_cast<size_t>(take) * 4);
        at += take;
        kept += take;
        // The unlimited state of -1 must not be counted down.
        if (m_left > 0) m_left -= take;
    }
    if (kept <= 0) {
        out->Release();
        return S_OK;
    }
    // The earlier exits release the sample themselves; this one passes it on with only the kept
    // frames counted.
    return DeliverPcm(out, kept);
}
