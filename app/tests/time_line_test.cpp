// The time-line cases of the converter's video targets (platform/dshow/timeline.h), one table across every target and
// road: recordings joined end to end, broadcast clocks that restart, a gap, streams that start apart, 24p DV and an AVI
// header whose rate cannot be true. Each source carries sync marks (a white picture and a beep that start together
// every two seconds); each output must hold every picture ffmpeg decodes from its source (or, where the target's rate
// differs, as many as its length holds) at the source's rate or a TV rate, show every mark's white picture within one
// output picture of its beep, keep the whole sound, and stay within the queue's output bound. The sources are made once
// into the build tree (MIVO_TIME_LINE_MEDIA, shared by the entries of every road, which ctest runs side by side).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/video_targets.h"

using namespace videotest;

namespace {

// ---------------- sources ----------------

std::string MediaPath(const std::string& name) {
    const char* shared = std::getenv("MIVO_TIME_LINE_MEDIA");
    if (!shared || !*shared) return mt::ScratchPath(name);
    mt::Run("mkdir -p '" + std::string(shared) + "'");
    return std::string(shared) + "/" + name;
}

// A picture source and a sound source whose marks start together: the picture numbered `first` and every `every`-th
// after it is white, and the sound beeps for 40 ms from each one's time. `num`/`den`: the pictures' rate.
struct Marked {
    std::string pictures, sound;
};
Marked MarkedSources(const char* pattern, const char* size, int num, int den, int every, int first, int rate,
                     double frequency) {
    char picture[512], sound[512];
    std::snprintf(picture, sizeof picture,
                  "-f lavfi -i \"%s=size=%s:rate=%d/%d,drawbox=c=white:t=fill:enable='eq(mod(n\\,%d)\\,%d)'\" ",
                  pattern, size, num, den, every, first);
    const double period = static_cast<double>(every) * den / num, at = static_cast<double>(first) * den / num;
    std::snprintf(sound, sizeof sound,
                  "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*%g*t)*lt(mod(t-%.9f+%.9f\\,%.9f)\\,0.04)':s=%d:c=stereo\" ",
                  frequency, at, period, period, rate);
    return {picture, sound};
}

// One recording of MPEG-2 pictures (with or without B pictures) and Layer II sound, `seconds` long, marked every two
// seconds from 0.48 s; `pattern` tells the recordings of a join apart.
std::string Recording(const std::string& name, const char* pattern, double seconds, bool b, const char* container,
                      const std::string& extra = "") {
    const Marked m = MarkedSources(pattern, "160x120", 25, 1, 50, 12, 48000, 1000);
    char t[32];
    std::snprintf(t, sizeof t, "-t %.3f ", seconds);
    const std::string path = MediaPath(name);
    mt::MakeMedia(path, m.pictures + m.sound + t + "-c:v mpeg2video -g 12 -bf " + (b ? "2" : "0") +
                            " -c:a mp2 -b:a 192k " + extra + "-f " + container);
    return path;
}

// Recordings joined end to end, as `cat` joins them.
std::string Joined(const std::string& name, const std::vector<std::string>& parts) {
    const std::string path = MediaPath(name);
    std::vector<uint8_t> bytes;
    for (const std::string& part : parts) {
        const auto more = mt::ReadFileBytes(part);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    if (mt::ReadFileBytes(path) != bytes) {
        mt::WriteFileBytes(path, bytes);
        mt::SetModifiedAgo(path, 60);  // a finished file
    }
    return path;
}

// A copy of an AVI file whose first stream header's dwScale says `scale` (at its dwRate).
std::string WithVideoScale(const std::string& in, uint32_t scale, const std::string& name) {
    std::vector<uint8_t> b = mt::ReadFileBytes(in);
    const std::string strh = "strh";
    const auto it = std::search(b.begin(), b.end(), strh.begin(), strh.end());
    EXPECT_NE(it, b.end()) << in;
    if (it != b.end()) {
        const size_t field = static_cast<size_t>(it - b.begin()) + 8 + 20;
        for (int k = 0; k < 4; ++k) b[field + k] = static_cast<uint8_t>(scale >> (8 * k));
    }
    const std::string path = MediaPath(name);
    if (mt::ReadFileBytes(path) != b) {
        mt::WriteFileBytes(path, b);
        mt::SetModifiedAgo(path, 60);
    }
    return path;
}

// A copy of an MP4 file whose video track's last sample lasts nothing (its table of sample times ends in a 0), so
// that its pictures' average rate over the track is a picture faster than the rate their stamps keep. The movie
// header must come after the media data (ffmpeg's own order), so that growing it moves no sample.
std::string WithLastPictureLastingNothing(const std::string& in, const std::string& name) {
    std::vector<uint8_t> b = mt::ReadFileBytes(in);
    const auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
    };
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    };
    // The box of `type` among those in [from, to): its offset, or 0.
    const auto find = [&](size_t from, size_t to, const char* type, size_t skip = 0) -> size_t {
        for (size_t at = from; at + 8 <= to && be32(at) >= 8; at += be32(at)) {
            if (std::equal(type, type + 4, b.begin() + static_cast<long>(at) + 4) && skip-- == 0) return at;
        }
        return 0;
    };
    const size_t mdat = find(0, b.size(), "mdat"), moov = find(0, b.size(), "moov");
    EXPECT_TRUE(mdat && moov > mdat) << in;
    std::vector<size_t> path{moov};
    for (size_t i = 0; moov > mdat; ++i) {
        const size_t trak = find(moov + 8, moov + be32(moov), "trak", i);
        if (!trak) break;
        const size_t mdia = find(trak + 8, trak + be32(trak), "mdia");
        const size_t hdlr = mdia ? find(mdia + 8, mdia + be32(mdia), "hdlr") : 0;
        if (!hdlr || !std::equal(b.begin() + static_cast<long>(hdlr) + 16, b.begin() + static_cast<long>(hdlr) + 20,
                                 "vide")) {
            continue;
        }
        const size_t minf = find(mdia + 8, mdia + be32(mdia), "minf");
        const size_t stbl = minf ? find(minf + 8, minf + be32(minf), "stbl") : 0;
        const size_t stts = stbl ? find(stbl + 8, stbl + be32(stbl), "stts") : 0;
        if (!stts) break;
        path.insert(path.end(), {trak, mdia, minf, stbl, stts});
        break;
    }
    EXPECT_EQ(path.size(), 6u) << in << ": no video track's sample times";
    if (path.size() == 6) {
        // The last entry (count, time) becomes (count - 1, time) and (1, 0).
        const size_t stts = path.back(), entries = be32(stts + 12), last = stts + 16 + 8 * (entries - 1);
        const uint32_t count = be32(last), time = be32(last + 4);
        put32(last, count - 1);
        const uint8_t more[8] = {0, 0, 0, 1, 0, 0, 0, 0};
        b.insert(b.begin() + static_cast<long>(last) + 8, more, more + 8);
        put32(stts + 12, static_cast<uint32_t>(entries + 1));
        for (size_t box : path) put32(box, be32(box) + 8);
        EXPECT_GT(count, 1u);
        EXPECT_GT(time, 0u);
    }
    const std::string copy = MediaPath(name);
    if (mt::ReadFileBytes(copy) != b) {
        mt::WriteFileBytes(copy, b);
        mt::SetModifiedAgo(copy, 60);
    }
    return copy;
}

