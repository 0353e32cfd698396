// The engine against streams made by ffmpeg: extracted elementary streams, frame times, services, the
// program-stream output and time seeking, each checked with ffmpeg or ffprobe as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/source.h"
#include "filters/demux/tests/demux_oracles.h"
#include "platform/com/objbase.h"
#include "testing/media.h"

using namespace demux;
using namespace demux::testing;
using mivo::testing::MakeMedia;

namespace {

const std::string kVideo2 = "-f lavfi -i testsrc2=size=352x288:rate=25 ";
const std::string kTone48 = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

std::string Ps2() {
    std::string p = ScratchPath("ps2_mp2.mpg");
    MakeMedia(p, kVideo2 + kTone48 + "-t 3 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob");
    return p;
}
std::string Ps1() {
    std::string p = ScratchPath("ps1_system.mpg");
    MakeMedia(p, kVideo2 + kTone48 + "-t 3 -c:v mpeg1video -b:v 1150k -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f mpeg");
    return p;
}
std::string VobAc3() {
    std::string p = ScratchPath("vob_ac3.vob");
    MakeMedia(p, kVideo2 + kTone48 + "-t 3 -c:v mpeg2video -b:v 2M -g 12 -c:a ac3 -b:a 192k -ac 2 -f vob");
    return p;
}
std::string VobLpcm() {
    std::string p = ScratchPath("vob_lpcm.vob");
    MakeMedia(p, kVideo2 + kTone48 + "-t 2 -c:v mpeg2video -b:v 2M -g 12 -c:a pcm_s16be -ac 2 -f vob");
    return p;
}
std::string Ts2() {
    std::string p = ScratchPath("mpts_2services.ts");
    MakeMedia(p, kVideo2 + kTone48 + "-f lavfi -i smptebars=size=352x288:rate=25 " +
                     "-f lavfi -i sine=frequency=880:sample_rate=48000 " +
                     "-map 0:v -map 1:a -map 2:v -map 3:a -t 3 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k "
                     "-ac 2 -program program_num=101:title=ChannelOne:st=0:st=1 "
                     "-program program_num=202:title=ChannelTwo:st=2:st=3 -f mpegts");
    return p;
}

}  // namespace

// Each stream of a program stream, extracted through IStream::Read, equals ffmpeg's copy of it; the video is
// followed by exactly one sequence end code of ours.
TEST(ProgramStream, ExtractedStreamsEqualFfmpegCopies) {
    struct Case {
        std::string file;
        int32_t id;
        std::string map, format;
    } cases[] = {
        {Ps2(), 0xE0, "0:v", "mpeg2video"}, {Ps2(), 0xC0, "0:a", "mp2"},
        {Ps1(), 0xE0, "0:v", "mpeg1video"}, {Ps1(), 0xC0, "0:a", "mp2"},
        {VobAc3(), 0xE0, "0:v", "mpeg2video"}, {VobAc3(), 0xBD | (0x80 << 16), "0:a", "ac3"},
    };
    int n = 0;
    for (auto& c : cases) {
        Opened o(c.file);
        ASSERT_EQ(o.hr, S_OK) << c.file;
        auto ours = o.Extract(c.id);
        auto ref = FfmpegCopy(c.file, c.map, c.format, "ref" + std::to_string(n++) + ".bin");
        ASSERT_GT(ref.size(), 1000u);
        std::vector<uint8_t> expected = ref;
        if ((c.id & 0xF0) == 0xE0) expected.insert(expected.end(), {0, 0, 1, 0xB7});
        else expected.insert(expected.end(), {0xFF, 0xF0});
        EXPECT_EQ(ours.size(), expected.size()) << c.file << " " << std::hex << c.id;
        EXPECT_TRUE(ours == expected) << c.file << " " << std::hex << c.id;
    }
}

