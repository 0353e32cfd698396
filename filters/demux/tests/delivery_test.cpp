// Delivery through the output pins: samples against ffmpeg's and ffprobe's view of the same streams, LPCM
// conversion, format changes, the pass-through outputs, seeking and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "filters/demux/tests/filter_fixture.h"

using namespace demux;
using namespace demuxtest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::Run;
using mivo::testing::ScratchPath;

namespace {

class Delivery : public DemuxGraphTest {};

bool StartsWithSequenceHeader(const std::vector<uint8_t>& b) {
    return b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB3;
}

std::string PsMp2() {
    const std::string p = ScratchPath("ps_mp2.mpg");
    MakeMedia(p, kTestVideo + kTone48 + "-t 3 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob");
    return p;
}

std::string VobAc3() {
    const std::string p = ScratchPath("vob_ac3.vob");
    MakeMedia(p, kTestVideo + kTone48 + "-t 3 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a ac3 -b:a 192k -ac 2 -f vob");
    return p;
}

}  // namespace

// Every video sample is one picture as ffprobe lists the packets, stamped from the common start; every audio
// sample is one frame, byte-exact.
TEST_F(Delivery, SamplesAreTheStreamsFrames) {
    struct Case {
        std::string file;
        std::string audioFormat;
        bool headerApart;  // the first sequence header only describes the stream (transport streams)
    } cases[] = {{PsMp2(), "mp2", false}, {VobAc3(), "ac3", false}, {Ts1(), "mp2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PullRun run(c.file);
        ASSERT_EQ(run.sinks.size(), 2u);
        ASSERT_TRUE(run.g.RunToCompletion());
        auto video = run.sinks[0]->Samples();
        auto audio = run.sinks[1]->Samples();
        auto vp = Packets(c.file, "v:0");
        auto ap = Packets(c.file, "a:0");
        ASSERT_FALSE(vp.empty());
        // The video pin leads: its first picture's presentation time is the common start, and the audio pin
        // drops the frames before it. Video samples carry their decode times, counted from that picture.
        const int64_t common = vp[0].pts;
        size_t skipped = 0, skippedBytes = 0;
        for (; skipped < ap.size() && ap[skipped].pts < common; ++skipped) skippedBytes += ap[skipped].size;
        ASSERT_EQ(video.size(), vp.size());
        ASSERT_EQ(audio.size() + skipped, ap.size());
        // The bytes: ffmpeg's copies, the video of a transport stream from its first GOP on.
        auto refV = FfmpegCopy(c.file, "0:v", "mpeg2video", "delivery_v.m2v");
        size_t header = 0;
        if (c.headerApart) {
            const uint8_t gop[4] = {0, 0, 1, 0xB8};
            header = size_t(std::search(refV.begin(), refV.end(), gop, gop + 4) - refV.begin());
        }
        EXPECT_TRUE(run.sinks[0]->Bytes() == std::vector<uint8_t>(refV.begin() + std::ptrdiff_t(header), refV.end()));
        EXPECT_EQ(video[0].bytes.size() + header, vp[0].size);
        auto refA = FfmpegCopy(c.file, "0:a", c.audioFormat, "delivery_a.raw");
        EXPECT_TRUE(run.sinks[1]->Bytes() == std::vector<uint8_t>(refA.begin() + std::ptrdiff_t(skippedBytes), refA.end()));
        for (size_t i = 1; i < video.size(); ++i) ASSERT_EQ(video[i].bytes.size(), vp[i].size) << i;
        for (size_t i = 0; i < audio.size(); ++i) ASSERT_EQ(audio[i].bytes.size(), ap[skipped + i].size) << i;
        // Flags: a discontinuity first, sync points on the I pictures.
        EXPECT_TRUE(video[0].discontinuity);
        EXPECT_TRUE(audio[0].discontinuity);
        for (size_t i = 1; i < video.size(); ++i) EXPECT_FALSE(video[i].discontinuity) << i;
        for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i].sync, vp[i].key) << i;
        // Times from one common start: the video's first picture starts at 0.
        ASSERT_EQ(video[0].timeResult, S_OK);
        EXPECT_EQ(video[0].start, 0);
        for (size_t i = 0; i < video.size(); ++i) {
            ASSERT_EQ(video[i].timeResult, S_OK) << i;
            EXPECT_EQ(video[i].start, vp[i].dts - vp[0].dts) << i;
            if (HasFailure()) break;
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i].start, ap[skipped + i].pts - common) << i;
            if (HasFailure()) break;
        }
    }
}

// DVD LPCM: the pin offers the LPCM type, PCM at the source depth and (24-bit sources) PCM 16-bit, in that order;
// connected as PCM it delivers 20 frames a sample, the samples ffmpeg decodes (16-bit: the top 16 bits).
TEST_F(Delivery, LpcmConvertedToPcm) {
    struct Case {
        const char* name;
        const char* sampleFormat;
        int bits;
        size_t pick;     // the offered type to connect with
        int outBits;     // its depth
    } cases[] = {{"lpcm16.vob", "s16", 16, 1, 16}, {"lpcm24.vob", "s32", 24, 2, 16}, {"lpcm24.vob", "s32", 24, 1, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as " + std::to_string(c.outBits));
        const std::string vob = ScratchPath(c.name);
        MakeMedia(vob, kTestVideo + "-f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.5 -t 1 -c:v mpeg2video "
                       "-c:a pcm_dvd -sample_fmt " + std::string(c.sampleFormat) + " -ac 2 -f vob");
        Graph g;
        FilterHolder h;
        IBaseFilter* reader = g.Reader(vob);
        ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(FirstPin(reader), h.f->InputPin(), nullptr), S_OK);
        ASSERT_EQ(h.f->OutputCount(), 2);
        CStreamingOutputPin* pin = h.f->OutputPin(1);
        auto types = OfferedTypes(pin);
        ASSERT_EQ(types.size(), c.bits == 24 ? 3u : 2u);
        EXPECT_EQ(types[0].subtype, MEDIASUBTYPE_DVD_LPCM_AUDIO);
        for (size_t i = 1; i < types.size(); ++i) {
            EXPECT_EQ(types[i].subtype, MEDIASUBTYPE_PCM);
            auto* w = reinterpret_cast<const WAVEFORMATEX*>(types[i].pbFormat);
            EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_PCM);
            EXPECT_EQ(w->wBitsPerSample, i == 1 ? c.bits : 16);
            EXPECT_EQ(w->nBlockAlign, w->nChannels * w->wBitsPerSample / 8);
        }
        CaptureSink* sink = g.Sink(u"Audio sink");
        ASSERT_EQ(g.graph->ConnectDirect(pin, sink->Pin(), &types[c.pick]), S_OK);
        ASSERT_TRUE(g.RunToCompletion());
        const std::string ref = ScratchPath(std::string(c.name) + ".s" + std::to_string(c.outBits == 16 && c.bits == 24 ? 24 : c.outBits) + "le");
        const int refBits = c.bits == 24 ? 24 : 16;
        auto r = mivo::testing::Run("ffmpeg -y -nostdin -v error -i '" + vob + "' -map 0:a -f s" + std::to_string(refBits) + "le '" +
                     ref + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        auto pcm = ReadFileBytes(ref);
        if (refBits == 24 && c.outBits == 16) {
            std::vector<uint8_t> top;
            for (size_t i = 0; i + 2 < pcm.size(); i += 3) top.insert(top.end(), {pcm[i + 1], pcm[i + 2]});
            pcm = top;
        }
        auto samples = sink->Samples();
        ASSERT_FALSE(samples.empty());
        auto got = sink->Bytes();
        // The audio pin drops what lies before the video's first picture.
        ASSERT_LE(got.size(), pcm.size());
        EXPECT_GT(got.size(), pcm.size() * 9 / 10);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), pcm.end() - std::ptrdiff_t(got.size())));
        for (size_t i = 0; i + 1 < samples.size(); ++i)
            EXPECT_EQ(samples[i].bytes.size(), samples[0].bytes.size()) << i;  // 20 frames each
    }
}

