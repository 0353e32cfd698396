// Transport streams with the faults real recordings have: joins of two recordings, packets marked as damaged,
// tables naming PIDs no packet can carry, a service table only at the start; and the program-stream output of
// a service chosen automatically. Each against ffmpeg's or ffprobe's view of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/tests/demux_oracles.h"
#include "testing/media.h"

using namespace demux;
using namespace demux::testing;
using mivo::testing::MakeMedia;
using mivo::testing::WriteFileBytes;

namespace {

constexpr size_t kPacket = 188;

// One service, its SDT written once at the start only; 2.4 MB, so the end scan sees no SDT.
std::string SingleService(const std::string& name, int seconds) {
    std::string p = ScratchPath(name);
    MakeMedia(p, "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
                     std::to_string(seconds) +
                     " -c:v mpeg2video -b:v 3M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -mpegts_service_id 7 "
                     "-metadata service_name=Solo -sdt_period 1000 -f mpegts");
    return p;
}

int32_t PidOf(const std::vector<uint8_t>& ts, size_t k) {
    return ((ts[k * kPacket + 1] & 0x1F) << 8) | ts[k * kPacket + 2];
}
bool StartsUnit(const std::vector<uint8_t>& ts, size_t k) { return (ts[k * kPacket + 1] & 0x40) != 0; }

// The MPEG-2 section CRC (polynomial 0x04C11DB7, no reflection).
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

struct Delivered {
    std::vector<Frame> video, audio;
    std::vector<uint8_t> ps;  // the program-stream output
    std::vector<uint8_t> Bytes(const std::vector<Frame>& frames) const {
        std::vector<uint8_t> all;
        for (auto& f : frames) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
        return all;
    }
};

// Opens a transport stream and streams its automatically chosen (or the given) service to the end.
Delivered Stream(const std::string& file, int32_t program = 0, bool psOutput = false) {
    Delivered out;
    Opened o(file);
    EXPECT_EQ(o.hr, S_OK) << file;
    if (FAILED(o.hr)) return out;
    o.d->CreateStream(0xE0, 1, 1);
    o.d->CreateStream(0xC0, 0, 1);
    if (program) { EXPECT_EQ(o.d->SetSelection(program, -1, -1), S_OK); }
    VectorSink sink;
    if (psOutput) { EXPECT_EQ(o.d->EnablePSMux(1, &sink), S_OK); }
    o.d->StartStreaming(0xE0);
    o.d->StartStreaming(0xC0);
    EXPECT_EQ(o.d->StartParsing(), S_OK);
    std::thread tv([&] { out.video = AllFrames(o.d, 0xE0); });
    std::thread ta([&] { out.audio = AllFrames(o.d, 0xC0); });
    tv.join();
    ta.join();
    o.d->StopParsing();
    out.ps = sink.bytes;
    return out;
}

// Each stream's frames are the reference's, byte for byte and timed alike (the first that is not, told).
void ExpectSameFrames(const Delivered& got, const Delivered& want) {
    const struct {
        const char* kind;
        const std::vector<Frame>&g, &w;
    } streams[] = {{"video", got.video, want.video}, {"audio", got.audio, want.audio}};
    for (const auto& [kind, g, w] : streams) {
        EXPECT_EQ(g.size(), w.size()) << kind;
        for (size_t i = 0; i < std::min(g.size(), w.size()); ++i) {
            if (g[i].bytes == w[i].bytes && g[i].time == w[i].time) continue;
            ADD_FAILURE() << kind << " frame " << i << ": " << g[i].bytes.size() << " bytes at " << g[i].time
                          << ", expected " << w[i].bytes.size() << " at " << w[i].time;
            break;
        }
    }
}

// ffmpeg's copy of the video from the first GOP on (the first sequence header describes the stream), without
// the end code.
std::vector<uint8_t> VideoFrames(std::vector<uint8_t> copy, bool fromFirstGop) {
    if (copy.size() >= 4 && copy[copy.size() - 1] == 0xB7 && copy[copy.size() - 2] == 1) copy.resize(copy.size() - 4);
    if (!fromFirstGop) return copy;
    const uint8_t gop[4] = {0, 0, 1, 0xB8};
    auto at = std::search(copy.begin(), copy.end(), gop, gop + 4);
    return std::vector<uint8_t>(at, copy.end());
}

// The packets of `ts` with those `repeat` picks sent twice in a row (same counter, same bytes), as a multiplexer
// may send them.
std::vector<uint8_t> WithRepeats(const std::vector<uint8_t>& ts, const std::function<bool(size_t)>& repeat) {
    std::vector<uint8_t> out;
    for (size_t k = 0; k < ts.size() / kPacket; ++k) {
        const auto packet = ts.begin() + std::ptrdiff_t(k * kPacket);
        for (int copies = repeat(k) ? 2 : 1; copies > 0; --copies) out.insert(out.end(), packet, packet + kPacket);
    }
    return out;
}

}  // namespace

