#include "filters/demux/tests/damage.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "filters/demux/tests/demux_oracles.h"
#include "filters/demux/tests/filter_fixture.h"

namespace demuxtest::damage {

using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- the sources ----

constexpr int kPatPid = 0, kSdtPid = 0x11, kPmtPid = 0x1000, kVideoPid = 0x100, kAudioPid = 0x101;
constexpr int kMovedBy = 0x100;  // a PID change moves each stream this far
constexpr int64_t kPatReach = 0x800000;  // a transport stream without a PAT this far in is refused
constexpr int64_t kPictureTicks = 400000, kFrameTicks = 240000;  // 25 pictures a second; 1152 samples at 48 kHz

// The pictures of a video elementary stream, each with the headers in front of it (as ffprobe cuts them).
std::vector<Bytes> VideoUnits(const Bytes& es) {
    std::vector<size_t> starts;
    bool picture = false;  // the unit under way holds its picture
    for (size_t at = 0; at + 4 <= es.size(); ++at) {
        if (es[at + 2] > 1) {
            at += 2;
            continue;
        }
        if (!(es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1)) continue;
        const uint8_t code = es[at + 3];
        const bool header = code == 0xB3 || code == 0xB8, pictureStart = code == 0x00;
        if (starts.empty() || ((header || pictureStart) && picture)) {
            starts.push_back(at);
            picture = false;
        }
        if (pictureStart) picture = true;
        at += 3;
    }
    std::vector<Bytes> units;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : es.size();
        units.emplace_back(es.begin() + std::ptrdiff_t(starts[i]), es.begin() + std::ptrdiff_t(end));
    }
    return units;
}

