// Program streams whose packets carry no time stamps, as a copy of an elementary stream into a program stream
// writes them: file -> system file reader -> filter -> sink, and on through the MPEG video decoder filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filters/demux/tests/demux_oracles.h"
#include "filters/demux/tests/filter_fixture.h"
#include "filters/transform/mpegvideo/mpeg_video_decoder.h"

using namespace demux;
using namespace demuxtest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

namespace {

class Untimed : public DemuxGraphTest {
protected:
    static void SetUpTestSuite() {
        DemuxGraphTest::SetUpTestSuite();
        Regsvr("mpvmod2.so");
        Regsvr("OXELMPEGVideoDecoder2.so");
    }
};

struct Made {
    std::string es, ps;
    int width = 352, height = 288;
    bool chroma422;
};

// 1.2 s of MPEG-2 video as an elementary stream (one encoding thread, so the stream is the same on every machine),
// and ffmpeg's copy of it into a program stream, whose packet headers then carry no time stamp.
Made MakeUntimed(int gop, bool chroma422) {
    const std::string name = "untimed_g" + std::to_string(gop) + (chroma422 ? "_422" : "_420");
    Made m;
    m.chroma422 = chroma422;
    m.es = ScratchPath(name + ".m2v");
    MakeMedia(m.es, kTestVideo + "-t 1.2 -pix_fmt " + (chroma422 ? "yuv422p" : "yuv420p") +
                        " -c:v mpeg2video -threads 1 -b:v 4M -g " + std::to_string(gop) + " -f mpeg2video");
    m.ps = ScratchPath(name + ".mpg");
    // Copied anew on every run: its recipe names the elementary stream, not how that stream was made.
    std::remove((m.ps + ".args").c_str());
    MakeMedia(m.ps, "-f mpegvideo -i '" + m.es + "' -c copy -f vob");
    return m;
}

// ffmpeg's pictures of the stream in display order, as YUY2 (4:2:0 chroma lines each serving two picture lines).
std::vector<std::vector<uint8_t>> ReferencePictures(const Made& m) {
    const std::string raw = m.es + ".yuv";
    const auto r = mivo::testing::Run("ffmpeg -y -nostdin -v error -i '" + m.es + "' -f rawvideo -pix_fmt " +
                                      (m.chroma422 ? "yuv422p" : "yuv420p") + " '" + raw + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto all = ReadFileBytes(raw);
    const size_t w = size_t(m.width), h = size_t(m.height), cw = w / 2, ch = m.chroma422 ? h : h / 2;
    const size_t luma = w * h, frame = luma + 2 * cw * ch;
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + frame <= all.size(); at += frame) {
        const uint8_t* y = &all[at];
        const uint8_t* u = y + luma;
        const uint8_t* v = u + cw * ch;
        std::vector<uint8_t> yuy2(luma * 2);
        for (size_t line = 0; line < h; ++line) {
            const size_t chromaLine = m.chroma422 ? line : line / 2;
            for (size_t x = 0; x < cw; ++x) {
                uint8_t* d = &yuy2[(line * cw + x) * 4];
                d[0] = y[line * w + 2 * x];
                d[1] = u[chromaLine * cw + x];
                d[2] = y[line * w + 2 * x + 1];
                d[3] = v[chromaLine * cw + x];
            }
        }
        out.push_back(std::move(yuy2));
    }
    return out;
}

std::vector<uint8_t> Plane(const std::vector<uint8_t>& yuy2, size_t offset) {
    std::vector<uint8_t> p(yuy2.size() / 2);
    for (size_t i = 0; i < p.size(); ++i) p[i] = yuy2[2 * i + offset];
    return p;
}

}  // namespace