// The roads: the target format and how each one's rate relates to the source's.
enum Road { kMpeg2 = 0, kMpeg1, kDv, kMpeg4, kCopy, kRoads };
const char* const kRoadNames[] = {"Mpeg2", "Mpeg1", "Dv", "Mpeg4", "Copy"};
// MPEG-2 is the 2.5 Mbit/s target, which encodes a transport stream's pictures again; the copy road is the
// 6.5 Mbit/s one for a transport stream of MPEG-2 pictures and MPEG sound.
const int kFormats[] = {4, 3, 5, 6, 2};

struct Case {
    std::string name;
    std::string in;
    std::string oracle;  // the file ffmpeg reads for what the source holds (the source itself unless named)
    bool transport = false;  // a transport stream of MPEG-2 pictures and MPEG sound: the copy road takes it
    // The seconds of pictures the targets of a fixed rate show (0: as many as ffmpeg decodes from the source, at
    // the source's own rate): a source of another rate, or one whose gap those targets fill.
    double shown = 0;
    bool aviOnly = false;  // a case of the AVI targets alone
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto join = [&](const std::string& name, bool b, const char* container, std::vector<double> seconds,
                          bool transport) {
        const char* const patterns[] = {"testsrc2", "smptebars", "rgbtestsrc"};
        std::vector<std::string> parts;
        for (size_t i = 0; i < seconds.size(); ++i) {
            // The last recording fills more than the last MiB of the file, from which the demultiplexer tells how
            // far the file's time goes: its length is all it tells.
            const bool last = i + 1 == seconds.size();
            char part[64];
            std::snprintf(part, sizeof part, "part_%s_%s_%.2f_%zu%s.%s", b ? "b" : "nob", container, seconds[i], i,
                          last ? "_last" : "", transport ? "ts" : "vob");
            parts.push_back(Recording(part, patterns[i % 3], seconds[i], b, container,
                                      last ? "-b:v 12M -minrate 12M -maxrate 12M -bufsize 1835k " : ""));
        }
        const std::string path = Joined(name, parts);
        cases.push_back({name, path, path, transport});
    };
    // Recordings joined end to end: a long one then one more than 10 s shorter (whose own length is all the
    // container tells), short ones (a step back of a few seconds, or of less than one), three. Their lengths are
    // whole Layer II frames and pictures, so that the sound of each ends with its pictures.
    join("join_11_1.vob", true, "vob", {11.04, 0.96}, false);
    join("join_1_5.vob", true, "vob", {0.96, 4.8}, false);
    join("join_6_5.vob", true, "vob", {6, 4.8}, false);
    join("join_5_5_nob.vob", false, "vob", {4.8, 4.8}, false);
    join("join_11_1.ts", true, "mpegts", {11.04, 0.96}, true);
    join("join_three_nob.ts", false, "mpegts", {2.4, 2.4, 0.96}, true);
    // A broadcast whose clock restarts: stamps an hour on, then from the start again.
    {
        const std::string a = Recording("restart_a.ts", "testsrc2", 2.4, true, "mpegts", "-output_ts_offset 3600 ");
        const std::string b = Recording("restart_b.ts", "smptebars", 2.4, true, "mpegts");
        const std::string path = Joined("restart.ts", {a, b});
        cases.push_back({"restart.ts", path, path, true});
    }
    // Pictures missing from 1 s to 3 s while the sound goes on.
    {
        Marked m = MarkedSources("testsrc2", "160x120", 25, 1, 50, 12, 48000, 1000);
        m.pictures.insert(m.pictures.rfind('"'), ",select='lt(t\\,1)+gte(t\\,3)'");
        const std::string path = MediaPath("gap.ts");
        mt::MakeMedia(path, m.pictures + m.sound + "-t 4.8 -fps_mode passthrough -c:v mpeg2video -g 12 -bf 2 "
                                                   "-c:a mp2 -b:a 192k -f mpegts");
        cases.push_back({"gap.ts", path, path, true, 4.8});
    }
    // Pictures that start 2 s after their sound.
    {
        const Marked m = MarkedSources("testsrc2", "160x120", 25, 1, 50, 12, 48000, 1000);
        const std::string path = MediaPath("apart.ts");
        mt::MakeMedia(path, "-itsoffset 2 " + m.pictures + m.sound + "-t 4.8 -c:v mpeg2video -g 12 -bf 2 "
                            "-c:a mp2 -b:a 192k -f mpegts");
        cases.push_back({"apart.ts", path, path, true});
    }
    // A DV AVI whose video header says ten seconds a picture while its main header, its frames and its sound say
    // 25 a second (ffmpeg reads the intact file for what it holds).
    {
        const Marked m = MarkedSources("testsrc2", "720x576", 25, 1, 50, 12, 48000, 1000);
        const std::string intact = MediaPath("header_intact.avi");
        mt::MakeMedia(intact, m.pictures + m.sound + "-t 3 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f avi");
        cases.push_back({"ten_seconds_a_picture.avi", WithVideoScale(intact, 250, "ten_seconds_a_picture.avi"),
                         intact});
    }
    // A variable rate, as screen recordings and phones in low light make it: 25 pictures a second for 1 s, one every
    // 0.4 s for 3 s, then 25 a second again (H.264 and AAC in MP4).
    {
        Marked m = MarkedSources("testsrc2", "160x120", 25, 1, 50, 10, 44100, 1000);
        m.pictures.insert(m.pictures.rfind('"'), ",select='lt(t\\,1)+gte(t\\,4)+not(mod(n\\,10))'");
        const std::string path = MediaPath("vfr.mp4");
        mt::MakeMedia(path, m.pictures + m.sound + "-t 5 -fps_mode passthrough -c:v libx264 -preset veryfast "
                                                   "-c:a aac -f mp4");
        cases.push_back({"vfr.mp4", path, path, false, 5});
    }
    // An edited MOV whose edit starts presentation between key pictures, as a copy cut 1.3 s in writes it: the
    // pictures before the edit's start are there for decoding only.
    {
        const Marked m = MarkedSources("testsrc2", "160x120", 25, 1, 50, 12, 44100, 1000);
        const std::string whole = MediaPath("edit_whole.mp4");
        mt::MakeMedia(whole, m.pictures + m.sound + "-t 5 -c:v libx264 -preset veryfast -g 25 -bf 2 -c:a aac -f mp4");
        const std::string path = MediaPath("edited.mov");
        mt::MakeMedia(path, "-ss 1.3 -i '" + whole + "' -c copy -f mov");
        // A player shows the picture the edit starts inside (the one from 1.28 s) from the edit's start; ffmpeg's
        // reader leaves it out, so the oracle is the uncut file decoded from that picture on.
        const std::string shown = MediaPath("edited_as_shown.mp4");
        mt::MakeMedia(shown, "-ss 1.28 -i '" + whole + "' -c:v libx264 -preset veryfast -c:a aac -f mp4");
        cases.push_back({"edited.mov", path, shown});
    }
    // An MP4 of 30 pictures a second whose last picture lasts nothing, as some writers end a recording: the average
    // rate over its 4.97 s is 30.2 a second.
    {
        const Marked m = MarkedSources("testsrc2", "160x120", 30, 1, 60, 15, 44100, 1000);
        const std::string whole = MediaPath("last_lasts_nothing_whole.mp4");
        mt::MakeMedia(whole, m.pictures + m.sound + "-t 5 -c:v libx264 -preset veryfast -c:a aac -f mp4");
        const std::string path = WithLastPictureLastingNothing(whole, "last_lasts_nothing.mp4");
        cases.push_back({"last_lasts_nothing.mp4", path, path});
    }
    // NTSC DV at 24000/1001, as editors that remove the 2:3 pulldown write it: its stream header, main header and
    // sound agree on the rate its lines do not tell.
    {
        const Marked m = MarkedSources("testsrc2", "720x480", 24000, 1001, 48, 12, 48000, 1000);
        const std::string path = MediaPath("dv_24p.avi");
        mt::MakeMedia(path, m.pictures + m.sound + "-t 2.5025 -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -f avi");
        cases.push_back({"dv_24p.avi", path, path, false, 60 * 1001 / 24000.0});
    }
    return cases;
}