// The length of the MPEG audio frame whose header is at b (0: none there).
size_t MpegAudioFrameLength(const uint8_t* b, size_t n) {
    if (n < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
    static const int kRates[4][4] = {{11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0},
                                     {44100, 48000, 32000, 0}};
    static const int kBitRates[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    const int version = (b[1] >> 3) & 3, layer = 4 - ((b[1] >> 1) & 3);
    if (version == 1 || layer == 4) return 0;
    const int rate = kRates[version][(b[2] >> 2) & 3];
    const int bitRate = kBitRates[version == 3 ? 0 : 1][layer - 1][b[2] >> 4] * 1000;
    if (!rate || !bitRate) return 0;
    const int padding = (b[2] >> 1) & 1;
    if (layer == 1) return size_t((12 * bitRate / rate + padding) * 4);
    const int samples = layer == 3 && version != 3 ? 576 : 1152;
    return size_t(samples / 8 * bitRate / rate + padding);
}

// The GOP header (its start code and time code) at the head of a picture's unit ("": none). Each GOP's time code
// is its own, so it tells the GOP.
std::string GopHeaderOf(const Bytes& unit) {
    const uint8_t gop[4] = {0, 0, 1, 0xB8};
    const auto at = std::search(unit.begin(), unit.end(), gop, gop + 4);
    return unit.end() - at >= 8 ? std::string(at, at + 8) : std::string();
}

// The frames of an MPEG audio stream: a header whose length leads to the next header, or to the end.
std::vector<Bytes> AudioFrames(const Bytes& es) {
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 4 <= es.size();) {
        const size_t n = MpegAudioFrameLength(&es[at], es.size() - at);
        const bool next = n && at + n <= es.size() &&
                          (at + n == es.size() || MpegAudioFrameLength(&es[at + n], es.size() - at - n));
        if (!next) {
            ++at;
            continue;
        }
        frames.emplace_back(es.begin() + std::ptrdiff_t(at), es.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    return frames;
}

// The frames of an AC-3 stream at 48 kHz (as the sources are made): a sync word whose frame size leads to the next.
std::vector<Bytes> Ac3Frames(const Bytes& es) {
    static const int kWords[38] = {64,  64,  80,  80,  96,  96,  112, 112, 128, 128, 160, 160, 192,
                                   192, 224, 224, 256, 256, 320, 320, 384, 384, 448, 448, 512, 512,
                                   640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280};
    auto length = [&](size_t at) -> size_t {
        if (at + 5 > es.size() || es[at] != 0x0B || es[at + 1] != 0x77 || (es[at + 4] >> 6) != 0 ||
            (es[at + 4] & 0x3F) >= 38)
            return 0;
        return size_t(kWords[es[at + 4] & 0x3F]) * 2;
    };
    std::vector<Bytes> frames;
    for (size_t at = 0; at + 5 <= es.size();) {
        const size_t n = length(at);
        if (!n || at + n > es.size() || (at + n < es.size() && !length(at + n))) {
            ++at;
            continue;
        }
        frames.emplace_back(es.begin() + std::ptrdiff_t(at), es.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    return frames;
}

// Where the audio PES packets' payloads begin in one audio stream: a transport stream's, or a program stream's
// MPEG audio (0xC0) or AC-3 (private stream 1, sub-stream 0x80, after its 4 bytes of sub-stream header).
std::vector<size_t> AudioPesStarts(const Bytes& b, bool ts, bool ac3 = false) {
    std::vector<size_t> starts;
    size_t fed = 0;
    if (ts) {
        for (size_t at = 0; at + 188 <= b.size(); at += 188) {
            const uint8_t* p = &b[at];
            if (((((p[1] & 0x1F) << 8) | p[2]) != 0x101) || !(p[3] & 0x10)) continue;
            size_t payload = (p[3] & 0x20) ? 5 + p[4] : 4;
            if ((p[1] & 0x40) && payload + 9 <= 188) {
                payload += 9 + p[payload + 8];
                starts.push_back(fed);
            }
            fed += payload < 188 ? 188 - payload : 0;
        }
        return starts;
    }
    ForEachPes(b, 0, [&](size_t at, uint8_t code, size_t length) {
        const size_t payload = at + 9 + b[at + 8];
        if (!ac3 && code == 0xC0) {
            starts.push_back(fed);
            fed += length - 3 - b[at + 8];
        } else if (ac3 && code == 0xBD && payload < b.size() && b[payload] == 0x80) {
            starts.push_back(fed);
            fed += length - 3 - b[at + 8] - 4;
        }
    });
    return starts;
}

// Frames by their bytes, to tell which clean frame a delivered one is.
class FrameTable {
public:
    void Add(const Bytes& b) {
        const size_t k = count_++;
        index_.emplace(std::string(b.begin(), b.end()), k);
        // A picture that begins a stream may come without the sequence header in front of its GOP: the stream's
        // media type holds it.
        const uint8_t gop[4] = {0, 0, 1, 0xB8};
        if (b.size() > 4 && b[3] == 0xB3)
            if (auto at = std::search(b.begin(), b.end(), gop, gop + 4); at != b.end())
                index_.emplace(std::string(at, b.end()), k);
    }
    // The clean frame these bytes are, or -1.
    long Find(const Bytes& b) const {
        auto it = index_.find(std::string(b.begin(), b.end()));
        return it == index_.end() ? -1 : long(it->second);
    }
    size_t Size() const { return count_; }

private:
    std::unordered_map<std::string, size_t> index_;
    size_t count_ = 0;
};

// One audio track of a source: its frames, their times and the frames that begin or end a PES packet's payload.
struct Track {
    std::vector<Bytes> frames;
    std::vector<int64_t> pts;  // 100 ns
    std::vector<bool> opensPes, closesPes;
    FrameTable table;
};

struct Reference {
    std::string path;
    bool ts = true;
    Bytes bytes;
    std::vector<Bytes> pictures;
    std::vector<int64_t> pictureDts, picturePts;  // 100 ns
    std::vector<bool> pictureKey;
    int64_t reorder = 0;
    FrameTable pictureTable;
    Track mp2, ac3;  // (no AC-3 in a transport stream)
};

const std::string kVideoIn = "-f lavfi -i testsrc2=size=%s:rate=25,noise=alls=8:allf=t ";
const std::string kChirp =
    "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*(300+40*t)*t)|0.3*sin(2*PI*(500+30*t)*t):s=48000' ";

// (`secondAudio`: an AC-3 track after the MP2 one, as DVDs carry them.)
std::string Args(const char* size, const char* seconds, const char* rates, const char* format, bool secondAudio = false) {
    char video[160];
    std::snprintf(video, sizeof video, kVideoIn.c_str(), size);
    return std::string(video) + kChirp + "-t " + seconds + " -c:v mpeg2video -threads 1 " + rates + " -g 12 -bf 2 " +
           (secondAudio ? "-map 0:v -map 1:a -map 1:a -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k"
                        : "-c:a mp2 -b:a 192k") +
           " -f " + format;
}

// The audio track ("a:N") of a codec, wherever ffmpeg lists it among the audio tracks ("": none).
std::string AudioTrack(const std::string& file, const std::string& codec) {
    const auto probed = demux::testing::ProbeStreams(file, "codec_name");
    for (size_t i = 0, a = 0; i < probed.size(); ++i) {
        if (!probed[i].count("codec_type") || probed[i].at("codec_type") != "audio") continue;
        if (probed[i].at("codec_name") == codec) return "a:" + std::to_string(a);
        ++a;
    }
    return "";
}

// The codec of the first audio track ffmpeg lists ("": none). ffmpeg lists a program stream's tracks as it meets
// them, as the filter makes its streams: the first is the filter's default audio (a DVD-like stream whose first MPEG
// audio packs were lost meets its AC-3 track first).
std::string FirstAudioCodec(const std::string& file) {
    for (const auto& s : demux::testing::ProbeStreams(file, "codec_name"))
        if (s.count("codec_type") && s.at("codec_type") == "audio") return s.at("codec_name");
    return "";
}

// The frames of an audio track as ffmpeg copies it.
std::vector<Bytes> TrackFrames(const std::string& file, const std::string& codec, const char* name) {
    const std::string track = AudioTrack(file, codec);
    if (track.empty()) return {};
    const Bytes es = FfmpegCopy(file, "0:" + track, codec == "ac3" ? "ac3" : "mp2", name);
    return codec == "ac3" ? Ac3Frames(es) : AudioFrames(es);
}

const Reference& ReferenceOf(Source source) {
    static std::mutex lock;
    static std::map<Source, Reference> made;
    std::lock_guard<std::mutex> l(lock);
    auto it = made.find(source);
    if (it != made.end()) return it->second;
    Reference& r = made[source];
    switch (source) {
        case Source::SmallTs:
            r.path = ScratchPath("damage_small.ts");
            MakeMedia(r.path, Args("352x288", "10", "-b:v 2M", "mpegts"));
            break;
        case Source::LargeTs:
            r.path = ScratchPath("damage_large.ts");
            MakeMedia(r.path, Args("720x576", "30", "-b:v 5M -maxrate 7M -bufsize 1835k", "mpegts"));
            break;
        case Source::Ps:
            r.ts = false;
            r.path = ScratchPath("damage_ps.vob");
            MakeMedia(r.path, Args("352x288", "12", "-b:v 2M", "vob", true));
            break;
    }
    r.bytes = ReadFileBytes(r.path);
    // The pictures' times from the first one's stamps by their order (25 a second): ffmpeg's program streams leave
    // out some pictures' stamps.
    const auto packets = Packets(r.path, "v:0");
    const Bytes es = FfmpegCopy(r.path, "0:v", "mpeg2video", "damage_ref.m2v");
    r.pictures = VideoUnits(es);
    const auto order = PicturesOf(es);
    EXPECT_EQ(order.size(), packets.size()) << r.path;
    for (size_t i = 0; i < packets.size() && i < order.size(); ++i) {
        r.pictureDts.push_back(packets[0].dts + int64_t(i) * kPictureTicks);
        r.picturePts.push_back(packets[0].pts + (int64_t(order[i].display) - int64_t(order[0].display)) * kPictureTicks);
        r.pictureKey.push_back(order[i].type == 1);
    }
    for (const bool ac3 : {false, true}) {
        if (ac3 && r.ts) continue;
        Track& t = ac3 ? r.ac3 : r.mp2;
        const std::string codec = ac3 ? "ac3" : "mp2";
        t.frames = TrackFrames(r.path, codec, ac3 ? "damage_ref.ac3" : "damage_ref.mp2");
        // The AC-3 frames' times from the first one's by their order (1536 samples at 48 kHz): ffmpeg gives one
        // of them the time of the frame after it now and then (frames 181 and 182 both at 6.358 s).
        const auto packets = Packets(r.path, AudioTrack(r.path, codec));
        for (size_t k = 0; k < packets.size(); ++k)
            t.pts.push_back(ac3 ? packets[0].pts + int64_t(k) * 320000 : packets[k].pts);
        const auto pesStarts = AudioPesStarts(r.bytes, r.ts, ac3);
        size_t offset = 0;
        for (const Bytes& f : t.frames) {
            t.opensPes.push_back(std::binary_search(pesStarts.begin(), pesStarts.end(), offset));
            offset += f.size();
            t.closesPes.push_back(std::binary_search(pesStarts.begin(), pesStarts.end(), offset));
        }
        EXPECT_EQ(t.frames.size(), t.pts.size()) << r.path << " " << codec;
        for (const Bytes& b : t.frames) t.table.Add(b);
        // Every frame is its own (the chirp sees to it): a delivered one tells its place.
        for (size_t k = 0; k < t.frames.size(); ++k) EXPECT_EQ(t.table.Find(t.frames[k]), long(k)) << codec;
    }
    EXPECT_EQ(r.pictures.size(), r.pictureDts.size()) << r.path;
    for (const Bytes& b : r.pictures) r.pictureTable.Add(b);
    // Every picture is its own (the noise sees to it).
    for (size_t k = 0; k < r.pictures.size(); ++k) EXPECT_EQ(r.pictureTable.Find(r.pictures[k]), long(k));
    // A decoder shows the pictures in the slots of their decoding times, one picture's reordering later.
    r.reorder = r.picturePts[0] - r.pictureDts[0];
    return r;
}

// ---- damage ----

using TsPacket = std::array<uint8_t, 188>;

int PidOf(const TsPacket& p) { return ((p[1] & 0x1F) << 8) | p[2]; }
void SetPid(TsPacket& p, int pid) {
    p[1] = uint8_t((p[1] & 0xE0) | (pid >> 8));
    p[2] = uint8_t(pid);
}
bool UnitStart(const TsPacket& p) { return (p[1] & 0x40) != 0; }
// Where the payload begins (188: none).
size_t PayloadAt(const TsPacket& p) {
    if (!(p[3] & 0x10)) return 188;
    return (p[3] & 0x20) ? std::min<size_t>(188, 5 + p[4]) : 4;
}
bool IsVideo(int pid) { return pid == kVideoPid || pid == kVideoPid + kMovedBy; }
bool IsAudio(int pid) { return pid == kAudioPid || pid == kAudioPid + kMovedBy; }

uint32_t Crc32(const uint8_t* b, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(b[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// A PMT packet of the next version whose streams (and PCR) have moved by kMovedBy.
void MovePmt(TsPacket& p) {
    if (!UnitStart(p)) return;
    const size_t payload = PayloadAt(p);
    uint8_t* s = &p[payload + 1 + p[payload]];
    const size_t length = ((s[1] & 0x0F) << 8 | s[2]) + 3;
    if (s[0] != 0x02 || s + length > p.data() + 188) return;
    s[5] = uint8_t((s[5] & 0xC1) | ((((s[5] >> 1) + 1) & 0x1F) << 1));
    auto move = [](uint8_t* at) {
        const int pid = ((at[0] & 0x1F) << 8 | at[1]) + kMovedBy;
        at[0] = uint8_t((at[0] & 0xE0) | (pid >> 8));
        at[1] = uint8_t(pid);
    };
    move(s + 8);
    const size_t info = (s[10] & 0x0F) << 8 | s[11];
    for (size_t at = 12 + info; at + 5 <= length - 4; at += 5 + ((s[at + 3] & 0x0F) << 8 | s[at + 4])) move(s + at + 1);
    const uint32_t crc = Crc32(s, length - 4);
    for (int k = 0; k < 4; ++k) s[length - 4 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
}

// Takes the stamps out of the PES header at h (n bytes on): the header keeps its length, the fields after the stamps
// move up and stuffing fills the end.
void StripStamps(uint8_t* h, size_t n) {
    if (n < 9 || h[0] != 0 || h[1] != 0 || h[2] != 1 || (h[6] & 0xC0) != 0x80 || !(h[7] & 0xC0)) return;
    const size_t stamps = (h[7] & 0xC0) == 0xC0 ? 10 : 5, data = h[8];
    if (9 + data > n || data < stamps) return;
    std::memmove(h + 9, h + 9 + stamps, data - stamps);
    std::memset(h + 9 + data - stamps, 0xFF, stamps);
    h[7] &= 0x3F;
}

// Whether a PES packet (its header at h, n bytes on) of the stream (`video` or audio) loses its stamps; `count`
// counts that stream's PES headers.
bool StripsStamps(Stamps stamps, bool video, size_t count, const uint8_t* h, size_t n) {
    switch (stamps) {
        case Stamps::Kept: return false;
        case Stamps::AudioNone: return !video;
        case Stamps::AllNone: return true;
        case Stamps::VideoSparse: return video && count % 7 != 0;
        case Stamps::AudioSparse: return !video && count % 7 != 0;
        case Stamps::VideoOnB: {
            if (!video || n < 9) return false;
            const uint8_t picture[4] = {0, 0, 1, 0};
            const uint8_t *from = h + 9 + h[8], *end = h + n;
            const uint8_t* at = std::search(std::min(from, end), end, picture, picture + 4);
            return !(at + 6 <= end && ((at[5] >> 3) & 7) == 3);
        }
    }
    return false;
}

std::mt19937 Rng(const Recipe& r, uint32_t step) { return std::mt19937(r.seed * 7919u + step); }
double Uniform(std::mt19937& g) { return std::uniform_real_distribution<double>(0, 1)(g); }
size_t Below(std::mt19937& g, size_t n) { return n ? size_t(g() % n) : 0; }

Bytes LeadIn(const Recipe& r) {
    Bytes b(r.leadIn, 0);
    if (r.randomLeadIn) {
        auto g = Rng(r, 9);
        for (auto& v : b) v = uint8_t(g());
    }
    return b;
}

// The transport stream as the recipe damages it. The oracle's copy (`oracle`) is the same damage without what loses
// nothing a reader should not find (a lead-in, streams moved with their PMT), so that ffmpeg reads it as one stream,
// and without what a reader cannot find (streams under PIDs no PMT names).
Bytes DamageTs(const Recipe& r, const Bytes& clean, bool oracle) {
    std::vector<TsPacket> ps(clean.size() / 188);
    for (size_t i = 0; i < ps.size(); ++i) std::memcpy(ps[i].data(), &clean[i * 188], 188);
    // The packets before a PID change (its streams under their first PIDs, and the PMT that names them).
    std::vector<bool> before(ps.size(), true);
    if (r.pidChange > 0) {
        size_t from = size_t(r.pidChange * double(ps.size()));
        while (from < ps.size() && !(PidOf(ps[from]) == kPmtPid && UnitStart(ps[from]))) ++from;
        for (size_t i = from; i < ps.size(); ++i) {
            before[i] = false;
            const int pid = PidOf(ps[i]);
            if (oracle) continue;
            if (pid == kPmtPid) MovePmt(ps[i]);
            else if (pid == kVideoPid || pid == kAudioPid) SetPid(ps[i], pid + kMovedBy);
        }
    }
    if (r.stamps != Stamps::Kept) {
        size_t videoPes = 0, audioPes = 0;
        for (TsPacket& p : ps) {
            const int pid = PidOf(p);
            if (!UnitStart(p) || !(IsVideo(pid) || IsAudio(pid))) continue;
            const size_t at = PayloadAt(p);
            const bool video = IsVideo(pid);
            if (StripsStamps(r.stamps, video, video ? videoPes++ : audioPes++, &p[at], 188 - at))
                StripStamps(&p[at], 188 - at);
        }
    }
    {
        auto g = Rng(r, 1);
        for (int run = 0; run < r.scrambledRuns; ++run) {
            const bool video = Uniform(g) < 0.7;
            const size_t length = 1 + Below(g, size_t(r.scrambledMax));
            size_t i = Below(g, ps.size()), done = 0;
            for (; i < ps.size() && done < length; ++i) {
                if (!(video ? IsVideo(PidOf(ps[i])) : IsAudio(PidOf(ps[i])))) continue;
                ps[i][3] = uint8_t((ps[i][3] & 0x3F) | 0x80);
                for (size_t k = PayloadAt(ps[i]); k < 188; ++k) ps[i][k] ^= uint8_t(g() | 1);
                ++done;
            }
        }
    }
    if (r.counterRate > 0) {
        auto g = Rng(r, 2);
        for (TsPacket& p : ps)
            if (Uniform(g) < r.counterRate) p[3] ^= uint8_t(1 + Below(g, 15));
    }
    if (r.duplicateRate > 0) {
        auto g = Rng(r, 3);
        std::vector<TsPacket> out;
        std::vector<bool> outBefore;
        out.reserve(ps.size() * 11 / 10);
        for (size_t i = 0; i < ps.size(); ++i) {
            const TsPacket& p = ps[i];
            out.push_back(p);
            outBefore.push_back(before[i]);
            if ((p[3] & 0x10) && (IsVideo(PidOf(p)) || IsAudio(PidOf(p))) && Uniform(g) < r.duplicateRate) {
                out.push_back(p);
                outBefore.push_back(before[i]);
            }
        }
        ps.swap(out);
        before.swap(outBefore);
    }
    std::set<size_t> gone;  // packets taken out once every loss is drawn
    if (r.pmtLate >= 0) {
        auto late = [&](size_t i) {
            const int pid = PidOf(ps[i]);
            const bool table = pid == kPmtPid || (r.patLate && (pid == kPatPid || pid == kSdtPid));
            return table && int64_t(i * 188) < r.pmtLate;
        };
        // Where no PMT names the streams' first PIDs before they change, nothing tells a reader what was sent
        // under them: the oracle's copy loses those packets too (once the others' losses are drawn).
        bool named = r.pidChange == 0;
        for (size_t i = 0; i < ps.size() && before[i] && !named; ++i) named = PidOf(ps[i]) == kPmtPid && !late(i);
        std::vector<TsPacket> out;
        for (size_t i = 0; i < ps.size(); ++i)
            if (!late(i)) {
                out.push_back(ps[i]);
                const int pid = PidOf(ps[i]);
                if (oracle && !named && before[i] && (IsVideo(pid) || IsAudio(pid))) gone.insert(out.size() - 1);
            }
        ps.swap(out);
    }
    if (r.lossRate > 0 || r.bursts > 0) {
        auto g = Rng(r, 4);
        std::vector<bool> lost(ps.size());
        for (size_t i = 0; i < ps.size(); ++i) lost[i] = Uniform(g) < r.lossRate;
        for (int b = 0; b < r.bursts; ++b) {
            const size_t at = Below(g, ps.size()), n = 1 + Below(g, size_t(r.burstMax));
            for (size_t i = at; i < std::min(ps.size(), at + n); ++i) lost[i] = true;
        }
        for (size_t i = 0; i < ps.size(); ++i)
            if (lost[i]) gone.insert(i);
    }
    if (!gone.empty()) {
        std::vector<TsPacket> out;
        for (size_t i = 0; i < ps.size(); ++i)
            if (!gone.count(i)) out.push_back(ps[i]);
        ps.swap(out);
    }
    Bytes out = oracle ? Bytes() : LeadIn(r);
    const size_t lead = out.size();
    out.resize(lead + ps.size() * 188);
    for (size_t i = 0; i < ps.size(); ++i) std::memcpy(&out[lead + i * 188], ps[i].data(), 188);
    return out;
}

// The program stream as the recipe damages it (the oracle's copy without the lead-in).
Bytes DamagePs(const Recipe& r, const Bytes& clean, bool oracle) {
    // The packs, each from its pack header to the next.
    std::vector<size_t> packs;
    for (size_t at = 0; at + 4 <= clean.size(); ++at)
        if (clean[at] == 0 && clean[at + 1] == 0 && clean[at + 2] == 1 && clean[at + 3] == 0xBA) packs.push_back(at);
    packs.push_back(clean.size());
    auto g = Rng(r, 5);
    Bytes out = oracle ? Bytes() : LeadIn(r);
    size_t videoPes = 0, audioPes = 0;
    for (size_t k = 0; k + 1 < packs.size(); ++k) {
        if (k > 0 && Uniform(g) < r.packLoss) continue;
        const size_t from = out.size();
        out.insert(out.end(), clean.begin() + std::ptrdiff_t(packs[k]), clean.begin() + std::ptrdiff_t(packs[k + 1]));
        if (r.stamps == Stamps::Kept) continue;
        // The PES packets of the pack.
        ForEachPes(out, from, [&](size_t at, uint8_t code, size_t length) {
            const bool audio = code >= 0xC0 && code <= 0xDF, video = code >= 0xE0 && code <= 0xEF;
            if ((audio || video) && StripsStamps(r.stamps, video, video ? videoPes++ : audioPes++, &out[at],
                                                 std::min(out.size() - at, 6 + length)))
                StripStamps(&out[at], out.size() - at);
        });
    }
    return out;
}

bool PatWithin(const Bytes& b, size_t from, int64_t reach) {
    for (size_t at = from; at + 188 <= b.size() && int64_t(at) < reach; at += 188) {
        const int pid = ((b[at + 1] & 0x1F) << 8) | b[at + 2];
        if (pid == kPatPid && (b[at + 1] & 0x40)) return true;
    }
    return false;
}

// ---- the run ----

struct RunResult {
    bool connected = false;
    std::vector<std::u16string> pins;
    DWORD capabilities = 0;
    std::vector<std::vector<demuxtest::Sample>> samples;
    LONG event = 0;  // 0: none within the deadline
    LONG_PTR param = 0;
    std::string error;
};

constexpr int kDeadlineSeconds = 90;

// Writes `bytes` into `path` while the graph reads it: the first `head` bytes before, the rest once `go` is set,
// in pieces with short pauses; meanwhile the file is touched, so it counts as being written however long the
// graph takes to be built.
class Writer {
public:
    Writer(const std::string& path, const Bytes& bytes, size_t head, uint32_t seed)
        : path_(path), bytes_(bytes), head_(std::min(head, bytes.size())) {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                       std::streamsize(head_));
        thread_ = std::thread([this, seed] { Write(seed); });
    }
    ~Writer() {
        go_ = true;
        thread_.join();
    }
    void Go() { go_ = true; }

private:
    void Write(uint32_t seed) {
        std::mt19937 g(seed);
        while (!go_) {
            mivo::testing::SetModifiedAgo(path_, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        for (size_t at = head_; at < bytes_.size();) {
            const size_t n = std::min(bytes_.size() - at, size_t(0x4000) << Below(g, 6));
            out.write(reinterpret_cast<const char*>(&bytes_[at]), std::streamsize(n));
            out.flush();
            at += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + Below(g, 8)));
        }
    }
    std::string path_;
    const Bytes& bytes_;
    size_t head_;
    std::atomic<bool> go_{false};
    std::thread thread_;
};

RunResult RunGraph(const std::string& file, double seekSeconds, Writer* writer) {
    RunResult out;
    Graph g;
    FilterHolder h;
    IBaseFilter* reader = g.Reader(file);
    g.graph->AddFilter(h.Base(), u"Demux");
    if (FAILED(g.graph->ConnectDirect(FirstPin(reader), h.f->InputPin(), nullptr))) return out;
    out.connected = true;
    std::vector<CaptureSink*> sinks;
    for (int i = 0; i < h.f->OutputCount(); ++i) {
        out.pins.push_back(PinName(h.f->OutputPin(i)));
        sinks.push_back(g.Sink(i == 0 ? u"Sink 0" : u"Sink 1"));
        if (FAILED(g.graph->ConnectDirect(h.f->OutputPin(i), sinks.back()->Pin(), nullptr))) {
            out.error = "pin " + std::to_string(i) + " does not connect";
            return out;
        }
    }
    h.f->GetCapabilities(&out.capabilities);
    if (seekSeconds >= 0 && h.f->OutputCount() > 0) {
        LONGLONG at = h.f->OutputPin(0)->EarliestTime() + LONGLONG(seekSeconds * 1e7);
        if (h.f->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0) != S_OK) {
            out.error = "the seek to " + std::to_string(seekSeconds) + " s is refused";
            return out;
        }
    }
    if (FAILED(g.control->Run())) {
        out.error = "the graph does not run";
        return out;
    }
    if (writer) writer->Go();
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    if (g.events->GetEvent(&code, &a, &b, kDeadlineSeconds * 1000) == S_OK) {
        out.event = code;
        out.param = a;
        g.events->FreeEventParams(code, a, b);
    }
    g.control->Stop();
    for (CaptureSink* s : sinks) out.samples.push_back(s->Samples());
    return out;
}

// ---- the judge ----

struct Delivered {
    std::vector<long> index;  // per sample: the clean picture or frame it is, or -1
};

Delivered Match(const std::vector<demuxtest::Sample>& samples, const FrameTable& table) {
    Delivered d;
    for (const auto& s : samples) d.index.push_back(table.Find(s.bytes));
    return d;
}

// Which clean pictures or frames ffmpeg's reading of the damaged file holds whole, in order.
std::vector<long> Whole(const std::vector<Bytes>& read, const FrameTable& table) {
    std::vector<long> whole;
    for (const Bytes& b : read)
        if (long k = table.Find(b); k >= 0) whole.push_back(k);
    return whole;
}

std::string Join(const std::vector<long>& v, size_t most = 8) {
    std::string s;
    for (size_t i = 0; i < v.size() && i < most; ++i) s += (i ? ", #" : "#") + std::to_string(v[i]);
    if (v.size() > most) s += ", ...";
    return s;
}

}  // namespace

Recipe Recipe::FromSeed(uint32_t seed) {
    std::mt19937 g(seed);
    Recipe r;
    r.seed = seed;
    const double kind = Uniform(g);
    r.source = kind < 0.5 ? Source::SmallTs : kind < 0.7 ? Source::LargeTs : Source::Ps;
    // A damage rate from 1 in 1,000 to 1 in 5, even on a log scale.
    auto rate = [&] { return std::exp(std::log(1.0 / 1000) + Uniform(g) * std::log(200.0)); };
    auto maybe = [&](double p) { return Uniform(g) < p; };
    if (r.source != Source::Ps) {
        if (maybe(0.4)) r.lossRate = rate();
        if (maybe(0.3)) r.bursts = 1 + int(Below(g, 5)), r.burstMax = 1 + int(Below(g, 400));
        if (maybe(0.4)) r.counterRate = rate();
        if (maybe(0.2)) r.duplicateRate = rate();
        if (maybe(0.25)) {
            const int64_t size = r.source == Source::LargeTs ? 16 << 20 : 2 << 20;
            r.pmtLate = int64_t(Uniform(g) * double(size));
            r.patLate = maybe(0.3);
        }
        if (maybe(0.15)) r.pidChange = 0.2 + 0.6 * Uniform(g);
        if (maybe(0.15)) r.scrambledRuns = 1 + int(Below(g, 4)), r.scrambledMax = 1 + int(Below(g, 60));
    } else {
        if (maybe(0.3)) r.packLoss = rate();
        if (maybe(0.5)) r.seek = 1 + 9 * Uniform(g);
    }
    if (maybe(0.35)) r.stamps = Stamps(1 + Below(g, 5));
    if (maybe(0.2)) r.leadIn = Below(g, 1000000), r.randomLeadIn = maybe(0.5);
    if (maybe(0.2) && r.seek < 0) r.growing = true;
    return r;
}

std::string Recipe::Text() const {
    std::ostringstream s;
    static const char* kSources[] = {"10 s TS", "30 s TS", "12 s PS (MP2 and AC-3)"};
    static const char* kStamps[] = {"", "audio without stamps", "no stamps", "sparse video stamps",
                                    "sparse audio stamps", "video stamps on B pictures only"};
    s << "seed " << seed << ": " << kSources[int(source)];
    auto one = [](double rate) { return " 1/" + std::to_string(int(std::lround(1 / rate))); };
    if (lossRate > 0) s << ", lost" << one(lossRate);
    if (bursts) s << ", " << bursts << " bursts of up to " << burstMax;
    if (counterRate > 0) s << ", counters" << one(counterRate);
    if (duplicateRate > 0) s << ", duplicates" << one(duplicateRate);
    if (pmtLate >= 0) s << ", " << (patLate ? "PAT, SDT and PMT" : "PMT") << " from byte " << pmtLate;
    if (pidChange > 0) s << ", PIDs change at " << int(pidChange * 100) << " %";
    if (scrambledRuns) s << ", " << scrambledRuns << " scrambled runs of up to " << scrambledMax;
    if (packLoss > 0) s << ", packs lost" << one(packLoss);
    if (stamps != Stamps::Kept) s << ", " << kStamps[int(stamps)];
    if (leadIn) s << ", " << leadIn << " bytes of " << (randomLeadIn ? "random" : "zero") << " lead-in";
    if (growing) s << ", growing";
    if (seek >= 0) s << ", seek to " << seek << " s";
    return s.str();
}

Outcome Try(const Recipe& r) {
    Outcome o;
    auto fault = [&](const std::string& f) { o.faults.push_back(f); };
    const Reference& ref = ReferenceOf(r.source);
    const Bytes damaged = ref.ts ? DamageTs(r, ref.bytes, false) : DamagePs(r, ref.bytes, false);
    const Bytes oracle = ref.ts ? DamageTs(r, ref.bytes, true) : DamagePs(r, ref.bytes, true);
    const std::string ext = ref.ts ? ".ts" : ".vob";
    const std::string file = ScratchPath("damage_file" + ext), oracleFile = ScratchPath("damage_oracle" + ext);
    SettledFile(oracleFile, oracle);

    // What ffmpeg reads.
    const auto probed = demux::testing::ProbeStreams(oracleFile, "codec_name");
    const bool video = demux::testing::FirstOfKind(probed, "video")["codec_name"] == "mpeg2video";
    const std::string codec = FirstAudioCodec(oracleFile);
    const bool audio = codec == "mp2" || codec == "ac3";
    const Track& track = codec == "ac3" ? ref.ac3 : ref.mp2;
    const Bytes oracleVideo = video ? FfmpegCopy(oracleFile, "0:v:0", "mpeg2video", "damage_oracle.m2v") : Bytes();
    const auto wholePictures = Whole(VideoUnits(oracleVideo), ref.pictureTable);
    std::set<std::string> gopHeaders;  // those ffmpeg reads
    for (const Bytes& unit : VideoUnits(oracleVideo)) gopHeaders.insert(GopHeaderOf(unit));
    const auto wholeFrames =
        Whole(audio ? TrackFrames(oracleFile, codec, "damage_oracle.audio") : std::vector<Bytes>(), track.table);
    // The filter reads a programme by its tables: a transport stream without a PAT in its first 8 MiB is refused.
    const bool refused = ref.ts && !PatWithin(damaged, r.leadIn, kPatReach);
    std::vector<std::u16string> pins;
    if (!refused && video) pins.push_back(u"Video");
    if (!refused && audio) pins.push_back(u"Audio");

    // What the filter delivers.
    RunResult run;
    if (r.growing) {
        auto g = Rng(r, 6);
        Writer writer(file, damaged, Below(g, 3) == 0 ? 0 : 0x10000 * (1 + Below(g, 32)), r.seed);
        run = RunGraph(file, -1, &writer);
    } else {
        SettledFile(file, damaged);
        run = RunGraph(file, -1, nullptr);
    }
    std::ostringstream summary;
    if (!run.error.empty()) fault(run.error);
    if (!run.connected) {
        summary << "refused";
        if (!pins.empty()) fault("refused, where ffmpeg reads " + std::string(video ? "video " : "") +
                                 (audio ? "audio" : ""));
        o.summary = summary.str();
        return o;
    }
    // A recording still being written may be connected before the bytes that refuse it are there: its play then
    // ends with the error it is refused with.
    if (pins.empty() && r.growing && run.event == EC_ERRORABORT && HRESULT(run.param) == VFW_E_INVALID_FILE_FORMAT) {
        o.summary = "connected while short, then ended with the error a finished file is refused with";
        return o;
    }
    if (pins.empty()) fault("connected, where it is to be refused");
    if (run.pins != pins) {
        std::string got;
        for (const auto& p : run.pins) got += std::string(p.begin(), p.end()) + " ";
        fault("pins offered: " + (got.empty() ? std::string("none") : got));
    }
    const DWORD tsCaps = AM_SEEKING_CanGetCurrentPos;
    if (ref.ts && run.capabilities != tsCaps) fault("not read as a transport stream (it seeks by time)");
    if (run.event == 0) fault("no end within " + std::to_string(kDeadlineSeconds) + " s (a stall)");
    else if (run.event != EC_COMPLETE) fault("ends with event " + std::to_string(run.event) + " (" +
                                             std::to_string(uint32_t(run.param)) + ")");
    const std::vector<demuxtest::Sample> none;
    auto samplesOf = [&](const char16_t* pin) -> const std::vector<demuxtest::Sample>& {
        for (size_t i = 0; i < run.pins.size() && i < run.samples.size(); ++i)
            if (run.pins[i] == pin) return run.samples[i];
        return none;
    };
    const auto& pictures = samplesOf(u"Video");
    const auto& frames = samplesOf(u"Audio");
    const Delivered dv = Match(pictures, ref.pictureTable), da = Match(frames, track.table);
    // Every picture ffmpeg reads whole, from the first it could start from (a sequence header) on.
    size_t firstPicture = 0;
    while (firstPicture < wholePictures.size() && !ref.pictureKey[size_t(wholePictures[firstPicture])]) ++firstPicture;
    std::vector<long> missing;
    {
        std::vector<bool> got(ref.pictures.size());
        for (long k : dv.index)
            if (k >= 0) got[size_t(k)] = true;
        for (size_t i = firstPicture; i < wholePictures.size(); ++i)
            if (!got[size_t(wholePictures[i])]) missing.push_back(wholePictures[i]);
    }
    for (const auto& p : run.pins) summary << std::string(p.begin(), p.end()) << " ";
    summary << "pictures " << dv.index.size() << " (ffmpeg " << wholePictures.size() << " whole)";
    if (!missing.empty())
        fault("video: " + std::to_string(missing.size()) + " of the " +
              std::to_string(wholePictures.size() - firstPicture) + " pictures ffmpeg reads whole are missing: " +
              Join(missing));
    // Every audio frame ffmpeg reads whole, from the pins' common start on: the time a delivered sample's clock
    // counts from (the pictures' where they tell it).
    int64_t commonStart = INT64_MIN;
    for (size_t i = pictures.size(); i-- > 0;)
        if (dv.index[i] >= 0 && pictures[i].timeResult == S_OK)
            commonStart = ref.pictureDts[size_t(dv.index[i])] + ref.reorder - pictures[i].start;
    if (commonStart == INT64_MIN)
        for (size_t i = frames.size(); i-- > 0;)
            if (da.index[i] >= 0 && frames[i].timeResult == S_OK)
                commonStart = track.pts[size_t(da.index[i])] - frames[i].start;
    const int64_t videoStart = commonStart == INT64_MIN ? INT64_MIN : commonStart + kFrameTicks / 2;
    missing.clear();
    size_t wanted = 0;
    {
        std::vector<bool> got(track.frames.size());
        for (long k : da.index)
            if (k >= 0) got[size_t(k)] = true;
        for (long k : wholeFrames) {
            if (track.pts[size_t(k)] < videoStart) continue;
            ++wanted;
            if (!got[size_t(k)]) missing.push_back(k);
        }
    }
    summary << ", audio frames " << da.index.size() << " (ffmpeg " << wholeFrames.size() << " whole)";
    if (!missing.empty())
        fault("audio: " + std::to_string(missing.size()) + " of the " + std::to_string(wanted) +
              " frames ffmpeg reads whole are missing: " + Join(missing));
    // In order, each once.
    for (const Delivered* d : {&dv, &da}) {
        long last = -1;
        for (long k : d->index) {
            if (k < 0) continue;
            if (k <= last) {
                fault(std::string(d == &dv ? "video" : "audio") + ": #" + std::to_string(k) + " comes after #" +
                      std::to_string(last));
                break;
            }
            last = k;
        }
    }
    // Where no packet was lost (damaged counters, duplicates, late tables, scrambled runs dropped), a sample that
    // is no whole picture or frame (the clear start of one whose rest is scrambled) says so: no part of one goes
    // out as a normal sample.
    if (r.lossRate == 0 && r.bursts == 0 && r.packLoss == 0)
        for (const auto& [d, ss] : {std::pair(&dv, &pictures), std::pair(&da, &frames)}) {
            size_t cut = 0;
            for (size_t i = 0; i < ss->size(); ++i) cut += d->index[i] < 0 && !(*ss)[i].discontinuity;
            if (cut)
                fault(std::string(d == &dv ? "video: " : "audio: ") + std::to_string(cut) +
                      " samples are no whole picture or frame and go out as normal samples");
        }
    // A frame after lost ones says so (or a sample between them, a part of a lost one, does); unless whole PES
    // packets went missing between them, which only their stamps tell (their counters may agree).
    for (size_t i = 0, last = SIZE_MAX; i < da.index.size(); ++i) {
        const long k = da.index[i];
        if (k < 0) continue;
        bool marked = false;
        for (size_t j = last == SIZE_MAX ? 0 : last + 1; j <= i; ++j) marked = marked || frames[j].discontinuity;
        const bool wholePes = last != SIZE_MAX && track.closesPes[size_t(da.index[last])] &&
                              track.opensPes[size_t(k)];
        if (last != SIZE_MAX && da.index[last] != k - 1 && !marked && !wholePes) {
            fault("audio: frame #" + std::to_string(k) + " follows lost frames without a discontinuity mark");
            break;
        }
        last = i;
    }
    // Times: pictures by their decoding time, audio frames by theirs, on one clock, wherever the stamps say it.
    const bool lossless = r.lossRate == 0 && r.bursts == 0 && r.packLoss == 0 && r.scrambledRuns == 0 &&
                          r.pmtLate < 0;
    const bool videoStamped = r.stamps == Stamps::Kept || r.stamps == Stamps::AudioNone ||
                              r.stamps == Stamps::AudioSparse;
    const bool audioStamped = r.stamps == Stamps::Kept || r.stamps == Stamps::VideoSparse ||
                              r.stamps == Stamps::VideoOnB;
    std::vector<int64_t> offsets;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (dv.index[i] >= 0 && pictures[i].timeResult == S_OK)
            offsets.push_back(pictures[i].start - ref.pictureDts[size_t(dv.index[i])] - ref.reorder);
    if (!offsets.empty() && (videoStamped || lossless)) {
        std::vector<int64_t> sorted = offsets;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        const int64_t base = sorted[sorted.size() / 2];
        auto check = [&](const std::vector<demuxtest::Sample>& ss, const Delivered& d, const std::vector<int64_t>& t,
                         const char* what) {
            for (size_t i = 0; i < ss.size(); ++i) {
                if (d.index[i] < 0) continue;
                const int64_t off = ss[i].timeResult == S_OK ? ss[i].start - t[size_t(d.index[i])] : INT64_MIN;
                if (off == INT64_MIN || std::llabs(off - base) > 10000) {
                    fault(std::string(what) + " #" + std::to_string(d.index[i]) + " at " +
                          std::to_string(ss[i].start / 10000) + " ms is " +
                          std::to_string((off - base) / 10000) + " ms off the pictures' clock");
                    return;
                }
            }
        };
        std::vector<int64_t> slots = ref.pictureDts;
        for (auto& t : slots) t += ref.reorder;
        check(pictures, dv, slots, "picture");
        if (audioStamped) check(frames, da, track.pts, "audio frame");
    }

    // A seek lands on the I picture at or before its target, and keeps every frame where the whole play put it.
    if (r.seek >= 0 && !pictures.empty()) {
        const RunResult sought = RunGraph(file, r.seek, nullptr);
        const auto& sp = sought.pins.empty() ? none : sought.samples[0];
        const Delivered sv = Match(sp, ref.pictureTable);
        const Delivered sa = sought.samples.size() > 1 ? Match(sought.samples[1], track.table) : Delivered{};
        if (!sought.error.empty()) fault(sought.error);
        if (sought.event != EC_COMPLETE) fault("the seek's play does not end normally");
        // The target in presentation order, from the first picture's time.
        int64_t first = INT64_MAX;
        for (int64_t t : ref.picturePts)
            if (t != demux::kNoTime) first = std::min(first, t);
        const int64_t target = first + int64_t(r.seek * 1e7);
        // The last GOP at or before it whose header is still there (a seek cannot find one whose header went with
        // a lost pack; a decoder starts at the GOP before it).
        size_t key = 0;
        for (size_t i = 0; i < ref.picturePts.size(); ++i)
            if (ref.pictureKey[i] && ref.picturePts[i] != demux::kNoTime && ref.picturePts[i] <= target &&
                gopHeaders.count(GopHeaderOf(ref.pictures[i])))
                key = i;
        // (The first picture from there on that ffmpeg reads whole: a lost pack may have cut the I picture.)
        long expected = -1, got = -1;
        for (long k : wholePictures)
            if (k >= long(key)) {
                expected = k;
                break;
            }
        for (long k : sv.index)
            if (k >= 0) {
                got = k;
                break;
            }
        if (got != expected)
            fault("the seek to " + std::to_string(r.seek) + " s starts at picture #" + std::to_string(got) +
                  ", not #" + std::to_string(expected));
        std::map<long, int64_t> wholeTime;
        for (size_t i = 0; i < pictures.size(); ++i)
            if (dv.index[i] >= 0) wholeTime[dv.index[i]] = pictures[i].start;
        std::map<long, int64_t> wholeAudio;
        for (size_t i = 0; i < frames.size(); ++i)
            if (da.index[i] >= 0) wholeAudio[da.index[i]] = frames[i].start;
        int64_t shift = INT64_MIN;
        auto same = [&](const std::vector<demuxtest::Sample>& ss, const Delivered& d, std::map<long, int64_t>& t,
                        const char* what) {
            for (size_t i = 0; i < ss.size(); ++i) {
                auto it = t.find(d.index[i]);
                if (d.index[i] < 0 || it == t.end()) continue;
                const int64_t s = ss[i].start - it->second;
                if (shift == INT64_MIN) shift = s;
                if (std::llabs(s - shift) > 10000) {
                    fault(std::string("after the seek, ") + what + " #" + std::to_string(d.index[i]) + " is " +
                          std::to_string((s - shift) / 10000) + " ms off where the whole play put it");
                    return;
                }
            }
        };
        same(sp, sv, wholeTime, "picture");
        if (sought.samples.size() > 1) same(sought.samples[1], sa, wholeAudio, "audio frame");
    }
    o.summary = summary.str();
    return o;
}

}  // namespace demuxtest::damage
