// Sources of structures nobody tried, drawn from a seed: a container (VOB, TS, MP4, MOV, AVI of MPEG-4, DV or
// Motion JPEG), one to three recordings of their own rate, size, B pictures and clock, gaps in the pictures, the
// sound or both, sound that starts early or late, pictures that come at a variable rate, edit lists of one to three
// pieces. Each is made with ffmpeg (every picture carries its recording and its number as a code, and every two
// seconds a white picture starts with a beep), converted to every video target, and judged picture by picture
// against what ffmpeg's playback of the source shows: every picture at its time within one output picture (within
// half of one, at the instant nearest it, away from joins, gaps, cuts and changes of rate), none
// shown a picture past its time, none that lasts an output picture left out, every beep at its time and with its flash,
// the sound as long as the source's, and the conversion ending as a player plays the source.
//
// The rows are structures that once went wrong; the seeds a fixed draw of the generator. MIVO_STRUCTURE_SEED runs
// one seed; the disabled RandomSeeds test (scripts/structures) draws seeds for MIVO_STRUCTURE_SECONDS seconds and
// prints each failing one with the commands that make its source, ready to become a row.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/video_targets.h"

using namespace videotest;

namespace {

// ---------------- structures ----------------

struct Rate {
    int num = 25, den = 1;
    double Fps() const { return static_cast<double>(num) / den; }
};

struct Span {
    double at = 0, length = 0;  // seconds; no span when its length is 0
};

enum class Box { kVob, kTs, kMp4, kMov, kAviMpeg4, kAviDv, kAviMjpeg, kBoxes };
const char* const kBoxNames[] = {"kVob", "kTs", "kMp4", "kMov", "kAviMpeg4", "kAviDv", "kAviMjpeg"};
const char* const kExtensions[] = {"vob", "ts", "mp4", "mov", "avi", "avi", "avi"};

bool Mpeg(Box box) { return box == Box::kVob || box == Box::kTs; }
bool QuickTime(Box box) { return box == Box::kMp4 || box == Box::kMov; }

// How a recording's clock goes on from the one before it (program and transport streams, joined end to end).
enum class Clock { kRestart, kOn, kHour };
const char* const kClockNames[] = {"Clock::kRestart", "Clock::kOn", "Clock::kHour"};

struct Part {
    double seconds = 4;
    Rate rate;
    int width = 160, height = 120;
    bool b = false;             // B pictures
    Clock clock = Clock::kRestart;
    double clockGap = 0;        // kOn: the seconds between this recording's start and the end of the one before
    double soundLead = 0;       // the sound starts this much before the pictures (negative: after them)
    Span pictureGap, soundGap;  // pictures, or sound, missing (seconds into the recording)
    Span slow;                  // where pictures come one in `every`
    int every = 1;
};

struct Structure {
    Box box = Box::kTs;
    std::vector<Part> parts;
    std::vector<Span> edits;  // MP4 and MOV: the pieces of the presentation its edit list plays
};

// The structure as C++, for a row of the table.
std::string Describe(const Structure& s) {
    std::ostringstream o;
    o.precision(4);
    const auto span = [&](const Span& x) {
        std::ostringstream t;
        t.precision(4);
        t << "{" << x.at << ", " << x.length << "}";
        return t.str();
    };
    o << "{Box::" << (kBoxNames[static_cast<int>(s.box)] + 1) << ", {";
    for (size_t i = 0; i < s.parts.size(); ++i) {
        const Part& p = s.parts[i];
        o << (i ? ", " : "") << "{" << p.seconds << ", {" << p.rate.num << ", " << p.rate.den << "}, " << p.width << ", "
          << p.height << ", " << (p.b ? "true" : "false") << ", " << kClockNames[static_cast<int>(p.clock)] << ", "
          << p.clockGap << ", " << p.soundLead << ", " << span(p.pictureGap) << ", " << span(p.soundGap) << ", "
          << span(p.slow) << ", " << p.every << "}";
    }
    o << "}, {";
    for (size_t i = 0; i < s.edits.size(); ++i) o << (i ? ", " : "") << span(s.edits[i]);
    o << "}}";
    return o.str();
}

double Round(double v, double step) { return std::round(v / step) * step; }

// A structure drawn from a seed.
Structure Draw(uint64_t seed) {
    std::mt19937_64 g(seed);
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
    const auto chance = [&](double p) { return uniform(0, 1) < p; };
    const auto pick = [&](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(g)); };
    Structure s;
    s.box = static_cast<Box>(pick(static_cast<int>(Box::kBoxes)));
    const int parts = chance(0.5) ? 1 : chance(0.7) ? 2 : 3;
    static const Rate kMpegRates[] = {{25, 1}, {30000, 1001}, {24000, 1001}, {50, 1}, {60000, 1001}};
    static const Rate kAnyRates[] = {{25, 1}, {30000, 1001}, {24000, 1001}, {30, 1}, {50, 1}, {60, 1}, {15, 1}, {12, 1}};
    static const Rate kAviRates[] = {{25, 1}, {30000, 1001}, {15, 1}, {24, 1}, {50, 1}};
    static const int kMpegSizes[][2] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {720, 576}, {720, 480}};
    static const int kSmallSizes[][2] = {{160, 120}, {176, 144}, {320, 240}};
    const bool ntsc = chance(0.5);
    for (int i = 0; i < parts; ++i) {
        Part p;
        // Mostly short recordings, now and then a long one.
        p.seconds = Round(std::exp(uniform(std::log(0.5), std::log(30.0))), 0.04);
        if (Mpeg(s.box)) {
            p.rate = kMpegRates[pick(5)];
            const int* size = kMpegSizes[pick(6)];
            p.width = size[0];
            p.height = size[1];
        } else if (s.box == Box::kAviDv) {
            p.rate = ntsc ? Rate{30000, 1001} : Rate{25, 1};
            p.width = 720;
            p.height = ntsc ? 480 : 576;
        } else {
            // One picture size throughout; MP4 and MOV may change their rate.
            p.rate = i > 0 && !QuickTime(s.box) ? s.parts[0].rate
                     : QuickTime(s.box)         ? kAnyRates[pick(8)]
                                                : kAviRates[pick(5)];
            const int* size = kSmallSizes[pick(3)];
            p.width = i > 0 ? s.parts[0].width : size[0];
            p.height = i > 0 ? s.parts[0].height : size[1];
        }
        p.b = s.box != Box::kAviDv && s.box != Box::kAviMjpeg && chance(0.5);
        if (Mpeg(s.box) && i > 0) {
            p.clock = chance(0.4) ? Clock::kOn : chance(0.67) ? Clock::kRestart : Clock::kHour;
            if (p.clock == Clock::kOn && chance(0.6)) p.clockGap = Round(uniform(0.1, 9), 0.01);
        }
        // One lead for every recording of a join: ffmpeg's playback, the judge, moves a join whose recordings
        // start their sound apart differently by each stream's own reckoning in turn (SharedRuns' table covers it).
        if (i > 0) {
            p.soundLead = s.parts[0].soundLead;
        } else if ((Mpeg(s.box) || (QuickTime(s.box) && parts == 1)) && chance(0.3)) {
            p.soundLead = Round(uniform(-2, 2), 0.01);
        }
        const auto gap = [&] {
            Span x;
            x.at = Round(uniform(0.2, std::max(0.3, p.seconds - 0.4)), 0.01);
            x.length = Round(std::min(uniform(0.1, 9), p.seconds - x.at - 0.2), 0.01);
            if (x.length < 0.1) x = {};
            return x;
        };
        if (chance(0.3)) {
            const int which = Mpeg(s.box) ? pick(3) : 0;  // the sound of the other containers has no gaps
            const Span x = gap();
            if (which != 1) p.pictureGap = x;
            if (which != 0) p.soundGap = x;
        }
        if (s.box != Box::kAviDv && chance(0.2)) {
            p.slow = gap();
            p.every = 2 + pick(3);
        }
        s.parts.push_back(p);
    }
    if (QuickTime(s.box) && chance(0.4)) {
        double total = 0;
        for (const Part& p : s.parts) total += p.seconds + std::abs(p.soundLead);
        double at = Round(uniform(0, std::min(2.0, total / 3)), 0.01);
        for (int n = 1 + pick(3); n > 0 && at < total - 0.5; --n) {
            const double length = Round(uniform(0.5, std::max(0.6, (total - at) / n)), 0.01);
            s.edits.push_back({at, std::min(length, total - at)});
            at = Round(at + length + uniform(0.2, 3), 0.01);
        }
    }
    return s;
}

// ---------------- making a source ----------------

constexpr double kMarkEvery = 2;   // seconds between marks
constexpr double kFirstMark = 0.48;
constexpr int kCodeBits = 16;      // 14 of the picture's number, 2 of its recording

std::string Fraction(double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", v);
    return t;
}

int MarkEvery(const Rate& r) { return std::max(1, static_cast<int>(std::lround(kMarkEvery * r.Fps()))); }
int FirstMark(const Rate& r) { return static_cast<int>(std::lround(kFirstMark * r.Fps())); }

