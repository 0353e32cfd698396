// MPEG-2 decoding to full-size YUY2 pictures on one thread: the engine against libavcodec's mpeg2video
// decoder and against libmpeg2, each of which decodes to planar 4:2:0 and is followed by libyuv's
// I420ToYUY2 so that all three write the same pictures. Same elementary stream, split into pictures
// beforehand for the engine and into packets for libavcodec; libmpeg2 is given the whole stream.
// Processor time of this thread, interleaved rounds, best round (bench/common/bench_table.h).
extern "C" {
#include <libavcodec/avcodec.h>
#include <mpeg2dec/mpeg2.h>
}
#include <libyuv/convert_from.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_table.h"
#include "media.h"
#include "mpeg2_stream.h"
#include "codecs/mpegvideo/core.h"

namespace {

using mivo::bench::SplitPictures;

// One test stream. Width and height set both the size of the generated picture and the size of the
// output bitmap, so the two stay in step.
struct StreamDef {
    const char* name;
    int width, height, frames;
    const char* options;  // of the mpeg2video encoder
    bool topFieldFirst;
};

// At the 25 frames/s set in MakeStream, 100 frames make 4 seconds and 50 make 2. Keep widths
// multiples of 16 (720 = 45 x 16, 1920 = 120 x 16), because Libmpeg2Pass uses the width as the
// line pitch.
const StreamDef kStreams[] = {
    {"720x576 6.5 Mbit/s", 720, 576, 100, "b=6500k:maxrate=9000k:bufsize=1835k:g=12:bf=2", false},
    {"1920x1080i 25 Mbit/s", 1920, 1080, 50,
     "b=25M:maxrate=40M:bufsize=9781248:flags=+ildct+ilme:g=12:bf=2", true},
};

// The path carries only the picture size, so give each stream definition its own size.
std::vector<uint8_t> MakeStream(const StreamDef& s) {
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    mivo::bench::MediaSpec spec;
    spec.video = "testsrc2=size=" + size + ":rate=25,noise=alls=12:allf=t+u";
    spec.videoCodec = "mpeg2video";
    spec.videoOptions = s.options;
    spec.topFieldFirst = s.topFieldFirst;
    spec.frames = s.frames;
    spec.format = "mpeg2video";
    return mivo::bench::Media("/tmp/mivo-bench-mpeg2-" + size + ".m2v", spec);
}

using Pictures = std::vector<std::vector<uint8_t>>;

// ---- the engine

struct Ours {
    // Built once per stream and reused by every pass, which keeps its setup out of the timed work.
    mpv::VideoDecoderCore core;
    Ours() {
        core.routines = &mpv::SelectRoutineTable(mpv::ProcessCpuFeatures());
        core.Init();
    }
    // One pass over the stream; `keep` collects every output picture when given.
    int Pass(const Pictures& pictures, std::vector<uint8_t>& bitmap, std::vector<std::vector<uint8_t>>* keep = nullptr) {
        // Output trails input by one call: the first picture goes in without a bitmap, and the
        // closing call with length 0 brings out what is still held. For 100 pictures that is 1
        // call without output, 99 with it and 1 to drain, so at most 100 pictures come out.
        // `pictures` must not be empty, and each buffer must hold at least 8 bytes, since its last
        // 8 are left out of the length.
        int32_t consumed;
        int n = 0;
        core.DecodeStream(0, pictures[0].data(), int32_t(pictures[0].size() - 8), nullptr, 3, &consumed);
        for (size_t i = 1; i <= pictures.size(); ++i) {
            const bool last = i == pictures.size();
            const bool out = last ? core.DecodeStream(-1, pictures[0].data(), 0, bitmap.data(), 3, &consumed)
                                  : core.DecodeStream(1, pictures[i].data(), int32_t(pictures[i].size() - 8),
                                                      bitmap.data(), 3, &consumed);
            if (out) {
                ++n;
                // Stores a copy, because the next call writes into the same bitmap.
                if (keep) keep->push_back(bitmap);
            }
        }
        return n;
    }
};

// ---- libmpeg2

int Libmpeg2Pass(const std::vector<uint8_t>& es, int width, int height, std::vector<uint8_t>& bitmap,
                 std::vector<std::vector<uint8_t>>* keep = nullptr) {
    // The decoder is created and closed inside the pass, so a timed pass includes both.
    mpeg2dec_t* dec = mpeg2_init();
    // Fetched once: libmpeg2 updates this structure in place as mpeg2_parse advances.
    const mpeg2_info_t* info = mpeg2_info(dec);
    mpeg2_buffer(dec, const_cast<uint8_t*>(es.data()), const_cast<uint8_t*>(es.data() + es.size()));
    int n = 0;
    bool fed = true;
    for (;;) {
        const mpeg2_state_t state = mpeg2_parse(dec);
        if (state == STATE_BUFFER) {
            // The first request for data is answered with the end code, the second ends the loop.
            if (!fed) break;
            // The end of the stream: an end code makes the decoder give out its last picture.
            static uint8_t end[] = {0, 0, 1, 0xB7};
            // The decoder reads these bytes through the pointer in later mpeg2_parse calls, so the
            // array is static to outlive this block.
            mpeg2_buffer(dec, end, end + 4);
            // display_fbuf stays null until a picture is due for display, which comes later than
            // its decoding when B pictures reorder the stream.
            fed = false;
        } else if ((state == STATE_SLICE || state == STATE_END || state == STATE_INVALID_END) && info->display_fbuf) {
            const uint8_t* const* b = info->display_fbuf->buf;
            libyuv::I420ToYUY2(b[0], width, b[1], width / 2, b[2], width / 2, bitmap.data(), 2 * width, width, height);
            ++n;
            if (keep) keep->push_back(bitmap);
        }
    }
    mpeg2_close(dec);
    return n;
}

// Pools the squared error over all bytes of all frames instead of averaging per frame. Paired
// frames must have equal sizes. A difference of 1 in every byte gives 10 * log10(65025), about
// 48.1 dB.
double Psnr(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b) {
    double se = 0, count = 0;
    for (size_t f = 0; f < std::min(a.size(), b.size()); ++f)
        for (size_t i = 0; i < a[f].size(); ++i) {
            const double d = double(a[f][i]) - double(b[f][i]);
            se += d * d;
            ++count;
        }
    // Unequal counts discard the sum: -1 tells Quality that the frames cannot be paired.
    if (a.size() != b.size()) return -1;
    // A zero error would divide by zero, so 99 stands in for it.
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / se);
}

