// The compositor on 1920x1080 BGRA frames against memset and OpenCV (one thread, its own processor
// dispatch): the same input and output, processor time, interleaved rounds, the best round of each
// side; rows go to bench/run's table.
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "imaging/composite/compositor.h"
#include "imaging/model/image.h"

namespace {

using namespace Oru;
namespace mb = mivo::bench;

constexpr uint32_t kW = 1920, kH = 1080;

std::unique_ptr<Image> Frame(uint32_t seed, ColorSpaceEnum cs = ColorSpaceRGB) {
    auto im = std::make_unique<Image>(ImageDescriptor(kW, kH, cs, Sampling4444, OrderRGB, Packed, Progressive,
                                                      FieldPackingDefault, TopDown, 1.0f, Straight),
                                      64, 16);
    std::mt19937 rng(seed);
    uint8_t* p = im->GetMemoryPointer(0);
    for (uint32_t i = 0; i < im->GetMemorySize(0); ++i) p[i] = uint8_t(rng());
    return im;
}

// A matrix over an image's plane (no copy).
cv::Mat MatOf(Image& im, int type = CV_8UC4) {
    return cv::Mat(int(kH), int(kW), type, im.GetMemoryPointer(0), im.GetPitch(0));
}

std::string Compare(const cv::Mat& ours, const cv::Mat& peer) {
    cv::Mat d;
    cv::absdiff(ours, peer, d);
    double worst = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &worst);
    return worst == 0 ? "same bytes" : "bytes within " + std::to_string(int(worst));
}

// `quality` compares the two outputs after one run of each.
template <class Ours, class Peer, class Quality>
void Row(const std::string& work, const std::string& ourName, const std::string& peerName, Ours ours, Peer peer,
         Quality quality) {
    ours(), peer();  // also warms caches and lazily built tables
    const std::string q = quality();
    const mb::Best b = mb::Interleaved(mb::Rounds(15), ours, peer);
    const double mpx = double(kW) * kH / 1e6;
    mb::Row("compositor", work, mb::Rate(mpx, b.ours, "Mpx/s") + " (" + ourName + ")",
            peerName + ": " + mb::Rate(mpx, b.peer, "Mpx/s"), b.peer / b.ours, q);
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    OruCompositor c;
    auto a = Frame(1), b = Frame(2), d = Frame(3), e = Frame(4);
    ImageView av(a.get()), bv(b.get()), dv(d.get());
    cv::Mat am = MatOf(*a), bm = MatOf(*b), dm = MatOf(*d), em = MatOf(*e);

    // Fill of a BGRA frame with one byte value (so that memset does the same work).
    Row("Fill BGRA", "style 2", "memset of each line",
        [&] { c.Fill(dv, 0x5A5A5A5A, 0xFFFFFFFF, IntegerSimd); },
        [&] {
            for (uint32_t y = 0; y < kH; ++y) std::memset(em.ptr(int(y)), 0x5A, kW * 4);
        },
        [&] { return Compare(dm, em); });

    // Dissolve at 0.3: ours rounds (a w + b (256 - w) + 128) >> 8 with w = 77; OpenCV rounds
    // a 0.3 + b 0.7 in floating point.
    Row("CrossDissolve BGRA 0.3", "style 2", "OpenCV addWeighted (8U, one thread)",
        [&] { c.CrossDissolve(av, bv, dv, 0.3, IntegerSimd); }, [&] { cv::addWeighted(am, 0.3, bm, 0.7, 0, em); },
        [&] { return Compare(dm, em); });

    // Difference map: |a - b| summed over B, G, R, saturated, into an 8-bit map.
    cv::Mat mapOurs(int(kH), int(kW), CV_8U), mapPeer(int(kH), int(kW), CV_8U), diff;
    const cv::Matx14f sum(1, 1, 1, 0);
    Row("SumOfAbsDiffs BGRA", "style 2", "OpenCV absdiff + transform (sum of B, G, R, saturated)",
        [&] {
            c.SumOfAbsDiffs(reinterpret_cast<uint32_t*>(a->GetMemoryPointer(0)),
                            reinterpret_cast<uint32_t*>(b->GetMemoryPointer(0)), mapOurs.data, kW, kH,
                            int32_t(a->GetPitch(0)), int32_t(b->GetPitch(0)), int32_t(mapOurs.step), 2);
        },
        [&] {
            cv::absdiff(am, bm, diff);
            cv::transform(diff, mapPeer, sum);
        },
        [&] { return Compare(mapOurs, mapPeer); });

    // The writing probe: a OR b into dst, against OpenCV's bitwise_or.
    Row("ReadTwoSourcesWriteDst BGRA", "style 2", "OpenCV bitwise_or (one thread)",
        [&] { c.ReadTwoSourcesWriteDst(av, bv, dv, IntegerSimd); }, [&] { cv::bitwise_or(am, bm, em); },
        [&] { return Compare(dm, em); });
    return 0;
}