TEST(ProgramStream, LpcmPayloadEqualsFfmpegAfterTheHeader) {
    std::string f = VobLpcm();
    Opened o(f);
    ASSERT_EQ(o.hr, S_OK);
    const int32_t id = 0xBD | (0xA0 << 16);
    auto streams = o.Streams();
    ASSERT_TRUE(streams.count(id));
    EXPECT_EQ(streams[id].formatCode, 4);
    EXPECT_EQ(streams[id].waveFormat.nChannels, 2);
    EXPECT_EQ(streams[id].waveFormat.nSamplesPerSec, 48000u);
    auto ours = o.Extract(id);
    // ffmpeg's decoded samples are the same big-endian 16-bit words.
    auto ref = FfmpegCopy(f, "0:a", "s16be -c:a pcm_s16be", "lpcm_ref.raw");
    ASSERT_GT(ours.size(), 3u + 2);
    std::vector<uint8_t> body(ours.begin() + 3, ours.end() - 2);
    EXPECT_EQ(body.size(), ref.size());
    EXPECT_TRUE(body == ref);
}

TEST(ProgramStream, StreamDescriptionsMatchFfprobe) {
    Opened o(Ps2());
    ASSERT_EQ(o.hr, S_OK);
    auto s = o.Streams();
    ASSERT_EQ(s.size(), 2u);
    const StreamInfo& v = s[0xE0];
    EXPECT_EQ(v.type, 1);
    EXPECT_EQ(v.width, 352);
    EXPECT_EQ(v.height, 288);
    EXPECT_EQ(v.formatCode, 1);
    EXPECT_EQ(v.frameRateNumerator, 25);
    EXPECT_EQ(v.frameRateDenominator, 1);
    EXPECT_GT(v.headerLength, 12);
    EXPECT_EQ(v.header[3], 0xB3);
    const StreamInfo& a = s[0xC0];
    EXPECT_EQ(a.type, 0);
    EXPECT_EQ(a.mpegWaveFormat.wfx.nSamplesPerSec, 48000u);
    EXPECT_EQ(a.mpegWaveFormat.dwHeadBitrate, 192000u);
    EXPECT_EQ(a.mpegWaveFormat.fwHeadLayer, 2);
    EXPECT_EQ(a.mpegWaveFormat.wfx.nBlockAlign, 576);
    // First and last times bracket ffprobe's packet times.
    auto pts = ProbePts(Ps2(), "v:0");
    ASSERT_FALSE(pts.empty());
    pts.erase(std::remove(pts.begin(), pts.end(), kNoTime), pts.end());
    EXPECT_EQ(v.firstTime, *std::min_element(pts.begin(), pts.end()));
    // The end scan counts the end of pictures shown no later than their decode slot: within one frame.
    int64_t last = *std::max_element(pts.begin(), pts.end());
    EXPECT_GE(v.lastTime, last);
    EXPECT_LE(v.lastTime, last + 400000);
}

// The media types offered for the streams carry what ffprobe reports and the stream's own sequence header.
TEST(ProgramStream, MediaTypes) {
    Opened o(Ps2());
    ASSERT_EQ(o.hr, S_OK);
    auto ref = FfmpegCopy(Ps2(), "0:v", "mpeg2video", "mt_ref.m2v");
    for (int32_t i = 0; i < 2; ++i) {
        AM_MEDIA_TYPE mt;
        int32_t id;
        int64_t first, last;
        ASSERT_EQ(o.d->GetStreamMediaType(i, &id, &mt, &first, &last), S_OK);
        if (id == 0xE0) {
            EXPECT_TRUE(mt.majortype == MEDIATYPE_Video);
            EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO);
            EXPECT_TRUE(mt.formattype == FORMAT_MPEG2Video);
            auto* v = reinterpret_cast<MPEG2VIDEOINFO*>(mt.pbFormat);
            EXPECT_EQ(v->hdr.bmiHeader.biWidth, 352);
            EXPECT_EQ(v->hdr.bmiHeader.biHeight, 288);
            EXPECT_EQ(v->hdr.AvgTimePerFrame, 400000);
            EXPECT_EQ(v->dwProfile, 2u);  // main
            EXPECT_EQ(v->dwLevel, 2u);    // main
            ASSERT_GT(v->cbSequenceHeader, 12u);
            EXPECT_EQ(0, memcmp(mt.pbFormat + 132, ref.data(), v->cbSequenceHeader));
        } else {
            EXPECT_TRUE(mt.majortype == MEDIATYPE_Audio);
            EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_MPEG1AudioPayload);
            ASSERT_EQ(mt.cbFormat, 40u);
            auto* w = reinterpret_cast<MPEG1WAVEFORMAT*>(mt.pbFormat);
            EXPECT_EQ(w->wfx.wFormatTag, 0x50);
            EXPECT_EQ(w->wfx.nChannels, 2);
            EXPECT_EQ(w->wfx.nSamplesPerSec, 48000u);
            EXPECT_EQ(w->fwHeadLayer, ACM_MPEG_LAYER2);
        }
        CoTaskMemFree(mt.pbFormat);
    }
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(o.d->GetStreamMediaType(2, nullptr, &mt, nullptr, nullptr), E_FAIL);
}

