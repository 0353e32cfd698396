// Which sources the filter takes and what it offers for them, file -> system file reader -> filter -> sinks:
// transport streams of every packet size recorders write, program and elementary streams, programmes without
// MPEG video, files that are no stream at all; and which of them can be sought by time.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "filters/demux/tests/demux_oracles.h"
#include "filters/demux/tests/filter_fixture.h"
#include "platform/win32/clock.h"

using namespace demux;
using namespace demuxtest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

namespace {

class Identification : public DemuxGraphTest {};

const std::string kCodecs = "-c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 ";

std::string Made(const std::string& name, const std::string& args) {
    const std::string p = ScratchPath(name);
    MakeMedia(p, args);
    return p;
}

std::string Settled(const std::string& name, const std::vector<uint8_t>& bytes) {
    return SettledFile(ScratchPath(name), bytes);
}

// A 188-byte transport stream with 16 parity bytes after each packet.
std::string Ts204(const std::string& ts188) {
    const auto in = ReadFileBytes(ts188);
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 188 <= in.size(); at += 188) {
        out.insert(out.end(), in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + 188));
        out.insert(out.end(), 16, 0xA5);
    }
    return Settled("ident_204.ts", out);
}

std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 rng(72);
    std::vector<uint8_t> b(n);
    for (auto& v : b) v = uint8_t(rng());
    return b;
}

// What the audio pin of a programme with video delivers: ffmpeg's copy from the first frame not earlier than the
// video's first picture on (the start agreement drops the frames before it).
std::vector<uint8_t> AudioFromVideoStart(const std::string& file, const std::vector<uint8_t>& ref) {
    const auto vp = Packets(file, "v:0");
    const auto ap = Packets(file, "a:0");
    size_t skippedBytes = 0;
    for (size_t i = 0; i < ap.size() && !vp.empty() && ap[i].pts < vp[0].pts; ++i) skippedBytes += ap[i].size;
    return std::vector<uint8_t>(ref.begin() + std::ptrdiff_t(std::min(skippedBytes, ref.size())), ref.end());
}

// The transport stream without its tables (PAT, PMT and SDT): PES packets only.
std::string WithoutTables(const std::string& ts) {
    const auto in = ReadFileBytes(ts);
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 188 <= in.size(); at += 188) {
        const int pid = ((in[at + 1] & 0x1F) << 8) | in[at + 2];
        if (pid == 0 || pid == 0x11 || pid == 0x1000) continue;
        out.insert(out.end(), in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(at + 188));
    }
    return Settled("ident_no_tables.ts", out);
}

// ffmpeg's copy of a transport stream's video from its first GOP on (its first sequence header only describes
// the stream there).
std::vector<uint8_t> FromFirstGop(const std::vector<uint8_t>& ref) {
    const uint8_t gop[4] = {0, 0, 1, 0xB8};
    return std::vector<uint8_t>(std::search(ref.begin(), ref.end(), gop, gop + 4), ref.end());
}

}  // namespace