std::string Quality(double psnr, const char* what) {
    char s[96];
    if (psnr < 0) std::snprintf(s, sizeof s, "%s: frame counts differ", what);
    else if (psnr >= 99) std::snprintf(s, sizeof s, "%s: identical pictures", what);
    else std::snprintf(s, sizeof s, "%s: PSNR %.1f dB", what, psnr);
    return s;
}

}  // namespace

int main() {
    const int rounds = mivo::bench::Rounds(5);
    // Set before the first mpeg2_init, so that every libmpeg2 decoder here uses the detected
    // routines.
    mpeg2_accel(MPEG2_ACCEL_DETECT);
    for (const StreamDef& s : kStreams) {
        const auto es = MakeStream(s);
        if (es.empty()) {
            std::fprintf(stderr, "could not make the %s stream\n", s.name);
            return 1;
        }
        const auto pictures = SplitPictures(es);
        // YUY2 takes 2 bytes per pixel: 720 x 576 needs 829,440 bytes. All three decoders write
        // here in turn.
        std::vector<uint8_t> bitmap(size_t(s.width) * s.height * 2);
        Ours ours;
        mivo::bench::Mpeg2Avcodec av(es);
        // The pictures each side writes, against libavcodec's (the reference decoder here).
        std::vector<std::vector<uint8_t>> po, pa, pm;
        // These untimed passes keep every picture: 50 frames of 1920x1080 take about 207 MB per
        // decoder.
        ours.Pass(pictures, bitmap, &po);
        av.Pass(s.width, s.height, bitmap, &pa);
        Libmpeg2Pass(es, s.width, s.height, bitmap, &pm);
        const std::string quality = Quality(Psnr(po, pa), "ours vs libavcodec") + "; " +
                                    Quality(Psnr(pm, pa), "libmpeg2 vs libavcodec");
        // Frame counts come from the kept pictures; the timed passes discard their return values.
        const double frames = double(po.size()), avFrames = double(pa.size()), mFrames = double(pm.size());
        const auto vsAv = mivo::bench::Interleaved(
            rounds, [&] { ours.Pass(pictures, bitmap); }, [&] { av.Pass(s.width, s.height, bitmap); });
        // The ratio divides frame rates, so above 1 means the engine is faster: 100 frames in 0.5
        // s against 0.8 s gives 200 / 125 = 1.6.
        mivo::bench::Row("mpeg2", std::string(s.name) + " to YUY2", mivo::bench::Rate(frames, vsAv.ours, "frames/s"),
                         "libavcodec mpeg2video (1 thread) + libyuv I420ToYUY2: " +
                             mivo::bench::Rate(avFrames, vsAv.peer, "frames/s"),
                         (frames / vsAv.ours) / (avFrames / vsAv.peer), quality);
        // The engine is timed again beside libmpeg2, so its rate in this row can differ from the
        // one above.
        const auto vsM = mivo::bench::Interleaved(
            rounds, [&] { ours.Pass(pictures, bitmap); }, [&] { Libmpeg2Pass(es, s.width, s.height, bitmap); });
        mivo::bench::Row("mpeg2", std::string(s.name) + " to YUY2", mivo::bench::Rate(frames, vsM.ours, "frames/s"),
                         "libmpeg2 0.5.1 (accel detect) + libyuv I420ToYUY2: " +
                             mivo::bench::Rate(mFrames, vsM.peer, "frames/s"),
                         (frames / vsM.ours) / (mFrames / vsM.peer), quality);
    }
    return 0;
}
