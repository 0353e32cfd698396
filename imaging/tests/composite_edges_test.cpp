// The compositor and the chroma keyer on client memory at its edges: rows any number of bytes apart
// and planes that start at any byte. Each call runs once on tight, aligned planes and once on the
// same contents laid out otherwise; the rows must come out the same, and no byte between or around
// them may change. The buffers end with the last row, so a read past it shows under ASan.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/composite/chroma_keyer.h"
#include "imaging/composite/compositor.h"
#include "imaging/tests/composite_images.h"

namespace {

using namespace Oru;
using namespace composetest;

constexpr uint8_t kMarker = 0xC3;

// `rows` rows of `rowBytes` bytes, `pitch` bytes apart, the first `offset` bytes into a buffer that
// ends with the last row; every other byte holds the marker.
class Plane {
public:
    Plane(uint32_t rowBytes, uint32_t rows, uint32_t pitch, uint32_t offset)
        : rowBytes_(rowBytes), rows_(rows), pitch_(pitch), offset_(offset),
          mem_(std::make_unique<uint8_t[]>(offset + size_t(pitch) * (rows - 1) + rowBytes)) {
        std::memset(mem_.get(), kMarker, Size());
    }
    uint8_t* Row(uint32_t y) const { return mem_.get() + offset_ + size_t(pitch_) * y; }
    uint8_t* First() const { return Row(0); }
    int32_t Pitch() const { return int32_t(pitch_); }
    uint32_t RowBytes() const { return rowBytes_; }
    void Fill(std::mt19937& rng) {
        for (uint32_t y = 0; y < rows_; ++y)
            for (uint32_t x = 0; x < rowBytes_; ++x) Row(y)[x] = uint8_t(rng());
    }
    void CopyRows(const Plane& from) {
        for (uint32_t y = 0; y < rows_; ++y) std::memcpy(Row(y), from.Row(y), rowBytes_);
    }
    std::vector<uint8_t> Rows() const {
        std::vector<uint8_t> all;
        for (uint32_t y = 0; y < rows_; ++y) all.insert(all.end(), Row(y), Row(y) + rowBytes_);
        return all;
    }
    // The first byte outside the rows that lost the marker, or -1.
    long Touched() const {
        for (size_t i = 0; i < Size(); ++i) {
            const size_t rel = i - offset_;
            const bool inRow = i >= offset_ && rel % pitch_ < rowBytes_;
            if (!inRow && mem_[i] != kMarker) return long(i);
        }
        return -1;
    }

private:
    size_t Size() const { return offset_ + size_t(pitch_) * (rows_ - 1) + rowBytes_; }
    uint32_t rowBytes_, rows_, pitch_, offset_;
    std::unique_ptr<uint8_t[]> mem_;
};

// A picture over client planes (an alpha plane second for 4:2:2:4).
std::unique_ptr<Image> Over(Kind k, uint32_t w, uint32_t h, const Plane& p0, const Plane* alpha = nullptr,
                            ShapedEnum shaping = Straight) {
    uint8_t* buffers[4] = {p0.First(), alpha ? alpha->First() : nullptr, nullptr, nullptr};
    const uint32_t bpl[4] = {uint32_t(p0.Pitch()), alpha ? uint32_t(alpha->Pitch()) : 0, 0, 0};
    auto image = std::make_unique<Image>(buffers, bpl, Describe(k, w, h, TopDown, shaping), 1, 1);
    EXPECT_NE(image->GetImageDescriptor(), nullptr) << "a picture over client memory was refused";
    return image;
}

// One call: the planes it reads and writes (row bytes, rows), and the call on them.
struct Case {
    std::string name;
    std::vector<std::pair<uint32_t, uint32_t>> planes;
    std::function<int32_t(std::vector<Plane>& p)> run;
};

// A layout: every plane's pitch is its row bytes plus `pad`, its first byte `offset` into its buffer.
struct Layout {
    uint32_t pad, offset;
};

std::vector<Plane> PlanesOf(const Case& c, const Layout& l) {
    std::vector<Plane> p;
    for (const auto& [rowBytes, rows] : c.planes) p.emplace_back(rowBytes, rows, rowBytes + l.pad, l.offset);
    return p;
}

// Runs `c` on tight aligned planes and on planes laid out as `l`, with the same inputs and starting
// outputs, and compares answers, rows and the bytes around them.
void Check(const Case& c, const Layout& l, uint32_t seed) {
    SCOPED_TRACE(c.name + ", pitch = row + " + std::to_string(l.pad) + ", offset " + std::to_string(l.offset));
    std::vector<Plane> tight = PlanesOf(c, {0, 0}), laid = PlanesOf(c, l);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < tight.size(); ++i) {
        tight[i].Fill(rng);
        laid[i].CopyRows(tight[i]);
    }
    const int32_t expected = c.run(tight), got = c.run(laid);
    ASSERT_EQ(got, expected);
    for (size_t i = 0; i < tight.size(); ++i) {
        EXPECT_EQ(laid[i].Rows(), tight[i].Rows()) << "plane " << i;
        EXPECT_EQ(laid[i].Touched(), -1) << "plane " << i << ": a byte outside the rows changed";
    }
}