// ---------------- what a player finds ----------------

// What ffmpeg decodes from a file: its pictures, where each mark's white picture and beep begin (the first of each
// run of white pictures; each sound that ends in silence again, where it rises above -35 dB), and its sound's
// length.
struct Decoded {
    int pictures = 0;
    std::vector<double> white, beeps;
    double soundSeconds = 0;
};

Decoded Decode(const std::string& path) {
    Decoded d;
    const std::string stats = path + ".yavg.txt";
    const auto r = mt::Run("ffmpeg -nostdin -v info -i '" + path + "' -map 0:v:0 -fps_mode passthrough -vf 'scale=32:24,"
                           "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + stats + "' -f null - "
                           "-map 0:a:0 -af silencedetect=n=-35dB:d=0.02,ashowinfo -f null - 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 2000);
    const auto bytes = mt::ReadFileBytes(stats);
    std::istringstream pictures(std::string(bytes.begin(), bytes.end()));
    double t = 0;
    bool white = false;
    for (std::string line; std::getline(pictures, line);) {
        const size_t at = line.find("pts_time:");
        if (at != std::string::npos) t = std::atof(line.c_str() + at + 9);
        const size_t y = line.find("YAVG=");
        if (y == std::string::npos) continue;
        ++d.pictures;
        const bool now = std::atof(line.c_str() + y + 5) > 200;
        if (now && !white) d.white.push_back(t);
        white = now;
    }
    std::istringstream log(r.output);
    double rise = -1;
    for (std::string line; std::getline(log, line);) {
        size_t at = line.find("silence_end: ");
        if (at != std::string::npos) rise = std::atof(line.c_str() + at + 13);
        at = line.find("silence_start: ");
        if (at != std::string::npos && rise >= 0) {
            d.beeps.push_back(rise);
            rise = -1;
        }
        at = line.find(" nb_samples:");
        const size_t rate = line.find(" rate:");
        if (at != std::string::npos && rate != std::string::npos) {
            d.soundSeconds += std::atof(line.c_str() + at + 12) / std::atof(line.c_str() + rate + 6);
        }
    }
    return d;
}

// What ffmpeg decodes from a source, kept beside it for the entries of every road (made again when the file is).
Decoded DecodeSource(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Decode(path);
    const std::string made = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec);
    const std::string kept = path + ".decoded";
    const auto bytes = mt::ReadFileBytes(kept);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    Decoded d;
    if (std::getline(in, line) && line == made && in >> d.pictures >> d.soundSeconds) {
        for (std::vector<double>* times : {&d.white, &d.beeps}) {
            size_t n = 0;
            in >> n;
            times->resize(n);
            for (double& t : *times) in >> t;
        }
        if (in) return d;
    }
    d = Decode(path);
    std::ostringstream out;
    out.precision(17);
    out << made << "\n" << d.pictures << " " << d.soundSeconds << "\n";
    for (const std::vector<double>* times : {&d.white, &d.beeps}) {
        out << times->size();
        for (double t : *times) out << " " << t;
        out << "\n";
    }
    const std::string text = out.str(), part = kept + ".part" + std::to_string(getpid());
    mt::WriteFileBytes(part, std::vector<uint8_t>(text.begin(), text.end()));
    std::rename(part.c_str(), kept.c_str());
    return d;
}