// Every kind of source in one table: the pins offered and each pin's stream byte-equal to ffmpeg's copy, or the
// connection refused as a file of random bytes is refused.
TEST_F(Identification, PinsForEverySource) {
    const std::string av = kTestVideo + kTone48 + "-t 2 ";
    const std::string ts188 = Made("ident_188.ts", av + kCodecs + "-f mpegts");
    struct Expected {
        std::u16string pin;
        std::function<std::vector<uint8_t>(const std::string&)> bytes;
    };
    auto tsVideo = [](const std::string& f) { return FromFirstGop(FfmpegCopy(f, "0:v", "mpeg2video", "ident_v.m2v")); };
    auto wholeVideo = [](const std::string& f) { return FfmpegCopy(f, "0:v", "mpeg2video", "ident_v.m2v"); };
    auto audioAfterVideo = [](const std::string& f) {
        return AudioFromVideoStart(f, FfmpegCopy(f, "0:a", "mp2", "ident_a.mp2"));
    };
    auto allAudio = [](const std::string& f) { return FfmpegCopy(f, "0:a", "mp2", "ident_a.mp2"); };
    struct Case {
        const char* name;
        std::string file;
        std::vector<Expected> pins;  // none: the connection is refused
    } cases[] = {
        {"188-byte TS", ts188, {{u"Video", tsVideo}, {u"Audio", audioAfterVideo}}},
        {"192-byte TS", Made("ident_192.m2ts", av + kCodecs + "-f mpegts -mpegts_m2ts_mode 1"), {}},
        {"204-byte TS", Ts204(ts188), {}},
        {"PS", Made("ident_ps.mpg", av + kCodecs + "-f vob"), {{u"Video", wholeVideo}, {u"Audio", audioAfterVideo}}},
        {"ES", Made("ident_es.m2v", kTestVideo + "-t 2 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -f mpeg2video"),
         {{u"Video", wholeVideo}}},
        {"H.264 TS", Made("ident_h264.ts", av + "-c:v libx264 -preset ultrafast -c:a mp2 -b:a 192k -ac 2 -f mpegts"),
         {{u"Audio", allAudio}}},
        {"radio TS", Made("ident_radio.ts", kTone48 + "-t 2 -c:a mp2 -b:a 192k -ac 2 -mpegts_service_type "
                                                      "digital_radio -f mpegts"),
         {{u"Audio", allAudio}}},
        // (The demultiplexer delivers MPEG audio only.)
        {"AC-3 TS", Made("ident_ac3.ts", av + "-c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a ac3 -f mpegts"),
         {{u"Video", tsVideo}}},
        {"MPEG-2 audio TS", Made("ident_lsf.ts", av + kCodecs + "-ar 24000 -b:a 96k -f mpegts"),
         {{u"Video", tsVideo}, {u"Audio", audioAfterVideo}}},
        {"H.264-only TS", Made("ident_h264_only.ts", kTestVideo + "-t 2 -c:v libx264 -preset ultrafast -f mpegts"), {}},
        // (Without a PAT no programme is chosen, so nothing would be delivered.)
        {"TS without PAT and PMT", WithoutTables(ts188), {}},
        {"empty file", Settled("ident_empty.bin", {}), {}},
        {"random bytes", Settled("ident_random.bin", RandomBytes(300000)), {}},
    };
    // (One row's fatal failure ends that row only.)
    auto row = [&](const Case& c) {
        Graph g;
        FilterHolder h;
        IBaseFilter* reader = g.Reader(c.file);
        ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
        IPin* out = FirstPin(reader);
        if (c.pins.empty()) {
            // The engine's answer, E_FAIL for every refused source, as the input pin returns it.
            auto types = OfferedTypes(out);
            ASSERT_FALSE(types.empty());
            EXPECT_EQ(h.f->InputPin()->ReceiveConnection(out, &types[0]), E_FAIL);
            EXPECT_TRUE(FAILED(g.graph->ConnectDirect(out, h.f->InputPin(), nullptr)));
            EXPECT_FALSE(h.f->InputPin()->IsConnected());
            EXPECT_EQ(h.f->OutputCount(), 0);
            return;
        }
        ASSERT_EQ(g.graph->ConnectDirect(out, h.f->InputPin(), nullptr), S_OK);
        ASSERT_EQ(h.f->OutputCount(), int(c.pins.size()));
        std::vector<CaptureSink*> sinks;
        for (size_t i = 0; i < c.pins.size(); ++i) {
            EXPECT_EQ(PinName(h.f->OutputPin(int(i))), c.pins[i].pin);
            sinks.push_back(g.Sink(i ? u"Sink 1" : u"Sink 0"));
            ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(int(i)), sinks.back()->Pin(), nullptr), S_OK);
        }
        ASSERT_TRUE(g.RunToCompletion(60));
        for (size_t i = 0; i < c.pins.size(); ++i) {
            const auto ref = c.pins[i].bytes(c.file);
            ASSERT_FALSE(ref.empty());
            EXPECT_TRUE(sinks[i]->Bytes() == ref) << "pin " << i << ": " << sinks[i]->Bytes().size() << " of "
                                                  << ref.size() << " bytes";
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        row(c);
    }
}

