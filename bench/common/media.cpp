// Makes the benchmarks' input media in process with libavfilter sources, libavcodec encoders and a
// libavformat muxer.
#include "media.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace mivo::bench {
namespace {

// Fits libav's free functions, which take the address of a pointer and null it, to the call
// unique_ptr makes of its deleter; only the deleter's own copy is nulled.
template <typename T, void (*Free)(T**)>
struct Freer {
    void operator()(T* p) const { Free(&p); }
};
using Graph = std::unique_ptr<AVFilterGraph, Freer<AVFilterGraph, avfilter_graph_free>>;
using Codec = std::unique_ptr<AVCodecContext, Freer<AVCodecContext, avcodec_free_context>>;
using Frame = std::unique_ptr<AVFrame, Freer<AVFrame, av_frame_free>>;
using Packet = std::unique_ptr<AVPacket, Freer<AVPacket, av_packet_free>>;

// The result is false in every case, so a caller can report and give up in one return statement.
bool Fail(const std::string& what) {
    std::fprintf(stderr, "making bench media: %s\n", what.c_str());
    return false;
}

// One stream: a source graph ending in a sink, its encoder and its place in the output.
struct Track {
    Graph graph;
    // Belongs to the graph and goes with it.
    AVFilterContext* sink = nullptr;
    Codec encoder;
    // Belongs to the output context, not to the track.
    AVStream* stream = nullptr;
    // Set by Make only after the encoder is open, because the frame or sample rate it is worked
    // out from comes from there.
    int64_t limit = 0;  // frames (video) or samples (audio) to take from the source
    int64_t taken = 0;
    // Set once the encoder has been told the end; Make then no longer picks this track.
    bool flushed = false;
    bool topFieldFirst = false;
};

// How far the track's source has been taken.
double Seconds(const Track& t) {
    // Frames and samples both become seconds so that tracks compare: 50 frames at 25 a second and
    // 96000 samples at 48000 a second are both 2.0.
    const AVCodecContext* c = t.encoder.get();
    return c->codec_type == AVMEDIA_TYPE_VIDEO ? double(t.taken) / av_q2d(c->framerate)
                                               : double(t.taken) / c->sample_rate;
}

bool OpenSource(Track* t, const std::string& description, bool audio) {
    t->graph.reset(avfilter_graph_alloc());
    if (!t->graph) return Fail("no filter graph");
    const AVFilter* sink = avfilter_get_by_name(audio ? "abuffersink" : "buffersink");
    if (avfilter_graph_create_filter(&t->sink, sink, "out", nullptr, nullptr, t->graph.get()) < 0)
        return Fail("no buffer sink");
    // Describes the sink's unconnected input, hence its place as the parser's list of open inputs.
    // The parser takes an unlabelled end of the description to be "out", so the source text needs
    // no label of its own.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    outputs->name = av_strdup("out");
    outputs->filter_ctx = t->sink;
    AVFilterInOut* inputs = nullptr;
    const int r = avfilter_graph_parse_ptr(t->graph.get(), description.c_str(), &outputs, &inputs, nullptr);
    // The parser leaves in both lists whatever is still unconnected, so they are freed before its
    // result is looked at.
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    // Configuring settles the formats along the graph; the sink's size, rate and format, which
    // OpenEncoder reads, are known only afterwards.
    if (r < 0 || avfilter_graph_config(t->graph.get(), nullptr) < 0) return Fail("bad source " + description);
    return true;
}

bool OpenEncoder(Track* t, AVFormatContext* out, const std::string& name, const std::string& options) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) return Fail("no encoder " + name);
    t->encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = t->encoder.get();
    const AVFilterContext* s = t->sink;
    if (codec->type == AVMEDIA_TYPE_VIDEO) {
        c->width = av_buffersink_get_w(s);
        c->height = av_buffersink_get_h(s);
        c->pix_fmt = AVPixelFormat(av_buffersink_get_format(s));
        c->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(s);
        c->framerate = av_buffersink_get_frame_rate(s);
        // One tick is one frame, so video timestamps count frames.
        c->time_base = av_inv_q(c->framerate);
        if (t->topFieldFirst) c->field_order = AV_FIELD_TT;
    } else {
        c->sample_rate = av_buffersink_get_sample_rate(s);
        c->sample_fmt = AVSampleFormat(av_buffersink_get_format(s));
        av_buffersink_get_ch_layout(s, &c->ch_layout);
        c->time_base = AVRational{1, c->sample_rate};
    }
    // Such containers keep the codec headers in the file header instead of the stream; the encoder
    // must know this before it is opened.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    if (!options.empty() && av_dict_parse_string(&opts, options.c_str(), "=", ":", 0) < 0)
        return Fail("bad options " + options);
    const int r = avcodec_open2(c, codec, &opts);
    // avcodec_open2 leaves in the dictionary the entries nobody recognised, so a misspelled option
    // fails here instead of quietly giving different media.
    const bool unused = av_dict_count(opts) > 0;
    av_dict_free(&opts);
    if (r < 0) return Fail("cannot open " + name);
    if (unused) return Fail("options " + name + " does not know: " + options);
    // The encoder's frame size is known only once it is open; 0 means it accepts any size, and
    // 1024 samples are used then.
    if (codec->type == AVMEDIA_TYPE_AUDIO)
        av_buffersink_set_frame_size(t->sink, c->frame_size > 0 ? unsigned(c->frame_size) : 1024u);
    t->stream = avformat_new_stream(out, nullptr);
    if (!t->stream || avcodec_parameters_from_context(t->stream->codecpar, c) < 0) return Fail("no stream");
    // Only a wish: writing the header may replace it with the muxer's own, which is why Drain
    // rescales each packet.
    t->stream->time_base = c->time_base;
    // The rate control's buffer, for muxers that size their packs by it.
    for (int i = 0; i < c->nb_coded_side_data; ++i) {
        const AVPacketSideData& d = c->coded_side_data[i];
        uint8_t* copy = av_stream_new_side_data(t->stream, d.type, d.size);
        if (copy) std::memcpy(copy, d.data, d.size);
    }
    return true;
}