// The picture rate of a file's video as its stream tells it ("30000/1001").
std::string RateOf(const std::string& path) {
    const auto p = Probe(path, "stream=r_frame_rate", "-select_streams v:0");
    return p.count("r_frame_rate") ? p.at("r_frame_rate").at(0) : "";
}
double Rate(const std::string& fraction) {
    int num = 0, den = 1;
    std::sscanf(fraction.c_str(), "%d/%d", &num, &den);
    return den > 0 ? static_cast<double>(num) / den : 0;
}

// How late each white picture comes after its beep (the beep nearest it), less how late it comes in the source.
std::vector<double> Lateness(const Decoded& marks) {
    std::vector<double> late;
    for (double picture : marks.white) {
        double best = 1e9;
        for (double beep : marks.beeps) {
            if (std::abs(picture - beep) < std::abs(best)) best = picture - beep;
        }
        late.push_back(best);
    }
    return late;
}

// How long the sound of each target takes to pass its coding, which delays its beeps: Layer II's filter bank (481
// samples), MP3's encoder delay (1105 samples at 44.1 kHz); PCM none.
double CodingDelay(Road road) {
    switch (road) {
        case kMpeg2:
        case kMpeg1: return 481.0 / 44100;
        case kCopy: return 481.0 / 48000;
        case kMpeg4: return 1105.0 / 44100;
        default: return 0;
    }
}