// A transport stream has no time seek: its capabilities say so, and a seek in the middle of the play answers an
// error and leaves the play going on (no flush, every picture once). Program and elementary streams keep their
// time seek.
TEST_F(Identification, OnlyTimedSourcesSeek) {
    const std::string av = kTestVideo + kTone48 + "-t 2 ";
    const DWORD all = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                      AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
    struct Case {
        const char* name;
        std::string file;
        DWORD caps;
        HRESULT seek;
    } cases[] = {
        {"TS", Made("ident_188.ts", av + kCodecs + "-f mpegts"), DWORD(AM_SEEKING_CanGetCurrentPos), E_FAIL},
        {"PS", Made("ident_ps.mpg", av + kCodecs + "-f vob"), all, S_OK},
        {"ES", Made("ident_es.m2v", kTestVideo + "-t 2 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -f mpeg2video"), all, S_OK},
    };
    auto row = [&](const Case& c) {
        PullRun run(c.file, 1);
        ASSERT_EQ(run.sinks.size(), 1u);
        CDemuxNGFilter* f = run.h.f;
        DWORD caps = 0, asked = all;
        EXPECT_EQ(f->GetCapabilities(&caps), S_OK);
        EXPECT_EQ(caps, c.caps);
        EXPECT_EQ(f->CheckCapabilities(&asked), c.caps == all ? S_OK : S_FALSE);
        EXPECT_EQ(asked, c.caps);
        LONGLONG duration = -1;
        EXPECT_EQ(f->GetDuration(&duration), c.caps == all ? S_OK : E_NOTIMPL);
        // The graph asks the renderer, which asks the first output pin.
        auto seeking = run.g.graph.As<IMediaSeeking>();
        DWORD graphCaps = 0;
        ASSERT_EQ(seeking->GetCapabilities(&graphCaps), S_OK);
        EXPECT_EQ(graphCaps & AM_SEEKING_CanSeekAbsolute, c.caps & AM_SEEKING_CanSeekAbsolute);

        ASSERT_EQ(run.g.control->Run(), S_OK);
        ASSERT_TRUE(run.sinks[0]->WaitForSamples(10));
        LONGLONG t = f->OutputPin(0)->EarliestTime() + 10000000;
        EXPECT_EQ(f->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), c.seek);
        EXPECT_EQ(run.sinks[0]->flushes.load(), c.seek == S_OK ? 1 : 0);
        ASSERT_TRUE(run.sinks[0]->WaitForEnd(1, 60));
        if (c.seek != S_OK) {
            EXPECT_EQ(run.sinks[0]->Samples().size(), Packets(c.file, "v:0").size());
        }
        run.g.control->Stop();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        row(c);
    }
}

namespace {

// The process's time runs virtual for the scope of this object, and sleeps move it on: a file taken as still
// being written is complete once its reader has waited the growth window out, at once.
struct SleepsMoveTime {
    SleepsMoveTime() {
        win32::UseVirtualClock(10000000);
        win32::SetSleepAdvancesClock(true);
    }
    ~SleepsMoveTime() {
        win32::SetSleepAdvancesClock(false);
        win32::UseRealClock();
    }
};

}  // namespace