// Bytes over the row: 32-byte rows get the pitches 39, 69, 71 and 133.
const uint32_t kPads[] = {7, 37, 39, 101};

// 4:2:2 pictures 16 pixels wide (32-byte rows) and 32-bit pictures 8 pixels wide (32-byte rows),
// so that every pitch of the table is the row plus a few bytes; 16-pixel maps and key views.
constexpr uint32_t kW422 = 16, kW4444 = 8, kH = 5;

std::vector<Case> KeyerCases() {
    std::vector<Case> cases;
    for (ProcessingStyleEnum style : {FloatingPointScalar, IntegerSimd, SseSinglePrecision})
        for (int variant = 0; variant < 8; ++variant) {
            const bool background = variant & 1, alpha = variant & 2, key = variant & 4;
            Case c;
            c.name = "chroma keyer style " + std::to_string(style) + (background ? ", background" : "") +
                     (alpha ? ", source alpha" : "") + (key ? ", key view" : "");
            c.planes = {{32, kH}, {kW422, kH}, {32, kH}, {32, kH}, {kW422, kH}};  // src, alpha, bg, dst, key
            c.run = [=](std::vector<Plane>& p) {
                auto src = Over(alpha ? Kind::UyvyAlpha : Kind::Uyvy, kW422, kH, p[0], alpha ? &p[1] : nullptr);
                auto bg = Over(Kind::Uyvy, kW422, kH, p[2]), dst = Over(Kind::Uyvy, kW422, kH, p[3]);
                auto keyImage = Over(Kind::Gray8, kW422, kH, p[4]);
                ImageView sv(src.get()), bv(bg.get()), dv(dst.get()), kv(keyImage.get());
                ChromaKeyerYUV keyer;
                keyer.SetHueAngle(230), keyer.SetAcceptanceAngle(120), keyer.SetSpillSuppressionGain(0.5);
                keyer.SetSplitScreenHeight(3, true);
                return keyer.Do(sv, background ? &bv : nullptr, dv, key ? &kv : nullptr, style);
            };
            cases.push_back(c);
        }
    return cases;
}

std::vector<Case> WipeCases() {
    std::vector<Case> cases;
    for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd, SseSinglePrecision}) {
        const std::string s = " style " + std::to_string(style);
        for (Kind k : {Kind::Rgba, Kind::Uyvy, Kind::UyvyAlpha})
            for (int mapBytes : {1, 2}) {
                if (k == Kind::Rgba && mapBytes == 2) continue;
                const uint32_t w = k == Kind::Rgba ? kW4444 : kW422;
                const bool alpha = k == Kind::UyvyAlpha;
                Case c;
                c.name = std::string("border wipe ") + (k == Kind::Rgba ? "32-bit" : alpha ? "4:2:2:4" : "4:2:2") +
                         ", " + std::to_string(mapBytes) + "-byte map" + s;
                // a, alpha a, b, alpha b, map, dst, alpha dst
                c.planes = {{32, kH}, {w, kH}, {32, kH}, {w, kH}, {w * mapBytes, kH}, {32, kH}, {w, kH}};
                c.run = [=](std::vector<Plane>& p) {
                    auto a = Over(k, w, kH, p[0], alpha ? &p[1] : nullptr);
                    auto b = Over(k, w, kH, p[2], alpha ? &p[3] : nullptr);
                    auto d = Over(k, w, kH, p[5], alpha ? &p[6] : nullptr);
                    uint8_t* buffers[4] = {p[4].First()};
                    const uint32_t bpl[4] = {uint32_t(p[4].Pitch())};
                    Image map(buffers, bpl,
                              ImageDescriptor(w, kH, ColorSpaceAlpha, Sampling4444, OrderRGB, Packed, Progressive,
                                              FieldPackingDefault, TopDown, mapBytes == 2 ? Bits16 : Bits8, 1.0f,
                                              Straight),
                              1, 1);
                    ImageView av(a.get()), bv(b.get()), dv(d.get()), mv(&map);
                    return OruCompositor().CompositeTwoSrcAndAlphaGradientWithBorder(av, bv, mv, dv, 0.5, 20, 30, 40,
                                                                                      0xFF2080E0u, style);
                };
                cases.push_back(c);
            }
        Case csc;
        csc.name = "colour-converting wipe" + s;
        csc.planes = {{32, kH}, {32, kH}, {kW422, kH}, {4 * kW422, kH}};  // a, b, map, dst
        csc.run = [=](std::vector<Plane>& p) {
            return OruCompositor().CompositeTwoSrcCSCAndAlphaGradient(
                reinterpret_cast<uint32_t*>(p[0].First()), reinterpret_cast<uint32_t*>(p[1].First()),
                reinterpret_cast<uint32_t*>(p[2].First()), reinterpret_cast<uint32_t*>(p[3].First()), kW422, kH,
                p[0].Pitch(), p[1].Pitch(), p[2].Pitch(), p[3].Pitch(), 0.4, 0.3, style);
        };
        cases.push_back(csc);
    }
    return cases;
}

