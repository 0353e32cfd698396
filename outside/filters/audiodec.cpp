/*
 * Turns compressed audio samples into 16-bit stereo PCM with libavcodec and libswresample. The
 * type check maps the connection's media type to a codec id, and the start of streaming opens a
 * decoder from that same type. From then on data runs from Receive through Feed, where a parser
 * first cuts it into frames if the codec has one, to DeliverFrame, which places, converts and
 * hands on each decoded frame. The converter is built from the first frame that reaches it and
 * kept until a frame's properties change.
 */
#include "outside/filters/audiodec.h"

#include "platform/dshow/filters/media/avfeed.h"
#include "platform/win32/guard.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// The format block is tested before anything else, so after any answer but AV_CODEC_ID_NONE a
// caller may read pbFormat as a WAVEFORMATEX. CheckInputType and StartStreaming both rely on that.
int AudioCodecOfType(const CMediaType* mt) {
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) ||
        mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat) {
        return AV_CODEC_ID_NONE;
    }
    AVCodecID id = AV_CODEC_ID_NONE;
    if (IsEqualGUID(mt->subtype, MEDIASUBTYPE_DOLBY_AC3)) {
        id = AV_CODEC_ID_AC3;
    } else if (IsEqualGUID(mt->subtype, MEDIASUBTYPE_DVD_LPCM_AUDIO)) {
        id = AV_CODEC_ID_PCM_DVD;
    } else if (IsFourccGuid(mt->subtype)) {
        const AVCodecTag* const riff[] = {avformat_get_riff_audio_tags(), nullptr};
        const AVCodecTag* const mov[] = {avformat_get_mov_audio_tags(), nullptr};
        // The first field of a FOURCC subtype is the container's own format tag. The RIFF table is
        // asked first, so a tag known to both tables gets its RIFF meaning.
        const DWORD tag = mt->subtype.Data1;
        id = av_codec_get_id(riff, tag);
        if (id == AV_CODEC_ID_NONE) id = av_codec_get_id(mov, tag);
    }
    switch (id) {
        // The named decoder's, and what needs no decoding (the ACM wrapper widens PCM).
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F64LE:
            return AV_CODEC_ID_NONE;
        default:
            // An id that no table knew ends here as well: no decoder is found for
            // AV_CODEC_ID_NONE. A codec the linked library cannot decode is thus refused at
            // connection, not at run time.
            return avcodec_find_decoder(id) ? id : AV_CODEC_ID_NONE;
    }
}

