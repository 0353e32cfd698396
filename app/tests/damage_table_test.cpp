// Damaged sources on every target, judged against what ffmpeg's libraries read from the same damaged file: short
// sources of every kind the converter reads (VOB, transport stream, DV AVI, MP4, MOV, MPEG-1, WAV, MP3), each damaged
// by flipped bits, a run of zeroed bytes or a cut (and a RIFF file by bits flipped in its structure), converted by the
// program. A file the program calls converted must
// have its pictures (on a video target) and its sound, each lasting as long as the decoders read from the damaged
// source, within kBound; any other file must fail with a cause in the log. In the suite one seed per source kind and
// damage, each on two of its targets; MIVO_DAMAGE_SEEDS=N tries N random seeds on every target (scripts/damage-table),
// MIVO_DAMAGE_SEED=S one seed (its damaged files stay in the scratch folder); MIVO_DAMAGE_SOURCES,
// MIVO_DAMAGE_KINDS and MIVO_DAMAGE_TARGETS (lists of source kinds, damages and target numbers parted by commas)
// narrow a run down.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/tests/program_runs.h"
#include "testing/media.h"

namespace fs = std::filesystem;
namespace mt = mivo::testing;
using programruns::LineAfter;

namespace {

struct Source {
    const char* kind;
    const char* extension;
    const char* make;  // ffmpeg's arguments
    bool video;
};

const std::string kPicture = "-f lavfi -i testsrc2=size=352x288:rate=25 ";
const std::string kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

const Source kSources[] = {
    {"vob", "vob", "-c:v mpeg2video -b:v 3M -c:a mp2 -ac 2 -f vob", true},
    {"ts", "ts", "-c:v mpeg2video -b:v 3M -c:a mp2 -ac 2 -f mpegts", true},
    {"dv", "avi", "-s 720x576 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi", true},
    {"mp4", "mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -f mp4", true},
    {"mov", "mov", "-c:v mpeg4 -c:a pcm_s16le -ac 2 -f mov", true},
    {"mpeg1", "mpg", "-c:v mpeg1video -b:v 1150k -c:a mp2 -ac 2 -f mpeg", true},
    {"wav", "wav", "-ac 2 -c:a pcm_s16le", false},
    {"mp3", "mp3", "-ac 2 -c:a libmp3lame -b:a 128k", false},
};
constexpr double kSourceSeconds = 2;
const char* const kDamages[] = {"flip", "flips", "zero", "cut", "riff"};
const int kVideoTargets[] = {0, 1, 2, 3, 4, 5, 6};
const int kAudioTargets[] = {0, 1};

// How far a converted file's pictures and sound may last from what ffmpeg's decoders read of the damaged source: a
// damaged picture group or sound frame that one side conceals and the other drops, rounding to the target's rates.
constexpr double kBound = 0.5;

// Whether `name` is in the comma-separated list the variable holds (every name when it is not set or empty).
bool Chosen(const char* variable, const std::string& name) {
    const char* list = getenv(variable);
    return !list || !*list || ("," + std::string(list) + ",").find("," + name + ",") != std::string::npos;
}

// The bytes of a RIFF file (AVI, WAVE) that describe it rather than carry its streams: every chunk's and list's header
// (its code and size), and the whole of the headers and indexes (the main and stream headers and formats, the
// index); none when the file is not RIFF.
std::vector<size_t> RiffStructure(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> at;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return at;
    const auto walk = [&](auto&& self, size_t from, size_t to) -> void {
        while (from + 8 <= to) {
            const char* code = reinterpret_cast<const char*>(&bytes[from]);
            const size_t size = bytes[from + 4] | bytes[from + 5] << 8 | bytes[from + 6] << 16 | size_t(bytes[from + 7]) << 24;
            const size_t end = std::min(to, from + 8 + size);
            const bool list = std::memcmp(code, "RIFF", 4) == 0 || std::memcmp(code, "LIST", 4) == 0;
            const bool payloadData = !list && (std::memcmp(code, "JUNK", 4) == 0 || std::memcmp(code, "data", 4) == 0 ||
                                               (code[2] == 'd' && code[3] == 'c') || (code[2] == 'w' && code[3] == 'b'));
            const size_t header = list ? 12 : 8;
            for (size_t i = from; i < std::min(end, from + header); ++i) at.push_back(i);
            // The stream data of a movie list is walked for its chunks' headers; other lists for their headers.
            if (list) self(self, from + 12, end);
            else if (!payloadData)
                for (size_t i = from + 8; i < end; ++i) at.push_back(i);
            from = end + (size & 1);
        }
    };
    walk(walk, 0, bytes.size());
    return at;
}

// The damaged copy of `bytes`, by kind and seed: bits flipped at a rate of 1 in 10,000 (flip) or 1 in 1,000 (flips);
// a run of 1 to 16 KiB zeroed; the file cut between a fifth and nine tenths of its length; one to four bits flipped
// among a RIFF file's structure (riff: its sizes, headers and index).
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, const std::string& damage, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t size = bytes.size();
    if (damage == "riff") {
        const std::vector<size_t> structure = RiffStructure(bytes);
        const int flips = std::uniform_int_distribution<int>(1, 4)(random);
        for (int i = 0; i < flips && !structure.empty(); ++i) {
            const size_t at = structure[std::uniform_int_distribution<size_t>(0, structure.size() - 1)(random)];
            bytes[at] ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(random));
        }
    } else if (damage == "flip" || damage == "flips") {
        const size_t flips = std::max<size_t>(1, size * 8 / (damage == "flip" ? 10000 : 1000));
        for (size_t i = 0; i < flips; ++i) {
            const size_t bit = std::uniform_int_distribution<size_t>(0, size * 8 - 1)(random);
            bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        }
    } else if (damage == "zero") {
        const size_t length = std::uniform_int_distribution<size_t>(1024, 16384)(random);
        const size_t at = std::uniform_int_distribution<size_t>(0, size > length ? size - length : 0)(random);
        std::fill(bytes.begin() + at, bytes.begin() + std::min(size, at + length), 0);
    } else {
        bytes.resize(std::uniform_int_distribution<size_t>(size / 5, size * 9 / 10)(random));
    }
    return bytes;
}