// Every byte of every packet reaches the video pin, whatever the length of the GOPs and the chroma format;
// through the MPEG video decoder filter every picture is ffmpeg's, whole.
TEST_F(Untimed, EveryByteAndEveryPictureArrive) {
    for (const int gop : {1, 2, 12}) {
        for (const bool chroma422 : {false, true}) {
            SCOPED_TRACE("GOP " + std::to_string(gop) + (chroma422 ? " 4:2:2" : " 4:2:0"));
            const Made m = MakeUntimed(gop, chroma422);
            const auto es = ReadFileBytes(m.es);
            const auto packets = Packets(m.es, "v:0");
            // The stream's GOP time codes time it: its duration is its pictures', and a seek to picture 20 plays from
            // the I picture at or before it on.
            const size_t target = 20, key = target / size_t(gop) * size_t(gop);
            ASSERT_GT(packets.size(), target);
            ASSERT_TRUE(packets[key].key);
            size_t keyAt = 0;
            for (size_t k = 0; k < key; ++k) keyAt += packets[k].size;
            for (const bool seek : {false, true}) {
                PullRun run(m.ps, 1);
                ASSERT_EQ(run.sinks.size(), 1u);
                auto seeking = com::Query<IMediaSeeking>(run.h.Base());
                LONGLONG duration = 0;
                ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
                EXPECT_EQ(duration, LONGLONG(packets.size()) * 400000);
                if (seek) {
                    LONGLONG at = LONGLONG(target) * 400000;
                    ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
                }
                ASSERT_TRUE(run.g.RunToCompletion(60));
                const auto got = run.sinks[0]->Bytes();
                const std::vector<uint8_t> want(es.begin() + std::ptrdiff_t(seek ? keyAt : 0), es.end());
                EXPECT_EQ(got.size(), want.size()) << (seek ? "from picture 20" : "whole");
                EXPECT_TRUE(got == want) << (seek ? "from picture 20" : "whole");
            }
            Graph g;
            FilterHolder h;
            IBaseFilter* reader = g.Reader(m.ps);
            ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
            ASSERT_EQ(g.graph->ConnectDirect(FirstPin(reader), h.f->InputPin(), nullptr), S_OK);
            ASSERT_GE(h.f->OutputCount(), 1);
            com::Ptr<IBaseFilter> decoder;
            ASSERT_EQ(CoCreateInstance(CLSID_MpegVideoDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       decoder.PutVoid()),
                      S_OK);
            ASSERT_EQ(g.graph->AddFilter(decoder.Get(), u"Decoder"), S_OK);
            ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(0), FirstPin(decoder.Get()), nullptr), S_OK);
            CaptureSink* sink = g.Sink(u"Pictures");
            sink->accept = [](const CMediaType& mt) { return mt.subtype == MEDIASUBTYPE_YUY2; };
            com::Ptr<IEnumPins> pins;
            ASSERT_EQ(decoder->EnumPins(pins.Put()), S_OK);
            IPin* pin[2] = {};
            ULONG n = 0;
            ASSERT_EQ(pins->Next(2, pin, &n), S_OK);
            ASSERT_EQ(g.graph->ConnectDirect(pin[1], sink->Pin(), nullptr), S_OK);
            pin[0]->Release();
            pin[1]->Release();
            ASSERT_TRUE(g.RunToCompletion(60));
            const auto samples = sink->Samples();
            const auto want = ReferencePictures(m);
            EXPECT_EQ(samples.size(), want.size());
            // The worst picture of the stream, luma and chroma apart.
            double worst = 99;
            size_t worstPicture = 0;
            for (size_t k = 0; k < std::min(samples.size(), want.size()); ++k) {
                ASSERT_EQ(samples[k].bytes.size(), want[k].size()) << "picture " << k;
                for (size_t offset : {0, 1}) {
                    const auto a = Plane(samples[k].bytes, offset), b = Plane(want[k], offset);
                    const double psnr = mivo::testing::Psnr(a.data(), b.data(), a.size());
                    if (psnr < worst) worst = psnr, worstPicture = k;
                }
            }
            // Within a long GOP the engine's inverse transform and ffmpeg's, both as exact as the standard asks,
            // drift apart by a few hundredths of a level over the predicted pictures; lost bytes cost tens of dB.
            EXPECT_GE(worst, gop > 2 ? 55.0 : 60.0) << "picture " << worstPicture;
        }
    }
}


// A program stream whose audio PES packets carry no time stamps, whether its video's keep theirs or carry none
// either: every audio frame arrives, byte-equal to ffmpeg's copy, one frame's duration after the other from about
// the first picture's time on (within a picture's duration), and every picture too.
TEST_F(Untimed, AudioWithoutStampsArrivesWhole) {
    const std::string vob = ScratchPath("untimed_av.vob");
    MakeMedia(vob, kTestVideo + kTone48 +
                       "-t 4 -c:v mpeg2video -threads 1 -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob");
    const auto ps = ReadFileBytes(vob);
    const auto video = FfmpegCopy(vob, "0:v", "mpeg2video", "untimed_av.m2v");
    const auto audio = FfmpegCopy(vob, "0:a", "mp2", "untimed_av.mp2");
    const size_t frames = Packets(vob, "a:0").size();
    ASSERT_GT(frames, 100u);
    for (const bool audioOnly : {true, false}) {
        SCOPED_TRACE(audioOnly ? "audio without stamps" : "no stamps at all");
        const std::string file = SettledFile(ScratchPath(audioOnly ? "untimed_a.vob" : "untimed_none.vob"),
                                             WithoutStamps(ps, audioOnly));
        PullRun run(file);
        ASSERT_EQ(run.sinks.size(), 2u);
        ASSERT_TRUE(run.g.RunToCompletion(60));
        EXPECT_TRUE(run.sinks[0]->Bytes() == video);
        const auto pictures = run.sinks[0]->Samples(), samples = run.sinks[1]->Samples();
        EXPECT_EQ(samples.size(), frames);
        EXPECT_TRUE(run.sinks[1]->Bytes() == audio);
        ASSERT_FALSE(pictures.empty());
        ASSERT_FALSE(samples.empty());
        EXPECT_LE(std::abs(samples[0].start - pictures[0].start), 400000);
        for (size_t k = 0; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k].timeResult, S_OK) << k;
            EXPECT_FALSE(samples[k].preroll) << k;
            ASSERT_EQ(samples[k].start, samples[0].start + int64_t(k) * 240000) << k;  // 1152 samples at 48 kHz
        }
    }
}