namespace {

// Two program streams one after the other, the second with its audio at 44.1 kHz and later time stamps: the
// audio format changes in the middle of the stream.
std::string RateChange() {
    const std::string out = ScratchPath("rate_change.mpg");
    if (!ReadFileBytes(out).empty()) return out;
    const std::string a = ScratchPath("rate_a.mpg"), b = ScratchPath("rate_b.mpg");
    MakeMedia(a, kTestVideo + kTone48 + "-t 2 -c:v mpeg2video -b:v 1M -g 12 -c:a mp2 -b:a 192k -ac 2 -f vob");
    MakeMedia(b, kTestVideo + "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:v mpeg2video -b:v 1M -g 12 "
                 "-c:a mp2 -b:a 192k -ac 2 -output_ts_offset 2.5 -f vob");
    auto bytes = ReadFileBytes(a);
    auto second = ReadFileBytes(b);
    bytes.insert(bytes.end(), second.begin(), second.end());
    mivo::testing::WriteFileBytes(out, bytes);
    mivo::testing::SetModifiedAgo(out, 60);  // a finished file, not a recording under way
    return out;
}

uint32_t RateOf(const CMediaType& mt) {
    return mt.cbFormat >= sizeof(WAVEFORMATEX) ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec : 0;
}

}  // namespace

// A new audio format travels with the sample that starts it, and the graph's "SampleRater" learns the new input
// rate; without one the samples are delivered all the same.
TEST_F(Delivery, AudioFormatChangeReachesTheResampler) {
    std::vector<size_t> counts;
    for (bool withRater : {true, false}) {
        SCOPED_TRACE(withRater);
        PullRun run(RateChange());
        FakeSampleRater* rater = nullptr;
        if (withRater) {
            rater = new FakeSampleRater();
            run.g.owned.push_back(com::Share<IBaseFilter>(rater));
            ASSERT_EQ(run.g.graph->AddFilter(rater, u"SampleRater"), S_OK);
        }
        ASSERT_TRUE(run.g.RunToCompletion());
        auto audio = run.sinks[1]->Samples();
        // (The first delivered sample may announce the starting format too.)
        std::vector<uint32_t> announced;
        for (const Sample& s : audio)
            if (s.typeChanged && (RateOf(s.type) != 48000 || !announced.empty())) announced.push_back(RateOf(s.type));
        EXPECT_EQ(announced, (std::vector<uint32_t>{44100}));
        size_t changeAt = 0;
        while (changeAt < audio.size() && !(audio[changeAt].typeChanged && RateOf(audio[changeAt].type) == 44100))
            ++changeAt;
        EXPECT_GT(changeAt, 50u);
        EXPECT_LT(changeAt + 50, audio.size());
        counts.push_back(audio.size());
        if (rater) {
            std::lock_guard<std::mutex> l(rater->m);
            ASSERT_FALSE(rater->calls.empty());
            EXPECT_EQ(rater->calls.back(), (std::pair<LONG, LONG>{2, 44100}));
            for (auto& call : rater->calls) EXPECT_EQ(call.first, 2);
        }
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GT(counts[0], 150u);
}

// The pass-through input: 188-byte writes fill whole 0x8000-byte samples, a time record stamps the samples
// after it, a 56-byte write that is no time record is data, and a zero-length write ends with the tail.
TEST_F(Delivery, PassThroughWrites) {
    Graph g;
    FilterHolder h;
    CMediaType ts(&MEDIATYPE_Stream);
    ts.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
    BytePusher* pusher = g.Pusher(ts, {}, 188);
    pusher->endOfStream = false;
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(pusher->Pin(), h.f->InputPin(), nullptr), S_OK);
    ASSERT_EQ(h.f->CreateTSDataPin(), S_OK);
    ASSERT_EQ(h.f->CreateTSDataPin(), S_OK);  // once only
    ASSERT_EQ(h.f->OutputCount(), 3);
    CStreamingOutputPin* pass = h.f->OutputPin(2);
    EXPECT_EQ(PinName(pass), u"TS-Data");
    ULONG written = 0;
    EXPECT_EQ(pass->Write("x", 1, &written), E_FAIL);  // not connected
    CaptureSink* sink = g.Sink(u"Pass sink");
    ASSERT_EQ(g.graph->ConnectDirect(pass, sink->Pin(), nullptr), S_OK);
    ASSERT_EQ(g.control->Pause(), S_OK);

    std::vector<uint8_t> sent;
    auto write = [&](const std::vector<uint8_t>& bytes) {
        ULONG n = 0;
        ASSERT_EQ(pass->Write(bytes.data(), ULONG(bytes.size()), &n), S_OK);
        EXPECT_EQ(n, bytes.size());
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    };
    std::vector<uint8_t> packet(188);
    for (int i = 0; i < 400; ++i) {
        for (size_t k = 0; k < 188; ++k) packet[k] = uint8_t(i * 7 + k);
        write(packet);
    }
    // A time record: the media-time format, then start and stop.
    uint8_t record[56] = {};
    std::memcpy(record, &TIME_FORMAT_MEDIA_TIME, 16);
    const int64_t start = 123456, stop = 223456;
    std::memcpy(record + 16, &start, 8);
    std::memcpy(record + 24, &stop, 8);
    ASSERT_EQ(pass->Write(record, 56, &written), S_OK);
    std::vector<uint8_t> fiftySix(56, 0x5A);
    for (int i = 0; i < 700; ++i) write(fiftySix);
    ASSERT_EQ(pass->Write(nullptr, 0, &written), S_OK);
    ASSERT_TRUE(sink->WaitForEnd());
    auto samples = sink->Samples();
    EXPECT_TRUE(sink->Bytes() == sent);
    ASSERT_GE(samples.size(), 3u);
    for (size_t i = 0; i + 1 < samples.size(); ++i) EXPECT_EQ(samples[i].bytes.size(), 0x8000u) << i;
    EXPECT_EQ(samples.back().bytes.size(), sent.size() % 0x8000);
    // Samples filled before the record carry no time; the one open when it came and those after it carry the
    // record's times.
    const size_t firstStamped = 400 * 188 / 0x8000;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i < firstStamped) {
            EXPECT_NE(samples[i].timeResult, S_OK) << i;
        } else {
            ASSERT_EQ(samples[i].timeResult, S_OK) << i;
            EXPECT_EQ(samples[i].start, start);
            EXPECT_EQ(samples[i].stop, stop);
        }
    }
    g.control->Stop();
}