// Frames handed out one by one: count, presentation times and sizes as ffprobe lists the packets.
TEST(ProgramStream, FramesAndTimesMatchFfprobePackets) {
    for (auto file : {Ps2(), Ps1()}) {
        for (auto sel : {std::pair<int32_t, std::string>{0xE0, "v:0"}, {0xC0, "a:0"}}) {
            Opened o(file);
            ASSERT_EQ(o.hr, S_OK);
            o.Streams();
            auto frames = AllFrames(o.d, sel.first);
            auto pts = ProbePts(file, sel.second);
            ASSERT_EQ(frames.size(), pts.size()) << file << " " << sel.second;
            for (size_t i = 0; i < frames.size(); ++i) {
                if (pts[i] == kNoTime) continue;  // ffprobe shows no time for this packet
                EXPECT_EQ(frames[i].time, pts[i]) << file << " " << sel.second << " frame " << i;
                if (HasFailure()) break;
            }
        }
    }
}

TEST(TransportStream, ServicesMatchFfprobePrograms) {
    std::string f = Ts2();
    Opened o(f);
    ASSERT_EQ(o.hr, S_OK);
    int32_t n = 0;
    ASSERT_EQ(o.d->GetServiceCount(&n), S_OK);
    ASSERT_EQ(n, 2);
    auto r = mivo::testing::Run("ffprobe -v error -show_entries program=program_id,pmt_pid:program_tags=service_name:"
                 "stream=codec_name,id -of compact '" + f + "'");
    for (int32_t i = 0; i < n; ++i) {
        ServiceRecord rec;
        ASSERT_EQ(o.d->GetService(i, &rec), S_OK);
        std::string expect = "program_id=" + std::to_string(rec.programNumber) + "|pmt_pid=" +
                             std::to_string(rec.pmtPid);
        EXPECT_NE(r.output.find(expect), std::string::npos) << expect << "\n" << r.output;
        EXPECT_NE(r.output.find(std::string("service_name=") + rec.name), std::string::npos) << rec.name;
        EXPECT_EQ(rec.streams[0].streamType, 2);
        EXPECT_EQ(rec.streams[1].streamType, 3);
        char hex[16];
        snprintf(hex, sizeof hex, "id=0x%x", rec.streams[0].pid);
        EXPECT_NE(r.output.find(hex), std::string::npos) << hex;
    }
    int32_t program, v, a;
    o.d->GetSelection(&program, &v, &a);
    EXPECT_EQ(program, 0);  // two video services: the client must choose
    EXPECT_EQ(o.d->AddAudioPid(0x100), E_FAIL);
}

