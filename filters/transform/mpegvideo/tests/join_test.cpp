// Streams joined end to end, as `cat` joins recordings: each part a sequence of its own, its chroma format, size,
// syntax and time stamps its own. Through the decoder alone and behind the demultiplexer in a graph, every picture
// of every part comes out once, as ffmpeg decodes that part, with times that go forward within each part.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "filters/demux/filter_ids.h"
#include "filters/transform/mpegvideo/tests/rig.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

namespace {

using namespace mpvtest;
namespace mt = mivo::testing;

constexpr REFERENCE_TIME kFrame = 400000;

// One part: 7 pictures of a test source, coded as `codec` says.
struct Part {
    const char* source;  // lavfi source
    int width, height;
    bool chroma422;
    const char* codec;  // ffmpeg's video coding options
};

enum class Carrier { kEs, kVob, kTs };

const char* Name(Carrier c) { return c == Carrier::kEs ? "es" : c == Carrier::kVob ? "vob" : "ts"; }

// The part as a file of the carrier: an elementary stream, or a program or transport stream that ffmpeg stamps.
std::string MakePart(const Part& p, Carrier carrier) {
    std::string args = std::string("-f lavfi -i ") + p.source + "=size=" + std::to_string(p.width) + "x" +
                       std::to_string(p.height) + ":rate=25 -frames:v 7 -pix_fmt " +
                       (p.chroma422 ? "yuv422p" : "yuv420p") + " -threads 1 " + p.codec;
    args += carrier == Carrier::kEs ? " -f mpeg2video" : carrier == Carrier::kVob ? " -f vob" : " -f mpegts";
    std::string name = args;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    const std::string path = mt::ScratchPath("part_" + std::to_string(std::hash<std::string>()(name)) + "." +
                                             Name(carrier));
    mt::MakeMedia(path, args);
    return path;
}

// ffmpeg's pictures of one part in display order, as YUY2: 4:2:2 chroma as it is, 4:2:0 chroma lines each serving
// two picture lines.
std::vector<Bytes> Reference(const std::string& path, const Part& p) {
    const std::string raw = path + ".yuv";
    const auto r = mt::Run("ffmpeg -y -nostdin -v error -i '" + path + "' -vsync passthrough -f rawvideo -pix_fmt " +
                           (p.chroma422 ? "yuv422p" : "yuv420p") + " '" + raw + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const Bytes all = mt::ReadFileBytes(raw);
    const size_t w = size_t(p.width), h = size_t(p.height), cw = w / 2, ch = p.chroma422 ? h : h / 2;
    const size_t luma = w * h, frame = luma + 2 * cw * ch;
    std::vector<Bytes> out;
    for (size_t at = 0; at + frame <= all.size(); at += frame) {
        const uint8_t* y = &all[at];
        const uint8_t* u = y + luma;
        const uint8_t* v = u + cw * ch;
        Bytes yuy2(luma * 2);
        for (size_t line = 0; line < h; ++line) {
            const size_t c = (p.chroma422 ? line : line / 2) * cw;
            for (size_t x = 0; x < cw; ++x) {
                uint8_t* d = &yuy2[(line * cw + x) * 4];
                d[0] = y[line * w + 2 * x], d[1] = u[c + x], d[2] = y[line * w + 2 * x + 1], d[3] = v[c + x];
            }
        }
        out.push_back(std::move(yuy2));
    }
    return out;
}

// Reader -> demultiplexer -> decoder -> sink in a graph, run to its end.
std::vector<Received> RunGraph(const std::string& path) {
    static const bool registered = [] {
        RegisterEngine();
        for (const char* library : {"quartz.so", "OXELDemux4.so"}) {
            const auto r = mt::Run("'" + mt::BinPath("regsvr") + "' '" + mt::BinPath(library) + "'");
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
        return true;
    }();
    (void)registered;
    com::Ptr<IGraphBuilder> graph;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    if (!graph) return {};
    graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    com::Ptr<IBaseFilter> reader, demux;
    EXPECT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.PutVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_DemuxNGFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, demux.PutVoid()),
              S_OK);
    if (!reader || !demux) return {};
    const std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(reader.As<IFileSourceFilter>()->Load(wide.c_str(), nullptr), S_OK);
    const com::Ptr<CMpegVideoDecoderFilter> decoder(NewDecoder());
    const com::Ptr<RecordingSink> sink(new RecordingSink());
    EXPECT_EQ(graph->AddFilter(reader.Get(), u"reader"), S_OK);
    EXPECT_EQ(graph->AddFilter(demux.Get(), u"demux"), S_OK);
    EXPECT_EQ(graph->AddFilter(decoder.Get(), u"decoder"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.Get(), u"sink"), S_OK);
    auto pins = [](IBaseFilter* f) {
        std::vector<com::Ptr<IPin>> all;
        com::Ptr<IEnumPins> e;
        if (FAILED(f->EnumPins(e.Put()))) return all;
        IPin* pin = nullptr;
        ULONG got = 0;
        while (e->Next(1, &pin, &got) == S_OK && got == 1) all.push_back(com::Adopt(pin));
        return all;
    };
    EXPECT_EQ(graph->ConnectDirect(pins(reader.Get())[0].Get(), pins(demux.Get())[0].Get(), nullptr), S_OK);
    bool video = false;
    for (const auto& pin : pins(demux.Get())) {
        PIN_DIRECTION dir{};
        pin->QueryDirection(&dir);
        if (dir != PINDIR_OUTPUT || video) continue;
        com::Ptr<IEnumMediaTypes> types;
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG got = 0;
        if (FAILED(pin->EnumMediaTypes(types.Put())) || types->Next(1, &mt, &got) != S_OK) continue;
        video = mt->majortype == MEDIATYPE_Video;
        DeleteMediaType(mt);
        if (video) {
            EXPECT_EQ(graph->ConnectDirect(pin.Get(), decoder->GetPin(0), nullptr), S_OK);
        }
    }
    EXPECT_TRUE(video) << "no video pin";
    EXPECT_EQ(graph->ConnectDirect(decoder->GetPin(1), sink->GetPin(0), nullptr), S_OK);
    const com::Ptr<IMediaControl> control = graph.As<IMediaControl>();
    const com::Ptr<IMediaEvent> events = graph.As<IMediaEvent>();
    LONG event = 0;
    EXPECT_EQ(control->Run(), S_OK);
    EXPECT_EQ(events->WaitForCompletion(120000, &event), S_OK);
    EXPECT_EQ(event, EC_COMPLETE);
    control->Stop();
    return sink->Take();
}

// The parts joined into one file as `cat` joins them (settled: no recording still being written).
std::string Join(const std::vector<std::string>& parts, Carrier carrier, const std::string& name) {
    Bytes all;
    for (const std::string& p : parts) {
        const Bytes b = mt::ReadFileBytes(p);
        all.insert(all.end(), b.begin(), b.end());
    }
    const std::string path = mt::ScratchPath(name + "." + Name(carrier));
    mt::WriteFileBytes(path, all);
    mt::SetModifiedAgo(path, 3600);
    return path;
}

struct Outcome {
    std::vector<Received> got;
    std::vector<Bytes> want;    // ffmpeg's pictures, part after part
    std::vector<size_t> parts;  // the index of each part's first picture in `want`
    int ffmpegCount = 0;        // ffmpeg's count of the joined file
};

// How the joined stream reaches the decoder.
enum class Road {
    kPieces,   // an elementary stream pushed in pieces without times
    kStamped,  // an elementary stream pushed a picture a sample, stamped as a demultiplexer stamps it
    kGraph,    // behind the demultiplexer
};

// The parts joined and decoded.
Outcome RunJoin(const std::vector<Part>& parts, Carrier carrier, Road road) {
    Outcome o;
    std::vector<std::string> files;
    for (const Part& p : parts) {
        files.push_back(MakePart(p, carrier));
        o.parts.push_back(o.want.size());
        const auto ref = Reference(files.back(), p);
        EXPECT_EQ(ref.size(), 7u);
        o.want.insert(o.want.end(), ref.begin(), ref.end());
    }
    std::string names;
    for (const std::string& f : files) names += f;
    const std::string joined = Join(files, carrier, "joined_" + std::to_string(std::hash<std::string>()(names)));
    o.ffmpegCount = ProbeFrameCount(joined);
    if (road == Road::kGraph) {
        o.got = RunGraph(joined);
        return o;
    }
    const Bytes es = mt::ReadFileBytes(joined);
    const Part& first = parts[0];
    Chain chain(Mpeg2Type(SequenceHeaderOf(es), first.width, first.height, kFrame));
    EXPECT_EQ(chain.Connect(), S_OK);
    EXPECT_EQ(chain.Pause(), S_OK);
    if (road == Road::kPieces) {
        EXPECT_EQ(chain.PushPieces(es, 20000, 7), S_OK);
    } else {
        // Each part's samples stamped from 0 in coding order, its I pictures sync points, its first sample a
        // discontinuity: the stamps step back at every join.
        const auto pictures = SplitPictures(es);
        EXPECT_EQ(pictures.size(), o.want.size());
        for (size_t k = 0; k < pictures.size(); ++k) {
            const size_t inPart = k % 7;
            PushOptions options;
            options.start = REFERENCE_TIME(inPart) * kFrame;
            options.sync = pictures[k].codingType == 1;
            options.discontinuity = inPart == 0;
            EXPECT_EQ(chain.Push(pictures[k].bytes.data(), pictures[k].bytes.size(), options), S_OK);
        }
    }
    EXPECT_EQ(chain.EndOfStream(), S_OK);
    o.got = chain.sink->Take();
    return o;
}

// Every picture of every part once, in order, each as ffmpeg decodes its part; within each part one picture a
// frame time after the other; a new output type, of the new size, where the picture size changes, and none at all
// where `sameType`.
void ExpectWhole(const Outcome& o, double minPsnr, bool sameType) {
    bool sizeChanges = false;
    for (size_t n = 1; n < o.want.size(); ++n) sizeChanges |= o.want[n].size() != o.want[n - 1].size();
    // At a size change ffmpeg drops the reference picture it holds: its count of the joined file is short there.
    if (!sizeChanges) {
        EXPECT_EQ(size_t(o.ffmpegCount), o.want.size()) << "ffmpeg's count of the joined stream";
    }
    ASSERT_EQ(o.got.size(), o.want.size());
    for (size_t n = 0; n < o.got.size(); ++n) {
        SCOPED_TRACE("picture " + std::to_string(n));
        ASSERT_EQ(o.got[n].data.size(), o.want[n].size());
        const Bytes luma = LumaOfYuy2(o.got[n].data), chroma = ChromaOfYuy2(o.got[n].data);
        const Bytes wantLuma = LumaOfYuy2(o.want[n]), wantChroma = ChromaOfYuy2(o.want[n]);
        EXPECT_GE(mt::Psnr(luma.data(), wantLuma.data(), luma.size()), minPsnr) << "luma";
        EXPECT_GE(mt::Psnr(chroma.data(), wantChroma.data(), chroma.size()), minPsnr) << "chroma";
        ASSERT_TRUE(o.got[n].hasTime);
        if (n == 0) continue;
        if (std::find(o.parts.begin(), o.parts.end(), n) == o.parts.end()) {
            EXPECT_EQ(o.got[n].start, o.got[n - 1].start + kFrame);
        }
        if (o.want[n].size() != o.want[n - 1].size()) {
            EXPECT_TRUE(o.got[n].typeChanged);
            EXPECT_EQ(int64_t(o.got[n].width) * std::abs(o.got[n].height) * 2, int64_t(o.want[n].size()));
        } else if (sameType) {
            EXPECT_FALSE(o.got[n].typeChanged);
        }
    }
}

const char* const kIbbp = "-c:v mpeg2video -b:v 6M -g 6 -bf 2";

// A change of chroma format between sequences: the pictures of the new format are decoded, in the output type the
// stream began with unless the picture size changes too.
TEST(MpegVideoJoin, ChromaFormatChangeKeepsEveryPicture) {
    const char* const interlaced = "-c:v mpeg2video -b:v 4M -g 6 -bf 2 -flags +ildct+ilme -top 1";
    const char* const bottomFirst = "-c:v mpeg2video -b:v 4M -g 6 -bf 2 -flags +ildct+ilme -top 0";
    const struct Case {
        const char* name;
        std::vector<Part> parts;
        bool elementary;  // also as an elementary stream pushed in pieces (where no size changes)
        bool sameType;    // the output type stays (the demultiplexer announces a change of syntax as a new type)
    } cases[] = {
        {"4:2:0 4:2:2 4:2:0",
         {{"testsrc2", 720, 576, false, kIbbp},
          {"mandelbrot", 720, 576, true, kIbbp},
          {"testsrc", 720, 576, false, kIbbp}},
         true, true},
        {"4:2:2 4:2:0 4:2:2",
         {{"testsrc2", 352, 288, true, kIbbp},
          {"mandelbrot", 352, 288, false, kIbbp},
          {"testsrc", 352, 288, true, kIbbp}},
         true, true},
        {"interlaced, top field first 4:2:0, bottom field first 4:2:2, intra only 4:2:0",
         {{"testsrc2", 352, 288, false, interlaced}, {"mandelbrot", 352, 288, true, bottomFirst},
          {"testsrc", 352, 288, false, "-c:v mpeg2video -b:v 4M -g 1"}},
         true, true},
        {"I and P 4:2:2, MPEG-1, I and P 4:2:2",
         {{"testsrc2", 352, 288, true, "-c:v mpeg2video -b:v 4M -g 6 -bf 0"},
          {"mandelbrot", 352, 288, false, "-c:v mpeg1video -b:v 2M -g 6 -bf 2"},
          {"testsrc", 352, 288, true, "-c:v mpeg2video -b:v 4M -g 3 -bf 0"}},
         true, false},
        {"352 x 288 4:2:0, 720 x 576 4:2:2, 352 x 288 4:2:0",
         {{"testsrc2", 352, 288, false, kIbbp},
          {"mandelbrot", 720, 576, true, kIbbp},
          {"testsrc", 352, 288, false, kIbbp}},
         false, false},
    };
    for (const Case& c : cases) {
        if (c.elementary) {
            SCOPED_TRACE(std::string(c.name) + ", elementary stream");
            ExpectWhole(RunJoin(c.parts, Carrier::kEs, Road::kPieces), 45.0, true);
        }
        SCOPED_TRACE(std::string(c.name) + ", program stream");
        ExpectWhole(RunJoin(c.parts, Carrier::kVob, Road::kGraph), 45.0, c.sameType);
    }
}

// Joined streams with stamps that start again at each join: the pictures the old stream still holds at the join
// (the last one coded, the reference picture kept for display order) are shown, once, before the new stream's.
TEST(MpegVideoJoin, JoinedStampedStreamsKeepEveryPictureOnce) {
    const char* const ip = "-c:v mpeg2video -b:v 2M -g 6 -bf 0";
    const char* const ibbp = "-c:v mpeg2video -b:v 2M -g 6 -bf 2";
    const struct Case {
        const char* name;
        Carrier carrier;
        Road road;
        std::vector<Part> parts;
    } cases[] = {
        {"program stream, B pictures, three parts", Carrier::kVob, Road::kGraph,
         {{"testsrc2", 352, 288, false, ibbp},
          {"mandelbrot", 352, 288, false, ibbp},
          {"testsrc", 352, 288, false, ibbp}}},
        {"program stream, B pictures, two parts", Carrier::kVob, Road::kGraph,
         {{"mandelbrot", 352, 288, false, ibbp}, {"testsrc2", 352, 288, false, ibbp}}},
        {"program stream, no B pictures", Carrier::kVob, Road::kGraph,
         {{"testsrc2", 352, 288, false, ip}, {"mandelbrot", 352, 288, false, ip},
          {"testsrc", 352, 288, false, ip}}},
        {"transport stream, B pictures", Carrier::kTs, Road::kGraph,
         {{"testsrc2", 352, 288, false, ibbp},
          {"mandelbrot", 352, 288, false, ibbp},
          {"testsrc", 352, 288, false, ibbp}}},
        {"transport stream, no B pictures, two parts", Carrier::kTs, Road::kGraph,
         {{"testsrc2", 352, 288, false, ip}, {"mandelbrot", 352, 288, false, ip}}},
        {"elementary stream, the sequence twice", Carrier::kEs, Road::kStamped,
         {{"testsrc2", 352, 288, false, ibbp}, {"testsrc2", 352, 288, false, ibbp}}},
        {"elementary stream, no B pictures", Carrier::kEs, Road::kStamped,
         {{"testsrc2", 352, 288, false, ip}, {"mandelbrot", 352, 288, false, ip},
          {"testsrc", 352, 288, false, ip}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectWhole(RunJoin(c.parts, c.carrier, c.road), 50.0, true);
    }
}

}  // namespace