// Transport packets behind a lead-in (a pre-allocated file's zeros, or other bytes) are found wherever they start
// in the first MiB, whether the file is finished or was just written (and so is taken as still being written):
// 188-byte packets are read as a transport stream, both pins byte-equal to ffmpeg's copies; 192 and 204-byte ones
// are refused (the connection, or, where the kind is told while the file is read, every byte). Packets further in
// are refused too. Never are the packets' start codes taken for an elementary stream.
TEST_F(Identification, PacketsAfterALeadIn) {
    const std::string ts188 = Made("leadin_188.ts", kTestVideo + kTone48 + "-t 1 " + kCodecs + "-f mpegts");
    const std::string ts192 = Made("leadin_192.m2ts", kTestVideo + kTone48 + "-t 1 " + kCodecs +
                                                          "-f mpegts -mpegts_m2ts_mode 1");
    const auto video = FromFirstGop(FfmpegCopy(ts188, "0:v", "mpeg2video", "leadin_v.m2v"));
    const auto audio = AudioFromVideoStart(ts188, FfmpegCopy(ts188, "0:a", "mp2", "leadin_a.mp2"));
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    const struct {
        size_t size;
        std::vector<uint8_t> bytes;
    } streams[] = {{188, ReadFileBytes(ts188)}, {192, ReadFileBytes(ts192)}, {204, ReadFileBytes(Ts204(ts188))}};
    // (One row's fatal failure ends that row only.)
    auto row = [&](const std::vector<uint8_t>& bytes, bool justWritten, bool read) {
        SleepsMoveTime time;
        Graph g;
        FilterHolder h;
        // Written just before the reader opens it: the reader judges "just written" by the real clock, which a
        // graph built slowly on a loaded machine must not carry past the growth window.
        const std::string file = ScratchPath("leadin.ts");
        if (justWritten) mivo::testing::WriteFileBytes(file, bytes);
        else SettledFile(file, bytes);
        IPin* out = FirstPin(g.Reader(file));
        com::Ptr<IAsyncReader> reader;
        ASSERT_EQ(out->QueryInterface(IID_IAsyncReader, reader.PutVoid()), S_OK);
        LONGLONG total = 0, available = 0;
        ASSERT_EQ(reader->Length(&total, &available), S_OK);
        ASSERT_EQ(total > available, justWritten);
        ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
        const HRESULT connected = g.graph->ConnectDirect(out, h.f->InputPin(), nullptr);
        if (!read && !justWritten) {
            EXPECT_TRUE(FAILED(connected));
            EXPECT_EQ(h.f->OutputCount(), 0);
            return;
        }
        ASSERT_EQ(connected, S_OK);
        ASSERT_EQ(h.f->OutputCount(), 2);
        std::vector<CaptureSink*> sinks;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(PinName(h.f->OutputPin(i)), i ? u"Audio" : u"Video");
            sinks.push_back(g.Sink(i ? u"Sink 1" : u"Sink 0"));
            ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(i), sinks.back()->Pin(), nullptr), S_OK);
        }
        ASSERT_TRUE(g.RunToCompletion(60));
        const auto v = sinks[0]->Bytes(), a = sinks[1]->Bytes();
        EXPECT_TRUE(v == (read ? video : std::vector<uint8_t>())) << v.size() << " video bytes";
        EXPECT_TRUE(a == (read ? audio : std::vector<uint8_t>())) << a.size() << " audio bytes";
    };
    for (const size_t lead : {30000, 66000, 100000, 200000, 1200000}) {
        for (const bool zeros : {true, false}) {
            for (const auto& [size, packets] : streams) {
                std::vector<uint8_t> bytes = zeros ? std::vector<uint8_t>(lead, 0) : RandomBytes(lead);
                bytes.insert(bytes.end(), packets.begin(), packets.end());
                for (const bool justWritten : {false, true}) {
                    SCOPED_TRACE(std::to_string(lead) + (zeros ? " zeros" : " random bytes") + " before " +
                                 std::to_string(size) + "-byte packets" + (justWritten ? ", just written" : ""));
                    row(bytes, justWritten, size == 188 && lead < 0x100000);
                }
            }
        }
    }
}

namespace {

const std::string kSteadyTone = "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*500*t):s=48000:c=mono' ";

}  // namespace