// How long the pictures and the sound of a file last as ffmpeg's libraries decode its first video and first audio
// stream (each with its default decoder, as the ffmpeg program does): pictures times their frame time (the rate the
// coded stream gives, else the container's), samples over their rate; and how much later than the pictures the sound
// begins (an AVI stream header's start, say), where a player begins it, after silence.
struct Reading {
    bool opened = false;
    int pictures = 0;
    double video = 0, audio = 0;
    double audioLate = 0;
};

Reading Read(const std::string& path) {
    Reading r;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return r;
    r.opened = true;
    avformat_find_stream_info(f, nullptr);
    // The best stream of each kind that has a decoder, as the ffmpeg program maps them.
    const AVCodec* codecs[2] = {};
    const int streams[2] = {av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, &codecs[0], 0),
                            av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, &codecs[1], 0)};
    AVCodecContext* decoders[2] = {};
    for (int i = 0; i < 2; ++i) {
        if (streams[i] < 0) continue;
        const AVCodecParameters* par = f->streams[streams[i]]->codecpar;
        const AVCodec* codec = codecs[i];
        decoders[i] = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (decoders[i] && (avcodec_parameters_to_context(decoders[i], par) < 0 ||
                            avcodec_open2(decoders[i], codec, nullptr) < 0)) {
            avcodec_free_context(&decoders[i]);
        }
    }
    int64_t samples = 0;
    int rate = 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto take = [&](int i) {
        while (avcodec_receive_frame(decoders[i], frame) >= 0) {
            if (i == 0) {
                ++r.pictures;
            } else if (frame->sample_rate > 0) {
                samples += frame->nb_samples;
                rate = frame->sample_rate;
            }
            av_frame_unref(frame);
        }
    };
    double first[2] = {NAN, NAN};  // each stream's first packet's time, in seconds
    while (av_read_frame(f, packet) >= 0) {
        for (int i = 0; i < 2; ++i) {
            if (packet->stream_index != streams[i]) continue;
            if (std::isnan(first[i]) && packet->pts != AV_NOPTS_VALUE)
                first[i] = packet->pts * av_q2d(f->streams[streams[i]]->time_base);
            if (decoders[i] && avcodec_send_packet(decoders[i], packet) >= 0) take(i);
        }
        av_packet_unref(packet);
    }
    for (int i = 0; i < 2; ++i) {
        if (!decoders[i]) continue;
        avcodec_send_packet(decoders[i], nullptr);
        take(i);
    }
    if (decoders[0]) {
        AVRational fps = decoders[0]->framerate;
        if (fps.num <= 0 || fps.den <= 0) fps = av_guess_frame_rate(f, f->streams[streams[0]], nullptr);
        r.video = fps.num > 0 ? r.pictures * av_q2d(av_inv_q(fps)) : 0;
    }
    r.audio = rate > 0 ? static_cast<double>(samples) / rate : 0;
    if (r.audio > 0 && !std::isnan(first[0]) && !std::isnan(first[1])) r.audioLate = std::fmax(0, first[1] - first[0]);
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (AVCodecContext*& d : decoders) avcodec_free_context(&d);
    avformat_close_input(&f);
    return r;
}