class TimeLines : public VideoTargets, public ::testing::WithParamInterface<int> {
protected:
    // Runs the built graph to its end; what the queue's output bound would judge of it comes in `overrun` (seconds
    // past the source's length, as the queue measures it, at the worst moment).
    void Run(double* overrun) {
        DetermineDuration();
        double longest = 0;
        GetLongestStreamSeconds(&longest);
        ASSERT_EQ(RunGraph(), S_OK) << log;
        *overrun = -1e9;
        const auto judge = [&] {
            double placed = 0, counted = 0;
            if (SUCCEEDED(GetPictureLengthsSeconds(&placed, &counted))) {
                *overrun = std::max(*overrun, placed - std::max(longest, counted));
            }
        };
        WaitForEnd(EC_COMPLETE, kGraphDeadlineMs, judge);
    }
};

TEST(TimeLineSources, AreMade) {
    const std::vector<Case> cases = Cases();
    EXPECT_EQ(cases.size(), 14u);
    for (const Case& c : cases) EXPECT_GT(DecodeSource(c.oracle).pictures, 0) << c.name;
}

TEST_P(TimeLines, EveryPictureInTimeWithItsSound) {
    const Road road = static_cast<Road>(GetParam());
    for (const Case& c : Cases()) {
        if ((road == kCopy && !c.transport) || (c.aviOnly && road != kDv && road != kMpeg4)) continue;
        // MIVO_TIME_LINE_CASE runs the cases whose names hold it alone.
        const char* only = std::getenv("MIVO_TIME_LINE_CASE");
        if (only && *only && c.name.find(only) == std::string::npos) continue;
        SCOPED_TRACE(c.name + " to " + kRoadNames[road]);
        const std::string out = mt::ScratchPath(c.name + "." + kRoadNames[road] + (road == kDv || road == kMpeg4 ? ".avi" : ".mpg"));
        ASSERT_EQ(Build(kFormats[road], c.in, out), S_OK) << log;
        EXPECT_EQ(Has("MPEG Encoder"), road != kCopy && road != kDv && road != kMpeg4) << log;
        double overrun = 0;
        ASSERT_NO_FATAL_FAILURE(Run(&overrun));
        EXPECT_LE(overrun, 10.0) << "the queue would fail the file and remove its output";

        // Every picture: as ffmpeg decodes them from the source, or as many as the target's rate shows.
        const Decoded source = DecodeSource(c.oracle), ours = Decode(out);
        // The output's rate: a TV rate, or the source's own exactly (no average, no master stream's stretch).
        const std::string fraction = RateOf(out);
        if (road == kMpeg4 || road == kCopy) {
            EXPECT_EQ(fraction, RateOf(c.oracle));
        } else {
            EXPECT_TRUE(fraction == "25/1" || fraction == "30000/1001") << fraction;
        }
        const double rate = Rate(fraction);
        ASSERT_GT(rate, 0);
        if (road != kMpeg4 && road != kCopy && c.shown > 0) {
            EXPECT_NEAR(ours.pictures, c.shown * rate, 1.0) << rate << " pictures a second";
        } else {
            EXPECT_EQ(ours.pictures, source.pictures);
        }
        // Every mark, its picture within one output picture of its sound.
        EXPECT_EQ(ours.white.size(), source.white.size());
        EXPECT_EQ(ours.beeps.size(), source.beeps.size());
        const std::vector<double> was = Lateness(source), is = Lateness(ours);
        for (size_t i = 0; i < is.size() && i < was.size(); ++i) {
            EXPECT_NEAR(is[i] + CodingDelay(road), was[i], 1.0 / rate + 0.002)
                << "mark " << i << " at " << ours.white[i] << " s";
        }
        // The whole sound.
        EXPECT_NEAR(ours.soundSeconds, source.soundSeconds, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, TimeLines, ::testing::Range(0, static_cast<int>(kRoads)),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kRoadNames[info.param]); });

}  // namespace