// Streaming through the worker: video and audio frames of the chosen service equal ffmpeg's copies, and the
// program-stream output re-demuxes in ffmpeg with the same video bytes.
TEST(TransportStream, StreamingDeliversTheSelectedServiceAndAProgramStream) {
    std::string f = Ts2();
    for (int32_t program : {101, 202}) {
        Opened o(f);
        ASSERT_EQ(o.hr, S_OK);
        o.d->CreateStream(0xE0, 1, 1);
        o.d->CreateStream(0xC0, 0, 1);
        ASSERT_EQ(o.d->SetSelection(program, -1, -1), S_OK);
        VectorSink sink;
        ASSERT_EQ(o.d->EnablePSMux(1, &sink), S_OK);
        ASSERT_EQ(o.d->StartStreaming(0xE0), S_OK);
        ASSERT_EQ(o.d->StartStreaming(0xC0), S_OK);
        std::vector<Frame> video, audio;
        ASSERT_EQ(o.d->StartParsing(), S_OK);
        std::thread tv([&] { video = AllFrames(o.d, 0xE0); });
        std::thread ta([&] { audio = AllFrames(o.d, 0xC0); });
        tv.join();
        ta.join();
        o.d->StopParsing();
        std::string tag = std::to_string(program);
        auto refV = FfmpegCopy(f, "0:p:" + tag + ":v", "mpeg2video", "ts_v" + tag + ".m2v");
        auto refA = FfmpegCopy(f, "0:p:" + tag + ":a", "mp2", "ts_a" + tag + ".mp2");
        std::vector<uint8_t> v, a;
        for (auto& fr : video) v.insert(v.end(), fr.bytes.begin(), fr.bytes.end());
        for (auto& fr : audio) a.insert(a.end(), fr.bytes.begin(), fr.bytes.end());
        EXPECT_TRUE(a == refA) << "audio " << a.size() << " vs " << refA.size();
        // The first sequence header goes into the stream description, not into a frame.
        const uint8_t gopCode[4] = {0, 0, 1, 0xB8};
        auto gop = std::search(refV.begin(), refV.end(), gopCode, gopCode + 4);
        ASSERT_NE(gop, refV.end());
        std::vector<uint8_t> expectV(gop, refV.end());
        if (expectV.size() >= 4 && expectV[expectV.size() - 1] == 0xB7) expectV.resize(expectV.size() - 4);
        EXPECT_TRUE(v == expectV) << "video " << v.size() << " vs " << expectV.size();
        EXPECT_EQ(video.size(), ProbePts(f, "p:" + tag + ":v:0").size());
        // The program-stream output.
        std::string ps = ScratchPath("ts_out" + tag + ".mpg");
        mivo::testing::WriteFileBytes(ps, sink.bytes);
        auto psV = FfmpegCopy(ps, "0:v", "mpeg2video -fflags +genpts", "ts_out_v" + tag + ".m2v");
        EXPECT_TRUE(psV == refV) << "ps video " << psV.size() << " vs " << refV.size();
    }
}

// After a seek, frames continue from the restart picture in ffprobe's order and times.
TEST(TimeSeek, FramesContinueFromTheRestartPicture) {
    std::string ps = ScratchPath("seek_ps.mpg");
    MakeMedia(ps, kVideo2 + kTone48 + "-t 6 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob");
    auto pts = ProbePts(ps, "v:0");
    Opened o(ps);
    ASSERT_EQ(o.hr, S_OK);
    o.Streams();
    for (int64_t target : {int64_t(30000000), int64_t(47000000), int64_t(12345678)}) {
        int64_t pres, off, frameTime, endTime;
        int32_t flags;
        FramePosition start;
        ASSERT_EQ(o.d->SeekStream(0xE0, target, &pres, &off, &flags, &frameTime, &endTime, &start), S_OK);
        auto frames = AllFrames(o.d, 0xE0);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].flags & 0xFFFF, 1);  // a picture a decoder can start at
        EXPECT_EQ(frames[0].time, start.time);
        EXPECT_LE(frames[0].time, target);
        auto at = std::find(pts.begin(), pts.end(), frames[0].time);
        ASSERT_NE(at, pts.end());
        size_t first = size_t(at - pts.begin());
        ASSERT_EQ(frames.size(), pts.size() - first) << target;
        for (size_t i = 0; i < frames.size(); ++i)
            if (pts[first + i] != kNoTime) {
                EXPECT_EQ(frames[i].time, pts[first + i]) << target << " frame " << i;
            }
    }
}