// Packets a multiplexer sent twice in a row cost nothing: every picture and audio frame is byte-equal, and timed
// alike, to those of the same stream without the copies, whose bytes are ffmpeg's copy of it. A packet truly
// lost still costs the rest of its PES packet: the stream equals the one whose packets from the lost one to
// the next PES start are made null packets.
TEST(TransportFaults, RepeatedPacketsAreDroppedAlone) {
    const std::string plain = SingleService("solo2.ts", 2);
    const std::string broadcast = ScratchPath("broadcast.ts");
    MakeMedia(broadcast, "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                         "-t 2 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -muxrate 4M "
                         "-pcr_period 20 -pat_period 0.05 -sdt_period 0.2 -f mpegts");
    const int32_t video = 0x100, audio = 0x101;
    const auto ts = ReadFileBytes(plain), bts = ReadFileBytes(broadcast);
    const size_t packets = ts.size() / kPacket;
    // The first packet from `from` on of a PID, starting a PES packet or not.
    auto first = [&](int32_t pid, bool unitStart, size_t from) {
        size_t k = from;
        while (k < packets && !(PidOf(ts, k) == pid && StartsUnit(ts, k) == unitStart)) ++k;
        return k;
    };
    const size_t inPicture = first(video, false, 200), atPes = first(video, true, 200);
    const size_t onAudio = first(audio, false, 100);
    ASSERT_LT(std::max({inPicture, atPes, onAudio}), packets);
    // One in 50 video and one in 10 audio packets; in the broadcast, every table packet as well.
    auto every = [](const std::vector<uint8_t>& t, bool tables) {
        return [&t, tables, n = std::map<int32_t, size_t>()](size_t k) mutable {
            const int32_t pid = PidOf(t, k);
            const size_t i = n[pid]++;
            return (pid == 0x100 && i % 50 == 7) || (pid == 0x101 && i % 10 == 3) ||
                   (tables && (pid == 0 || pid == 17 || pid == 0x1000));
        };
    };
    // The lost packet, and its reference: the rest of that PES packet made null packets.
    const size_t lost = first(video, false, 300);
    std::vector<uint8_t> gap = ts, nulled = ts;
    gap.erase(gap.begin() + std::ptrdiff_t(lost * kPacket), gap.begin() + std::ptrdiff_t((lost + 1) * kPacket));
    for (size_t k = lost; k < packets && !(PidOf(ts, k) == video && StartsUnit(ts, k)); ++k) {
        if (PidOf(ts, k) != video) continue;
        nulled[k * kPacket + 1] = (nulled[k * kPacket + 1] & 0xE0) | 0x1F;
        nulled[k * kPacket + 2] = 0xFF;
    }
    const std::string nulledFile = ScratchPath("rest_of_pes_nulled.ts");
    WriteFileBytes(nulledFile, nulled);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string reference;  // the same stream as it should arrive
    } cases[] = {
        {"one copy inside a picture", WithRepeats(ts, [&](size_t k) { return k == inPicture; }), plain},
        {"one copy at a PES start", WithRepeats(ts, [&](size_t k) { return k == atPes; }), plain},
        {"one copy on audio", WithRepeats(ts, [&](size_t k) { return k == onAudio; }), plain},
        {"1 in 50 video, 1 in 10 audio", WithRepeats(ts, every(ts, false)), plain},
        {"broadcast: tables, null packets", WithRepeats(bts, every(bts, true)), broadcast},
        {"a packet lost", gap, nulledFile},
    };
    std::map<std::string, Delivered> references;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.bytes.size(), ReadFileBytes(c.reference).size());
        if (!references.count(c.reference)) {
            const Delivered& want = references[c.reference] = Stream(c.reference);
            const auto counts = ProbeStreams(c.reference, "nb_read_packets");
            EXPECT_EQ(std::to_string(want.video.size()), FirstOfKind(counts, "video")["nb_read_packets"]);
            EXPECT_EQ(std::to_string(want.audio.size()), FirstOfKind(counts, "audio")["nb_read_packets"]);
            EXPECT_TRUE(want.Bytes(want.video) ==
                        VideoFrames(FfmpegCopy(c.reference, "0:v", "mpeg2video", "r.m2v"), true));
            EXPECT_TRUE(want.Bytes(want.audio) == FfmpegCopy(c.reference, "0:a", "mp2", "r.mp2"));
        }
        const std::string file = ScratchPath("repeats.ts");
        WriteFileBytes(file, c.bytes);
        ExpectSameFrames(Stream(file), references[c.reference]);
    }
}