CUnknown* CGenericAudioDecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CGenericAudioDecoder(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CGenericAudioDecoder::CGenericAudioDecoder(LPUNKNOWN pUnk)
    : CPcmDecoderBase("Generic Audio Decoder", pUnk, CLSID_GenericAudioDecoder, kOutputBytes) {}

CGenericAudioDecoder::~CGenericAudioDecoder() { StopStreaming(); }

HRESULT CGenericAudioDecoder::CheckInputType(const CMediaType* mt) {
    if (AudioCodecOfType(mt) == AV_CODEC_ID_NONE) return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX* wfx = Wave(*mt);
    if (wfx->nChannels < 1 || wfx->nSamplesPerSec < 1000 || wfx->nSamplesPerSec > 192000) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Can be called at any time, even twice, as the free calls accept null and clear the pointers. The
// frame and packet stay allocated for the next start; StopStreaming frees them.
void CGenericAudioDecoder::ResetEngine() {
    if (m_parser) av_parser_close(m_parser);
    m_parser = nullptr;
    avcodec_free_context(&m_dec);
    swr_free(&m_swr);
    // No frame has format -1, so the next one is bound to build a new converter.
    m_swrFormat = -1;
    ResetTimeLine();
}

HRESULT CGenericAudioDecoder::StartStreaming() {
    ResetEngine();
    if (!m_frame) m_frame = av_frame_alloc();
    if (!m_packet) m_packet = av_packet_alloc();
    if (!m_frame || !m_packet) return E_OUTOFMEMORY;
    const CMediaType& in = m_pInput->CurrentMediaType();
    const auto id = static_cast<AVCodecID>(AudioCodecOfType(&in));
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return VFW_E_TYPE_NOT_ACCEPTED;
    m_dec = avcodec_alloc_context3(codec);
    if (!m_dec) return E_OUTOFMEMORY;
    const WAVEFORMATEX* wfx = Wave(in);
    // These fields come from the connection because some codecs carry no headers of their own and
    // cannot be decoded without the rate, channel count, block size or sample width.
    m_dec->sample_rate = static_cast<int>(wfx->nSamplesPerSec);
    m_dec->pkt_timebase = {1, static_cast<int>(UNITS)};  // the samples' stamps
    av_channel_layout_default(&m_dec->ch_layout, wfx->nChannels);
    m_dec->block_align = wfx->nBlockAlign;
    m_dec->bits_per_coded_sample = wfx->wBitsPerSample;
    m_dec->bit_rate = static_cast<int64_t>(wfx->nAvgBytesPerSec) * 8;
    m_dec->thread_count = 1;
    // cbSize is only the format's claim, so it is capped by the bytes present. With cbFormat 20
    // and cbSize 10, 20 - 18 leaves 2 bytes to copy.
    const size_t extra = std::min<size_t>(wfx->cbSize, in.cbFormat - sizeof(WAVEFORMATEX));
    if (extra > 0) {
        // libavcodec may read past the end of extradata, hence the zeroed padding. It must come
        // from the av_malloc family, since avcodec_free_context frees it.
        m_dec->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_dec->extradata) return E_OUTOFMEMORY;
        memcpy(m_dec->extradata, in.pbFormat + sizeof(WAVEFORMATEX), extra);
        m_dec->extradata_size = static_cast<int>(extra);
    }
    if (avcodec_open2(m_dec, codec, nullptr) < 0) {  // its set-up is damaged or of a kind it cannot read
        avcodec_free_context(&m_dec);
        return VFW_E_UNSUPPORTED_AUDIO;
    }
    // Where the codec has a parser, samples may cut frames anywhere; AAC with its decoder configuration comes
    // as whole raw frames, which the parser (made for frames with headers) would take apart.
    const bool rawFrames = id == AV_CODEC_ID_AAC && extra > 0;
    // av_parser_init gives null for a codec without a parser; Feed then treats each input sample
    // as a whole packet.
    m_parser = rawFrames ? nullptr : av_parser_init(id);
    return S_OK;
}

HRESULT CGenericAudioDecoder::StopStreaming() {
    ResetEngine();
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    return S_OK;
}

HRESULT CGenericAudioDecoder::Receive(IMediaSample* pSample) {
    // S_FALSE tells the sender to stop sending.
    if (m_failed || !m_dec) return S_FALSE;
    const Piece piece = TakePiece(pSample);
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    const LONG n = pSample->GetActualDataLength();
    if (!p || n <= 0) return S_OK;
    CountInput(n);
    return Feed(p, n, piece);
}

// With a parser, one call may yield no packet or several, each passed to the lambda; without one,
// the data is a single packet. Size 0 becomes a null pointer, which drains the decoder instead of
// feeding it.
HRESULT CGenericAudioDecoder::Feed(const BYTE* data, int size, const Piece& piece) {
    const auto decode = [this, &piece](const uint8_t* p, int n, int64_t pts) {
        bool refused = false;
        const HRESULT hr = DecodeFrames(m_dec, m_packet, m_frame, p, n, pts, [this] { return DeliverFrame(); },
                                        &refused, piece.preroll);
        // A drain carries no packet and is left out of the count.
        if (p) CountPacket(refused);
        return hr;
    };
    const int64_t pts = piece.timed ? piece.start : AV_NOPTS_VALUE;
    return m_parser ? ParseFrames(m_parser, m_dec, m_parserInput, data, size, pts, decode)
                    : decode(size ? data : nullptr, size, pts);
}

HRESULT CGenericAudioDecoder::DeliverFrame() {
    const int count = m_frame->nb_samples;
    if (!Heard(count)) return S_OK;
    if (static_cast<DWORD>(m_frame->sample_rate) != InputRate()) {
        // The stream is not what the connection said: stop with an error rather than deliver it at a wrong rate.
        Fail(VFW_E_INVALIDMEDIATYPE, "Generic Audio Decoder: the sound comes at " +
                                         std::to_string(m_frame->sample_rate) + " Hz, its stream said " +
                                         std::to_string(InputRate()) + " Hz");
        return VFW_E_INVALIDMEDIATYPE;
    }
    int from = 0;
    const int heard = HeardPart(count, &from);
    if (heard <= 0) return S_OK;
    const HRESULT placed = PlaceFrame(m_frame->pts != AV_NOPTS_VALUE, m_frame->pts, heard);
    if (placed != S_OK) return placed;
    const int channels = m_frame->ch_layout.nb_channels;
    // The mask is a valid member of the layout's union only in native order, so other orders are
    // compared as 0.
    const uint64_t layout = m_frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? m_frame->ch_layout.u.mask : 0;
    if (!m_swr || m_swrFormat != m_frame->format || m_swrRate != m_frame->sample_rate || m_swrChannels != channels ||
        m_swrLayout != layout) {
        swr_free(&m_swr);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout inLayout{};
        // An unspecified order knows only its channel count, and mixing needs speaker positions,
        // so the usual layout for that count is assumed.
        if (m_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&inLayout, channels);
        } else {
            av_channel_layout_copy(&inLayout, &m_frame->ch_layout);
        }
        // Both rates are equal, so only the sample format and channel count change. The call
        // copies the layouts, which lets inLayout be released straight after.
        int r = swr_alloc_set_opts2(&m_swr, &stereo, AV_SAMPLE_FMT_S16, m_frame->sample_rate, &inLayout,
                                    static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate, 0,
                                    nullptr);
        av_channel_layout_uninit(&inLayout);
        // One channel goes to both sides as it is, as the other roads widen mono (the mixer's default would
        // lower it by 3 dB, as a centre speaker's share of a pair).
        const double copy[2] = {1.0, 1.0};
        // A custom matrix has to be set before swr_init.
        if (r >= 0 && channels == 1) r = swr_set_matrix(m_swr, copy, 1);
        if (r < 0 || swr_init(m_swr) < 0) {
            swr_free(&m_swr);
            Fail(E_FAIL, "Generic Audio Decoder: the decoded sound cannot be made stereo");
            return E_FAIL;
        }
        m_swrFormat = m_frame->format;
        m_swrRate = m_frame->sample_rate;
        m_swrChannels = channels;
        m_swrLayout = layout;
    }
    // The engine's upper bound in sample frames, times two for interleaved stereo.
    std::vector<int16_t> pcm(static_cast<size_t>(swr_get_out_samples(m_swr, count)) * 2);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
    const int frames = swr_convert(m_swr, out, static_cast<int>(pcm.size() / 2),
                                   const_cast<const uint8_t**>(m_frame->extended_data), count);
    // A failed conversion gives a negative count and ends here too.
    if (frames <= from) return S_OK;
    // Each stereo frame is two values: with from 100 and heard 400, delivery begins at value 200
    // and covers 400 frames, or fewer if less was converted.
    return DeliverStereo(reinterpret_cast<const BYTE*>(pcm.data() + 2 * from), std::min(frames - from, heard));
}