// Why a file the program says it converted is not what the damaged source holds, or "" when it is.
std::string Wrong(const Reading& source, const Reading& output, bool videoTarget) {
    char text[200];
    if (!output.opened) return "its output cannot be read";
    if (videoTarget && output.pictures == 0) return "its output has no picture";
    if (videoTarget && std::abs(output.video - source.video) > kBound) {
        snprintf(text, sizeof text, "its pictures last %.2f s, the source's %.2f s", output.video, source.video);
        return text;
    }
    // On a video target the sound keeps its place after the pictures' start; a sound file begins with the sound.
    const double sound = output.audio + output.audioLate, sourceSound = source.audio + (videoTarget ? source.audioLate : 0);
    if (std::abs(sound - sourceSound) > kBound) {
        snprintf(text, sizeof text, "its sound lasts %.2f s, the source's %.2f s", sound, sourceSound);
        return text;
    }
    return "";
}

struct Tally {
    int files = 0, runs = 0, failed = 0, whole = 0, wrong = 0, known = 0;
};

// Fixed cases whose sound the converter lays longer than ffmpeg's decoders count: audio frames the damage made
// undecodable (0.6 s of them in 1.9 s) keep their time as silence, as a reception drop does, where the decoders
// count only the samples they decoded. Counted as known while that rule stands (README names it), so that any other
// outcome of theirs still fails. (A flipped bit that leaps one stamp ahead leaves no gap: vob flips seed 11.)
const char* const kKnownLongerSound[] = {"ts flips seed 1011 "};

bool KnownLongerSound(const std::string& what, const std::string& wrong) {
    if (wrong.rfind("its sound lasts", 0) != 0) return false;
    for (const char* known : kKnownLongerSound) {
        if (what.rfind(known, 0) == 0) return true;
    }
    return false;
}

// Random seeds the suite keeps, each with what it found.
struct KeptSeed {
    std::string kind, damage;
    uint32_t seed;
};
const KeptSeed kKeptSeeds[] = {
    // The sound stream's header starts it 5.46 s after the pictures (a flipped bit of its start): a player begins it
    // there, after silence, and so do the video targets, 7.47 s in all, where its decoded samples alone last 2.01 s.
    {"dv", "riff", 3353417739u},
};

class DamageTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(mt::HaveTool("ffmpeg")) << "it makes the sources; scripts/deps installs it";
        programruns::RegisterServers();
    }
};