namespace {

// The elementary stream with every GOP's time code set to 00:00:00:00 (the marker bit kept).
std::vector<uint8_t> WithZeroTimeCodes(std::vector<uint8_t> es) {
    for (size_t at = 0; at + 8 <= es.size(); ++at) {
        if (!(es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1 && es[at + 3] == 0xB8)) continue;
        // time_code: drop_frame(1) hours(5) minutes(6) marker(1) seconds(6) pictures(6), then closed_gop, broken_link
        es[at + 4] = 0;
        es[at + 5] = 0x08;  // the marker bit
        es[at + 6] = 0;
        es[at + 7] &= 0x7F;
    }
    return es;
}

}  // namespace

// Program streams as copy tools and editors write them: stamps only on the PES packets that begin B pictures (ffmpeg's
// copy of an elementary stream), none at all, and none while the GOP time codes are all zero or start again where
// two recordings were joined. Their pictures are timed by their count in display order: the duration is that of
// ffprobe's pictures within one GOP; a seek to 3 s and to 6 s (and into the second recording) plays from the I picture
// shown at or before the target on, byte-equal to the elementary stream from there; a seek past the end is refused.
TEST_F(Untimed, SparseMissingOrUntrustworthyStamps) {
    const std::string es = ScratchPath("untimed_ibbp.m2v");
    MakeMedia(es, kTestVideo + "-t 6 -c:v mpeg2video -threads 1 -b:v 2M -g 12 -bf 2 -f mpeg2video");
    const auto bytes = ReadFileBytes(es);
    std::vector<uint8_t> joined = bytes;
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> es;
        bool stamps;
        std::vector<double> seeks;
    } cases[] = {
        {"stamps on B pictures only", bytes, true, {3, 5}},
        {"no stamps", bytes, false, {3, 5}},
        {"no stamps, time codes all zero", WithZeroTimeCodes(bytes), false, {3, 5}},
        {"no stamps, two recordings joined", joined, false, {3, 8}},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        const Case& k = cases[c];
        SCOPED_TRACE(k.name);
        const std::string name = "untimed_case" + std::to_string(c);
        const std::string esFile = SettledFile(ScratchPath(name + ".m2v"), k.es);
        std::string ps = ScratchPath(name + ".vob");
        std::remove((ps + ".args").c_str());  // (its elementary stream is written anew above)
        MakeMedia(ps, "-f mpegvideo -i '" + esFile + "' -c copy -f vob");
        if (!k.stamps) ps = SettledFile(ScratchPath(name + "_unstamped.vob"), WithoutStamps(ReadFileBytes(ps), false));
        const auto pictures = PicturesOf(k.es);
        const auto probed = demux::testing::ProbeStreams(esFile, "nb_read_frames");
        ASSERT_EQ(demux::testing::FirstOfKind(probed, "video")["nb_read_frames"], std::to_string(pictures.size()));
        const int64_t frame = 400000, gop = 12 * frame;

        for (const double seconds : k.seeks) {
            SCOPED_TRACE("seek to " + std::to_string(seconds) + " s");
            PullRun run(ps, 1);
            ASSERT_EQ(run.sinks.size(), 1u);
            auto seeking = com::Query<IMediaSeeking>(run.h.Base());
            LONGLONG duration = 0;
            ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
            EXPECT_NEAR(double(duration), double(pictures.size()) * frame, double(gop));
            const int64_t earliest = run.h.f->OutputPin(0)->EarliestTime();
            LONGLONG past = earliest + duration + 10000000;
            EXPECT_TRUE(FAILED(seeking->SetPositions(&past, AM_SEEKING_AbsolutePositioning, nullptr, 0)));
            LONGLONG at = earliest + int64_t(seconds * 1e7);
            ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
            ASSERT_TRUE(run.g.RunToCompletion(60));
            // The I picture shown at or before the target.
            const size_t target = size_t(seconds * 25 + 0.5);
            size_t key = 0;
            for (size_t i = 0; i < pictures.size(); ++i)
                if (pictures[i].type == 1 && pictures[i].display <= target) key = i;
            const std::vector<uint8_t> want(k.es.begin() + std::ptrdiff_t(pictures[key].offset), k.es.end());
            const auto got = run.sinks[0]->Bytes();
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
    }
}