// A programme whose audio alone moves to a new PID, and the first two PMTs that name it there are lost: the audio
// sent under the new PID before the third is read once that comes, and the video, still on its PID, is not read
// twice. Both arrive byte for byte, and timed alike, as from the same stream without the move, whose bytes are
// ffmpeg's copy of it.
TEST(TransportFaults, AudioMovedBeforeItsPmt) {
    const std::string plain = SingleService("solo2.ts", 2);
    auto ts = ReadFileBytes(plain);
    const size_t packets = ts.size() / kPacket;
    size_t change = packets / 2;
    while (change < packets && !(PidOf(ts, change) == 0x1000 && StartsUnit(ts, change))) ++change;
    ASSERT_LT(change, packets);
    std::vector<uint8_t> moved;
    int lostPmts = 0;
    for (size_t k = 0; k < packets; ++k) {
        uint8_t* p = &ts[k * kPacket];
        const int32_t pid = PidOf(ts, k);
        if (k >= change && pid == 0x101) p[1] = uint8_t((p[1] & 0xE0) | 0x02);  // 0x201
        bool lost = false;
        if (k >= change && pid == 0x1000 && StartsUnit(ts, k)) {
            lost = lostPmts++ < 2;
            // The next version, its audio entry on 0x201.
            uint8_t* s = p + 5;  // after the header and pointer_field 0
            const size_t length = size_t(((s[1] & 0x0F) << 8) | s[2]) + 3;
            s[5] = uint8_t((s[5] & 0xC1) | ((((s[5] >> 1) + 1) & 0x1F) << 1));
            const size_t info = size_t(((s[10] & 0x0F) << 8) | s[11]);
            bool named = false;
            for (size_t at = 12 + info; at + 5 <= length - 4; at += 5 + size_t(((s[at + 3] & 0x0F) << 8) | s[at + 4]))
                if ((((s[at + 1] & 0x1F) << 8) | s[at + 2]) == 0x101) {
                    s[at + 1] = uint8_t((s[at + 1] & 0xE0) | 0x02);
                    named = true;
                }
            ASSERT_TRUE(named);
            const uint32_t crc = Crc32(s, length - 4);
            for (int i = 0; i < 4; ++i) s[length - 4 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        }
        if (!lost) moved.insert(moved.end(), p, p + kPacket);
    }
    const std::string file = ScratchPath("audio_moved.ts");
    WriteFileBytes(file, moved);
    const Delivered got = Stream(file);
    EXPECT_TRUE(got.Bytes(got.video) == VideoFrames(FfmpegCopy(plain, "0:v", "mpeg2video", "moved.m2v"), true));
    EXPECT_TRUE(got.Bytes(got.audio) == FfmpegCopy(plain, "0:a", "mp2", "moved.mp2"));
    ExpectSameFrames(got, Stream(plain));
}

// Two recordings joined (each with its own continuity counters) give exactly the frames of both, byte for
// byte; a packet marked with the transport-error bit costs its own payload and nothing else (ffmpeg's copy of
// the same file with that packet made a null packet is the oracle).
TEST(TransportFaults, JoinsAndDamagedPacketsLoseNothingElse) {
    const std::string a = SingleService("solo6.ts", 6), b = SingleService("solo2.ts", 2);
    auto first = ReadFileBytes(a), second = ReadFileBytes(b);
    std::vector<uint8_t> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    const std::string joinedFile = ScratchPath("joined.ts");
    WriteFileBytes(joinedFile, joined);

    // The damaged packet: a video packet whose successor on the PID starts a PES packet, so that continuity
    // alone would not drop anything after it.
    std::vector<uint8_t> damaged = first, nulled = first;
    const int32_t videoPid = 0x100;
    size_t k = 0, next = 0;
    for (size_t i = 200; i + 1 < first.size() / kPacket && !next; ++i) {
        if (PidOf(first, i) != videoPid || StartsUnit(first, i)) continue;
        size_t j = i + 1;
        while (j < first.size() / kPacket && PidOf(first, j) != videoPid) ++j;
        if (j < first.size() / kPacket && StartsUnit(first, j)) k = i, next = j;
    }
    ASSERT_NE(next, 0u);
    damaged[k * kPacket + 1] |= 0x80;
    nulled[k * kPacket + 1] = (nulled[k * kPacket + 1] & 0xE0) | 0x1F;
    nulled[k * kPacket + 2] = 0xFF;
    const std::string damagedFile = ScratchPath("damaged.ts"), nulledFile = ScratchPath("nulled.ts");
    WriteFileBytes(damagedFile, damaged);
    WriteFileBytes(nulledFile, nulled);

    struct Case {
        std::string file;
        std::vector<uint8_t> video, audio;
        int32_t videoFrames, audioFrames;
    } cases[] = {
        {joinedFile, VideoFrames(FfmpegCopy(a, "0:v", "mpeg2video", "a.m2v"), true),
         FfmpegCopy(a, "0:a", "mp2", "a.mp2"), 0, 0},
        {damagedFile, VideoFrames(FfmpegCopy(nulledFile, "0:v", "mpeg2video", "n.m2v"), true),
         FfmpegCopy(nulledFile, "0:a", "mp2", "n.mp2"), 0, 0},
    };
    auto second_v = VideoFrames(FfmpegCopy(b, "0:v", "mpeg2video", "b.m2v"), false);
    auto second_a = FfmpegCopy(b, "0:a", "mp2", "b.mp2");
    cases[0].video.insert(cases[0].video.end(), second_v.begin(), second_v.end());
    cases[0].audio.insert(cases[0].audio.end(), second_a.begin(), second_a.end());
    auto counts = [](const std::string& f) {
        auto s = ProbeStreams(f, "nb_read_packets");
        return std::pair<int32_t, int32_t>{std::stoi(FirstOfKind(s, "video")["nb_read_packets"]),
                                           std::stoi(FirstOfKind(s, "audio")["nb_read_packets"])};
    };
    auto ca = counts(a), cb = counts(b), cn = counts(nulledFile);
    cases[0].videoFrames = ca.first + cb.first;
    cases[0].audioFrames = ca.second + cb.second;
    cases[1].videoFrames = cn.first;
    cases[1].audioFrames = cn.second;

    for (auto& c : cases) {
        Delivered d = Stream(c.file);
        EXPECT_EQ(int32_t(d.video.size()), c.videoFrames) << c.file;
        EXPECT_EQ(int32_t(d.audio.size()), c.audioFrames) << c.file;
        auto v = d.Bytes(d.video), au = d.Bytes(d.audio);
        EXPECT_EQ(v.size(), c.video.size()) << c.file;
        EXPECT_TRUE(v == c.video) << c.file;
        EXPECT_TRUE(au == c.audio) << c.file;
    }
}

// Service names read at the start are kept through the end scan of a file whose tail carries no SDT, whether
// the one SDT comes before the PAT (as ffmpeg writes it) or after the PMT (moved there by hand); a single
// service chosen automatically feeds the program-stream output as one chosen by hand does.
TEST(TransportServices, NamesAndAutomaticChoiceLast) {
    const std::string f = SingleService("solo6.ts", 6);
    auto ts = ReadFileBytes(f);
    ASSERT_EQ(PidOf(ts, 0), 17);
    ASSERT_EQ(PidOf(ts, 1), 0);
    ASSERT_EQ(PidOf(ts, 2), 0x1000);
    std::rotate(ts.begin(), ts.begin() + kPacket, ts.begin() + 3 * kPacket);  // PAT, PMT, SDT
    const std::string late = ScratchPath("solo6_late_sdt.ts");
    WriteFileBytes(late, ts);
    for (const std::string& file : {f, late}) {
        Opened o(file);
        ASSERT_EQ(o.hr, S_OK);
        int32_t n = 0;
        ASSERT_EQ(o.d->GetServiceCount(&n), S_OK);
        ASSERT_EQ(n, 1);
        ServiceRecord r;
        ASSERT_EQ(o.d->GetService(0, &r), S_OK);
        auto p = Shell("ffprobe -v error -show_entries program=program_id:program_tags=service_name "
                                    "-of compact '" + file + "'");
        EXPECT_NE(p.output.find("program_id=" + std::to_string(r.programNumber) + "|tag:service_name=" + r.name + "|"),
                  std::string::npos)
            << file << ": '" << r.name << "'\n" << p.output;
        int32_t program, v, a;
        o.d->GetSelection(&program, &v, &a);
        EXPECT_EQ(program, 7);
    }
    auto refV = FfmpegCopy(f, "0:v", "mpeg2video", "solo.m2v");
    for (int32_t program : {0, 7}) {  // automatic, then by hand
        Delivered d = Stream(f, program, true);
        ASSERT_GT(d.ps.size(), 1000000u) << program;
        std::string ps = ScratchPath("solo_out" + std::to_string(program) + ".mpg");
        WriteFileBytes(ps, d.ps);
        auto psV = FfmpegCopy(ps, "0:v", "mpeg2video -fflags +genpts", "solo_out_v.m2v");
        EXPECT_TRUE(psV == refV) << program << ": " << psV.size() << " vs " << refV.size();
    }
}

// A PMT naming the null PID 0x1FFF for its video: the service lists it as ffprobe does, nothing reads past the
// per-PID state, the automatic choice keeps the audio, and the audio arrives whole.
TEST(TransportServices, PmtNamingTheNullPid) {
    const std::string f = SingleService("solo2.ts", 2);
    auto ts = ReadFileBytes(f);
    bool edited = false;
    for (size_t k = 0; k < ts.size() / kPacket; ++k) {
        if (PidOf(ts, k) != 0x1000 || !StartsUnit(ts, k)) continue;
        uint8_t* s = &ts[k * kPacket + 5];  // after the header and pointer_field 0
        const int32_t sectionLength = ((s[1] & 0x0F) << 8) | s[2];
        const int32_t infoLength = ((s[10] & 0x0F) << 8) | s[11];
        uint8_t* e = s + 12 + infoLength;  // the first elementary stream entry: the video
        ASSERT_EQ(e[0], 2);
        e[1] = 0xE0 | 0x1F;
        e[2] = 0xFF;
        const uint32_t crc = Crc32(s, size_t(3 + sectionLength - 4));
        for (int i = 0; i < 4; ++i) s[3 + sectionLength - 4 + i] = uint8_t(crc >> (24 - 8 * i));
        edited = true;
    }
    ASSERT_TRUE(edited);
    const std::string hostile = ScratchPath("null_pid_pmt.ts");
    WriteFileBytes(hostile, ts);
    {
        Opened o(hostile);
        ASSERT_EQ(o.hr, S_OK);
        ServiceRecord r;
        ASSERT_EQ(o.d->GetService(0, &r), S_OK);
        auto p = Shell("ffprobe -v error -show_entries stream=id,codec_name -of compact '" + hostile + "'");
        EXPECT_NE(p.output.find("id=0x1fff"), std::string::npos) << p.output;
        EXPECT_EQ(r.streams[0].pid, 0x1FFF);
        EXPECT_EQ(r.streams[0].streamType, 2);
        int32_t program, v, a;
        o.d->GetSelection(&program, &v, &a);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(a, r.streams[1].pid);
    }
    Delivered d = Stream(hostile, 0, true);
    EXPECT_TRUE(d.video.empty());
    EXPECT_TRUE(d.Bytes(d.audio) == FfmpegCopy(f, "0:a", "mp2", "null_pid.mp2"));
}

// Scrambled packets (transport_scrambling_control set) never reach a stream as clear data: a packet scrambled from
// the middle of a picture's PES packet to its end, and whole audio PES packets, cost what null packets in their
// place cost (the rest of their PES packets: the picture keeps its clear part), byte for byte as ffmpeg copies that
// file, and nothing else; a service scrambled throughout delivers nothing, and its streams end.
TEST(TransportFaults, ScrambledPacketsAreNeverDeliveredAsClear) {
    const std::string f = SingleService("solo2.ts", 2);
    const auto ts = ReadFileBytes(f);
    const size_t packets = ts.size() / kPacket;
    const int32_t video = 0x100, audio = 0x101;
    std::vector<uint8_t> partly = ts, nulled = ts, whole = ts;
    // Scrambled: the payload bits set and the payload replaced by what a scrambler makes of it (bytes that are
    // no one's clear data: every one 0x5A).
    auto scramble = [](std::vector<uint8_t>& t, size_t k) {
        uint8_t* p = &t[k * kPacket];
        size_t payload = 4;
        if (p[3] & 0x20) payload = 5 + p[4];
        p[3] = uint8_t(p[3] | 0x80);
        for (size_t i = payload; i < kPacket; ++i) p[i] = 0x5A;
    };
    auto null = [](std::vector<uint8_t>& t, size_t k) {
        t[k * kPacket + 1] = uint8_t((t[k * kPacket + 1] & 0xE0) | 0x1F);
        t[k * kPacket + 2] = 0xFF;
    };
    // From the third video packet of the 10th picture's PES to the end of that PES; every audio PES from the 20th
    // to the 24th.
    size_t pes = 0, inPes = 0, audioPes = 0;
    bool scrambling = false;
    for (size_t k = 0; k < packets; ++k) {
        const int32_t pid = PidOf(ts, k);
        if (pid == video) {
            if (StartsUnit(ts, k)) ++pes, inPes = 0, scrambling = false;
            if (pes == 10 && ++inPes == 3) scrambling = true;
            if (scrambling) scramble(partly, k), null(nulled, k);
        } else if (pid == audio) {
            if (StartsUnit(ts, k)) ++audioPes;
            if (audioPes >= 20 && audioPes < 24) scramble(partly, k), null(nulled, k);
        }
        if (pid == video || pid == audio) scramble(whole, k);
    }
    const std::string partlyFile = ScratchPath("scrambled_partly.ts"), nulledFile = ScratchPath("scrambled_nulled.ts");
    const std::string wholeFile = ScratchPath("scrambled_whole.ts");
    WriteFileBytes(partlyFile, partly);
    WriteFileBytes(nulledFile, nulled);
    WriteFileBytes(wholeFile, whole);

    const Delivered got = Stream(partlyFile);
    const auto counts = ProbeStreams(nulledFile, "nb_read_packets");
    EXPECT_EQ(std::to_string(got.video.size()), FirstOfKind(counts, "video")["nb_read_packets"]);
    EXPECT_EQ(std::to_string(got.audio.size()), FirstOfKind(counts, "audio")["nb_read_packets"]);
    EXPECT_TRUE(got.Bytes(got.video) == VideoFrames(FfmpegCopy(nulledFile, "0:v", "mpeg2video", "sn.m2v"), true));
    EXPECT_TRUE(got.Bytes(got.audio) == FfmpegCopy(nulledFile, "0:a", "mp2", "sn.mp2"));
    const uint8_t scrambled[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    for (const auto* frames : {&got.video, &got.audio})
        for (const Frame& fr : *frames)
            EXPECT_EQ(std::search(fr.bytes.begin(), fr.bytes.end(), scrambled, scrambled + 8), fr.bytes.end());

    const Delivered none = Stream(wholeFile);
    EXPECT_TRUE(none.video.empty());
    EXPECT_TRUE(none.audio.empty());
}