TEST_F(DamageTable, DamagedSourcesFailWithTheirCauseOrConvertWhole) {
    const char* many = getenv("MIVO_DAMAGE_SEEDS");
    const char* one = getenv("MIVO_DAMAGE_SEED");
    // The suite's seeds are fixed; the on-demand ones come from the clock, and each is printed.
    const int seeds = many && !one ? std::max(1, std::atoi(many)) : 1;
    const bool everyTarget = many || one;
    std::random_device device;
    programruns::Watchdog watchdog(everyTarget);
    std::map<std::string, Tally> tallies;  // by source kind and damage
    for (const Source& source : kSources) {
        if (!Chosen("MIVO_DAMAGE_SOURCES", source.kind)) continue;
        const std::string intact = mt::ScratchPath(std::string("damage-") + source.kind + "." + source.extension);
        // One thread: the encoders' slices follow their threads, and the fixed seeds must damage the same bytes on
        // any machine.
        mt::MakeMedia(intact, (source.video ? kPicture : std::string()) + kTone + "-t " +
                                  std::to_string(kSourceSeconds) + " -threads 1 " + source.make);
        const std::vector<uint8_t> bytes = mt::ReadFileBytes(intact);
        for (int d = 0; d < static_cast<int>(std::size(kDamages)); ++d) {
            const std::string damage = kDamages[d];
            if (!Chosen("MIVO_DAMAGE_KINDS", damage)) continue;
            if (damage == "riff" && RiffStructure(bytes).empty()) continue;  // (RIFF files alone)
            Tally& t = tallies[std::string(source.kind) + " " + damage];
            // The suite's seed of this kind and damage, and the random seeds it keeps.
            std::vector<uint32_t> fixed = {static_cast<uint32_t>(1000 * (&source - kSources) + 10 * d + 1)};
            for (const KeptSeed& kept : kKeptSeeds) {
                if (kept.kind == source.kind && kept.damage == damage) fixed.push_back(kept.seed);
            }
            const int runs = many || one ? seeds : static_cast<int>(fixed.size());
            for (int s = 0; s < runs; ++s) {
                const uint32_t seed = one   ? static_cast<uint32_t>(std::strtoul(one, nullptr, 10))
                                      : many ? device()
                                             : fixed[static_cast<size_t>(s)];
                const std::string damaged = mt::ScratchPath(std::string("damaged-") + source.kind + "-" + damage + "-" +
                                                            std::to_string(seed) + "." + source.extension);
                mt::WriteFileBytes(damaged, Damaged(bytes, damage, seed));
                const Reading oracle = Read(damaged);
                ++t.files;
                std::vector<int> targets(source.video ? std::begin(kVideoTargets) : std::begin(kAudioTargets),
                                         source.video ? std::end(kVideoTargets) : std::end(kAudioTargets));
                if (!everyTarget) {
                    // Two of them, turning with the seed: a video target and an audio one for a video source.
                    const size_t n = targets.size();
                    targets = {targets[seed % n], targets[(seed / n + (source.video ? 2 : 1)) % n]};
                    if (source.video && targets[0] < 2 && targets[1] < 2) targets[1] = 2 + seed % 5;
                }
                for (int format : targets) {
                    if (!Chosen("MIVO_DAMAGE_TARGETS", std::to_string(format))) continue;
                    const std::string what = std::string(source.kind) + " " + damage + " seed " +
                                             std::to_string(seed) + " to target " + std::to_string(format);
                    const std::string dest = mt::ScratchPath("damage-out");
                    watchdog.Begin(what);
                    const programruns::QueueRun run = programruns::ConvertQueue({damaged}, format, dest);
                    watchdog.End();
                    ++t.runs;
                    // The cause: the program's line for the file, or the failing filter's own words above it.
                    std::string cause = LineAfter(run.log, "File <" + damaged + "> could not be converted: ");
                    if (cause.empty()) cause = LineAfter(run.log, "Conversion error: ");
                    const std::string unwritten = LineAfter(run.log, "cannot be written: ");
                    const bool failed = programruns::Occurrences(run.log, "Conversion of file <" + damaged + "> failed") ||
                                        programruns::Occurrences(run.log, "GraphBuilding for file <" + damaged +
                                                                              "> failed");
                    if (failed) {
                        if (cause.empty() && unwritten.empty()) {
                            ++t.wrong;
                            ADD_FAILURE() << what << ": failed without a cause\n" << run.log;
                        } else {
                            ++t.failed;
                        }
                        continue;
                    }
                    const Reading output = Read(programruns::OutputOf(damaged, format, dest));
                    const std::string wrong = Wrong(oracle, output, format >= 2);
                    if (wrong.empty()) {
                        ++t.whole;
                    } else if (!many && !one && KnownLongerSound(what, wrong)) {
                        ++t.known;
                    } else {
                        ++t.wrong;
                        ADD_FAILURE() << what << " passed as converted, but " << wrong << "\n" << run.log;
                    }
                }
                if (!one) fs::remove(damaged);  // one seed's files stay, for the eye
            }
        }
    }
    printf("%-12s %6s %6s %8s %8s %6s %6s\n", "source", "files", "runs", "failed", "whole", "wrong", "known");
    Tally all;
    for (const auto& [name, t] : tallies) {
        printf("%-12s %6d %6d %8d %8d %6d %6d\n", name.c_str(), t.files, t.runs, t.failed, t.whole, t.wrong, t.known);
        all.files += t.files;
        all.runs += t.runs;
        all.failed += t.failed;
        all.whole += t.whole;
        all.wrong += t.wrong;
        all.known += t.known;
    }
    printf("%-12s %6d %6d %8d %8d %6d %6d\n", "all", all.files, all.runs, all.failed, all.whole, all.wrong,
           all.known);
}

}  // namespace