// A steady tone in mono MPEG audio at 64 kbit/s and 48 kHz makes frames of 192 bytes that are all alike, and one
// holding a 0x47 puts sync bytes 192 apart through the stream, as packets of 192 bytes would. They are no packets:
// program streams (DVD and MPEG-1 system streams) holding such audio and the audio alone are read as what they are,
// every pin byte-equal to ffmpeg's copy (the audio alone through IMPEGDemux::OpenFile, every frame).
TEST_F(Identification, SteadyToneIsNoPackets) {
    const std::string av = kTestVideo + kSteadyTone + "-t 2 ";
    auto wholeVideo = [](const std::string& f) { return FfmpegCopy(f, "0:v", "mpeg2video", "tone_v.m2v"); };
    auto audioAfterVideo = [](const std::string& f) {
        return AudioFromVideoStart(f, FfmpegCopy(f, "0:a", "mp2", "tone_a.mp2"));
    };
    struct Case {
        const char* name;
        std::string file;
        bool video;
        const char* audioFormat;
    } cases[] = {
        {"DVD program stream", Made("tone.vob", av + "-c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 64k -f dvd"),
         true, "mp2"},
        {"MPEG-1 system stream", Made("tone.mpg", av + "-c:v mpeg1video -b:v 1M -c:a mp2 -b:a 64k -f mpeg"), true,
         "mp2"},
        {"MP2", Made("tone.mp2", kSteadyTone + "-t 4 -c:a mp2 -b:a 64k -f mp2"), false, "mp2"},
        // (No tag and no information frame: the file is its frames.)
        {"MP3", Made("tone.mp3", kSteadyTone + "-t 10 -c:a libshine -b:a 64k -write_xing 0 -id3v2_version 0 -f mp3"),
         false, "mp3 -write_xing 0 -id3v2_version 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The runs of sync bytes are there, and taken for what they are.
        const auto bytes = ReadFileBytes(c.file);
        const PacketRun run = FindPackets(bytes.data(), std::min(bytes.size(), kHeadBytes));
        EXPECT_EQ(run.size, 192u);
        EXPECT_FALSE(run.believed);

        if (c.video) {
            const auto audio = audioAfterVideo(c.file);
            ASSERT_FALSE(audio.empty());
            PullRun pull(c.file);
            ASSERT_EQ(pull.sinks.size(), 2u);
            EXPECT_EQ(PinName(pull.h.f->OutputPin(0)), u"Video");
            ASSERT_TRUE(pull.g.RunToCompletion(60));
            EXPECT_TRUE(pull.sinks[0]->Bytes() == wholeVideo(c.file));
            EXPECT_TRUE(pull.sinks[1]->Bytes() == audio) << pull.sinks[1]->Bytes().size();
            continue;
        }
        // (The system file reader offers an audio file as a type the input pin does not take: the engine reads it.)
        demux::testing::Opened o(c.file);
        ASSERT_EQ(o.hr, S_OK);
        EXPECT_EQ(o.count, 1);
        std::vector<uint8_t> frames;
        for (const auto& f : demux::testing::AllFrames(o.d, 0)) frames.insert(frames.end(), f.bytes.begin(), f.bytes.end());
        EXPECT_TRUE(frames == FfmpegCopy(c.file, "0:a", c.audioFormat, "tone_o.audio"));
    }
}

// A program stream behind a lead-in (a pre-allocated file's zeros, or other bytes) within the first MiB is read,
// finished or just written, both pins byte-equal to ffmpeg's copies; one further in is refused (a file still being
// written delivers nothing), as packets that far in are: never read as a video elementary stream cut out of it.
TEST_F(Identification, ProgramStreamAfterALeadIn) {
    const std::string vob = Made("leadin.vob", kTestVideo + kTone48 + "-t 1 " + kCodecs + "-f vob");
    const auto video = FfmpegCopy(vob, "0:v", "mpeg2video", "leadin_ps_v.m2v");
    const auto audio = AudioFromVideoStart(vob, FfmpegCopy(vob, "0:a", "mp2", "leadin_ps_a.mp2"));
    const auto ps = ReadFileBytes(vob);
    for (const size_t lead : {100000, 1200000}) {
        for (const bool zeros : {true, false}) {
            for (const bool justWritten : {false, true}) {
                SCOPED_TRACE(std::to_string(lead) + (zeros ? " zeros" : " random bytes") +
                             (justWritten ? ", just written" : ""));
                const bool read = lead < 0x100000;
                SleepsMoveTime time;
                std::vector<uint8_t> bytes = zeros ? std::vector<uint8_t>(lead, 0) : RandomBytes(lead);
                bytes.insert(bytes.end(), ps.begin(), ps.end());
                const std::string file = ScratchPath("leadin_ps.mpg");
                if (justWritten) mivo::testing::WriteFileBytes(file, bytes);
                else SettledFile(file, bytes);
                Graph g;
                FilterHolder h;
                IPin* out = FirstPin(g.Reader(file));
                ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
                const HRESULT connected = g.graph->ConnectDirect(out, h.f->InputPin(), nullptr);
                if (!read && !justWritten) {
                    EXPECT_TRUE(FAILED(connected));
                    EXPECT_EQ(h.f->OutputCount(), 0);
                    continue;
                }
                ASSERT_EQ(connected, S_OK);
                ASSERT_EQ(h.f->OutputCount(), 2);
                CaptureSink* sinks[2] = {g.Sink(u"Sink 0"), g.Sink(u"Sink 1")};
                for (int i = 0; i < 2; ++i)
                    ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(i), sinks[i]->Pin(), nullptr), S_OK);
                ASSERT_TRUE(g.RunToCompletion(60));
                // (Read while it is written, the stream's first sequence header tells its type, on the first sample.)
                const auto v = sinks[0]->Bytes(), a = sinks[1]->Bytes();
                const auto wantVideo = !read ? std::vector<uint8_t>() : justWritten ? FromFirstGop(video) : video;
                EXPECT_TRUE(v == wantVideo) << v.size() << " video bytes";
                EXPECT_TRUE(a == (read ? audio : std::vector<uint8_t>())) << a.size() << " audio bytes";
            }
        }
    }
}
