// Streams that hold no decodable picture, run through a filter graph: the graph ends with an error abort and no
// picture reaches the sink, where ffmpeg decodes none either; streams with one good picture complete with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "filters/transform/mpegvideo/tests/rig.h"
#include "platform/com/ptr.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

namespace {

using namespace mpvtest;
namespace mt = mivo::testing;

// Both sizes are multiples of 16, so the pictures are whole macroblocks. One 4:2:0 picture takes
// 32 * 32 * 3 / 2 = 1536 bytes.
constexpr int kW = 32, kH = 32;

struct Outcome {
    LONG event = 0;
    std::vector<Received> pictures;
};

// source -> decoder -> sink in a graph that runs them; the stream pushed in pieces, then its end.
Outcome RunGraph(const CMediaType& type, const Bytes& es) {
    HRESULT hr = S_OK;
    CUnknown* manager = CFilterGraph::CreateInstance(nullptr, &hr);
    EXPECT_NE(manager, nullptr);
    // ASSERT macros work only in functions that return void, so this helper records the failure
    // and returns early.
    if (!manager) return {};
    manager->NonDelegatingAddRef();
    com::Ptr<IGraphBuilder> graph;
    manager->NonDelegatingQueryInterface(IID_IGraphBuilder, graph.PutVoid());
    manager->NonDelegatingRelease();
    const com::Ptr<PushSource> source(new PushSource(type));
    const com::Ptr<CMpegVideoDecoderFilter> decoder(NewDecoder());
    const com::Ptr<RecordingSink> sink(new RecordingSink());
    EXPECT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
    EXPECT_EQ(graph->AddFilter(decoder.Get(), u"decoder"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.Get(), u"sink"), S_OK);
    // ConnectDirect keeps the graph from putting another filter between these pins.
    EXPECT_EQ(graph->ConnectDirect(source->GetPin(0), decoder->GetPin(0), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(decoder->GetPin(1), sink->GetPin(0), nullptr), S_OK);
    const com::Ptr<IMediaControl> control = graph.As<IMediaControl>();
    const com::Ptr<IMediaEvent> events = graph.As<IMediaEvent>();
    Outcome outcome;
    if (!control || !events || FAILED(control->Run())) {
        ADD_FAILURE() << "the graph does not run";
        return outcome;
    }
    // The last piece is whatever remains: 10000 bytes go as 4096, 4096 and 1808. Results of Push
    // are ignored, as the decoder may refuse data from a broken stream.
    for (size_t at = 0; at < es.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, es.size() - at);
        source->Pin()->Push(es.data() + at, LONG(n), {});
    }
    // The end of the stream is what lets the graph finish; without it the wait below could run
    // into its 10 second limit.
    source->Pin()->DeliverEndOfStream();
    EXPECT_EQ(events->WaitForCompletion(10000, &outcome.event), S_OK);
    control->Stop();
    // Taken after Stop, when no more pictures can arrive.
    outcome.pictures = sink->Take();
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(source.Get()), static_cast<IBaseFilter*>(decoder.Get()),
                           static_cast<IBaseFilter*>(sink.Get())})
        graph->RemoveFilter(f);
    return outcome;
}

// ffmpeg's decode of the elementary stream: its luma planes.
std::vector<Bytes> FfmpegLuma(const Bytes& es) {
    const std::string path = mt::ScratchPath("no_picture.m2v"), raw = path + ".yuv";
    mt::WriteFileBytes(path, es);
    // Every row uses the same path. If ffmpeg decodes nothing and writes no output, a file left by
    // an earlier row would be read as this row's pictures.
    std::remove(raw.c_str());
    // The exit code is not checked, because a stream without pictures may well make ffmpeg fail.
    mt::Run("ffmpeg -y -v quiet -f mpegvideo -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'");
    const Bytes all = mt::ReadFileBytes(raw);
    std::vector<Bytes> frames;
    // Steps a whole picture of 1536 bytes at a time and keeps the first 1024, the luma plane. An
    // incomplete picture at the end is dropped.
    for (size_t at = 0; at + kW * kH * 3 / 2 <= all.size(); at += kW * kH * 3 / 2)
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + kW * kH));
    return frames;
}