// Hands the encoder its next source frame, or the end once the track has taken all it should; false when
// the encoder refuses the frame.
bool Feed(Track* t, AVFrame* frame) {
    AVCodecContext* c = t->encoder.get();
    const bool video = c->codec_type == AVMEDIA_TYPE_VIDEO;
    // A source that ends before the limit also falls through to the flush below.
    if (t->taken < t->limit && av_buffersink_get_frame(t->sink, frame) >= 0) {
        frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(t->sink), c->time_base);
        if (video && t->topFieldFirst) frame->interlaced_frame = frame->top_field_first = 1;
        // Cuts the last audio frame to the limit: with 48000 samples wanted and 47104 taken, a
        // frame of 1024 shrinks to 896.
        if (!video && t->taken + frame->nb_samples > t->limit) frame->nb_samples = int(t->limit - t->taken);
        t->taken += video ? 1 : frame->nb_samples;
        // Relies on Make draining after every call, so the encoder has room for the next frame.
        const int r = avcodec_send_frame(c, frame);
        av_frame_unref(frame);
        return r >= 0;
    }
    // A null frame starts the flush; the Drain that follows collects the packets the encoder was
    // holding back.
    avcodec_send_frame(c, nullptr);
    t->flushed = true;
    return true;
}

bool Drain(Track* t, AVFormatContext* out, AVPacket* packet) {
    // Ends when the encoder wants more input or, after the flush, has nothing left.
    while (avcodec_receive_packet(t->encoder.get(), packet) >= 0) {
        av_packet_rescale_ts(packet, t->encoder->time_base, t->stream->time_base);
        packet->stream_index = t->stream->index;
        // Takes over the packet's data and leaves the packet blank, ready for the next turn of the
        // loop.
        if (av_interleaved_write_frame(out, packet) < 0) return Fail("cannot write a packet");
    }
    return true;
}

bool Make(const std::string& path, const MediaSpec& spec) {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, spec.format.c_str(), path.c_str()) < 0)
        return Fail("no muxer " + spec.format);
    const auto close = [](AVFormatContext* c) {
        // Does nothing when no file is open, so this serves early returns as well as the end of
        // Make, where the file is already closed.
        avio_closep(&c->pb);
        avformat_free_context(c);
    };
    std::unique_ptr<AVFormatContext, decltype(close)> out(raw, close);
    Track tracks[2];
    int count = 0;
    if (!spec.video.empty()) {
        Track& v = tracks[count++];
        v.topFieldFirst = spec.topFieldFirst;
        // The appended filter fixes the pixel format the sink delivers, which OpenEncoder then
        // copies to the encoder.
        if (!OpenSource(&v, spec.video + ",format=" + spec.pixelFormat, false) ||
            !OpenEncoder(&v, out.get(), spec.videoCodec, spec.videoOptions))
            return false;
        // Adding 0.5 rounds to the nearest frame: 2.5 seconds at 30000/1001 is 74.93 frames and
        // gives 75.
        v.limit = spec.frames ? spec.frames : int64_t(spec.seconds * av_q2d(v.encoder->framerate) + 0.5);
    }
    if (!spec.audio.empty()) {
        Track& a = tracks[count++];
        if (!OpenSource(&a, spec.audio + ",aformat=sample_fmts=" + spec.sampleFormat + ":channel_layouts=stereo",
                        true) ||
            !OpenEncoder(&a, out.get(), spec.audioCodec, spec.audioOptions))
            return false;
        a.limit = int64_t(spec.seconds * a.encoder->sample_rate + 0.5);
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return Fail("cannot create " + path);
    // Comes after both tracks are set up, since the header needs every stream and its codec
    // parameters.
    if (avformat_write_header(out.get(), nullptr) < 0) return Fail("cannot start " + path);
    Frame frame(av_frame_alloc());
    Packet packet(av_packet_alloc());
    // Always feed the track that is furthest behind, so the muxer gets its streams interleaved.
    for (;;) {
        Track* next = nullptr;
        for (int i = 0; i < count; ++i)
            if (!tracks[i].flushed && (!next || Seconds(tracks[i]) < Seconds(*next))) next = &tracks[i];
        if (!next) break;
        if (!Feed(next, frame.get())) return Fail("cannot encode");
        if (!Drain(next, out.get(), packet.get())) return false;
    }
    if (av_write_trailer(out.get()) < 0) return Fail("cannot finish " + path);
    // Closed here and not left to the deleter, so that an error in writing the last buffered bytes
    // is reported.
    return avio_closep(&out->pb) == 0 || Fail("cannot write " + path);
}

}  // namespace

bool MakeMedia(const std::string& path, const MediaSpec& spec) {
    // Only the name is checked, not the spec: after a change of spec, the old file is still used
    // until it is deleted or the path changes.
    if (std::filesystem::exists(path)) return true;
    // Made under another name first: a run cut short leaves no partial file to be taken for the media.
    const std::string part = path + ".part";
    if (!Make(part, spec)) {
        std::filesystem::remove(part);
        return false;
    }
    std::filesystem::rename(part, path);
    return true;
}

}  // namespace mivo::bench
