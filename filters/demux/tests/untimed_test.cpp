// Program streams whose packets carry no time stamps, as a copy of an elementary stream into a program stream
// writes them: file -> system file reader -> filter -> sink, and on through the MPEG video decoder filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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