// The picture source of a recording: gray, a white picture (of a tenth of a second) every two seconds, and the
// recording's number and each picture's in a grid of black cells (the inner 4 x 4 of 6 x 6).
std::string Pictures(const Part& p, int part) {
    std::ostringstream o;
    const int every = MarkEvery(p.rate), first = FirstMark(p.rate);
    const int flash = std::max(1, static_cast<int>(std::lround(0.1 * p.rate.Fps())));
    o << "color=c=gray:size=" << p.width << "x" << p.height << ":rate=" << p.rate.num << "/" << p.rate.den
      << ",drawbox=c=white:t=fill:enable='gte(n\\," << first << ")*lt(mod(n-" << first << "\\," << every << ")\\,"
      << flash << ")'";
    for (int k = 0; k < kCodeBits; ++k) {
        if (k >= 14 && !((part >> (k - 14)) & 1)) continue;
        const int r = k / 4 + 1, c = k % 4 + 1;
        o << ",drawbox=x=iw*" << c << "/6:y=ih*" << r << "/6:w=iw/6+1:h=ih/6+1:c=black:t=fill";
        if (k < 14) o << ":enable='mod(floor(n/" << (1 << k) << ")\\,2)'";
    }
    std::string keep;
    if (p.pictureGap.length > 0) {
        keep += "not(gte(t\\," + Fraction(p.pictureGap.at) + ")*lt(t\\," +
                Fraction(p.pictureGap.at + p.pictureGap.length) + "))";
    }
    if (p.slow.length > 0) {
        keep += std::string(keep.empty() ? "" : "*") + "(lt(t\\," + Fraction(p.slow.at) + ")+gte(t\\," +
                Fraction(p.slow.at + p.slow.length) + ")+not(mod(n\\," + std::to_string(p.every) + ")))";
    }
    if (!keep.empty()) o << ",select='" << keep << "'";
    return o.str();
}

// The sound of a recording: a beep of 40 ms where each white picture starts.
std::string Sound(const Part& p, int rate) {
    const double first = FirstMark(p.rate) / p.rate.Fps(), every = MarkEvery(p.rate) / p.rate.Fps();
    std::ostringstream o;
    o << "aevalsrc='0.5*sin(2*PI*1000*t)*gte(t\\," << Fraction(first) << ")*lt(mod(t-" << Fraction(first) << "\\,"
      << Fraction(every) << ")\\,0.04)':s=" << rate << ":c=stereo";
    if (p.soundGap.length > 0) {
        o << ",aselect='not(gte(t\\," << Fraction(p.soundGap.at) << ")*lt(t\\,"
          << Fraction(p.soundGap.at + p.soundGap.length) << "))'";
    }
    return o.str();
}

int SoundRate(Box box) { return box == Box::kMp4 || box == Box::kMov || box == Box::kAviMpeg4 ? 44100 : 48000; }