// A forced seek on a video stream: from the restart picture on, frames before the target come without times
// and B pictures among them are dropped, until the frame holding the target arrives.
TEST(TimeSeek, ForcedSeekHidesFramesBeforeTheTarget) {
    std::string ps = ScratchPath("seek_ps.mpg");
    MakeMedia(ps, kVideo2 + kTone48 + "-t 6 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob");
    Opened o(ps);
    ASSERT_EQ(o.hr, S_OK);
    o.Streams();
    CElementaryStream* s = o.d->FindStream(0xE0);
    ASSERT_NE(s, nullptr);
    const int64_t target = 30100000;
    s->SetSeekTarget(target);
    std::vector<std::pair<int32_t, bool>> seen;  // frame type, pending
    int64_t firstTimed = kNoTime;
    for (int i = 0; i < 40 && firstTimed == kNoTime; ++i) {
        uint8_t* p;
        int32_t n;
        ASSERT_EQ(s->FetchNextFrame(&p, &n, 1), S_OK);
        seen.push_back({s->frameType, s->seekPending != 0});
        if (!s->seekPending) firstTimed = s->current.time;
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, 1);  // the restart picture, before the target
    EXPECT_TRUE(seen.front().second);
    EXPECT_GT(seen.size(), 1u);
    for (auto& f : seen)
        if (f.second) {
            EXPECT_NE(f.first, 3);  // no B picture while the seek is pending
        }
    EXPECT_LE(firstTimed, target);
    EXPECT_GT(firstTimed + 400000, target);
}

// SeekStream lands on the frame whose span holds the target, for program streams and elementary streams.
TEST(TimeSeek, LandsOnTheFrameHoldingTheTarget) {
    std::string es = ScratchPath("video.m2v");
    MakeMedia(es, kVideo2 + "-t 6 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -f mpeg2video");
    std::string mp2 = ScratchPath("audio.mp2");
    MakeMedia(mp2, kTone48 + "-t 6 -c:a mp2 -b:a 192k -ac 2 -f mp2");
    std::string ps = ScratchPath("seek_ps.mpg");
    MakeMedia(ps, kVideo2 + kTone48 + "-t 6 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob");
    struct Case {
        std::string file;
        int32_t id;
        std::string select;
        int64_t duration;
    } cases[] = {{ps, 0xE0, "v:0", 400000}, {ps, 0xC0, "a:0", 240000}, {es, 0, "v:0", 400000}, {mp2, 0, "a:0", 240000}};
    for (auto& c : cases) {
        Opened o(c.file);
        ASSERT_EQ(o.hr, S_OK) << c.file;
        StreamInfo si;
        si.size = sizeof si;
        int32_t id;
        ASSERT_EQ(o.d->GetStreamInfoAt(0, &id, &si), S_OK);
        // Program streams carry 90 kHz stamps; raw streams are timed from their start.
        // (A raw video stream's packets carry no usable times: its decoded pictures do.)
        auto pts = c.id                 ? ProbePts(c.file, c.select)
                   : c.select == "v:0" ? ProbeTimes(c.file, c.select, "frame=best_effort_timestamp_time")
                                       : ProbeTimes(c.file, c.select, "packet=pts_time");
        pts.erase(std::remove(pts.begin(), pts.end(), kNoTime), pts.end());
        ASSERT_FALSE(pts.empty());
        int64_t base = c.id == 0 ? si.firstTime - *std::min_element(pts.begin(), pts.end()) : 0;
        auto listed = [&](int64_t t) {
            for (int64_t p : pts)
                if (std::llabs(p - t) <= 10) return true;
            return false;
        };
        for (double frac : {0.1, 0.5, 0.83, 0.0}) {
            int64_t t = si.firstTime + int64_t(frac * double(si.lastTime - si.firstTime - c.duration));
            int64_t pres, off, frameTime, endTime;
            int32_t flags;
            FramePosition start;
            HRESULT hr = o.d->SeekStream(c.id ? c.id : id, t, &pres, &off, &flags, &frameTime, &endTime, &start);
            ASSERT_EQ(hr, S_OK) << c.file << " t=" << t;
            EXPECT_LE(frameTime, t) << c.file;
            EXPECT_GT(frameTime + c.duration, t) << c.file;
            // The frame found is one that ffprobe lists.
            EXPECT_TRUE(listed(frameTime - base))
                << c.file << " " << c.select << " t=" << t << " found " << frameTime << " base " << base;
        }
        int64_t a, b, e, g;
        int32_t fl;
        FramePosition s;
        EXPECT_EQ(o.d->SeekStream(c.id ? c.id : id, si.firstTime - 10000000, &a, &b, &fl, &e, &g, &s), E_INVALIDARG);
    }
}