// The stream without its slices: every slice start code and the bytes up to the next start code go.
Bytes WithoutSlices(const Bytes& es, size_t from = 0) {
    // Bytes before `from` are copied untouched, slices included.
    Bytes out(es.begin(), es.begin() + long(from));
    bool slice = false;
    for (size_t i = from; i < es.size(); ++i) {
        // The flag changes only at a start code, and before the byte is copied, so a slice loses
        // its 00 00 01 prefix too. Code 0x05 starts the dropping; a picture header, code 0x00,
        // ends it.
        if (i + 3 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)
            slice = es[i + 3] >= 1 && es[i + 3] <= 0xAF;
        if (!slice) out.push_back(es[i]);
    }
    return out;
}

// Gives the offset of the start code's first zero byte, or the stream's size when the code is not
// found.
size_t Find(const Bytes& es, uint8_t code, size_t from = 0) {
    for (size_t i = from; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code) return i;
    return es.size();
}

TEST(MpegVideoNoPicture, StreamsWithoutPicturesAbortAndOnePictureCompletes) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const Stream many = MakeStream("np_many.m2v", kW, kH, "-frames:v 25 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video");
    const Stream one = MakeStream("np_one.m2v", kW, kH, "-frames:v 1 -c:v mpeg2video -f mpeg2video");
    const Bytes sequence = SequenceHeaderOf(many.bytes);
    // 0xB8 starts a group of pictures header and 0x00 a picture header; the bytes from one to the
    // other are the group header alone.
    const size_t gop = Find(many.bytes, 0xB8), firstPicture = Find(many.bytes, 0x00);
    const Bytes gopHeader(many.bytes.begin() + long(gop), many.bytes.begin() + long(firstPicture));

    Bytes garbage = sequence;
    // The fixed seed makes the same bytes on every run.
    std::mt19937 rng(3);
    for (int n = 0; n < 65536; ++n) garbage.push_back(uint8_t(rng()));
    Bytes headers;
    // 25 sequence and group headers with no picture header among them, closed by the sequence end
    // code 0xB7.
    for (int n = 0; n < 25; ++n) {
        headers.insert(headers.end(), sequence.begin(), sequence.end());
        headers.insert(headers.end(), gopHeader.begin(), gopHeader.end());
    }
    headers.insert(headers.end(), {0, 0, 1, 0xB7});

    // In the last row the search for a picture header starts 4 bytes past the first one, so it
    // finds the second. The first picture keeps its slices and all later ones lose theirs.
    const struct Row {
        const char* name;
        Bytes es;
        size_t pictures;  // ffmpeg's
    } rows[] = {
        {"random bytes after a sequence header", garbage, 0},
        {"headers only", headers, 0},
        {"pictures without slices", WithoutSlices(many.bytes), 0},
        {"one good picture", one.bytes, 1},
        {"one good picture, then pictures without slices",
         WithoutSlices(many.bytes, Find(many.bytes, 0x00, firstPicture + 4)), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Bytes> want = FfmpegLuma(row.es);
        // Checks the table against ffmpeg first, so a wrong row shows up before the graph is
        // blamed.
        ASSERT_EQ(want.size(), row.pictures);
        // All rows connect with the sequence header of `many`, which has the same picture size as
        // `one`.
        const Outcome got = RunGraph(Mpeg2Type(sequence, kW, kH, 400000), row.es);
        EXPECT_EQ(got.event, want.empty() ? EC_ERRORABORT : EC_COMPLETE);
        ASSERT_EQ(got.pictures.size(), want.size());
        for (size_t n = 0; n < want.size(); ++n) {
            const Bytes luma = LumaOfYuy2(got.pictures[n].data);
            ASSERT_EQ(luma.size(), want[n].size());
            // A PSNR limit instead of equality leaves room for small rounding differences between
            // two decoders.
            EXPECT_GE(mt::Psnr(luma.data(), want[n].data(), luma.size()), 45.0) << n;
        }
    }
}

}  // namespace