std::string Codecs(const Structure& s) {
    const bool b = s.parts[0].b;
    switch (s.box) {
        case Box::kVob:
        case Box::kTs: return "";  // per recording
        case Box::kMp4:
        case Box::kMov:
            return std::string("-c:v libx264 -preset veryfast -g 25 -bf ") + (b ? "2" : "0") + " -c:a aac -b:a 128k ";
        case Box::kAviMpeg4:
            return std::string("-c:v mpeg4 -vtag XVID -q:v 4 -g 25 -bf ") + (b ? "2" : "0") +
                   " -c:a libmp3lame -b:a 128k ";
        case Box::kAviDv:
            return std::string("-c:v dvvideo -pix_fmt ") + (s.parts[0].height == 480 ? "yuv411p" : "yuv420p") +
                   " -c:a pcm_s16le ";
        default: return "-c:v mjpeg -q:v 4 -pix_fmt yuvj420p -c:a pcm_s16le ";
    }
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The commands that make the structure's source at `path` (the last one writes it).
std::vector<std::string> Commands(const Structure& s, const std::string& path) {
    std::vector<std::string> commands;
    const std::string made = s.edits.empty() ? path : path + ".whole." + kExtensions[static_cast<int>(s.box)];
    const int rate = SoundRate(s.box);
    const auto inputs = [&](const Part& p, int part) {
        std::ostringstream o;
        const std::string t = "-t " + Fraction(p.seconds) + " ";
        // -itsoffset moves the input after it later.
        if (p.soundLead > 0) o << "-itsoffset " << Fraction(p.soundLead) << " ";
        o << t << "-f lavfi -i \"" << Pictures(p, part) << "\" ";
        if (p.soundLead < 0) o << "-itsoffset " << Fraction(-p.soundLead) << " ";
        o << t << "-f lavfi -i \"" << Sound(p, rate) << "\" ";
        return o.str();
    };
    if (Mpeg(s.box)) {
        // Recordings joined end to end, each with its clock.
        std::string cat = "cat";
        double offset = 0, end = 0;
        for (size_t i = 0; i < s.parts.size(); ++i) {
            const Part& p = s.parts[i];
            if (p.clock == Clock::kRestart) offset = 0;
            if (p.clock == Clock::kOn) offset = end + p.clockGap;
            if (p.clock == Clock::kHour) offset += 3600;
            end = offset + p.seconds + std::abs(p.soundLead);
            const std::string part = path + ".part" + std::to_string(i);
            commands.push_back("ffmpeg -nostdin -y -v error " + inputs(p, static_cast<int>(i)) +
                               "-fps_mode passthrough -c:v mpeg2video -q:v 4 -g 12 -bf " + (p.b ? "2" : "0") +
                               " -c:a mp2 -b:a 192k -output_ts_offset " + Fraction(offset) + " -f " +
                               (s.box == Box::kVob ? "vob " : "mpegts ") + Quoted(part));
            cat += " " + Quoted(part);
        }
        commands.push_back(cat + " > " + Quoted(made));
    } else {
        std::string in, graph;
        for (size_t i = 0; i < s.parts.size(); ++i) {
            in += inputs(s.parts[i], static_cast<int>(i));
            graph += "[" + std::to_string(2 * i) + ":v][" + std::to_string(2 * i + 1) + ":a]";
        }
        std::string map;
        if (s.parts.size() > 1) {
            map = "-filter_complex \"" + graph + "concat=n=" + std::to_string(s.parts.size()) +
                  ":v=1:a=1[v][a]\" -map '[v]' -map '[a]' ";
        }
        commands.push_back("ffmpeg -nostdin -y -v error " + in + map + "-fps_mode passthrough " + Codecs(s) + "-f " +
                           (s.box == Box::kMov ? "mov " : s.box == Box::kMp4 ? "mp4 " : "avi ") + Quoted(made));
    }
    if (!s.edits.empty()) {
        std::string edit = "python3 " + Quoted(std::string(MIVO_SOURCE_DIR) + "/testing/edit-list") + " " +
                           Quoted(made) + " " + Quoted(path);
        for (const Span& e : s.edits) edit += " " + Fraction(e.at) + ":" + Fraction(e.length);
        commands.push_back(edit);
    }
    return commands;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// Makes the source unless the same commands made it before (the media folder is shared by the test's entries):
// whether it was made. A command that fails is the structure's failure alone, so that the seeds drawn after it are
// still tried (a fatal failure would end every later seed's trial unseen).
bool Make(const std::vector<std::string>& commands, const std::string& path) {
    const std::string text = Joined(commands), kept = path + ".commands";
    const auto before = mt::ReadFileBytes(kept);
    struct stat st {};
    if (std::string(before.begin(), before.end()) == text && stat(path.c_str(), &st) == 0) return true;
    for (const std::string& c : commands) {
        const auto r = mt::Run(c + " 2>&1");
        if (r.exitCode != 0) {
            ADD_FAILURE() << c << "\n" << r.output.substr(0, 3000);
            return false;
        }
    }
    mt::SetModifiedAgo(path, 60);  // a finished file
    mt::WriteFileBytes(kept, std::vector<uint8_t>(text.begin(), text.end()));
    return true;
}

// ---------------- what a player shows ----------------

struct Picture {
    double t = 0;
    int code = -1;  // the recording in bits 14-15, the picture's number below
    bool white = false;
};

struct Playback {
    std::vector<Picture> pictures;  // in the order shown
    std::vector<double> beeps;      // where each beep rises
    std::vector<double> cut;        // where a sound too short for a beep rises (a beep cut by an edit or the end)
    // Where the sound's stamps step back a little from the end of the sound before (a join of recordings whose
    // streams overlap, within the 0.1 s that ffmpeg's reader leaves as it is), and how far.
    std::vector<std::pair<double, double>> overlaps;
    double soundStart = 0, soundEnd = 0;
    bool sound = false;
    // Where the last picture ends, where the playback tells (an edit list that ends inside a picture, or whose last
    // pieces lie in a gap of the pictures); below 0: not told.
    double picturesEnd = -1;
    double Start() const {
        const double pictures0 = pictures.empty() ? 0 : pictures.front().t;
        return sound && !pictures.empty() ? std::min(soundStart, pictures0) : sound ? soundStart : pictures0;
    }
};

std::string Code(int code) {
    char t[32];
    std::snprintf(t, sizeof t, "%d:%d", code >> 14, code & 0x3FFF);
    return t;
}

// A piece of the sound that a line of ffmpeg's log tells of: its start and its end.
bool SoundPiece(const std::string& line, double* t, double* end) {
    const size_t at = line.find("pts_time:"), n = line.find(" nb_samples:"), rate = line.find(" rate:");
    if (line.find("Parsed_ashowinfo") == std::string::npos || at == std::string::npos || n == std::string::npos ||
        rate == std::string::npos) {
        return false;
    }
    *t = std::atof(line.c_str() + at + 9);
    *end = *t + std::atof(line.c_str() + n + 12) / std::atof(line.c_str() + rate + 6);
    return true;
}

// The least move at a sound's step back that splits a recording's first pictures from the rest of it (below).
constexpr double kSplitMove = 0.1;

// ffmpeg's reader closes a step back of a stream's stamps (recordings joined end to end) with an offset that all
// its streams share, moved by whichever stream meets the step first; a player goes on after the recording before
// with both streams, the pictures as their stamps put them against the sound. Two of the reader's moves at one join
// are its own reckoning:
//   - Where the sound meets the join first, the pictures' last packet before it, which the parser hands over only
//     with the next recording's first one, takes the new offset; the next recording's pictures then step back from
//     that packet and the offset moves once more, by about as much: both streams from there on come that much
//     later, a gap of seconds in the middle of the next recording's sound. That second move is undone (a part of it
//     that the pictures' own stamps make, stepping back more than 0.1 s further than the sound's, stays).
//   - Where the pictures meet it first and the sound of the recording before lasted longer, the sound's step back
//     moves both streams on from there, but the next recording's first pictures, read before it, stay that much
//     early, split from the rest of their recording. They go with it, where the move is more than a tenth of a
//     second (a few sound frames; a smaller one the judge's slack at such a join covers) and the split shows as a
//     leap of about as much among the recording's pictures: how far the sound of the recording before outlasts its
//     pictures, and so the move, depends on where its coder ended them (0.22 s or 0.47 s for one row).
//   - Where the clock leaps ahead further than the reader lets a stream leap (10 s) and the sound meets the leap
//     first, the pictures' last packet before it takes the sound's offset and steps back by the leap, and the next
//     recording's first picture leaps once more: each stream goes on right after its own end, and the next
//     recording's pictures move as far as the recordings' pictures and sound end and start apart differently. Where
//     the next recording's sound was read whole before (no sound after the two moves), the move is its pictures'
//     alone, and is undone for them.
struct Reckoning {
    std::vector<std::pair<double, double>> moves;  // second moves undone: from where (as played), and by how much
    std::vector<std::pair<size_t, double>> later;  // from the log's line, the next recording's first pictures, and
                                                   // how much later they go
    std::vector<std::pair<size_t, double>> synced;  // from the log's line, the pictures of the recording whose
                                                    // pictures come first, and how far the reader moved them
    double Shown(double t) const {
        double by = 0;
        for (const auto& [from, move] : moves) by += from <= t ? move : 0;
        return t - by;
    }
};

// The reader's own moves in `log`, ffmpeg's at debug level.
Reckoning Undone(const std::string& log) {
    Reckoning r;
    std::istringstream in(log);
    double heard = -1;    // where the sound read last ends
    double sound = 0;     // how far the sound's last correction stepped back
    double since = -1;    // the sound read since then (-1: none to pair; a join's two come within two seconds)
    double pictures = -1;  // the same since the pictures' last correction
    double pending = 0;   // the pictures' move to undo, where the sound shows it
    double waited = 0;    // the sound read since
    double shown = -1;    // the latest picture shown so far
    double before = -1;   // and before the pictures' correction
    double leapt = 0;     // a leap ahead of the sound's stamps beyond the reader's reach (negative), closed by it
    double stale = 0;     // the pictures' step back after it: their packet before the leap took the sound's offset
    size_t paired = 0;    // the log's line of the pictures' leap after that (0: none), and how far it moved them
    double pairedBy = 0, pairedSound = 0;  // and the sound read since
    const auto pair = [&] {
        if (paired && pairedSound < 0.05) r.synced.push_back({paired, pairedBy});
        paired = 0;
    };
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        const size_t at = line.find("timestamp discontinuity for stream"), delta = line.find("): ");
        const size_t picture = line.find("pts_time:");
        if (picture != std::string::npos && line.find("Parsed_showinfo") != std::string::npos) {
            shown = std::max(shown, std::atof(line.c_str() + picture + 9));
        }
        if (at != std::string::npos && delta != std::string::npos) {
            const double back = -std::atof(line.c_str() + delta + 3) / 1e6;
            const bool audio = line.find("type=audio") != std::string::npos;
            if (audio) {
                pair();
                leapt = back < -10 ? back : 0;
                stale = 0;
            } else if (leapt < 0 && stale == 0 && std::abs(back + leapt) < 1) {
                stale = back;
            } else {
                pair();
                if (stale != 0 && std::abs(stale + back) > 0.05 && std::abs(stale + back) < 1) {
                    paired = n;
                    pairedBy = stale + back;
                    pairedSound = 0;
                }
                leapt = stale = 0;
            }
            if (audio && back > kSplitMove && pictures >= 0 && pictures < 2) r.later.push_back({n, back});
            if (audio && back > 0) {
                sound = back;
                since = 0;
            } else if (!audio && back > 0 && since >= 0 && since < 2) {
                pending = back - sound > 0.1 ? sound : back;
                waited = 0;
                before = shown;
                since = -1;
            } else {
                since = -1;
            }
            pictures = audio ? -1 : 0;
            continue;
        }
        double t = 0, end = 0;
        if (!SoundPiece(line, &t, &end)) continue;
        // (The sound's lines may come a little after the reader's.)
        if (pending > 0 && heard >= 0 && t - heard >= pending - 0.05) {
            r.moves.push_back({t - 0.001, pending});
            pending = 0;
        }
        if (pending > 0 && (waited += end - t) > 1) pending = 0;
        if (since >= 0) since += end - t;
        if (pictures >= 0) pictures += end - t;
        if (paired) pairedSound += end - t;
        heard = end;
    }
    pair();
    // The next recording's sound, read whole before its pictures (one whose sound starts more than its length
    // before them), has no piece after the move to show it, or less than a second of a recording after it: the
    // move is the pictures' alone, from past the pictures shown before it (and those its decoder still held).
    if (pending > 0.25 && before >= 0) r.moves.push_back({before + pending / 2, pending});
    return r;
}

// What ffmpeg plays of a file: each picture's time and code, each beep (where a sound of more than 15 ms rises out
// of silence), the sound's extent.
Playback Play(const std::string& path) {
    Playback p;
    const std::string gray = path + ".cells";
    // At debug level for the reader's own corrections of its stamps (see `Undone`).
    const auto r = mt::Run("ffmpeg -nostdin -y -v debug -i '" + path + "' -map 0:v:0 -fps_mode passthrough -vf "
                           "'showinfo,scale=24:24:flags=area,format=gray' -f rawvideo '" + gray + "' -map 0:a:0? -af "
                           "'silencedetect=n=-35dB:d=0.02,ashowinfo' -f null - 2>&1");
    EXPECT_EQ(r.exitCode, 0) << path << "\n" << r.output.substr(0, 3000);
    const auto cells = mt::ReadFileBytes(gray);
    std::remove(gray.c_str());
    const Reckoning reckoning = Undone(r.output);
    const auto shown = [&](double t) { return reckoning.Shown(t); };
    // A gap in the sound's stamps is silence to a player, where the filter, which counts samples, closes it up: a
    // sound that the gap cuts ends where it starts, and what is loud after it rises where it ends. (The filter's
    // lines for a piece of sound come before the piece's own, so the gaps are found first.)
    std::vector<std::pair<double, double>> gaps;
    // Where the sound's stamps step back a little (see `overlaps`): the log's line of the piece before the step,
    // and how far. The filter reports the silence in a piece before the piece's own line, in the stepped time: a
    // beep that rose before the step and ends after it ends that much early (its end may even come before its rise).
    std::vector<std::pair<size_t, double>> steps;
    {
        std::istringstream first(r.output);
        double reached = -1, t = 0, end = 0, last = -1;
        size_t n = 0, before = 0;
        for (std::string line; std::getline(first, line); ++n) {
            if (!SoundPiece(line, &t, &end)) continue;
            t = shown(t);
            end = shown(end);
            if (reached >= 0 && t > reached + 0.02) gaps.push_back({reached, t});
            if (last >= 0 && t < last - 0.002 && t > last - 0.1) steps.push_back({before, last - t});
            reached = std::max(reached, end);
            last = end;
            before = n;
        }
    }
    double rise = -1, heard = 0;  // heard: the end of the sound's last frame
    size_t risen = 0;             // the log's line where the sound rose
    const auto stepped = [&](size_t now) {
        double by = 0;
        for (const auto& [line, back] : steps) by += line > risen && line < now ? back : 0;
        return by;
    };
    // A sound that rose at `from` ends at `to`. A beep lasts 40 ms; the tail of one that an edit or a gap cut, or a
    // coder's smear of it, is no beep; silence right after a gap is no sound at all.
    const auto ends = [&](double from, double to) {
        if (to - from > 0.001) (to - from > 0.015 ? p.beeps : p.cut).push_back(from);
    };
    // The gaps that start by `t`: a sound that one cuts ends at it, and rises again after it.
    size_t gap = 0;
    const auto cross = [&](double t) {
        for (; gap < gaps.size() && gaps[gap].first <= t; ++gap) {
            if (rise < 0) continue;
            ends(rise, gaps[gap].first);
            rise = gaps[gap].second;
        }
    };
    std::istringstream log(r.output);
    bool silenceMet = false;
    // A picture's time from its stamp and the time base: pts_time has six digits, 0.1 ms past 10 s, as far apart
    // as 30 fps pictures and 29.97 fps ones.
    long long tick = 0, ticks = 0;
    std::vector<size_t> lines;  // the log's line of each picture
    size_t n = 0;
    for (std::string line; std::getline(log, line); ++n) {
        const bool video = line.find("Parsed_showinfo") != std::string::npos;
        const size_t at = line.find("pts_time:"), base = line.find("config in time_base: ");
        if (video && base != std::string::npos) std::sscanf(line.c_str() + base + 21, "%lld/%lld", &tick, &ticks);
        if (video && at != std::string::npos) {
            Picture pic;
            pic.t = std::atof(line.c_str() + at + 9);
            const size_t pts = line.find(" pts:");
            if (pts != std::string::npos && tick > 0 && ticks > 0) {
                pic.t = static_cast<double>(std::atoll(line.c_str() + pts + 5)) * tick / ticks;
            }
            pic.t = shown(pic.t);
            const size_t frame = p.pictures.size() * 576;
            if (frame + 576 <= cells.size()) {
                const auto cell = [&](int row, int col) {
                    int sum = 0;
                    for (int dy = 1; dy <= 2; ++dy)
                        for (int dx = 1; dx <= 2; ++dx) sum += cells[frame + (4 * row + dy) * 24 + 4 * col + dx];
                    return sum / 4;
                };
                pic.code = 0;
                for (int k = 0; k < kCodeBits; ++k) {
                    if (cell(k / 4 + 1, k % 4 + 1) < 72) pic.code |= 1 << k;
                }
                int ring = 0;
                for (int i = 0; i < 6; ++i) ring += cell(0, i) + cell(5, i) + (i > 0 && i < 5 ? cell(i, 0) + cell(i, 5) : 0);
                pic.white = ring / 20 > 180;
            }
            p.pictures.push_back(pic);
            lines.push_back(n);
        }
        double t = 0, end = 0;
        if (SoundPiece(line, &t, &end)) {
            t = shown(t);
            end = shown(end);
            if (!p.sound) p.soundStart = t;
            if (p.sound && t < heard - 0.002 && t > heard - 0.1) p.overlaps.push_back({t, heard - t});
            heard = end;
            p.sound = true;
            p.soundEnd = std::max(p.soundEnd, end);
        }
        const size_t s = line.find("silence_end: ");
        const size_t start = line.find("silence_start: ");
        const double silenceEnd = s != std::string::npos ? shown(std::atof(line.c_str() + s + 13)) : 0,
                     silenceStart = start != std::string::npos ? shown(std::atof(line.c_str() + start + 15)) : 0;
        const double rose = rise;
        if (s != std::string::npos) cross(silenceEnd);
        if (start != std::string::npos) cross(silenceStart);
        if (s != std::string::npos) rise = silenceEnd;
        // Sound that starts loud (an edit that cuts into a beep) rises where it starts: a coder's delay before it
        // makes it a beep that rises out of silence in an output. Sound whose silence starts with it does not.
        if (start != std::string::npos && !silenceMet && rise < 0 && p.sound && silenceStart > p.soundStart + 0.001) {
            rise = p.soundStart;
        }
        if (rise != rose) risen = n;
        if (line.find("silence_") != std::string::npos) silenceMet = true;
        if (start != std::string::npos && rise >= 0) {
            ends(rise, silenceStart + stepped(n));
            rise = -1;
        }
    }
    // A beep that lasts to the end of the sound has no silence after it to end it. (At the end of the stream the
    // filter ends the silence it is in: no sound rises there.)
    cross(p.soundEnd);
    if (rise >= 0) ends(rise, p.soundEnd);
    EXPECT_EQ(cells.size(), p.pictures.size() * 576) << path;
    // The pictures of a recording that the reader's two moves at a leap moved alone go back with their sound.
    for (const auto& [line, by] : reckoning.synced) {
        const auto after = std::lower_bound(lines.begin(), lines.end(), line);
        if (after == lines.end()) continue;
        const int recording = p.pictures[static_cast<size_t>(after - lines.begin())].code >> 14;
        for (Picture& pic : p.pictures) pic.t -= (pic.code >> 14) == recording ? by : 0;
    }
    // The next recording's first pictures, split from the rest of it by the reader's move: those before the leap
    // of about as much, past the move, inside the recording whose pictures came first after it.
    for (const auto& [line, by] : reckoning.later) {
        const auto after = std::lower_bound(lines.begin(), lines.end(), line);
        if (after == lines.end()) continue;
        const int recording = p.pictures[static_cast<size_t>(after - lines.begin())].code >> 14;
        std::vector<size_t> its;
        for (size_t i = 0; i < p.pictures.size(); ++i) {
            if ((p.pictures[i].code >> 14) == recording) its.push_back(i);
        }
        for (size_t k = 1; k < its.size(); ++k) {
            const auto at = [&](size_t m) { return p.pictures[its[m]].t; };
            const double leap = at(k) - at(k - 1);
            // The recording's own step beside the leap (the shorter of those before and after it): a leap no
            // longer than it by half the move is a gap of the recording's own, no split.
            double step = k + 1 < its.size() ? at(k + 1) - at(k) : leap;
            if (k >= 2) step = std::min(step, at(k - 1) - at(k - 2));
            if (lines[its[k]] < line || leap < by - 0.05 || leap > by + 0.25 || leap - step < by / 2) continue;
            for (size_t m = 0; m < k; ++m) p.pictures[its[m]].t += by;
            break;
        }
    }
    return p;
}

// Whether a recording of a program or transport stream source (`part`) steps back from the one before it on their
// clock: one of its streams starts more than 0.1 s before that stream of the one before ends.
bool StepsBack(const std::string& before, const std::string& part) {
    auto a = Probe(before, "stream=codec_type,start_time,duration"), b = Probe(part, "stream=codec_type,start_time");
    const auto& kinds = a["codec_type"];
    for (size_t i = 0; i < kinds.size() && i < a["start_time"].size() && i < a["duration"].size(); ++i) {
        const double end = std::atof(a["start_time"][i].c_str()) + std::atof(a["duration"][i].c_str());
        for (size_t k = 0; k < b["codec_type"].size() && k < b["start_time"].size(); ++k) {
            if (b["codec_type"][k] == kinds[i] && std::atof(b["start_time"][k].c_str()) + 0.1 < end) return true;
        }
    }
    return false;
}

// Made again when the way a playback is read changes.
constexpr int kPlayVersion = 13;

// What ffmpeg plays of a source, kept beside it for the entries that convert it (made again with the file).
Playback PlaySource(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Play(path);
    const std::string made = std::to_string(kPlayVersion) + " " + std::to_string(st.st_size) + " " +
                             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    const std::string kept = path + ".played";
    const auto bytes = mt::ReadFileBytes(kept);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    Playback p;
    size_t pictures = 0, beeps = 0;
    if (std::getline(in, line) && line == made && in >> p.sound >> p.soundStart >> p.soundEnd >> pictures) {
        p.pictures.resize(pictures);
        for (Picture& pic : p.pictures) in >> pic.t >> pic.code >> pic.white;
        in >> beeps;
        p.beeps.resize(beeps);
        for (double& t : p.beeps) in >> t;
        in >> beeps;
        p.cut.resize(beeps);
        for (double& t : p.cut) in >> t;
        in >> beeps;
        p.overlaps.resize(beeps);
        for (auto& [at, back] : p.overlaps) in >> at >> back;
        if (in) return p;
    }
    p = Play(path);
    std::ostringstream out;
    out.precision(17);
    out << made << "\n" << p.sound << " " << p.soundStart << " " << p.soundEnd << "\n" << p.pictures.size() << "\n";
    for (const Picture& pic : p.pictures) out << pic.t << " " << pic.code << " " << pic.white << "\n";
    for (const auto* list : {&p.beeps, &p.cut}) {
        out << list->size();
        for (double t : *list) out << " " << t;
        out << "\n";
    }
    out << p.overlaps.size();
    for (const auto& [at, back] : p.overlaps) out << " " << at << " " << back;
    out << "\n";
    const std::string text = out.str(), part = kept + ".part" + std::to_string(getpid());
    mt::WriteFileBytes(part, std::vector<uint8_t>(text.begin(), text.end()));
    std::rename(part.c_str(), kept.c_str());
    return p;
}

// What a player shows of a file that an edit list cuts into `edits`: the pieces of the uncut file's playback, one
// after another. A piece that starts inside a picture shows that picture from its start, and its sound starts
// there too, inside a beep where it cuts one. (ffmpeg's reader, and so its playback of the cut file, drops that
// picture and starts the piece with the next one, and cuts the sound of every piece but the first to whole frames
// of its codec: each such piece early by as much.) The last picture shows until the uncut file's next picture or
// the end of the list, whichever comes first.
Playback Cut(const Playback& whole, const std::vector<Span>& edits) {
    constexpr double kBeep = 0.04, kTiny = 1e-6;
    Playback p;
    const auto& v = whole.pictures;
    double out = 0;  // where the piece starts on the output
    for (const Span& e : edits) {
        const double from = e.at, to = e.at + e.length;
        for (size_t i = 0; i < v.size(); ++i) {
            const double end = i + 1 < v.size() ? v[i + 1].t : i > 0 ? 2 * v[i].t - v[i - 1].t : v[i].t + kBeep;
            // (A picture that the piece before ended with and that is still on screen goes on being shown.)
            if (v[i].t < to - kTiny && end > from + kTiny) {
                if (p.pictures.empty() || p.pictures.back().code != v[i].code || v[i].t >= from) {
                    Picture pic = v[i];
                    pic.t = std::max(pic.t, from) - from + out;
                    p.pictures.push_back(pic);
                }
                p.picturesEnd = i + 1 < v.size() ? std::min(end, to) - from + out : -1;
            }
        }
        if (whole.sound && whole.soundStart < to && whole.soundEnd > from) {
            if (!p.sound) p.soundStart = std::max(whole.soundStart, from) - from + out;
            p.sound = true;
            p.soundEnd = std::min(whole.soundEnd, to) - from + out;
        }
        // A beep (40 ms) as much of it as the piece plays: one that is too short for a beep rises where the piece
        // starts, or is cut at its end.
        for (const auto* list : {&whole.beeps, &whole.cut}) {
            for (double b : *list) {
                const double rise = std::max(b, from), fall = std::min(b + (list == &whole.beeps ? kBeep : 0.015), to);
                if (rise >= to || fall - rise <= 0.001) continue;
                (list == &whole.beeps && fall - rise > 0.015 ? p.beeps : p.cut).push_back(rise - from + out);
            }
        }
        out += e.length;
    }
    return p;
}

// ---------------- the targets and the judge ----------------

struct Road {
    const char* name;
    int format;
    const char* extension;
    double codingDelay;  // how late its sound coding makes a beep (Layer II's filter bank, MP3's encoder delay)
    bool copy;           // the transport stream's pictures as they are
};
const Road kRoads[] = {
    {"Mpeg2", 4, "mpg", 481.0 / 44100, false}, {"Mpeg1", 3, "mpg", 481.0 / 44100, false},
    {"Dv", 5, "avi", 0, false},                {"Mpeg4", 6, "avi", 1105.0 / 44100, false},
    {"Copy", 2, "mpg", 481.0 / 48000, true},
};

// Beyond one output picture, what an output picture's time and a beep's may be off: rounding, the sound's frames.
constexpr double kSlack = 0.003, kSoundSlack = 0.025;
// How far a picture's time may be off its output instant by the rounding of stamps: a few ticks of a 90 kHz clock.
constexpr double kStampRounding = 0.0001;
// How far from a join, a gap, a cut or a change of rate a picture shows at its nearest output instant (seconds).
constexpr double kCalm = 1;
// An audio frame of the program and transport stream sources (Layer II at 48 kHz).
constexpr double kMpegSoundFrame = 1152.0 / 48000;

// How a recording goes on from the one before it.
struct Join {
    bool afresh = false;   // its clock starts afresh (a program or transport stream's recordings end to end whose
                           // clock restarts or leaps)
    bool resized = false;  // its pictures have another size
    bool edited = false;   // an edit list's piece may start at it (one stream of recordings joined, then cut)
    double gap = 0;        // how long the recording's own pictures are missing
    double rate = 25;      // its pictures a second: where a picture's number puts it in the recording
    double lead = 0;       // how far its sound starts before its pictures
    Span soundGap;         // where its sound is missing (seconds into the recording)
};

// What a player shows of the source where ffmpeg's time for a picture is its decoder's artefact: the last
// reference picture of a recording, stored without a stamp of its own, comes out of its decoder when the next
// recording's first picture goes in and takes that packet's decoding time, as far as the next recording's clock
// leapt. A player shows it a picture after the one before it, and holds it until the next recording starts. So
// are the last few pictures of a recording that its reader gives only once the next recording's first packets came
// (the sound of one that starts well before its pictures): they follow the ones before them.
// (Where an edit list's piece may start, a picture's time after the one before is the list's.)
Playback AsShown(const Playback& played, const std::vector<Join>& joins) {
    Playback p = played;
    std::vector<Picture>& v = p.pictures;
    for (size_t j = 2; j + 1 < v.size(); ++j) {
        const int part = v[j].code >> 14, next = v[j + 1].code >> 14;
        if (next == part) continue;
        if (next < static_cast<int>(joins.size()) && joins[next].edited) continue;
        // The leap among the recording's last four pictures, and what follows it.
        for (size_t k = j; k >= 2 && k + 4 > j; --k) {
            if ((v[k - 1].code >> 14) != part || (v[k - 2].code >> 14) != part) break;
            const double step = v[k - 1].t - v[k - 2].t, leap = v[k].t - v[k - 1].t;
            // Only a picture that follows the one before in its recording, by more than the recording's own gap in
            // the pictures: a player holds the picture before a gap (where the reader's reckoning of pictures
            // without stamps puts it a few pictures late, the numbers run on across it).
            if (step > 0 && leap > 2 * step + 0.001 && v[k].code == v[k - 1].code + 1 &&
                (static_cast<size_t>(part) >= joins.size() || leap > joins[static_cast<size_t>(part)].gap + 2 * step + 0.001)) {
                for (size_t m = k; m <= j; ++m) v[m].t -= leap - step;
                break;
            }
        }
    }
    // A player plays the sound end to end and shows the pictures by it: where a recording's sound starts before the
    // sound of the one before it ends, by less than ffmpeg's reader moves itself, the recording comes that much
    // later, its pictures and its sound alike (ffmpeg's playback keeps each stream's stamps).
    double moved = 0;
    for (const auto& [at, back] : played.overlaps) {
        size_t join = 0;
        for (size_t j = 1; j < v.size(); ++j) {
            const int part = v[j].code >> 14;
            if (part == (v[j - 1].code >> 14) || (part < static_cast<int>(joins.size()) && joins[part].edited)) continue;
            const double apart = std::abs(v[j].t - moved - at);
            if (apart < 2.5 && (!join || apart < std::abs(v[join].t - moved - at))) join = j;
        }
        if (!join) continue;
        for (size_t m = join; m < v.size(); ++m) v[m].t += back;
        for (auto* list : {&p.beeps, &p.cut}) {
            for (double& b : *list) b += b >= at + moved - 0.001 ? back : 0;
        }
        p.soundEnd += back;
        moved += back;
    }
    return p;
}

// What is wrong with `out`, the conversion of `source` by `road`: one line for each fault. `joins`: one for each
// recording; `edits`: the pieces of the source's edit list (none: it has none).
std::vector<std::string> Judge(const Playback& played, const Playback& out, const Road& road,
                               const std::vector<Join>& joins, const std::vector<Span>& edits) {
    const Playback source = AsShown(played, joins);
    double edited = 0;  // how long the edit list plays
    for (const Span& e : edits) edited += e.length;
    std::vector<std::string> faults;
    const auto fault = [&](const char* format, auto... values) {
        char t[256];
        std::snprintf(t, sizeof t, format, values...);
        if (faults.size() < 12) faults.push_back(t);
    };
    if (out.pictures.empty()) {
        fault("no picture (the source shows %zu)", source.pictures.size());
        return faults;
    }
    // The output's picture time, from the spacing of its pictures (two at one instant, a player's guess for a
    // picture without a stamp that ran into the next one's stamp, set no scale).
    std::vector<double> steps;
    for (size_t i = 1; i < out.pictures.size(); ++i) {
        const double step = out.pictures[i].t - out.pictures[i - 1].t;
        if (step >= 0.001) steps.push_back(step);
    }
    std::sort(steps.begin(), steps.end());
    const double frame = steps.empty() ? 0.04 : steps[0];
    const double s0 = source.Start(), o0 = out.Start();
    // The source's pictures in the order shown, each until the next one starts.
    std::map<int, size_t> index;
    for (size_t j = 0; j < source.pictures.size(); ++j) index[source.pictures[j].code] = j;
    const auto startOf = [&](size_t j) { return source.pictures[j].t - s0; };
    const auto endOf = [&](size_t j) {
        if (j + 1 < source.pictures.size()) return startOf(j + 1);
        // The last one as long as it came after the one before (all a converter has to go by at the end of the
        // pictures), or to where the playback tells it ends, where that is later.
        const double last = startOf(j) + (j > 0 ? startOf(j) - startOf(j - 1) : 0.04);
        return source.picturesEnd >= 0 ? std::max(last, source.picturesEnd - s0) : last;
    };
    // Where ffmpeg's playback puts a recording whose clock starts afresh is its own reckoning: a gap of a picture or
    // so after the one before, which the converter closes, or the last picture before it moved later (one without a
    // stamp of its own, timed when the new clock's first packets have been read). The pictures and sound after such
    // a join, and the last picture before it, may be off by the gaps it left at the joins before them, less the
    // place of the picture its decoder lost before a sequence of another size (which the converter shows), and by
    // an audio frame: the converter goes on after the longer stream of the recording before, and its sound, cut to
    // whole frames, may outlast its pictures by one, where ffmpeg's playback goes on after the pictures: (where the
    // last picture before a recording starts, the gaps so far).
    std::vector<std::pair<double, double>> gaps{{-1e9, 0}};
    // The last picture before such a join lasts its own picture time for a player, which shows it as long as its
    // rate says where the stamps give no length (a picture at 60 a second, which ffmpeg's gap stretches to 40 ms,
    // may give its instant to the next recording's first picture at 29.97): the index of each.
    std::vector<size_t> beforeAfresh;
    for (size_t j = 2; j < source.pictures.size(); ++j) {
        const int was = source.pictures[j - 1].code >> 14, is = source.pictures[j].code >> 14;
        if (was == is || is >= static_cast<int>(joins.size()) || !joins[is].afresh) continue;
        beforeAfresh.push_back(j - 1);
        const double picture = startOf(j - 1) - startOf(j - 2);
        // ffmpeg's playback moves the next recording as far as that last picture's artefact leapt (its first
        // packets, the sound of one that starts well before its pictures, came before that picture), which breaks
        // the sync of the next recording's own stamps; the converter keeps it.
        const double moved = std::max(0.0, played.pictures[j - 1].t - source.pictures[j - 1].t);
        double gap = std::abs(startOf(j) - startOf(j - 1) - picture - (joins[is].resized ? picture : 0) - moved);
        if (gap > 0.25) gap = 0;
        gaps.push_back({startOf(j - 1), gaps.back().second + gap + moved + kMpegSoundFrame});
    }
    // So is a picture it times before the one it showed before it, in one recording (a writer that gave a packet
    // the stamp of a picture after the one that begins in it, with B pictures; the piece after an edit, which it
    // starts up to a picture before the piece before ends, or by the B pictures' delay of the first recording
    // where the piece starts in another one): no player shows it before that one. The pictures from there on may
    // be off by the largest such step back and a picture: (where, the slack so far).
    const auto onward = [&](size_t j) {
        const int was = source.pictures[j - 1].code >> 14, is = source.pictures[j].code >> 14;
        return was == is || (is < static_cast<int>(joins.size()) && joins[is].edited);
    };
    std::vector<std::pair<double, double>> backs{{-1e9, 0}};
    for (size_t j = 2; j < source.pictures.size(); ++j) {
        const double back = startOf(j - 1) - startOf(j);
        if (back <= 0 || !onward(j)) continue;
        backs.push_back({startOf(j), std::max(backs.back().second, back + startOf(j - 1) - startOf(j - 2))});
    }
    // Such a picture is shown from where the one before it starts at the earliest.
    std::vector<double> from(source.pictures.size());
    for (size_t j = 0; j < source.pictures.size(); ++j) {
        from[j] = j > 0 && onward(j) ? std::max(startOf(j), from[j - 1]) : startOf(j);
    }
    const auto reckoned = [&](double t) {
        double slack = 0, stepped = 0;
        for (const auto& [at, sum] : gaps) {
            if (at <= t + 0.001) slack = sum;
        }
        for (const auto& [at, most] : backs) {
            if (at <= t + 0.001) stepped = most;
        }
        return slack + stepped;
    };
    std::vector<bool> shown(source.pictures.size(), false);
    std::vector<std::pair<double, size_t>> firsts;  // where each source picture is first shown, and which
    size_t before = 0;
    bool any = false;
    for (const Picture& pic : out.pictures) {
        const double t = pic.t - o0;
        const auto it = index.find(pic.code);
        if (it == index.end()) {
            // A picture ffmpeg's decoder lost (the last one before a sequence of another size) may be shown in its
            // place: after the one before it, before the next one starts.
            const auto next = index.upper_bound(pic.code);
            const double off = next != index.begin() ? reckoned(startOf(std::prev(next)->second)) : 0;
            const bool lost = next != index.begin() && (pic.code >> 14) == (std::prev(next)->first >> 14) &&
                              t >= startOf(std::prev(next)->second) - frame / 2 - kSlack - off &&
                              t <= endOf(std::prev(next)->second) + frame / 2 + kSlack + off;
            if (!lost) fault("at %.3f s a picture %s the source does not show", t, Code(pic.code).c_str());
            // It takes the end of the picture before it, which in the source lasts only until it starts.
            if (lost) shown[std::prev(next)->second] = true;
            continue;
        }
        const size_t j = it->second;
        if (any && j < before) {
            fault("at %.3f s picture %s after %s", t, Code(pic.code).c_str(), Code(source.pictures[before].code).c_str());
        }
        const double off = reckoned(startOf(j));
        if (!shown[j]) firsts.push_back({t, j});
        if (!shown[j] && std::abs(t - startOf(j)) > frame + kSlack + off) {
            fault("picture %s at %.3f s, due at %.3f s", Code(pic.code).c_str(), t, startOf(j));
        } else if (t > endOf(j) + frame + kSlack + off) {
            fault("picture %s still at %.3f s, shown until %.3f s", Code(pic.code).c_str(), t, endOf(j));
        }
        shown[j] = true;
        before = std::max(before, j);
        any = true;
    }
    // After a step back (above) ffmpeg's playback times the pictures that follow early, by as much as the step back
    // and a picture, until its times leap back to their place: where the next piece of an edit list starts, or
    // where a writer's stamps (with B pictures) come right again. The last picture before the leap, which the leap
    // lengthens, may last that much less than it shows. For each picture, how early its run is (0: in place).
    const size_t count = source.pictures.size();
    const auto follows = [&](size_t j) { return source.pictures[j].code == source.pictures[j - 1].code + 1; };
    const auto step = [&](size_t j) { return j > 0 ? startOf(j) - startOf(j - 1) : 0; };
    const auto leaps = [&](size_t j) {  // the times leap back after picture j (a step back is no step of its own)
        return j + 1 < count && (!follows(j + 1) || step(j + 1) > 1.5 * std::max(step(j), step(j - 1)));
    };
    std::vector<double> early(count, 0);
    for (size_t j = 2; j < count; ++j) {
        const double back = startOf(j - 1) - startOf(j);
        early[j] = back > 0 && onward(j)         ? back + startOf(j - 1) - startOf(j - 2)
                   : follows(j) && !leaps(j - 1) ? early[j - 1]
                                                 : 0;
    }
    // Away from whatever moves pictures (a join, a gap or a cut in the pictures or the sound, a change of rate, an
    // edit's piece, the start and the end, in the source and in the output), a picture first shows at the output
    // instant nearest its time: within half an output picture of it and the stamps' rounding. (The bound above
    // allows a whole picture, and a whole stretch shown half a picture late passes it.)
    {
        std::vector<double> events{0, endOf(count - 1)};
        if (source.sound) events.insert(events.end(), {source.soundStart - s0, source.soundEnd - s0});
        for (double at = 0; const Span& e : edits) events.push_back(at += e.length);
        for (size_t j = 1; j < count; ++j) {
            const bool moves = (source.pictures[j].code >> 14) != (source.pictures[j - 1].code >> 14) || !follows(j) ||
                               step(j) <= 0 ||
                               (j >= 2 && std::abs(step(j) - step(j - 1)) > 0.25 * std::min(step(j), step(j - 1)));
            if (moves) events.push_back(startOf(j));
        }
        std::vector<double> outEvents{0, out.pictures.back().t - o0 + frame};
        if (out.sound) outEvents.insert(outEvents.end(), {out.soundStart - o0, out.soundEnd - o0});
        for (size_t i = 1; i < out.pictures.size(); ++i) {
            const double apart = out.pictures[i].t - out.pictures[i - 1].t;
            if (apart > 1.5 * frame || apart < 0.5 * frame) outEvents.push_back(out.pictures[i].t - o0);
        }
        const auto calm = [](const std::vector<double>& at, double t) {
            for (double e : at) {
                if (std::abs(e - t) < kCalm) return false;
            }
            return true;
        };
        int late = 0;
        for (const auto& [t, j] : firsts) {
            const int recording = source.pictures[j].code >> 14;
            if (!calm(events, startOf(j)) || !calm(outEvents, t)) continue;
            if (recording < static_cast<int>(joins.size())) {
                // The sound's own events, by the picture's place in its recording.
                const Join& r = joins[static_cast<size_t>(recording)];
                const double in = (source.pictures[j].code & 0x3FFF) / r.rate;
                if (in < kCalm || std::abs(in + r.lead) < kCalm) continue;  // its start, its sound's start
                const Span& g = r.soundGap;
                if (g.length > 0 && in > g.at - kCalm && in < g.at + g.length + kCalm) continue;
            }
            const double off = t - startOf(j);
            if (std::abs(off) > frame / 2 + kStampRounding + reckoned(startOf(j)) && ++late <= 3) {
                fault("picture %s at %.4f s, due at %.4f s: %.2f of an output picture off, away from any join or gap",
                      Code(source.pictures[j].code).c_str(), t, startOf(j), off / frame);
            }
        }
        if (late > 3) fault("%d pictures more than half an output picture off, away from any join or gap", late);
    }
    int left = 0;
    for (size_t j = 0; j < source.pictures.size(); ++j) {
        // A picture shorter than an output picture may give its instant to the next one (30 fps pictures on a
        // 29.97 fps target, 33 us shorter: times in 90 kHz ticks or finer).
        double length = endOf(j) - from[j];
        if (std::find(beforeAfresh.begin(), beforeAfresh.end(), j) != beforeAfresh.end()) {
            length = std::min(length, startOf(j) - startOf(j - 1));
        }
        if (j >= 1 && leaps(j)) length -= early[j];
        if (shown[j] || length < frame - 0.00001) continue;
        if (++left <= 3) fault("picture %s of %.3f s left out", Code(source.pictures[j].code).c_str(), startOf(j));
    }
    if (left > 3) fault("%d pictures left out", left);
    // The pictures run no further than the source's (the last one may end where it starts: a writer that leaves
    // the slots a picture holds over empty has none after the last). Where an edit list's last pieces fall in a gap
    // of the pictures, the picture before the gap is held to the end of what the list plays: ffmpeg's playback ends
    // it where the gap starts.
    const double lastOut = out.pictures.back().t - o0 + frame;
    if (lastOut > std::max(endOf(source.pictures.size() - 1), edited - s0) + frame + kSlack + reckoned(1e9)) {
        fault("the pictures end at %.3f s, the source's at %.3f s", lastOut, endOf(source.pictures.size() - 1));
    }
    // The sound: every beep where it was, with its picture; as long as it was.
    if (source.sound != out.sound) {
        fault(out.sound ? "sound the source does not have" : "no sound");
        return faults;
    }
    if (!source.sound) return faults;
    // A beep cut near 15 ms (at a join of the source, or at its end, where the coder's delay moves the output's
    // beep past the end) may fall on either side of the bound in each playback: one that the other playback has
    // only as a sound too short for a beep is not counted. (Where the other has the beep as well, a short sound
    // beside it is another one: the coder's tail of a beep that ends a recording, which a gap in the sound's stamps
    // at the join cuts off, is one in both playbacks.) Times from the source's start.
    const auto beeps = [&](const Playback& p, const Playback& other, double delay, double otherDelay) {
        const auto near = [&](const std::vector<double>& list, double t) {
            for (double c : list) {
                if (std::abs(c - other.Start() - otherDelay - t) <= frame + kSoundSlack) return true;
            }
            return false;
        };
        std::vector<double> kept;
        for (double b : p.beeps) {
            const double t = b - p.Start() - delay;
            if (!near(other.cut, t) || near(other.beeps, t)) kept.push_back(t);
        }
        return kept;
    };
    const std::vector<double> sourceBeeps = beeps(source, out, 0, road.codingDelay),
                              outBeeps = beeps(out, source, road.codingDelay, 0);
    if (outBeeps.size() != sourceBeeps.size()) fault("%zu beeps, the source %zu", outBeeps.size(), sourceBeeps.size());
    int off = 0;
    for (double b : sourceBeeps) {
        double best = 1e9;
        for (double c : outBeeps) best = std::min(best, std::abs(c - b));
        if (best > frame + kSoundSlack + reckoned(b) && ++off <= 3) {
            fault("the beep of %.3f s is %.3f s off", b, best);
        }
    }
    if (off > 3) fault("%d beeps off", off);
    // Each white picture with its beep, as it came in the source.
    // (And where each flash comes, and how long its white pictures last.) The beeps are those counted above: one
    // that a gap in the sound cut short in either playback has no flash to keep.
    const auto lateness = [](const Playback& p, const std::vector<double>& beeps, std::vector<double>* at,
                             std::vector<double>* lasts) {
        std::vector<double> late;
        bool white = false;
        for (const Picture& pic : p.pictures) {
            const double t = pic.t - p.Start();
            if (white && !pic.white) lasts->back() = t - at->back();
            if (pic.white && !white) {
                double best = 1e9;
                for (double b : beeps) {
                    if (std::abs(t - b) < std::abs(best)) best = t - b;
                }
                late.push_back(best);
                at->push_back(t);
                lasts->push_back(1e9);
            }
            white = pic.white;
        }
        return late;
    };
    std::vector<double> flashes, outFlashes, lasts, outLasts;
    const std::vector<double> inSource = lateness(source, sourceBeeps, &flashes, &lasts);
    lateness(out, outBeeps, &outFlashes, &outLasts);
    for (size_t i = 0; i < inSource.size(); ++i) {
        // A flash shorter than an output picture may be left out, as any such picture: the output's flash nearest
        // it is another one's.
        if (lasts[i] < frame - 0.00001) continue;
        // Each with the output's flash nearest it: a flash whose white pictures an edit cut to fewer than last an
        // output picture may be left out, and the flashes after it are still those of their beeps.
        size_t k = outFlashes.size();
        for (size_t m = 0; m < outFlashes.size(); ++m) {
            const double off = std::abs(outFlashes[m] - flashes[i]);
            if (k == outFlashes.size() || off < std::abs(outFlashes[k] - flashes[i])) k = m;
        }
        if (k == outFlashes.size() || std::abs(outFlashes[k] - flashes[i]) > kMarkEvery / 2) continue;
        // The output's beep nearest where the source puts the flash's beep: the flash's own is not always the one
        // nearest the flash (a join that closes up a gap ffmpeg's playback leaves brings the next recording's first
        // beep nearer a late flash than the flash's own; a flash about a second from its beep is nearly as near
        // the next one).
        const double due = outFlashes[k] - inSource[i];
        double near = 1e9;
        for (double b : outBeeps) {
            if (std::abs(b - due) < std::abs(near - due)) near = b;
        }
        // (A flash and the beep nearest it may lie on either side of a join: the later one's slack.)
        const double slack = reckoned(std::max(flashes[i], flashes[i] - inSource[i]));
        if (std::abs(inSource[i]) < 1 && std::abs(due - near) > frame + kSoundSlack + slack) {
            fault("flash %zu is %.3f s from its beep, in the source %.3f s", i, outFlashes[k] - near, inSource[i]);
        }
    }
    const double end = out.soundEnd - o0, was = source.soundEnd - s0;
    if (std::abs(end - was) > 0.1 + road.codingDelay + gaps.back().second) fault("the sound ends at %.3f s, the source's at %.3f s", end, was);
    return faults;
}

// The source's playback and an output's side by side, from their starts, for a look at what went wrong.
std::string Keep(const Playback& source, const Playback& out, const std::string& graph, const std::string& path) {
    std::ostringstream o;
    o << graph << "\n";
    o.precision(4);
    o << std::fixed;
    for (const auto* p : {&source, &out}) {
        o << (p == &source ? "source" : "output") << ": sound " << p->soundStart - p->Start() << " to "
          << p->soundEnd - p->Start() << "; beeps";
        for (double b : p->beeps) o << " " << b - p->Start();
        o << "; too short for a beep";
        for (double b : p->cut) o << " " << b - p->Start();
        o << "\n";
    }
    for (size_t i = 0; i < std::max(source.pictures.size(), out.pictures.size()); ++i) {
        for (const auto* p : {&source, &out}) {
            if (i < p->pictures.size()) {
                const Picture& pic = p->pictures[i];
                o << pic.t - p->Start() << " " << Code(pic.code) << (pic.white ? " white" : "      ") << "    ";
            } else {
                o << "                           ";
            }
        }
        o << "\n";
    }
    const std::string text = o.str();
    mt::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

// ---------------- the runs ----------------

std::string MediaPath(const std::string& name) {
    const char* shared = std::getenv("MIVO_STRUCTURE_MEDIA");
    if (!shared || !*shared) return mt::ScratchPath(name);
    mt::Run("mkdir -p '" + std::string(shared) + "'");
    return std::string(shared) + "/" + name;
}

class Structures : public VideoTargets {
protected:
    // Makes the structure's source, converts it to every target and judges each; the faults by target.
    std::map<std::string, std::vector<std::string>> Try(const Structure& s, const std::string& name,
                                                        std::vector<std::string>* commands) {
        std::map<std::string, std::vector<std::string>> faults;
        const std::string in = MediaPath(name + "." + kExtensions[static_cast<int>(s.box)]);
        *commands = Commands(s, in);
        if (!Make(*commands, in)) return faults;
        // An edited source is judged by its uncut file's playback, cut by the list.
        const Playback source =
            s.edits.empty() ? PlaySource(in)
                            : Cut(PlaySource(in + ".whole." + kExtensions[static_cast<int>(s.box)]), s.edits);
        if (source.pictures.empty()) return faults;  // nothing a player shows: a structure that makes no picture
        std::vector<Join> joins(s.parts.size());
        // A stretch where pictures come one in a few leaves as long without pictures: with B pictures, ffmpeg's
        // encoder stamps the stretch's pictures one after the other and the picture after it leaps the rest, which
        // its playback shows as it is stamped.
        for (size_t i = 0; i < s.parts.size(); ++i) {
            joins[i].gap = s.parts[i].pictureGap.length + (s.parts[i].every > 1 ? s.parts[i].slow.length : 0);
            joins[i].rate = s.parts[i].rate.Fps();
            joins[i].lead = s.parts[i].soundLead;
            joins[i].soundGap = s.parts[i].soundGap;
        }
        // ffmpeg's program stream writer starts a recording's clock no earlier than its preload (half a second):
        // one whose clock goes on less than that after the one before in fact steps back, and ffmpeg's playback
        // places it by its own reckoning (its reader closes a step back of more than 0.1 s), as one whose clock
        // starts afresh.
        const auto stepsBack = [&](size_t i) {
            return s.box == Box::kVob && s.parts[i].clock == Clock::kOn &&
                   StepsBack(in + ".part" + std::to_string(i - 1), in + ".part" + std::to_string(i));
        };
        for (size_t i = 1; i < s.parts.size(); ++i) {
            joins[i].afresh = Mpeg(s.box) && (s.parts[i].clock != Clock::kOn || stepsBack(i));
            joins[i].resized = s.parts[i].width != s.parts[i - 1].width || s.parts[i].height != s.parts[i - 1].height;
            joins[i].edited = !s.edits.empty();
        }
        for (const Road& road : kRoads) {
            if (road.copy && s.box != Box::kTs) continue;
            const std::string out = mt::ScratchPath(name + "." + road.name + "." + road.extension);
            std::vector<std::string>& f = faults[road.name];
            if (Build(road.format, in, out) != S_OK) {
                if (CurrentGraph) DestroyGraph();
                f.push_back("the graph could not be built:\n" + log);
                continue;
            }
            LONG code = 0;
            double overrun = -1e9;
            Convert(&code, &overrun);
            if (code != EC_COMPLETE) {
                f.push_back("the conversion ended with event " + std::to_string(code) + "\n" + log);
                continue;
            }
            if (overrun > 10) f.push_back("the queue would fail the file: pictures " + Fraction(overrun) + " s past");
            const Playback played = Play(out);
            const std::vector<std::string> more = Judge(source, played, road, joins, s.edits);
            f.insert(f.end(), more.begin(), more.end());
            if (more.empty()) {
                std::remove(out.c_str());
            } else {
                f.push_back("both playbacks in " + Keep(AsShown(source, joins), played, log, out + ".played.txt"));
            }
        }
        return faults;
    }

    // Runs the built graph to its end: the event that ended it, and how far past the source's length the queue's
    // output bound saw its pictures go.
    void Convert(LONG* code, double* overrun) {
        DetermineDuration();
        double longest = 0;
        GetLongestStreamSeconds(&longest);
        if (RunGraph() != S_OK) {
            DestroyGraph();
            return;
        }
        const auto judge = [&] {
            double placed = 0, counted = 0;
            if (SUCCEEDED(GetPictureLengthsSeconds(&placed, &counted))) {
                *overrun = std::max(*overrun, placed - std::max(longest, counted));
            }
        };
        MSG msg;
        const DWORD t0 = GetTickCount();
        while (*code != EC_COMPLETE && *code != EC_ERRORABORT && *code != EC_USERABORT) {
            if (!PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
                if (GetTickCount() - t0 > kGraphDeadlineMs) break;
                judge();
                Sleep(10);
                continue;
            }
            if (msg.message != WM_GRAPHNOTIFY) continue;
            com::Ptr<IMediaEventEx> events;
            CurrentGraph->QueryInterface(IID_IMediaEventEx, events.PutVoid());
            LONG c = 0;
            LONG_PTR a = 0, b = 0;
            while (events->GetEvent(&c, &a, &b, 0) == S_OK) {
                events->FreeEventParams(c, a, b);
                if (c == EC_COMPLETE || c == EC_ERRORABORT || c == EC_USERABORT) *code = c;
            }
        }
        judge();
        DestroyGraph();
    }

    // Tries a third of the fixed seeds (0, 1 or 2).
    void ExpectSeeds(size_t third);

    // Tries the structure; a failure names the faults and says how to make the source again.
    void Expect(const Structure& s, const std::string& name, const std::string& origin) {
        std::vector<std::string> commands;
        const auto faults = Try(s, name, &commands);
        std::string report;
        for (const auto& [road, lines] : faults) {
            for (const std::string& l : lines) report += "  " + road + ": " + l + "\n";
        }
        EXPECT_TRUE(report.empty()) << origin << "\n" << report << "as a row:\n  " << Describe(s) << ",\nmade by:\n"
                                    << Joined(commands);
    }
};

// Structures that went wrong, each as the generator draws one.
const Structure kRows[] = {
    // A gap in both streams (a reception drop): the pictures keep it, and so must the sound.
    {Box::kTs, {{8, {25, 1}, 720, 576, false, Clock::kRestart, 0, 0, {3, 2.5}, {3, 2.5}, {}, 1}}, {}},
    // Two recordings whose second clock goes on 3 s after the first's end.
    {Box::kVob,
     {{4, {25, 1}, 720, 576, true, Clock::kRestart, 0, 0, {}, {}, {}, 1},
      {4, {25, 1}, 720, 576, true, Clock::kOn, 3, 0, {}, {}, {}, 1}},
     {}},
    // Sound missing for 2 s under pictures that go on.
    {Box::kTs, {{6, {25, 1}, 352, 288, false, Clock::kRestart, 0, 0, {}, {2, 2}, {}, 1}}, {}},
    // An edit list of two pieces, on both tracks.
    {Box::kMov, {{12, {25, 1}, 160, 120, true, Clock::kRestart, 0, 0, {}, {}, {}, 1}}, {{1.3, 3}, {6.5, 4}}},
    // Recordings of two rates joined (25 fps, then 29.97 fps at another size).
    {Box::kVob,
     {{4, {25, 1}, 720, 576, false, Clock::kRestart, 0, 0, {}, {}, {}, 1},
      {3, {30000, 1001}, 720, 480, false, Clock::kRestart, 0, 0, {}, {}, {}, 1}},
     {}},
    // A phone's recording at 60 pictures a second, then 15.
    {Box::kMp4, {{8, {60, 1}, 320, 240, false, Clock::kRestart, 0, 0, {}, {}, {3, 5}, 4}}, {}},
    // MPEG-4 with B pictures in AVI, which stamps its pictures in decoding order.
    {Box::kAviMpeg4, {{4, {50, 1}, 320, 240, true, Clock::kRestart, 0, 0, {}, {}, {}, 1}}, {}},
    // Recordings of two picture sizes joined.
    {Box::kVob,
     {{4, {25, 1}, 720, 576, false, Clock::kRestart, 0, 0, {}, {}, {}, 1},
      {3, {25, 1}, 352, 288, false, Clock::kRestart, 0, 0, {}, {}, {}, 1}},
     {}},
    // Small pictures at 50 a second in a program stream, where the writer gives a packet whose first picture began
    // in the packet before the next picture's stamp: two pictures stamped alike.
    {Box::kVob, {{10, {50, 1}, 176, 144, false, Clock::kRestart, 0, 0, {}, {}, {}, 1}}, {}},
    // 60 pictures a second, whose MP3 sound on the MPEG-4 AVI target outlasts them by its coder's delay and padding
    // (up to two of its frames), more than a picture and a frame.
    {Box::kMp4, {{6, {60, 1}, 320, 240, false, Clock::kRestart, 0, 0, {}, {}, {}, 1}}, {}},
    // Two recordings whose second clock goes on right after the first's pictures, which ffmpeg's writer started
    // half a second late: a step back; then a gap in the second one's pictures while its sound goes on.
    {Box::kVob,
     {{3, {25, 1}, 352, 288, false, Clock::kRestart, 0, 0, {}, {}, {}, 1},
      {4, {25, 1}, 352, 288, false, Clock::kOn, 0, 0, {1, 2}, {}, {}, 1}},
     {}},
    // Small pictures that share the copy road's packets: with B pictures, coming one in three for a while, and
    // after a gap in both streams.
    {Box::kTs, {{5, {25, 1}, 176, 144, true, Clock::kRestart, 0, 0, {3.2, 1}, {3.2, 1}, {1, 1.5}, 3}}, {}},
    // A recording with B pictures after one whose sound outlasts its pictures, its clock restarted: the copy road
    // moves the run for the sound's end after a few pictures are placed.
    {Box::kTs,
     {{3.92, {30000, 1001}, 176, 144, false, Clock::kRestart, 0, 0, {}, {}, {}, 1},
      {0.92, {30000, 1001}, 176, 144, true, Clock::kRestart, 0, 0, {}, {}, {}, 1}},
     {}},
    // Transport streams joined, the second recording's clock going on where the first ends: its sound starts 55 ms
    // before the sound before ends, its pictures 31 ms before the pictures before end, and its sound reaches the join
    // a few pictures after them (the first recording's sound has a gap).
    {Box::kTs,
     {{0.72, {24000, 1001}, 720, 576, false, Clock::kRestart, 0, 0, {}, {0.25, 0.27}, {}, 1},
      {2, {60000, 1001}, 160, 120, false, Clock::kOn, 0, 0, {}, {}, {}, 1}},
     {}},
    // A phone's 30 pictures a second, starting 18 ms after the sound: on the 29.97 targets the pictures drift from
    // just after the edges between instants to just before them, where each still shows at the instant nearest it.
    // A phone's 30 pictures a second after half a second at 25: on the 29.97 targets two pictures first fall
    // nearest one instant 2.8 s into them, where one of them is left out; the pictures after it each show at the instant
    // nearest them, not an instant later.
    {Box::kMp4,
     {{0.52, {25, 1}, 160, 120, false, Clock::kRestart, 0, 0, {}, {}, {}, 1},
      {6, {30, 1}, 160, 120, false, Clock::kRestart, 0, 0, {}, {}, {}, 1}},
     {}},
};

// A fixed draw of the generator.
const uint64_t kSeeds[] = {1,         2,         3,         841795946, 586463983, 833798781, 887126704, 428039311,
                           558445002, 402299647, 794841169, 801061250, 347474932, 71970940,  531204477, 711143007,
                           650407388, 100810037, 82356786,  677427635, 740406493,
                           460642790, 464945829, 916289679, 133520620, 293567923, 492622889, 71432280,
                           667542872, 988758480, 669412294, 815457273, 922033251, 784796251,
                           498052364, 663027626, 949918785, 189995026, 901176516, 113990573, 906550062,
                           811967950, 305859884, 595424922, 756734607, 792842276, 445851300, 477401452,
                           613463787, 453130410, 311140463, 45031119, 2037883, 163947243, 1894693, 916112752,
                           62256262};

void Structures::ExpectSeeds(size_t third) {
    for (size_t i = third * std::size(kSeeds) / 3; i < (third + 1) * std::size(kSeeds) / 3; ++i) {
        SCOPED_TRACE("seed " + std::to_string(kSeeds[i]));
        Expect(Draw(kSeeds[i]), "seed" + std::to_string(kSeeds[i]), "seed " + std::to_string(kSeeds[i]));
    }
}

TEST_F(Structures, Rows) {
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        Expect(kRows[i], "row" + std::to_string(i), "row " + std::to_string(i));
    }
}

TEST_F(Structures, Seeds) {
    const char* one = std::getenv("MIVO_STRUCTURE_SEED");
    if (one && *one) {
        const uint64_t seed = std::strtoull(one, nullptr, 10);
        Expect(Draw(seed), "seed" + std::to_string(seed), "seed " + std::to_string(seed));
        return;
    }
    ExpectSeeds(0);
}

// The other thirds, each in an entry of its own, so that none outlasts an entry's time limit on a loaded machine.
TEST_F(Structures, LaterSeeds) { ExpectSeeds(1); }
TEST_F(Structures, LastSeeds) { ExpectSeeds(2); }

// Random seeds for MIVO_STRUCTURE_SECONDS seconds (scripts/structures): each failing seed is printed with its
// faults, its row and its commands; the count of seeds tried at the end.
TEST_F(Structures, DISABLED_RandomSeeds) {
    const char* seconds = std::getenv("MIVO_STRUCTURE_SECONDS");
    const double budget = seconds ? std::atof(seconds) : 60;
    std::random_device device;
    std::mt19937_64 g((static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(getpid()));
    const auto t0 = std::chrono::steady_clock::now();
    int tried = 0, failed = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < budget) {
        const uint64_t seed = g() % 1000000000;
        std::printf("seed %llu: trying\n", static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        Expect(Draw(seed), "random", "seed " + std::to_string(seed));
        ++tried;
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > before) ++failed;
        std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed),
                    ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > before
                        ? "FAILED"
                        : "ok");
        std::fflush(stdout);
    }
    std::printf("%d seeds tried, %d failed\n", tried, failed);
}

}  // namespace