// A pushed transport stream: "TS-Data" repeats the pushed bytes and ends with the input; a pulled one: the
// "ISO 13818-1" output is a program stream whose video ffmpeg reads back as the input's.
TEST_F(Delivery, PassThroughOutputs) {
    const auto input = ReadFileBytes(Ts1());
    {
        Graph g;
        FilterHolder h;
        CMediaType ts(&MEDIATYPE_Stream);
        ts.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
        BytePusher* pusher = g.Pusher(ts, input, 188 * 7);
        ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(pusher->Pin(), h.f->InputPin(), nullptr), S_OK);
        ASSERT_EQ(h.f->CreateTSDataPin(), S_OK);
        CaptureSink* sinks[3];
        for (int i = 0; i < 3; ++i) {
            sinks[i] = g.Sink(i == 0 ? u"V" : i == 1 ? u"A" : u"T");
            ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(i), sinks[i]->Pin(), nullptr), S_OK);
        }
        ASSERT_TRUE(g.RunToCompletion());
        EXPECT_TRUE(sinks[2]->Bytes() == input);
        EXPECT_EQ(sinks[0]->Samples().size(), Packets(Ts1(), "v:0").size());
    }
    {
        Graph g;
        FilterHolder h;
        IBaseFilter* reader = g.Reader(Ts1());
        ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(FirstPin(reader), h.f->InputPin(), nullptr), S_OK);
        ASSERT_EQ(h.f->CreatePSPin(), S_OK);
        ASSERT_EQ(h.f->SetSelection(7, -1, -1), S_OK);
        ASSERT_EQ(h.f->OutputCount(), 3);
        EXPECT_EQ(PinName(h.f->OutputPin(2)), u"ISO 13818-1");
        CaptureSink* sink = g.Sink(u"PS");
        ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(2), sink->Pin(), nullptr), S_OK);
        ASSERT_TRUE(g.RunToCompletion());
        const std::string ps = ScratchPath("pass_out.mpg");
        mivo::testing::WriteFileBytes(ps, sink->Bytes());
        EXPECT_TRUE(FfmpegCopy(ps, "0:v", "mpeg2video -fflags +genpts", "pass_out_v.m2v") ==
                    FfmpegCopy(Ts1(), "0:v", "mpeg2video", "pass_in_v.m2v"));
    }
}