uint32_t* W(Plane& p) { return reinterpret_cast<uint32_t*>(p.First()); }

// The 32-bit word kernels: 19 words a row (vector steps and a tail) on every method's raw form and
// the view forms that have none.
std::vector<Case> WordCases() {
    constexpr uint32_t n = 19, rb = 4 * n;
    std::vector<Case> cases;
    auto add = [&](std::string name, std::vector<std::pair<uint32_t, uint32_t>> planes,
                   std::function<int32_t(std::vector<Plane>&)> run) {
        cases.push_back({std::move(name), std::move(planes), std::move(run)});
    };
    for (uint32_t style : {0u, 1u, 2u, 3u}) {
        const std::string s = " style " + std::to_string(style);
        const auto st = ProcessingStyleEnum(style);
        add("cross-dissolve" + s, {{rb, kH}, {rb, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().CrossDissolve(W(p[0]), W(p[1]), W(p[2]), n, kH, p[0].Pitch(), p[1].Pitch(),
                                                 p[2].Pitch(), 0.3, style);
        });
        add("two sources" + s, {{rb, kH}, {rb, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().CompositeTwoSources(W(p[0]), W(p[1]), W(p[2]), n, kH, p[0].Pitch(), p[1].Pitch(),
                                                       p[2].Pitch(), style);
        });
        add("two sources and alpha" + s, {{rb, kH}, {rb, kH}, {n, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().CompositeTwoSrcAndAlpha(W(p[0]), W(p[1]), W(p[2]), W(p[3]), n, kH, p[0].Pitch(),
                                                           p[1].Pitch(), p[2].Pitch(), p[3].Pitch(), style);
        });
        add("gradient wipe" + s, {{rb, kH}, {rb, kH}, {n, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().CompositeTwoSrcAndAlphaGradient(W(p[0]), W(p[1]), W(p[2]), W(p[3]), n, kH,
                                                                   p[0].Pitch(), p[1].Pitch(), p[2].Pitch(),
                                                                   p[3].Pitch(), 0.4, 0.2, style);
        });
        add("colour-converting wipe, odd width" + s, {{2 * n + 2, kH}, {2 * n + 2, kH}, {n, kH}, {rb, kH}},
            [=](std::vector<Plane>& p) {
                return OruCompositor().CompositeTwoSrcCSCAndAlphaGradient(W(p[0]), W(p[1]), W(p[2]), W(p[3]), n, kH,
                                                                          p[0].Pitch(), p[1].Pitch(), p[2].Pitch(),
                                                                          p[3].Pitch(), 0.4, 0.2, style);
            });
        add("difference map" + s, {{rb, kH}, {rb, kH}, {n, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().SumOfAbsDiffs(W(p[0]), W(p[1]), p[2].First(), n, kH, p[0].Pitch(), p[1].Pitch(),
                                                 p[2].Pitch(), style);
        });
        add("sub-pixel shift" + s, {{rb, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            return OruCompositor().XSubPixelPosition(W(p[0]), W(p[1]), n, kH, p[0].Pitch(), p[1].Pitch(), 0.3, style);
        });
        for (Kind k : {Kind::Rgba, Kind::Uyvy, Kind::UyvyAlpha}) {
            const bool pairs = k != Kind::Rgba, alpha = k == Kind::UyvyAlpha;
            const uint32_t w = pairs ? 2 * n - 1 : n;  // an odd 4:2:2 width: its last pair is half in
            const std::string kind = k == Kind::Rgba ? " 32-bit" : alpha ? " 4:2:2:4" : " 4:2:2";
            add("fill" + kind + s, {{rb, kH}, {w, kH}}, [=](std::vector<Plane>& p) {
                auto d = Over(k, w, kH, p[0], alpha ? &p[1] : nullptr);
                ImageView v(d.get());
                OruCompositor c;
                const int32_t r = c.Fill(v, 0x80FF1040u, 0xFFFFFFFFu, st);
                return r * 1000 + c.Fill(v, 0x11223344u, 0x00FF00F0u, st);
            });
            add("cross-dissolve view" + kind + s, {{rb, kH}, {w, kH}, {rb, kH}, {w, kH}, {rb, kH}, {w, kH}},
                [=](std::vector<Plane>& p) {
                    auto a = Over(k, w, kH, p[0], alpha ? &p[1] : nullptr);
                    auto b = Over(k, w, kH, p[2], alpha ? &p[3] : nullptr);
                    auto d = Over(k, w, kH, p[4], alpha ? &p[5] : nullptr);
                    ImageView av(a.get()), bv(b.get()), dv(d.get());
                    return OruCompositor().CrossDissolve(av, bv, dv, 0.7, st);
                });
            add("probes" + kind + s, {{rb, kH}, {w, kH}, {rb, kH}, {w, kH}, {rb, kH}, {w, kH}, {8, 1}},
                [=](std::vector<Plane>& p) {
                    auto a = Over(k, w, kH, p[0], alpha ? &p[1] : nullptr);
                    auto b = Over(k, w, kH, p[2], alpha ? &p[3] : nullptr);
                    auto d = Over(k, w, kH, p[4], alpha ? &p[5] : nullptr);
                    ImageView av(a.get()), bv(b.get()), dv(d.get());
                    OruCompositor c;
                    uint32_t r[2] = {};
                    const int32_t answer = c.ReadOnlySingleSource(av, r[0], st) +
                                           c.ReadOnlyTwoSources(av, bv, r[1], st) +
                                           c.ReadTwoSourcesWriteDst(av, bv, dv, st);
                    std::memcpy(p[6].First(), r, 8);
                    return answer;
                });
        }
        add("fade A over B" + s, {{rb, kH}, {rb, kH}, {rb, kH}}, [=](std::vector<Plane>& p) {
            auto a = Over(Kind::Rgba, n, kH, p[0]), b = Over(Kind::Rgba, n, kH, p[1]);
            auto d = Over(Kind::Rgba, n, kH, p[2], nullptr, Shaped);
            ImageView av(a.get()), bv(b.get()), dv(d.get());
            return OruCompositor().CompositeUnshapedAoverBwithFadeOfA(av, bv, dv, 0.6, st);
        });
        add("A over B" + s, {{rb, kH}, {2 * n - 1, kH}, {rb, kH}, {2 * n - 1, kH}, {rb, kH}, {2 * n - 1, kH}},
            [=](std::vector<Plane>& p) {
                auto a = Over(Kind::UyvyAlpha, 2 * n - 1, kH, p[0], &p[1]);
                auto b = Over(Kind::UyvyAlpha, 2 * n - 1, kH, p[2], &p[3], ShapedEnum(2));
                auto d = Over(Kind::UyvyAlpha, 2 * n - 1, kH, p[4], &p[5], ShapedEnum(2));
                ImageView av(a.get()), bv(b.get()), dv(d.get());
                return OruCompositor().AoverB(av, bv, dv, st);
            });
    }
    return cases;
}

TEST(CompositorEdges, WordKernelsTakePlanesStartingAtAnyByte) {
    std::vector<Case> cases = WordCases();
    for (Case& c : KeyerCases()) cases.push_back(c);
    for (Case& c : WipeCases()) cases.push_back(c);
    uint32_t seed = 1000;
    for (const Case& c : cases)
        for (const Layout& l : {Layout{0, 1}, Layout{0, 2}, Layout{0, 3}, Layout{5, 1}}) Check(c, l, seed++);
}

TEST(CompositorEdges, KeyerAndWipesStepByTheExactPitch) {
    std::vector<Case> cases = KeyerCases();
    for (Case& c : WipeCases()) cases.push_back(c);
    uint32_t seed = 1;
    for (const Case& c : cases)
        for (uint32_t pad : kPads) Check(c, {pad, 0}, seed++);
}

}  // namespace
