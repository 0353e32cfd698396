// What a player sees of the converter's outputs, through the program's own graph builders: sound levels, time
// stamps, picture shapes and AVI indexes, checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/video_targets.h"
#include "testing/dvavi.h"

using namespace videotest;

namespace {

const std::string kMonoTone = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 1 ";

// Mono sound of every decoding road (PCM widened, MPEG audio, and the codecs of the generic decoder) comes out
// as the same channel on both sides, at the level the input has.
TEST_F(VideoTargets, MonoSoundKeepsItsLevelOnEveryRoad) {
    const struct {
        const char* name;
        const char* codec;
    } cases[] = {
        {"mono.wav", "-c:a pcm_s16le"}, {"mono.mp2", "-c:a mp2 -b:a 128k"}, {"mono.mp3", "-c:a libmp3lame -b:a 128k"},
        {"mono.m4a", "-c:a aac -b:a 128k"}, {"mono.ac3", "-c:a ac3 -b:a 128k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Input(c.name, kMonoTone + c.codec);
        const std::string wav = in + ".wav";
        ASSERT_EQ(Build(0, in, wav), S_OK) << log;
        RunToEnd();
        EXPECT_EQ(Probe(wav, "stream=channels").at("channels").at(0), "2");
        EXPECT_NEAR(MeanVolume(wav), MeanVolume(in), 0.3);
        const auto sides = mt::Run("ffmpeg -nostdin -i '" + wav + "' -af 'pan=mono|c0=c0-c1,volumedetect' -f null - 2>&1");
        EXPECT_NE(sides.output.find("max_volume: -91"), std::string::npos) << "left and right the same\n" << sides.output;
    }
}

// ---------------- time stamps of the transport stream's copy road ----------------

constexpr int64_t kTicksPerSecond = 90000;
constexpr int64_t kHour = 3600 * kTicksPerSecond;

// The 33-bit time stamp at `p` (PTS or DTS field of a PES header) moved by `delta` ticks, modulo 2^33.
void ShiftStamp(uint8_t* p, int64_t delta) {
    int64_t t = (int64_t(p[0] & 0x0E) << 29) | (int64_t(p[1]) << 22) | (int64_t(p[2] & 0xFE) << 14) |
                (int64_t(p[3]) << 7) | (p[4] >> 1);
    t = (t + delta) & ((int64_t(1) << 33) - 1);
    p[0] = static_cast<uint8_t>((p[0] & 0xF1) | ((t >> 29) & 0x0E));
    p[1] = static_cast<uint8_t>(t >> 22);
    p[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(t >> 7);
    p[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}

// A copy of a stream whose video PES packets from the `first`-th one with time stamps (counted from 0), `count` of
// them (-1: all the rest), show their PTS and DTS `delta` ticks off.
std::string WithVideoStampsMoved(const std::string& in, int first, int count, int64_t delta, const std::string& out) {
    std::vector<uint8_t> b = mt::ReadFileBytes(in);
    int seen = 0, moved = 0;
    for (size_t i = 0; i + 19 <= b.size(); ++i) {
        // 00 00 01 E0, the length, '10' and the flags with a PTS, the header length, then the PTS (and DTS).
        if (b[i] || b[i + 1] || b[i + 2] != 1 || b[i + 3] != 0xE0 || (b[i + 6] & 0xC0) != 0x80 || !(b[i + 7] & 0x80))
            continue;
        if (seen++ < first || (count >= 0 && moved >= count)) continue;
        ShiftStamp(&b[i + 9], delta);
        if (b[i + 7] & 0x40) ShiftStamp(&b[i + 14], delta);
        ++moved;
    }
    EXPECT_GT(moved, 0) << in;
    mt::WriteFileBytes(out, b);
    return out;
}

// The pictures a file's video stream holds as ffmpeg decodes them, and what its container says it lasts.
struct Length {
    int pictures = 0;
    double seconds = 0;
};
Length LengthOf(const std::string& path) {
    const auto p = Probe(path, "stream=nb_read_frames:format=duration", "-select_streams v:0 -count_frames");
    Length l;
    if (p.count("nb_read_frames")) l.pictures = std::atoi(p.at("nb_read_frames").at(0).c_str());
    if (p.count("duration")) l.seconds = std::atof(p.at("duration").at(0).c_str());
    return l;
}

// A transport stream (MPEG-2 video with B pictures, Layer II sound) whose video time stamps are damaged, cut or
// joined takes the copy road to the 6.5 Mbit/s target and ends complete with every picture, the program stream
// lasting as long as its pictures: no hours of empty stream, no conversion stopped by a stamp out of order.
TEST_F(VideoTargets, CopyRoadKeepsEveryPictureWhateverItsStamps) {
    const std::string make = "-f lavfi -i testsrc2=size=352x288:rate=25 " + kTone48 +
                             "-t 2 -c:v mpeg2video -b:v 2M -bf 2 -g 12 -c:a mp2 -ac 2 -f mpegts";
    const std::string a = Input("rec_a.ts", make);
    const std::string later = Input("rec_later.ts", make + " -output_ts_offset 5000");
    // The 33-bit clock wraps a second into the recording.
    const std::string wrap = Input("rec_wrap.ts", make + " -output_ts_offset 95442.7");
    auto join = [](const std::string& first, const std::string& second, const std::string& out) {
        auto bytes = mt::ReadFileBytes(first);
        const auto more = mt::ReadFileBytes(second);
        bytes.insert(bytes.end(), more.begin(), more.end());
        mt::WriteFileBytes(out, bytes);
        return out;
    };
    const struct {
        std::string in;
        int pictures;
    } cases[] = {
        {a, 50},
        {WithVideoStampsMoved(a, 10, 1, kHour, a + ".one_hour_ahead.ts"), 50},
        {WithVideoStampsMoved(a, 10, 1, -kHour, a + ".one_hour_back.ts"), 50},
        {WithVideoStampsMoved(a, 10, 1, -3 * kTicksPerSecond, a + ".three_seconds_back.ts"), 50},
        {WithVideoStampsMoved(a, 0, -1, kHour, a + ".video_an_hour_ahead.ts"), 50},
        {WithVideoStampsMoved(a, 20, -1, kHour, a + ".jump.ts"), 50},
        {join(a, later, a + ".joined_forward.ts"), 100},
        {join(later, a, a + ".joined_backward.ts"), 100},
        {wrap, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string out = c.in + ".mpg";
        ASSERT_EQ(Build(2, c.in, out), S_OK) << log;
        EXPECT_FALSE(Has("MPEG Encoder")) << "the copy road" << log;
        ASSERT_NO_FATAL_FAILURE(RunToEnd(EC_COMPLETE, kDeadlineMs));
        const Length length = LengthOf(out);
        EXPECT_EQ(length.pictures, c.pictures);
        EXPECT_NEAR(length.seconds, c.pictures / 25.0, 0.04);
    }
}

// Where a stream of a file ends (its last packet's time and duration), in seconds from the file's start.
double StreamEnd(const std::string& path, const char* stream) {
    const auto r = mt::Run(std::string("ffprobe -v error -select_streams ") + stream +
                           " -show_entries packet=pts_time,duration_time:format=start_time -of csv=p=0 '" + path + "'");
    std::istringstream in(r.output);
    double end = 0, start = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find(',') == std::string::npos) {
            if (!line.empty()) start = std::atof(line.c_str());
            continue;
        }
        const double pts = std::atof(line.c_str()), duration = std::atof(line.substr(line.find(',') + 1).c_str());
        end = std::max(end, pts + duration);
    }
    return end - start;
}

// The picture shown `seconds` into a file, as grey levels at 88 x 72 (coding noise averages out, motion stays).
std::vector<uint8_t> PictureAt(const std::string& path, const std::string& seconds) {
    const std::string grey = path + "." + seconds + "s.gray";
    mt::Run("ffmpeg -v error -y -ss " + seconds + " -i '" + path +
            "' -frames:v 1 -vf scale=88:72 -pix_fmt gray -f rawvideo '" + grey + "'");
    auto picture = mt::ReadFileBytes(grey);
    EXPECT_EQ(picture.size(), 88u * 72u) << path << " at " << seconds << " s";
    return picture;
}

// A source's pictures around a time (the one before, at and after it), to find a picture shown there within one.
std::vector<std::vector<uint8_t>> PicturesAround(const std::string& path, const char* before, const char* at,
                                                 const char* after) {
    return {PictureAt(path, before), PictureAt(path, at), PictureAt(path, after)};
}

// How well a picture matches the best of some others, in dB.
double BestMatch(const std::vector<uint8_t>& ours, const std::vector<std::vector<uint8_t>>& pictures) {
    double best = 0;
    for (const auto& picture : pictures) {
        if (ours.size() == picture.size() && !ours.empty()) {
            best = std::max(best, mt::Psnr(ours.data(), picture.data(), ours.size()));
        }
    }
    return best;
}

// Pictures stay with their sound on every road when a transport stream's pictures stop for 11 s while its sound
// goes on (its video from 1 s to 12 s cut out): the gap is filled, not closed. Pictures whose stamps all leap 20 s
// ahead of their sound from 1 s on (a lasting jump of the pictures' clock) still go on from where they were. Either
// way the video lasts as long as the sound, and the picture 13 s into the output is the one the source shows with
// the sound of 13 s (within a picture: the MPEG-1 road shows the next one there, as it does before the gap). Where
// the gap is filled with pictures (the MPEG-1 and DV roads), they are the picture before the gap, as a player holds
// it, not the one after. Pictures half a second apart differ by ~20 dB here.
TEST_F(VideoTargets, PicturesStayWithTheirSoundAcrossALongGapInThePictures) {
    const std::string make = "-f lavfi -i testsrc2=size=352x288:rate=25 " + kTone48 + "-t 14 ";
    const std::string codecs = "-c:v mpeg2video -bf 0 -b:v 2M -c:a mp2 -ac 2 -f mpegts";
    const std::string whole = Input("video_whole.ts", make + codecs);
    const std::string gap = Input("video_gap.ts", make + "-vf \"select='lt(t,1)+gte(t,12)'\" -fps_mode passthrough " +
                                                  codecs);
    ASSERT_EQ(FrameCount(gap), 75) << "a second of pictures, 11 s without, two more seconds";
    const std::string jump = WithVideoStampsMoved(whole, 25, -1, 20 * kTicksPerSecond, whole + ".jump.ts");
    const auto gapPictures = PicturesAround(gap, "12.96", "13", "13.04");
    const auto wholePictures = PicturesAround(whole, "12.96", "13", "13.04");
    const auto beforeGap = PictureAt(gap, "0.96");
    const struct {
        const std::string* in;
        const std::vector<std::vector<uint8_t>>* reference;
        int format;
        const char* road;
    } cases[] = {
        {&gap, &gapPictures, 3, "MPEG Encoder"},     {&gap, &gapPictures, 2, "OXEL MPEG Multiplexor"},
        {&gap, &gapPictures, 5, "MS DV Encoder"},    {&gap, &gapPictures, 6, "AVI Mux"},
        {&jump, &wholePictures, 3, "MPEG Encoder"},  {&jump, &wholePictures, 2, "OXEL MPEG Multiplexor"},
        {&jump, &wholePictures, 5, "MS DV Encoder"}, {&jump, &wholePictures, 6, "AVI Mux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.in + " to " + std::to_string(c.format));
        const std::string out = *c.in + "." + std::to_string(c.format) + (c.format >= 5 ? ".avi" : ".mpg");
        ASSERT_EQ(Build(c.format, *c.in, out), S_OK) << log;
        EXPECT_TRUE(Has(c.road)) << log;
        ASSERT_NO_FATAL_FAILURE(RunToEnd(EC_COMPLETE, kDeadlineMs));
        const double sound = StreamEnd(out, "a:0");
        EXPECT_NEAR(sound, 14.0, 0.1);
        EXPECT_NEAR(StreamEnd(out, "v:0"), sound, 0.08) << "the video as long as the sound, within two pictures";
        EXPECT_GE(BestMatch(PictureAt(out, "13"), *c.reference), 25.0) << "the picture 13 s into the output";
        if (c.in == &gap && (c.format == 3 || c.format == 5)) {
            const auto held = PictureAt(out, "6");
            ASSERT_EQ(held.size(), beforeGap.size());
            EXPECT_GE(mt::Psnr(held.data(), beforeGap.data(), held.size()), 30.0) << "the picture before the gap";
        }
    }
}

// Where each stream of a file begins, in seconds from the file's start: the pictures at the earliest stamp of their
// first packets, the sound where it is first heard (above -40 dB) on the file's time line, silence before it
// counted as not yet begun.
struct Starts {
    double pictures = 0, sound = 0;
};
Starts StartsOf(const std::string& path) {
    const auto p = Probe(path, "packet=pts_time:format=start_time", "-select_streams v:0 -read_intervals %+#8");
    const double start = std::atof(p.at("start_time").at(0).c_str());
    Starts s;
    s.pictures = 1e9;
    for (const std::string& t : p.at("pts_time")) s.pictures = std::min(s.pictures, std::atof(t.c_str()) - start);
    // The sound on the file's time line, silence from 0 to its first sample: heard where the first silence ends.
    const auto r = mt::Run("ffmpeg -nostdin -copyts -i '" + path + "' -map 0:a:0 -af aresample=async=1:first_pts=0,"
                           "silencedetect=n=-40dB:d=0.001 -f null - 2>&1");
    const size_t silence = r.output.find("silence_start: ");
    const size_t heard = r.output.find("silence_end: ");
    EXPECT_TRUE(silence == std::string::npos || heard != std::string::npos) << r.output;
    const bool leading = silence != std::string::npos && std::atof(r.output.c_str() + silence + 15) < 0.001;
    s.sound = (leading ? std::atof(r.output.c_str() + heard + 13) : 0) - start;
    return s;
}

// Streams that start apart keep their distance on every video target: pictures that start 2 s after the sound, and
// sound that starts 2 s after the pictures, in MPEG program streams and MP4 files, give outputs whose pictures start
// as far from their sound as the source's do, within a picture, and the picture 3 s into the output is the one the
// source shows at 3 s.
TEST_F(VideoTargets, StreamsThatStartApartKeepTheirDistance) {
    const std::string picture = "-f lavfi -i testsrc2=size=352x288:rate=25:duration=";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=";
    const std::string late = "-itsoffset 2 ";
    const std::string ps = "-fps_mode passthrough -c:v mpeg2video -c:a mp2 -ac 2 -f vob";
    const std::string mp4 = "-fps_mode passthrough -pix_fmt yuv420p -c:v libx264 -c:a aac -f mp4";
    const std::string sources[] = {
        Input("pictures_late.mpg", late + picture + "1.4 " + tone + "3.4 " + ps),
        Input("sound_late.mpg", picture + "3.4 " + late + tone + "1.4 " + ps),
        Input("pictures_late.mp4", late + picture + "1.4 " + tone + "3.4 " + mp4),
        Input("sound_late.mp4", picture + "3.4 " + late + tone + "1.4 " + mp4),
    };
    for (const std::string& in : sources) {
        const Starts source = StartsOf(in);
        ASSERT_NEAR(std::abs(source.pictures - source.sound), 2.0, 0.04) << in;
        const auto reference = PicturesAround(in, "2.96", "3", "3.04");
        for (const int format : {2, 3, 4, 5, 6}) {
            SCOPED_TRACE(in + " to " + std::to_string(format));
            const std::string out = in + "." + std::to_string(format) + (format >= 5 ? ".avi" : ".mpg");
            ASSERT_EQ(Build(format, in, out), S_OK) << log;
            ASSERT_NO_FATAL_FAILURE(RunToEnd(EC_COMPLETE, kDeadlineMs));
            const Starts ours = StartsOf(out);
            EXPECT_NEAR(ours.pictures - ours.sound, source.pictures - source.sound, 0.04)
                << "pictures at " << ours.pictures << " s, sound at " << ours.sound << " s";
            EXPECT_GE(BestMatch(PictureAt(out, "3"), reference), 25.0) << "the picture 3 s into the output";
        }
    }
}

// ---------------- AVI outputs: indexes and partial files ----------------

// Which index an AVI file has ("idx1", "odml" or "none") and whether it finds every chunk of the movie list, each
// at its place with its size, and nothing else: "odml ok 135".
std::string IndexOf(const std::string& path) {
    const std::string script = mt::ScratchPath("index_of.py");
    const std::string text =
        "import struct, sys\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "def chunks(at, end):\n"
        "    while at + 8 <= end:\n"
        "        size = struct.unpack_from('<I', b, at + 4)[0]\n"
        "        yield at, b[at:at + 4], size\n"
        "        at += 8 + size + (size & 1)\n"
        "def lists(at, end, kind):\n"
        "    return [c for c in chunks(at, end) if c[1] == b'LIST' and b[c[0] + 8:c[0] + 12] == kind]\n"
        "top = list(chunks(12, min(8 + struct.unpack_from('<I', b, 4)[0], len(b))))\n"
        "hdrl = lists(12, len(b), b'hdrl')[0]\n"
        "movi = lists(12, len(b), b'movi')[0]\n"
        "data = {}\n"
        "for at, cid, size in chunks(movi[0] + 12, movi[0] + 8 + movi[2]):\n"
        "    if cid[2:] in (b'dc', b'db', b'wb'): data.setdefault(int(cid[:2]), []).append((at, size))\n"
        "found, kind = {}, 'none'\n"
        "for at, cid, size in top:\n"
        "    if cid != b'idx1': continue\n"
        "    kind = 'idx1'\n"
        "    for e in range(at + 8, at + 8 + size, 16):\n"
        "        ck, flags, offset, length = struct.unpack_from('<4sIII', b, e)\n"
        "        found.setdefault(int(ck[:2]), []).append((movi[0] + 8 + offset, length))\n"
        "for n, strl in enumerate(lists(hdrl[0] + 12, hdrl[0] + 8 + hdrl[2], b'strl')):\n"
        "    for at, cid, size in chunks(strl[0] + 12, strl[0] + 8 + strl[2]):\n"
        "        if cid != b'indx': continue\n"
        "        kind = 'odml'\n"
        "        for k in range(struct.unpack_from('<I', b, at + 12)[0]):\n"
        "            ix = struct.unpack_from('<Q', b, at + 32 + 16 * k)[0]\n"
        "            used, base = struct.unpack_from('<I', b, ix + 12)[0], struct.unpack_from('<Q', b, ix + 20)[0]\n"
        "            for j in range(used):\n"
        "                offset, length = struct.unpack_from('<II', b, ix + 32 + 8 * j)\n"
        "                found.setdefault(n, []).append((base + offset - 8, length & 0x7FFFFFFF))\n"
        "print(kind, 'ok' if found == data else 'differs', sum(len(v) for v in data.values()))\n";
    mt::WriteFileBytes(script, std::vector<uint8_t>(text.begin(), text.end()));
    const auto r = mt::Run("/usr/bin/python3 '" + script + "' '" + path + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output.substr(0, r.output.find('\n'));
}

// The MD5 of picture `n` (from 0) of a file's video: of a whole decode, or (`seek`) of the first picture decoded
// after ffmpeg seeks to its time.
std::string PictureMd5(const std::string& path, int n, bool seek) {
    const std::string at = std::to_string(n / 25.0);
    const auto r = mt::Run("ffmpeg -v error " + (seek ? "-ss " + at + " " : "") + "-i '" + path + "' -map 0:v " +
                           (seek ? "-frames:v 1 " : "") + "-f framemd5 - | grep -v '^#' | sed -n '" +
                           std::to_string(seek ? 1 : n + 1) + "p' | awk '{print $6}'");
    return r.output;
}

// Every AVI target's file has an index that finds each of its chunks (the DV target, which leaves the legacy
// index out, the OpenDML one), and ffmpeg seeks in it to the picture a whole decode shows at that time.
TEST_F(VideoTargets, EveryAviOutputHasAnIndex) {
    const std::string in = Input("index_src.mpg", "-f lavfi -i testsrc2=size=352x288:rate=25 " + kTone48 +
                                                  "-t 2 -c:v mpeg2video -c:a mp2 -ac 2 -f vob");
    for (const auto& [format, kind] : {std::pair{5, "odml"}, std::pair{6, "idx1"}}) {
        SCOPED_TRACE(format);
        const std::string out = in + "." + std::to_string(format) + ".avi";
        ASSERT_EQ(Build(format, in, out), S_OK) << log;
        RunToEnd();
        const std::string index = IndexOf(out);
        EXPECT_EQ(index.substr(0, index.rfind(' ')), std::string(kind) + " ok") << index;
        EXPECT_EQ(PictureMd5(out, 30, true), PictureMd5(out, 30, false));
        EXPECT_EQ(mt::Run("ffmpeg -v error -i '" + out + "' -f null - 2>&1").output, "");
    }
}

// A conversion that fails part of the way (here the MPEG audio decoder, when the sound's rate changes in the middle
// of the file) keeps the AVI it wrote closed: headers that state its length and an index, so that it opens and
// decodes without an error.
TEST_F(VideoTargets, PartialAviOfAFailedConversionOpens) {
    const auto make = [](const char* rate) {
        return "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=sample_rate=" + std::string(rate) +
               " -t 1 -c:v mpeg2video -c:a mp2 -ac 2 -f vob";
    };
    const std::string in = mt::ScratchPath("rate_change.mpg");
    auto bytes = mt::ReadFileBytes(Input("rate48.mpg", make("48000")));
    const auto more = mt::ReadFileBytes(Input("rate44.mpg", make("44100")));
    bytes.insert(bytes.end(), more.begin(), more.end());
    mt::WriteFileBytes(in, bytes);
    for (const auto& [format, kind] : {std::pair{5, "odml"}, std::pair{6, "idx1"}}) {
        SCOPED_TRACE(format);
        const std::string out = in + "." + std::to_string(format) + ".avi";
        ASSERT_EQ(Build(format, in, out), S_OK) << log;
        RunToEnd(EC_ERRORABORT, kDeadlineMs);
        const std::string index = IndexOf(out);
        EXPECT_EQ(index.substr(0, index.rfind(' ')), std::string(kind) + " ok") << index;
        const auto p = Probe(out, "stream=nb_frames:format=duration");
        EXPECT_GE(std::atoi(p.at("nb_frames").at(0).c_str()), 20) << "the pictures before the failure";
        EXPECT_GT(std::atof(p.at("duration").at(0).c_str()), 0.8);
        EXPECT_EQ(mt::Run("ffmpeg -v error -i '" + out + "' -f null - 2>&1").output, "");
    }
}

// ---------------- absurd AVI headers ----------------

// A copy of an AVI file with one 32-bit field of stream `stream`'s header (its strh chunk) set: `at` counts from the
// chunk's data (20 dwScale, 28 dwStart).
std::string WithStreamHeader(const std::string& in, int stream, size_t at, uint32_t value, const std::string& out) {
    std::vector<uint8_t> b = mt::ReadFileBytes(in);
    const std::string strh = "strh";
    auto it = b.begin();
    for (int i = 0; i <= stream && it != b.end(); ++i) it = std::search(i ? it + 4 : it, b.end(), strh.begin(), strh.end());
    EXPECT_NE(it, b.end()) << in;
    if (it != b.end()) {
        const size_t field = static_cast<size_t>(it - b.begin()) + 8 + at;
        for (int k = 0; k < 4; ++k) b[field + k] = static_cast<uint8_t>(value >> (8 * k));
    }
    mt::WriteFileBytes(out, b);
    return out;
}

// A DV AVI whose video header says one picture an hour (dwScale 90,000 at 25) keeps its 25 pictures a second, and
// one whose sound header starts it an hour late (dwStart) gives sound that starts with the pictures: each converts
// to the MPEG-2, DV and MPEG-4 targets as long as it is.
TEST_F(VideoTargets, AbsurdAviHeadersAreBounded) {
    const std::string dv = Input("header_src.avi", kPicture + kTone48 + "-t 1 -c:v dvvideo -pix_fmt yuv420p "
                                                   "-c:a pcm_s16le -ac 2 -f avi");
    const std::string inputs[] = {
        WithStreamHeader(dv, 0, 20, 90000, dv + ".hour_per_picture.avi"),
        WithStreamHeader(dv, 1, 28, 48000 * 3600, dv + ".sound_an_hour_late.avi"),
    };
    for (const std::string& in : inputs) {
        for (const int format : {2, 5, 6}) {
            SCOPED_TRACE(in + " to " + std::to_string(format));
            const std::string out = in + "." + std::to_string(format) + (format == 2 ? ".mpg" : ".avi");
            ASSERT_EQ(Build(format, in, out), S_OK) << log;
            RunToEnd(EC_COMPLETE, kDeadlineMs);
            const auto p = Probe(out, "stream=codec_type,r_frame_rate:format=duration");
            ASSERT_EQ(p.at("codec_type").size(), 2u);
            EXPECT_EQ(p.at("r_frame_rate").at(0), "25/1");
            EXPECT_EQ(LengthOf(out).pictures, 25);
            EXPECT_NEAR(std::stod(p.at("duration").back()), 1.0, 0.1) << "the file as long as its pictures";
            // Where each stream's first packet is: the sound with the pictures.
            const auto first = [&](const char* stream) {
                const auto r = mt::Run("ffprobe -v error -select_streams " + std::string(stream) +
                                       " -show_entries packet=pts_time -read_intervals %+#1 -of csv=p=0 '" + out + "'");
                return std::atof(r.output.c_str());
            };
            EXPECT_NEAR(first("a:0"), first("v:0"), 0.1) << "the sound with the pictures";
        }
    }
}

// A video header whose rate the file's other witnesses deny is not believed: DV and motion-JPEG AVI files whose video
// header says 10 s, 1 s or an hour a picture while the main header says 25 a second (and the DV frames do, and the
// sound lasts as long as 25 a second make the pictures) convert to the MPEG-2, MPEG-1, DV and MPEG-4 targets within a
// minute, as long as the file with every picture. A slide show whose headers and sound agree on one picture a second
// keeps that rate.
TEST_F(VideoTargets, VideoHeaderRatesTheFileDeniesAreNotBelieved) {
    const std::string tail = "-t 0.6 -c:a pcm_s16le -ac 2 -f avi";
    const std::string dv = Input("rate_dv.avi", kPicture + kTone48 + "-c:v dvvideo -pix_fmt yuv420p " + tail);
    const std::string mjpeg = Input("rate_mjpeg.avi", "-f lavfi -i testsrc2=size=176x144:rate=25 " + kTone48 +
                                                      "-c:v mjpeg " + tail);
    const std::string slides = Input("slides.avi", "-f lavfi -i testsrc2=size=176x144:rate=1 " + kTone48 +
                                                   "-t 3 -c:v mjpeg -c:a pcm_s16le -ac 2 -f avi");
    struct Case {
        std::string in;
        double seconds;
        int pictures;  // at 25 a second; the MPEG-4 target keeps the source's rate
        int sourcePictures;
    };
    std::vector<Case> cases;
    for (const std::string* source : {&dv, &mjpeg}) {
        // dwScale at the header's dwRate of 25.
        for (const uint32_t scale : {250u, 25u, 90000u}) {
            cases.push_back({WithStreamHeader(*source, 0, 20, scale, *source + "." + std::to_string(scale) + ".avi"),
                             0.6, 15, 15});
        }
    }
    cases.push_back({slides, 3.0, 75, 3});
    for (const Case& c : cases) {
        for (const int format : {2, 3, 5, 6}) {
            SCOPED_TRACE(c.in + " to " + std::to_string(format));
            const std::string out = c.in + "." + std::to_string(format) + (format >= 5 ? ".avi" : ".mpg");
            ASSERT_EQ(Build(format, c.in, out), S_OK) << log;
            ASSERT_NO_FATAL_FAILURE(RunToEnd(EC_COMPLETE, 60000));
            const Length length = LengthOf(out);
            EXPECT_EQ(length.pictures, format == 6 ? c.sourcePictures : c.pictures);
            EXPECT_NEAR(length.seconds, c.seconds, 0.1);
        }
    }
}


// ---------------- outputs without pictures ----------------

// A copy of a motion-JPEG AVI whose pictures (each `00dc` chunk) from the `first`-th on, every `step`-th one, keep
// their start-of-image marker and lose the rest: no decoder finds a picture in them.
std::string WithPicturesBlanked(const std::string& in, int first, int step, const std::string& out) {
    std::vector<uint8_t> b = mt::ReadFileBytes(in);
    const std::string tag = "00dc";
    int seen = 0, blanked = 0;
    for (auto it = std::search(b.begin(), b.end(), tag.begin(), tag.end()); it != b.end();
         it = std::search(it + 4, b.end(), tag.begin(), tag.end())) {
        const size_t at = static_cast<size_t>(it - b.begin());
        if (at + 10 > b.size()) break;
        const size_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | size_t(b[at + 7]) << 24;
        if (size < 16 || at + 8 + size > b.size() || b[at + 8] != 0xFF || b[at + 9] != 0xD8) continue;
        if (seen++ < first || (seen - 1 - first) % step) continue;
        std::fill(b.begin() + static_cast<long>(at + 10), b.begin() + static_cast<long>(at + 8 + size), 0);
        ++blanked;
    }
    EXPECT_GT(blanked, 0) << in;
    mt::WriteFileBytes(out, b);
    return out;
}

// A video target whose video gives no picture at all fails with the reason, not "ok" with sound only; one whose
// pictures are damaged in part converts, and what it writes decodes in ffmpeg without a message.
TEST_F(VideoTargets, VideoTargetsFailWithoutAPicture) {
    const std::string mjpeg = Input("mjpeg.avi", "-f lavfi -i testsrc2=size=320x240:rate=25 " + kTone48 +
                                                 "-t 1 -c:v mjpeg -q:v 5 -c:a pcm_s16le -ac 2 -f avi");
    const std::string none = WithPicturesBlanked(mjpeg, 0, 1, mjpeg + ".no_picture.avi");
    const std::string some = WithPicturesBlanked(mjpeg, 1, 2, mjpeg + ".every_other_picture.avi");
    for (const int format : {2, 3, 4, 5, 6}) {
        const std::string ext = format >= 5 ? ".avi" : ".mpg";
        {
            SCOPED_TRACE("no picture to " + std::to_string(format));
            ASSERT_EQ(Build(format, none, none + "." + std::to_string(format) + ext), S_OK) << log;
            RunToEnd(EC_ERRORABORT, kDeadlineMs);
            EXPECT_EQ(endParam, VFW_E_INVALID_FILE_FORMAT);
        }
        SCOPED_TRACE("every other picture to " + std::to_string(format));
        const std::string out = some + "." + std::to_string(format) + ext;
        ASSERT_EQ(Build(format, some, out), S_OK) << log;
        RunToEnd(EC_COMPLETE, kDeadlineMs);
        const auto decoded = mt::Run("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1");
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.output, "");
        EXPECT_NEAR(LengthOf(out).seconds, 1.0, 0.1);
    }
}

// ---------------- picture geometry ----------------

// Pictures fitted into each target's frame (against ffmpeg's crop, scale and pad of the same picture, bars black):
// one smaller than the frame shows the centre of its whole macroblocks, the DV target's fields included (decoded to
// packed 4:2:2 and to planar 4:2:0); an upright one keeps its proportion, whole, with bars at the sides, and so does
// one a phone stored turned (its display matrix saying 90, 180 or 270 degrees) once turned upright as players turn
// it; a 16:9 one stored on pixels that are not square (H.264 1440 x 1080, DV) shows the centre its shape gives.
TEST_F(VideoTargets, PicturesFitTheFrameInTheirProportion) {
    const std::string picture = "-f lavfi -i testsrc2=size=500x300:rate=25 -t 0.4 ";
    const std::string small = Input("centre_500x300.avi", picture + "-c:v mjpeg -q:v 2 -f avi");
    const std::string planar = Input("centre_500x300.mpg", picture + "-c:v mpeg2video -q:v 2 -f vob");
    const std::string upright = Input("upright_360x640.mp4", "-f lavfi -i testsrc2=size=360x640:rate=25 -t 0.4 "
                                                             "-pix_fmt yuv420p -c:v libx264");
    // Each turns into an upright 360 x 640 picture. (The display matrix is written on a copy: an encoding run
    // does not write it.)
    auto turned = [this](const char* size, int degrees, const std::string& codec, const std::string& name) {
        const std::string stored = Input("stored_" + name, std::string("-f lavfi -i testsrc2=size=") + size +
                                                               ":rate=25 -t 0.4 " + codec);
        return Input(name, "-i '" + stored + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(degrees));
    };
    const std::string h264 = "-pix_fmt yuv420p -c:v libx264";
    const std::string turned90 = turned("640x360", 90, h264, "turned90.mp4"),
                      turned180 = turned("360x640", 180, h264, "turned180.mp4"),
                      turned270 = turned("640x360", 270, h264, "turned270.mp4"),
                      turned422 = turned("640x360", 90, "-pix_fmt yuvj422p -c:v mjpeg -q:v 2", "turned90_422.mov");
    const std::string anamorphic = Input("anamorphic_1440x1080.mp4", "-f lavfi -i testsrc2=size=1440x1080:rate=25 "
                                                                     "-t 0.4 -vf setsar=4/3 -pix_fmt yuv420p -c:v libx264");
    const std::string mpegWide = Input("wide_1440x1080.mpg", "-f lavfi -i testsrc2=size=1440x1080:rate=25 -t 0.4 "
                                                             "-c:v mpeg2video -q:v 2 -aspect 16:9 -f vob");
    const std::string dvWide = Input("wide_dv.avi", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.4 -c:v dvvideo "
                                                    "-pix_fmt yuv420p -aspect 16:9 -f avi");
    // The same frames in a camcorder's file: one 'iavs' stream, whose DVINFO gives the frames' display mode.
    const std::string dvWideType1 = mt::ScratchPath("wide_dv_type1.avi");
    const std::string dvFrames = Input("wide_dv.dv", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.4 -c:v dvvideo "
                                                     "-pix_fmt yuv420p -aspect 16:9 -f dv");
    mt::WriteType1DvAvi(dvWideType1, mt::ReadFileBytes(dvFrames), 144000);
    const struct {
        const std::string* in;
        int format;
        const char* reference;
    } cases[] = {
        // 496 x 288 (whole macroblocks) from (2, 6).
        {&small, 2, "crop=496:288:2:6,scale=720:576"},
        {&small, 3, "crop=496:288:2:6,scale=352:288"},
        {&small, 5, "crop=496:288:2:6,scale=720:576"},
        {&planar, 5, "crop=496:288:2:6,scale=720:576"},
        // 9:16 in a 4:3 frame: 27/64 of its width.
        {&upright, 2, "scale=302:576,pad=720:576:208:0"},
        {&upright, 3, "scale=148:288,pad=352:288:102:0"},
        {&upright, 5, "scale=302:576,pad=720:576:208:0"},
        {&turned90, 2, "scale=302:576,pad=720:576:208:0"},
        {&turned90, 5, "scale=302:576,pad=720:576:208:0"},
        {&turned180, 2, "scale=302:576,pad=720:576:208:0"},
        {&turned180, 5, "scale=302:576,pad=720:576:208:0"},
        {&turned270, 2, "scale=302:576,pad=720:576:208:0"},
        {&turned270, 5, "scale=302:576,pad=720:576:208:0"},
        {&turned422, 5, "scale=302:576,pad=720:576:208:0"},
        // 16:9 on pixels that are not square, by an MPEG sequence header or by the stream's sample aspect: the
        // centre three quarters of the width (of the 704 the MPEG-1 target works from: 528), whole height.
        {&mpegWide, 2, "crop=1080:1080,scale=720:576"},
        {&anamorphic, 2, "crop=1080:1080,scale=720:576"},
        {&anamorphic, 3, "crop=1080:1080,scale=352:288"},
        {&anamorphic, 5, "crop=1080:1080,scale=720:576"},
        {&dvWide, 2, "crop=540:576,scale=720:576"},
        {&dvWide, 3, "crop=528:576,scale=352:288"},
        {&dvWide, 5, "crop=540:576,scale=720:576"},
        {&dvWideType1, 2, "crop=540:576,scale=720:576"},
        {&dvWideType1, 5, "crop=540:576,scale=720:576"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.in + " to " + std::to_string(c.format));
        const std::string out = *c.in + "." + std::to_string(c.format) + (c.format == 5 ? ".avi" : ".mpg");
        ASSERT_EQ(Build(c.format, *c.in, out), S_OK) << log;
        RunToEnd(EC_COMPLETE, kDeadlineMs);
        const std::string ours = out + ".yuv", reference = out + ".ref.yuv";
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + out + "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" +
                          ours + "'").exitCode, 0);
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + *c.in + "' -vf " + c.reference +
                          " -pix_fmt yuv420p -f rawvideo '" + reference + "'").exitCode, 0);
        const auto a = mt::ReadFileBytes(ours), b = mt::ReadFileBytes(reference);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_GE(mt::Psnr(a.data(), b.data(), a.size()), 30.0);
    }
}

}  // namespace