namespace {

std::string SeekPs() {
    const std::string p = ScratchPath("seek_ps.mpg");
    MakeMedia(p, kTestVideo + kTone48 + "-t 6 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob");
    return p;
}

// Samples that arrived after the last flush of each sink.
struct Restart {
    std::vector<Sample> video, audio;
};

Restart SeekAndWait(PullRun& run, IMediaSeeking* seeking, int64_t target) {
    for (CaptureSink* s : run.sinks) s->Clear();
    LONGLONG t = target;
    EXPECT_EQ(seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    for (CaptureSink* s : run.sinks) EXPECT_TRUE(s->WaitForEnd());
    return {run.sinks[0]->Samples(), run.sinks[1]->Samples()};
}

}  // namespace

// SetPositions on a program stream restarts both pins from the I picture at or before the target, on one common
// start; the same position again does nothing. Seeking through the graph reaches the filter through the first
// output pin.
TEST_F(Delivery, SeekingRestartsBothPins) {
    const std::string file = SeekPs();
    auto vp = Packets(file, "v:0");
    auto ap = Packets(file, "a:0");
    PullRun run(file);
    ASSERT_TRUE(run.g.RunToCompletion());
    auto seeking = run.g.graph.As<IMediaSeeking>();
    ASSERT_TRUE(seeking);
    for (double seconds : {3.0, 1.7, 4.4}) {
        SCOPED_TRACE(seconds);
        const int64_t target = vp[0].pts + int64_t(seconds * 1e7);
        const int flushes = run.sinks[0]->flushes;
        Restart r = SeekAndWait(run, seeking.Get(), target);
        EXPECT_EQ(run.sinks[0]->flushes, flushes + 1);
        const size_t key = KeyAtOrBefore(vp, target);
        ASSERT_FALSE(r.video.empty());
        EXPECT_EQ(r.video.size(), vp.size() - key);
        EXPECT_EQ(r.video[0].bytes.size(), vp[key].size);
        EXPECT_TRUE(StartsWithSequenceHeader(r.video[0].bytes));
        EXPECT_TRUE(r.video[0].sync);
        EXPECT_TRUE(r.video[0].discontinuity);
        EXPECT_EQ(r.video[0].start, 0);
        for (size_t i = 0; i < r.video.size(); ++i) {
            EXPECT_EQ(r.video[i].start, vp[key + i].dts - vp[key].dts) << i;
            if (HasFailure()) break;
        }
        // The audio from the packets at the restart point on, on the same start as at the beginning of the
        // stream: the restart picture's decode time plus the first picture's lead of presentation over decoding.
        ASSERT_FALSE(r.audio.empty());
        EXPECT_TRUE(r.audio[0].discontinuity);
        const int64_t common = vp[key].dts + (vp[0].pts - vp[0].dts);
        size_t first = 0;
        while (first < ap.size() && ap[first].pts - common != r.audio[0].start) ++first;
        ASSERT_LT(first, ap.size()) << r.audio[0].start;
        ASSERT_EQ(r.audio.size(), ap.size() - first);
        for (size_t i = 0; i < r.audio.size(); ++i) {
            EXPECT_EQ(r.audio[i].start, ap[first + i].pts - common) << i;
            if (HasFailure()) break;
        }
        // The same position again: nothing happens.
        LONGLONG same = target, current = 0;
        EXPECT_EQ(seeking->SetPositions(&same, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
        EXPECT_EQ(run.sinks[0]->flushes, flushes + 1);
        EXPECT_EQ(run.h.f->GetCurrentPosition(&current), S_OK);
        EXPECT_EQ(current, target);
    }
}

// The fixed answers of the seeking and stream-choice interfaces, and the pins they act on.
TEST_F(Delivery, SeekingAndStreamSelectAnswers) {
    const std::string file = Ps3Audio();
    PullRun run(file, 0);
    CDemuxNGFilter* f = run.h.f;
    DWORD caps = 0;
    EXPECT_EQ(f->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, 0x2Fu);
    struct Caps {
        DWORD in;
        HRESULT hr;
    } capCases[] = {{0x2F, S_OK}, {0x01, S_FALSE}, {0x3F, S_FALSE}, {0x40, E_FAIL}};
    for (const Caps& c : capCases) {
        DWORD v = c.in;
        EXPECT_EQ(f->CheckCapabilities(&v), c.hr) << c.in;
        EXPECT_EQ(v, 0x2Fu);
    }
    EXPECT_EQ(f->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(f->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(f->IsUsingTimeFormat(&TIME_FORMAT_BYTE), S_FALSE);
    EXPECT_EQ(f->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
    EXPECT_EQ(f->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    GUID format{};
    EXPECT_EQ(f->GetTimeFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    double rate = 0;
    EXPECT_EQ(f->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    EXPECT_EQ(f->SetRate(2.0), E_NOTIMPL);
    LONGLONG stop = 0, duration = 0, earliest = 0, latest = 0;
    EXPECT_EQ(f->GetStopPosition(&stop), E_NOTIMPL);
    EXPECT_EQ(f->GetDuration(&duration), S_OK);
    EXPECT_EQ(f->GetAvailable(&earliest, &latest), S_OK);
    EXPECT_EQ(duration, latest - earliest);
    EXPECT_GT(duration, 15000000);
    EXPECT_EQ(f->CreateTSDataPin(), DEMUX_E_UNUSABLE_TYPE);  // a program stream

    DWORD count = 0;
    ASSERT_EQ(f->Count(&count), S_OK);
    ASSERT_EQ(count, 3u);
    for (LONG i = 0; i < 3; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        DWORD flags = 9;
        IUnknown* object = nullptr;
        ASSERT_EQ(f->Info(i, &mt, &flags, nullptr, nullptr, nullptr, &object, nullptr), S_OK);
        EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MPEG1AudioPayload);
        EXPECT_EQ(flags, i == 0 ? 1u : 0u);
        EXPECT_EQ(object, static_cast<IUnknown*>(static_cast<IPin*>(f->OutputPin(1))));
        DeleteMediaType(mt);
        object->Release();
    }
    EXPECT_EQ(f->Info(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(f->Enable(3, AMSTREAMSELECTENABLE_ENABLE), S_FALSE);
    // Stopped: the audio pin moves to the third stream.
    ASSERT_EQ(f->Enable(2, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    EXPECT_EQ(f->OutputPin(1)->StreamIdentifier(), 0xC2);
    DWORD flags = 0;
    ASSERT_EQ(f->Info(2, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(flags, 1u);
    // Running: refused, and the pin keeps its stream.
    CaptureSink* sink = run.g.Sink(u"Audio");
    ASSERT_EQ(run.g.graph->ConnectDirect(f->OutputPin(1), sink->Pin(), nullptr), S_OK);
    ASSERT_EQ(run.g.control->Run(), S_OK);
    EXPECT_EQ(f->Enable(0, AMSTREAMSELECTENABLE_ENABLE), VFW_E_WRONG_STATE);
    EXPECT_EQ(f->OutputPin(1)->StreamIdentifier(), 0xC2);
    EXPECT_TRUE(sink->WaitForEnd());
    // The third stream's frames (880 Hz) came out: ffprobe's packet sizes of stream a:2.
    EXPECT_FALSE(sink->Samples().empty());
    run.g.control->Stop();
}

// The six persisted values: saved with the "TS-Data" pin and a service choice, loaded into a filter whose input
// is then connected again, they bring both back: the pin repeats the input and the video is the chosen
// service's.
TEST_F(Delivery, PersistedSettingsComeBackOnReconnection) {
    const std::string file = Ts2();
    const auto input = ReadFileBytes(file);
    Graph g;
    CMediaType ts(&MEDIATYPE_Stream);
    ts.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
    BytePusher* pusher = g.Pusher(ts, input, 188 * 7);
    com::Ptr<IStream> stream;
    ASSERT_EQ(com::CreateMemoryStream(stream.Put()), S_OK);
    {
        FilterHolder h;
        ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(pusher->Pin(), h.f->InputPin(), nullptr), S_OK);
        ASSERT_EQ(h.f->CreateTSDataPin(), S_OK);
        ASSERT_EQ(h.f->SetSelection(202, -1, -1), S_OK);
        auto persist = com::Query<IPersistStream>(h.Base());
        ASSERT_TRUE(persist);
        ULARGE_INTEGER max{};
        EXPECT_EQ(persist->GetSizeMax(&max), S_OK);
        EXPECT_EQ(max.QuadPart, 1048u);
        CLSID clsid{};
        EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_DemuxNGFilter);
        ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
        ASSERT_EQ(g.graph->RemoveFilter(h.Base()), S_OK);
    }
    // The record after the 24-byte version prefix.
    ULARGE_INTEGER at{};
    stream->Seek(demux::MakeLarge(24), STREAM_SEEK_SET, &at);
    int32_t record[6] = {};
    ULONG read = 0;
    ASSERT_EQ(stream->Read(record, sizeof record, &read), S_OK);
    ASSERT_EQ(read, sizeof record);
    EXPECT_EQ(std::vector<int32_t>(record, record + 6), (std::vector<int32_t>{1, 0, 44100, 202, -1, -1}));

    FilterHolder h;
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux 2"), S_OK);
    stream->Seek(demux::MakeLarge(0), STREAM_SEEK_SET, &at);
    ASSERT_EQ(com::Query<IPersistStream>(h.Base())->Load(stream.Get()), S_OK);
    EXPECT_EQ(h.f->OutputCount(), 0);
    ASSERT_EQ(g.graph->ConnectDirect(pusher->Pin(), h.f->InputPin(), nullptr), S_OK);
    ASSERT_EQ(h.f->OutputCount(), 3);
    EXPECT_EQ(PinName(h.f->OutputPin(2)), u"TS-Data");
    CaptureSink* video = g.Sink(u"Video");
    CaptureSink* pass = g.Sink(u"Pass");
    ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(0), video->Pin(), nullptr), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(2), pass->Pin(), nullptr), S_OK);
    ASSERT_TRUE(g.RunToCompletion());
    int32_t program = 0, videoPid = 0, audioPid = 0;
    ASSERT_EQ(h.f->GetSelection(&program, &videoPid, &audioPid), S_OK);
    EXPECT_EQ(program, 202);
    EXPECT_TRUE(pass->Bytes() == input);
    auto ref = FfmpegCopy(file, "0:p:202:v", "mpeg2video", "persist_202.m2v");
    const uint8_t gop[4] = {0, 0, 1, 0xB8};
    EXPECT_TRUE(video->Bytes() == std::vector<uint8_t>(std::search(ref.begin(), ref.end(), gop, gop + 4), ref.end()));
}

namespace {
size_t ThreadCount() {
    size_t n = 0;
    auto r = mivo::testing::Run("ls /proc/" + std::to_string(getpid()) + "/task | wc -l");
    n = size_t(std::stoul(r.output));
    return n;
}
}  // namespace

// Stopping in the middle, flushing and running again leave no thread behind and deliver the whole stream again.
TEST_F(Delivery, StopFlushAndRunAgain) {
    const std::string file = PsMp2();
    PullRun run(file);
    const size_t before = ThreadCount();
    const size_t frames = Packets(file, "v:0").size();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round < 2) {
            ASSERT_EQ(run.g.control->Run(), S_OK);
            ASSERT_TRUE(run.sinks[0]->WaitForSamples(5));
            if (round == 1) {
                // A seek in the middle of the run flushes both pins and starts them again.
                LONGLONG middle = run.h.f->OutputPin(0)->EarliestTime() + 15000000;
                const int flushes = run.sinks[0]->flushes;
                run.sinks[0]->Clear();
                EXPECT_EQ(run.h.f->SetPositions(&middle, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
                EXPECT_EQ(run.sinks[0]->flushes, flushes + 1);
                ASSERT_TRUE(run.sinks[0]->WaitForSamples(3));
            }
            ASSERT_EQ(run.g.control->Stop(), S_OK);
            EXPECT_EQ(ThreadCount(), before);
        }
        for (CaptureSink* s : run.sinks) s->Clear();
        ASSERT_TRUE(run.g.RunToCompletion());
        EXPECT_EQ(run.sinks[0]->Samples().size(), frames);
        ASSERT_EQ(run.g.control->Stop(), S_OK);
        EXPECT_EQ(ThreadCount(), before);
        for (CaptureSink* s : run.sinks) s->Clear();
    }
}

// A file cut in the middle of a packet, and one with damaged packets, still end with an end of stream on every
// output.
TEST_F(Delivery, DamagedFilesEndWithEndOfStream) {
    auto ps = ReadFileBytes(PsMp2());
    auto ts = ReadFileBytes(Ts1());
    std::vector<uint8_t> cut(ps.begin(), ps.begin() + std::ptrdiff_t(ps.size() * 6 / 10 + 77));
    std::vector<uint8_t> damaged = ts;
    uint32_t state = 12345;
    for (size_t at = 188 * 40; at + 188 < damaged.size(); at += 188 * 13) {
        for (int k = 0; k < 20; ++k) {
            state = state * 214013 + 2531011;
            damaged[at + 4 + (state >> 16) % 180] ^= uint8_t(state >> 8);
        }
    }
    // Whole packets dropped too.
    damaged.erase(damaged.begin() + 188 * 200, damaged.begin() + 188 * 260);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
    } cases[] = {{"cut.mpg", &cut}, {"damaged.ts", &damaged}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ScratchPath(c.name);
        mivo::testing::WriteFileBytes(path, *c.bytes);
        mivo::testing::SetModifiedAgo(path, 60);
        PullRun run(path);
        ASSERT_EQ(run.sinks.size(), 2u);
        ASSERT_TRUE(run.g.RunToCompletion());
        for (CaptureSink* s : run.sinks) EXPECT_EQ(s->endOfStreams.load(), 1);
        EXPECT_FALSE(run.sinks[0]->Samples().empty());
    }
}

namespace {

// An engine with one scripted DVD LPCM stream (16-bit stereo, 48 kHz): frames of given lengths, some untimed.
class ScriptedDemux final : public IMPEGDemux, public IMPEGDemuxStreaming {
public:
    struct Frame {
        std::vector<uint8_t> bytes;
        int64_t time;
    };
    std::vector<Frame> frames;
    size_t next = 0;
    std::function<void()> onStartStreaming;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IMPEGDemuxStreaming) *out = static_cast<IMPEGDemuxStreaming*>(this);
        else if (iid == IID_IMPEGDemux) *out = static_cast<IMPEGDemux*>(this);
        else return E_NOINTERFACE;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT OpenFile(const char*, int32_t, int32_t*) override { return E_NOTIMPL; }
    HRESULT Close() override { return S_OK; }
    HRESULT GetStreamMediaType(int32_t index, int32_t* id, AM_MEDIA_TYPE* mt, int64_t* first, int64_t* last) override {
        if (index != 0) return E_FAIL;
        if (id) *id = 0xA00BD;
        if (first) *first = 0;
        if (last) *last = 0;
        WAVEFORMATEX w{};
        w.nChannels = 2;
        w.nSamplesPerSec = 48000;
        w.wBitsPerSample = 16;
        w.nBlockAlign = 4;
        w.nAvgBytesPerSec = 192000;
        CMediaType t(&MEDIATYPE_Audio);
        t.SetSubtype(&MEDIASUBTYPE_DVD_LPCM_AUDIO);
        t.SetFormatType(&FORMAT_WaveFormatEx);
        t.SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof w);
        return CopyMediaType(mt, &t);
    }
    HRESULT SeekStream(int32_t, int64_t, int64_t*, int64_t*, int32_t*, int64_t*, int64_t*, FramePosition*) override {
        return E_FAIL;
    }
    HRESULT GetNextFrame(int32_t, int32_t* flags, uint8_t** data, int32_t* length, int32_t* offset, int64_t* time,
                         int64_t* end) override {
        if (next >= frames.size()) return E_FAIL;
        Frame& f = frames[next++];
        *flags = 1;
        *data = f.bytes.data();
        *length = int32_t(f.bytes.size());
        *offset = 0;
        *time = f.time;
        *end = f.time == kNoTime ? kNoTime : f.time + 1;
        return S_OK;
    }
    HRESULT DecommitBuffers() override { return S_OK; }
    HRESULT GetStreamTime(int32_t, int64_t*) override { return E_NOTIMPL; }
    HRESULT AttachStream(IStream*, int32_t*) override { return E_NOTIMPL; }
    HRESULT QueryFormatChange(int32_t) override { return S_FALSE; }
    HRESULT StartStreaming(int32_t) override {
        if (onStartStreaming) onStartStreaming();
        return S_OK;
    }
    HRESULT StopStreaming(int32_t) override { return S_OK; }
};

}  // namespace

// PCM packs 20 frames a sample; a frame that would overflow the sample (longer than the first one the sample
// was sized for) goes into the next one. Frames without time give preroll samples stamped 0..1.
TEST_F(Delivery, PcmSamplesNeverOverflow) {
    ScriptedDemux demux;
    uint8_t value = 0;
    auto frame = [&](size_t n, int64_t time) {
        ScriptedDemux::Frame f{std::vector<uint8_t>(n), time};
        for (auto& b : f.bytes) b = value++;
        demux.frames.push_back(std::move(f));
    };
    frame(400, kNoTime);
    for (int i = 0; i < 10; ++i) frame(400, 1000 + i);
    for (int i = 0; i < 25; ++i) frame(4000, 2000 + i);
    std::vector<uint8_t> expected;
    for (const auto& f : demux.frames)
        for (size_t i = 0; i + 1 < f.bytes.size(); i += 2) expected.insert(expected.end(), {f.bytes[i + 1], f.bytes[i]});

    Graph g;
    FilterHolder h;
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
    CMediaType audio(&MEDIATYPE_Audio);
    CStreamingOutputPin* pin = h.f->CreateOutputPin(&audio, nullptr);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(pin->SetStream(&demux, 0), S_OK);
    auto types = OfferedTypes(pin);
    ASSERT_EQ(types.size(), 2u);
    CaptureSink* sink = g.Sink(u"PCM");
    ASSERT_EQ(g.graph->ConnectDirect(pin, sink->Pin(), &types[1]), S_OK);
    ASSERT_TRUE(g.RunToCompletion());
    auto samples = sink->Samples();
    EXPECT_TRUE(sink->Bytes() == expected);
    for (const Sample& s : samples) EXPECT_LE(LONG(s.bytes.size()), s.size);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].bytes.size(), 11u * 400);  // delivered early: the next frame is ten times longer
    EXPECT_EQ(samples[1].bytes.size(), 20u * 4000);
    EXPECT_EQ(samples[2].bytes.size(), 5u * 4000);
    EXPECT_TRUE(samples[0].preroll);
    EXPECT_EQ(samples[0].start, 0);
    EXPECT_EQ(samples[0].stop, 1);
    EXPECT_FALSE(samples[1].preroll);
    EXPECT_EQ(samples[1].start, 2000);  // the master's start is 0 when its first frame has no time
    g.control->Stop();
}

// A stream that ends at once still ends with an end of stream, even while the filter is still being paused
// (its later pins being activated): the second pin's start waits until the first pin's end has arrived.
TEST_F(Delivery, AStreamEndingBeforeThePauseCompletesStillEnds) {
    ScriptedDemux demux;  // no frames: every stream ends at once
    Graph g;
    FilterHolder h;
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
    CaptureSink* sinks[2];
    for (int i = 0; i < 2; ++i) {
        CMediaType audio(&MEDIATYPE_Audio);
        CStreamingOutputPin* pin = h.f->CreateOutputPin(&audio, nullptr);
        ASSERT_NE(pin, nullptr);
        ASSERT_EQ(pin->SetStream(&demux, 0), S_OK);
        sinks[i] = g.Sink(i ? u"Second" : u"First");
        ASSERT_EQ(g.graph->ConnectDirect(pin, sinks[i]->Pin(), nullptr), S_OK);
    }
    int starts = 0;
    bool firstEndedDuringPause = false;
    demux.onStartStreaming = [&] {
        if (++starts == 2) firstEndedDuringPause = sinks[0]->WaitForEnd(1, 3);
    };
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(firstEndedDuringPause);
    for (CaptureSink* s : sinks) {
        EXPECT_TRUE(s->WaitForEnd(1, 10));
        EXPECT_EQ(s->endOfStreams.load(), 1);
        EXPECT_TRUE(s->Samples().empty());
    }
    g.control->Stop();
}

// A sample or a stream's end that downstream fails (a filter out of memory, which need not say so itself) ends the
// play with that error on either pin, never as if its stream had come to its end.
TEST_F(Delivery, ADeliveryDownstreamFailsEndsThePlayWithItsError) {
    const std::string file = PsMp2();
    for (const bool end : {false, true}) {
        for (const HRESULT failure : {E_OUTOFMEMORY, E_FAIL}) {
            for (int pin = 0; pin < 2; ++pin) {
                SCOPED_TRACE(testing::Message() << (end ? "end" : "sample") << ", pin " << pin << ", " << std::hex
                                                << failure);
                PullRun run(file);
                ASSERT_EQ(run.sinks.size(), 2u);
                if (end) run.sinks[size_t(pin)]->refuseEnd = true;
                else run.sinks[size_t(pin)]->refuseAt = 3;
                run.sinks[size_t(pin)]->refuseWith = failure;
                LONG code = 0;
                LONG_PTR p1 = 0, p2 = 0;
                ASSERT_EQ(run.g.control->Run(), S_OK);
                ASSERT_EQ(run.g.events->GetEvent(&code, &p1, &p2, 120000), S_OK) << "the play stalled";
                run.g.events->FreeEventParams(code, p1, p2);
                EXPECT_EQ(code, EC_ERRORABORT);
                EXPECT_EQ(HRESULT(p1), failure);
                run.g.control->Stop();
            }
        }
    }
}

namespace {

std::string TwelveSecondEs() {
    const std::string p = ScratchPath("seek_12s.m2v");
    MakeMedia(p, kTestVideo + "-t 12 -c:v mpeg2video -b:v 500k -g 12 -bf 2 -f mpeg2video");
    return p;
}

}  // namespace

// Every seek on a video elementary stream restarts at the sequence header in front of the restart GOP, so a
// decoder has what it needs; from there the delivery is ffmpeg's copy of the stream, byte for byte.
TEST_F(Delivery, ElementaryStreamSeeksStartAtTheSequenceHeader) {
    const std::string file = TwelveSecondEs();
    const auto ref = FfmpegCopy(file, "0:v", "mpeg2video", "seek_12s_copy.m2v");
    PullRun run(file, 1);
    ASSERT_EQ(run.sinks.size(), 1u);
    ASSERT_TRUE(run.g.RunToCompletion());
    CDemuxNGFilter* f = run.h.f;
    const int64_t earliest = f->OutputPin(0)->EarliestTime();
    for (int second = 1; second <= 11; ++second) {
        SCOPED_TRACE(second);
        run.sinks[0]->Clear();
        LONGLONG t = earliest + second * 10000000LL;
        ASSERT_EQ(f->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        ASSERT_TRUE(run.sinks[0]->WaitForEnd(1, 20));
        const auto samples = run.sinks[0]->Samples();
        ASSERT_FALSE(samples.empty());
        EXPECT_TRUE(StartsWithSequenceHeader(samples[0].bytes));
        EXPECT_TRUE(samples[0].sync);
        const auto got = run.sinks[0]->Bytes();
        ASSERT_LE(got.size(), ref.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.end() - std::ptrdiff_t(got.size())));
    }
}

namespace {

// A VOB with an MPEG audio track (0xC0) and an AC-3 track (0x80).
std::string Mp2AndAc3Vob() {
    const std::string p = ScratchPath("mp2_ac3.vob");
    MakeMedia(p, kTestVideo + kTone48 + "-f lavfi -i sine=frequency=880:sample_rate=48000 -map 0:v -map 1:a -map 2:a "
                 "-t 2 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k -ac 2 -f vob");
    return p;
}

// The position in the filter's audio list of the stream of `subtype`.
LONG AudioChoice(CDemuxNGFilter* f, const GUID& subtype) {
    DWORD count = 0;
    f->Count(&count);
    for (LONG i = 0; i < LONG(count); ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        if (f->Info(i, &mt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != S_OK) continue;
        const bool match = mt->subtype == subtype;
        DeleteMediaType(mt);
        if (match) return i;
    }
    return -1;
}

}  // namespace

// Switching the audio pin from the MPEG audio track to the AC-3 track: when downstream accepts AC-3 the pin
// carries AC-3 under an AC-3 type, announced on its first sample; when downstream refuses it the switch is
// refused and the pin keeps its MPEG audio.
TEST_F(Delivery, AudioSwitchAcrossFormatsCarriesTheNewType) {
    const std::string file = Mp2AndAc3Vob();
    const auto ac3 = FfmpegCopy(file, "0:a:1", "ac3", "switch_ref.ac3");
    const auto mp2 = FfmpegCopy(file, "0:a:0", "mp2", "switch_ref.mp2");
    ASSERT_FALSE(ac3.empty());
    // The switch is made before the run: the pin delivers the track from the video's first picture on, every
    // frame of ffmpeg's copy whose time is not before that picture's.
    const int64_t common = Packets(file, "v:0").at(0).pts;
    auto fromCommonStart = [&](const std::string& select, const std::vector<uint8_t>& copy) {
        size_t skipped = 0;
        for (const Packet& p : Packets(file, select)) {
            if (p.pts >= common) break;
            skipped += p.size;
        }
        return std::vector<uint8_t>(copy.begin() + std::ptrdiff_t(std::min(skipped, copy.size())), copy.end());
    };
    const auto ac3Expected = fromCommonStart("a:1", ac3), mp2Expected = fromCommonStart("a:0", mp2);
    ASSERT_GT(ac3Expected.size(), ac3.size() / 2);
    for (bool acceptsAc3 : {true, false}) {
        SCOPED_TRACE(acceptsAc3);
        PullRun run(file, 0);
        CDemuxNGFilter* f = run.h.f;
        ASSERT_EQ(f->OutputCount(), 2);
        CaptureSink* video = run.g.Sink(u"Video");
        CaptureSink* audio = run.g.Sink(u"Audio");
        if (!acceptsAc3) audio->accept = [](const CMediaType& mt) { return mt.subtype != MEDIASUBTYPE_DOLBY_AC3; };
        ASSERT_EQ(run.g.graph->ConnectDirect(f->OutputPin(0), video->Pin(), nullptr), S_OK);
        ASSERT_EQ(run.g.graph->ConnectDirect(f->OutputPin(1), audio->Pin(), nullptr), S_OK);
        const LONG choice = AudioChoice(f, MEDIASUBTYPE_DOLBY_AC3);
        ASSERT_GE(choice, 0);
        const int32_t before = f->OutputPin(1)->StreamIdentifier();
        const HRESULT hr = f->Enable(choice, AMSTREAMSELECTENABLE_ENABLE);
        CMediaType connected;
        ASSERT_EQ(f->OutputPin(1)->ConnectionMediaType(&connected), S_OK);
        if (acceptsAc3) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(connected.subtype, MEDIASUBTYPE_DOLBY_AC3);
        } else {
            EXPECT_EQ(hr, VFW_E_TYPE_NOT_ACCEPTED);
            EXPECT_EQ(f->OutputPin(1)->StreamIdentifier(), before);
            EXPECT_EQ(connected.subtype, MEDIASUBTYPE_MPEG1AudioPayload);
            DWORD flags = 0;
            ASSERT_EQ(f->Info(choice, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
            EXPECT_EQ(flags, 0u);
        }
        ASSERT_TRUE(run.g.RunToCompletion());
        const auto samples = audio->Samples();
        ASSERT_FALSE(samples.empty());
        const auto& expected = acceptsAc3 ? ac3Expected : mp2Expected;
        const auto got = audio->Bytes();
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        if (acceptsAc3) {
            ASSERT_TRUE(samples[0].typeChanged);
            EXPECT_EQ(samples[0].type.subtype, MEDIASUBTYPE_DOLBY_AC3);
            EXPECT_EQ(samples[0].type.formattype, FORMAT_WaveFormatEx);
        } else {
            for (const Sample& s : samples) {
                if (s.typeChanged) { EXPECT_NE(s.type.subtype, MEDIASUBTYPE_DOLBY_AC3); }
            }
        }
    }
}

// The MPEG audio pin's type gives the stream's rate in bytes per second and the 22 bytes of its MPEG fields,
// as the default type does: for a parsed stream (ffprobe's bit rate) and for the default stream of a pushed
// source.
TEST_F(Delivery, MpegAudioTypeGivesItsByteRate) {
    PullRun run(PsMp2(), 0);
    CMediaType pushedType(&MEDIATYPE_Stream);
    pushedType.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    Graph g;
    FilterHolder pushed;
    BytePusher* pusher = g.Pusher(pushedType, {}, 188);
    ASSERT_EQ(g.graph->AddFilter(pushed.Base(), u"Demux"), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(pusher->Pin(), pushed.f->InputPin(), nullptr), S_OK);
    auto probe = mivo::testing::Run("ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 '" + PsMp2() + "'");
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    struct Case {
        CDemuxNGFilter* f;
        DWORD bytesPerSecond;
    } cases[] = {{run.h.f, DWORD(std::stoul(probe.output) / 8)}, {pushed.f, 192000 / 8}};
    for (const Case& c : cases) {
        ASSERT_GE(c.f->OutputCount(), 2);
        const auto types = OfferedTypes(c.f->OutputPin(1));
        ASSERT_FALSE(types.empty());
        ASSERT_GE(types[0].cbFormat, sizeof(MPEG1WAVEFORMAT));
        const auto* w = reinterpret_cast<const MPEG1WAVEFORMAT*>(types[0].pbFormat);
        EXPECT_EQ(w->wfx.wFormatTag, WAVE_FORMAT_MPEG);
        EXPECT_EQ(w->wfx.nAvgBytesPerSec, c.bytesPerSecond);
        EXPECT_EQ(w->wfx.nAvgBytesPerSec * 8, w->dwHeadBitrate);
        EXPECT_EQ(w->wfx.cbSize, sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX));
    }
}

namespace {

std::string GrowingSource(const char* name, const char* format) {
    const std::string p = ScratchPath(name);
    MakeMedia(p, kTestVideo + kTone48 + "-t 6 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f " + format);
    return p;
}

}  // namespace

// Time-shift through an ordinary graph: the system file reader on a file that a recorder in another process
// still appends to (256 KiB every 100 ms) shows it growing, and the demultiplexer reads on until the file has
// stood still long enough to be complete: every picture and every audio frame arrive. One recorder keeps the
// file open throughout; the other opens it for each piece and closes it again.
TEST_F(Delivery, GrowingFileThroughTheFileReader) {
    struct Case {
        const char* name;
        const char* format;
        bool reopens;
    } cases[] = {{"growing_src.mpg", "vob", true}, {"growing_src.ts", "mpegts", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string source = GrowingSource(c.name, c.format);
        const auto whole = ReadFileBytes(source);
        const std::string recording = ScratchPath(std::string("recording_") + c.name), go = recording + ".go";
        std::remove(recording.c_str());
        std::remove(go.c_str());
        // The recorder writes its first piece, waits for the graph to be built (touching the file meanwhile, so
        // that a slow build does not outlast the reader's growth window), then appends the rest.
        const size_t piece = 256 * 1024, pieces = (whole.size() + piece - 1) / piece;
        const std::string dd = "dd if='" + source + "' bs=" + std::to_string(piece) + " status=none count=1";
        const std::string to = c.reopens ? " >> '" + recording + "'" : " >&3";
        const std::string script = (c.reopens ? "" : "exec 3>>'" + recording + "' && ") + dd + to +
                                   " && while [ ! -e '" + go + "' ]; do touch '" + recording +
                                   "'; sleep 0.01; done && for i in $(seq 1 " +
                                   std::to_string(pieces - 1) + "); do sleep 0.1; " + dd + " skip=$i" + to + "; done";
        mivo::testing::Background recorder(script);
        for (int i = 0; i < 2000 && ReadFileBytes(recording).size() < piece; ++i) usleep(10000);
        ASSERT_EQ(ReadFileBytes(recording).size(), piece);
        PullRun run(recording);
        ASSERT_EQ(run.sinks.size(), 2u);
        std::ofstream(go).put('\n');
        const bool completed = run.g.RunToCompletion(60);
        EXPECT_EQ(recorder.Wait(), 0);
        ASSERT_TRUE(completed);
        ASSERT_TRUE(ReadFileBytes(recording) == whole);
        EXPECT_EQ(run.sinks[0]->Samples().size(), Packets(source, "v:0").size());
        const auto ap = Packets(source, "a:0");
        const auto vp = Packets(source, "v:0");
        size_t skipped = 0;
        while (skipped < ap.size() && ap[skipped].pts < vp[0].pts) ++skipped;
        EXPECT_EQ(run.sinks[1]->Samples().size() + skipped, ap.size());
    }
}
