// The base colour corrector's entry and engine: answers, stage choice and order, the working
// picture, the planar run.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorcorrect/basecc/color_corrector.h"
#include "imaging/colorcorrect/tests/basecc_test_util.h"
#include "testing/media.h"
#include "testing/parity.h"

namespace {

using namespace BaseCC;
using namespace cctest;
using Oru::BaseCC::BaseColorCorrection;

// A picture over test memory: width, height, pitch, the start `offset` bytes past a 64-byte boundary.
struct Picture {
    std::vector<uint8_t> storage;
    uint8_t* data = nullptr;
    uint32_t pitch;
    size_t lead;
    uint32_t height = 0;
    std::unique_ptr<Oru::Image> image;
    Oru::ImageView view;

    Picture(uint32_t w, uint32_t h, uint32_t pitchBytes, size_t offset = 0, uint32_t seed = 1,
            Oru::AggregateChannelSamplingEnum sampling = Oru::Sampling422, Oru::ColorSpaceEnum cs = Oru::ColorSpaceYCrCb)
        : pitch(pitchBytes), lead(offset) {
        // The same bytes from the 64-byte boundary on whatever the allocation's alignment, so two
        // pictures made alike hold alike bytes.
        storage.assign(size_t(pitch) * h + 192, 0xC6);
        const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
        data = storage.data() + ((64 - base % 64) % 64) + offset;
        const std::vector<uint8_t> bytes = RandomBytes(size_t(pitch) * h + offset + 32, seed);
        std::copy(bytes.begin(), bytes.end(), data - offset);
        height = h;
        const Oru::ImageDescriptor d(w, h, cs, sampling, cs == Oru::ColorSpaceRGB ? Oru::OrderRGB : Oru::OrderCbYCr,
                                     Oru::Packed, Oru::Progressive, Oru::FieldPackingDefault, Oru::TopDown, 1.0f,
                                     Oru::Straight);
        image = std::make_unique<Oru::Image>(data, pitch, d, 1, 1);
        view.Set(image.get());
    }
    std::vector<uint8_t> Bytes() const { return storage; }
    // From the 64-byte boundary before the picture to 32 bytes past its last line: the same for two
    // pictures made alike, wherever their memory lies.
    std::vector<uint8_t> Window() const { return std::vector<uint8_t>(data - lead, data + size_t(pitch) * height + 32); }
    uint8_t* Line(uint32_t y) { return data + size_t(y) * pitch; }
};

tagBASECOLORCORRINFO Info(std::function<void(tagBASECOLORCORRINFO&)> edit = {}) {
    tagBASECOLORCORRINFO i{};
    i.size = 38;
    if (edit) edit(i);
    return i;
}

TEST(BaseCCEntry, AnswersInOrder) {
    BaseColorCorrection cc;
    const auto contrast = Info([](auto& i) { i.contrast = 40; });
    // Processor information forced absent: 72 before anything else.
    {
        Oru::ImageView none;
        SetStageProcessorInfoSourceForTesting([]() -> CProcessorInfo* { return nullptr; });
        const int32_t r = cc.Do(none, none, contrast, Oru::FloatingPointScalar);
        SetStageProcessorInfoSourceForTesting(nullptr);
        EXPECT_EQ(r, 72);
    }
    struct Case {
        std::string name;
        int32_t want;
        std::function<int32_t(Picture& src, Picture& dst)> run;
    };
    auto with = [&](const tagBASECOLORCORRINFO& info) {
        return [info, &cc](Picture& s, Picture& d) { return cc.Do(s.view, d.view, info, Oru::IntegerSimd); };
    };
    const std::vector<Case> cases = {
        {"size 37, no pictures", 4, [&](Picture&, Picture&) {
             Oru::ImageView none;
             return cc.Do(none, none, Info([](auto& i) { i.size = 37; i.contrast = 5; }), Oru::FloatingPointScalar);
         }},
        {"source without image", 1, [&](Picture&, Picture& d) {
             Oru::ImageView none;
             return cc.Do(none, d.view, contrast, Oru::FloatingPointScalar);
         }},
        {"source RGB", 4, [&](Picture&, Picture& d) {
             Picture rgb(6, 4, 32, 0, 1, Oru::Sampling4444, Oru::ColorSpaceRGB);
             return cc.Do(rgb.view, d.view, contrast, Oru::FloatingPointScalar);
         }},
        {"source 4:4:4", 4, [&](Picture&, Picture& d) {
             Picture yuv444(6, 4, 32, 0, 1, Oru::Sampling444);
             return cc.Do(yuv444.view, d.view, contrast, Oru::FloatingPointScalar);
         }},
        {"destination without image", 1, [&](Picture& s, Picture&) {
             Oru::ImageView none;
             return cc.Do(s.view, none, contrast, Oru::FloatingPointScalar);
         }},
        {"destination RGB", 4, [&](Picture& s, Picture&) {
             Picture rgb(6, 4, 32, 0, 1, Oru::Sampling4444, Oru::ColorSpaceRGB);
             return cc.Do(s.view, rgb.view, contrast, Oru::FloatingPointScalar);
         }},
        {"identity", 0, with(Info())},
        // Bytes past offset 37 within `size` are outside the record: still the identity.
        {"identity, larger size", 0, with(Info([](auto& i) { i.size = 60; }))},
        {"source pitch a byte short", 1, [&](Picture&, Picture& d) {
             Picture s(5, 4, 11);  // 4 x ((5 + 1) / 2) = 12 needed
             return cc.Do(s.view, d.view, contrast, Oru::FloatingPointScalar);
         }},
        {"destination pitch a byte short", 1, [&](Picture& s, Picture&) {
             Picture d(5, 6, 11);
             return cc.Do(s.view, d.view, contrast, Oru::FloatingPointScalar);
         }},
        {"source wider", 4, [&](Picture&, Picture& d) {
             Picture s(7, 2, 16);
             return cc.Do(s.view, d.view, contrast, Oru::FloatingPointScalar);
         }},
        {"temporal field 1", 98, [&](Picture& s, Picture& d) {
             s.view.SetFieldOfInterest(Oru::FirstTemporalField);
             return cc.Do(s.view, d.view, contrast, Oru::FloatingPointScalar);
         }},
        {"temporal field 2", 98, [&](Picture& s, Picture& d) {
             s.view.SetFieldOfInterest(Oru::SecondTemporalField);
             return cc.Do(s.view, d.view, contrast, Oru::FloatingPointScalar);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture src(6, 5, 16, 0, 2), dst(6, 5, 16, 0, 3);
        const auto before = dst.Bytes();
        EXPECT_EQ(c.run(src, dst), c.want);
        EXPECT_EQ(dst.Bytes(), before);
    }
}

// The corrector sets its own SSE mode around its work and gives the caller's back: a host's
// denormals are not flushed after a call.
TEST(BaseCCEntry, CallersFloatingPointStateKept) {
    BaseColorCorrection cc;
    const uint32_t original = _mm_getcsr();
    for (Oru::ProcessingStyleEnum style : {Oru::FloatingPointScalar, Oru::IntegerSimd, Oru::SseSinglePrecision}) {
        Picture src(6, 5, 16, 0, 2), dst(6, 5, 16, 0, 3);
        _mm_setcsr(0x1FA0);
        EXPECT_EQ(cc.Do(src.view, dst.view, Info([](auto& i) { i.contrast = 40; }), style), 0);
        EXPECT_EQ(_mm_getcsr(), 0x1FA0u) << "style " << style;
        volatile float tiny = 1e-39f;
        EXPECT_NE(tiny * 1.0f, 0.0f);
    }
    _mm_setcsr(original);
}

TEST(BaseCCEntry, FieldsFlagsAndStyles) {
    BaseColorCorrection cc;
    // Field of interest 3: lines 0, 2, 4 corrected, 1 and 3 as they were.
    Picture src(8, 5, 16, 0, 4), dst(8, 5, 16, 0, 5);
    const auto dstBefore = dst.Bytes();
    src.view.SetFieldOfInterest(Oru::EvenLinesField);
    ASSERT_EQ(cc.Do(src.view, dst.view, Info([](auto& i) { i.flags = 2; }), Oru::FloatingPointScalar), 0);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint8_t s = src.Line(y)[x];
            const uint8_t want = (y & 1) ? dstBefore[size_t(dst.Line(y) - dst.storage.data()) + x]
                                         : uint8_t(std::clamp<int>(s, 16, (x & 1) ? 235 : 240));
            ASSERT_EQ(dst.Line(y)[x], want) << y << "," << x;
        }
    // Flags alone: bit 1 clips luma and chroma to video range; bit 2 narrows chroma, luma untouched.
    for (uint16_t flags : {uint16_t(2), uint16_t(4)}) {
        Picture s(128, 2, 256, 0, 6), d(128, 2, 256, 0, 7);
        for (uint32_t i = 0; i < 256; ++i) s.Line(0)[i] = s.Line(1)[i] = uint8_t(i);
        ASSERT_EQ(cc.Do(s.view, d.view, Info([&](auto& i) { i.flags = flags; }), Oru::FloatingPointScalar), 0);
        for (uint32_t i = 0; i < 256; ++i) {
            const bool luma = i & 1;
            const int want = flags == 2 ? std::clamp<int>(int(i), 16, luma ? 235 : 240)
                                        : luma ? int(i) : std::clamp<int>(int(i), 44, 212);
            ASSERT_EQ(d.Line(1)[i], want) << "flags " << flags << " byte " << i;
        }
    }
    // The style changes nothing.
    const auto info = Info([](auto& i) {
        i.contrast = -30;
        i.hue = 40;
        i.greenGamma = 20;
        i.flags = 1;
    });
    std::vector<uint8_t> first;
    for (auto style : {Oru::FloatingPointScalar, Oru::FixedPointScalar, Oru::IntegerSimd, Oru::ProcessingStyleEnum(77)}) {
        Picture s(30, 7, 64, 0, 8), d(30, 7, 64, 0, 9);
        ASSERT_EQ(cc.Do(s.view, d.view, info, style), 0);
        if (first.empty()) first = d.Window();
        EXPECT_EQ(d.Window(), first);
    }
}

TEST(BaseCCEntry, WorkingPictureAndLargerDestinations) {
    BaseColorCorrection cc;
    const auto info = Info([](auto& i) {
        i.brightness = 12;
        i.saturation = 30;
        i.redWhite = -20;
    });
    // Line alignment 8 (start and pitch) goes through the working picture: the same bytes. (A 4:2:2
    // image's width is even; odd widths reach the engine only through its own callers.)
    Picture src(22, 6, 48, 0, 10), aligned(22, 6, 48, 0, 11), eight(22, 6, 56, 8, 11);
    ASSERT_EQ(cc.Do(src.view, aligned.view, info, Oru::FloatingPointScalar), 0);
    ASSERT_EQ(cc.Do(src.view, eight.view, info, Oru::FloatingPointScalar), 0);
    for (uint32_t y = 0; y < 6; ++y)
        ASSERT_EQ(0, std::memcmp(aligned.Line(y), eight.Line(y), 44)) << "line " << y;
    // Field 2 through the working picture writes lines 1, 3, 5 only.
    Picture odd(22, 6, 56, 8, 12);
    const auto before = odd.Bytes();
    src.view.SetFieldOfInterest(Oru::OddLinesField);
    ASSERT_EQ(cc.Do(src.view, odd.view, info, Oru::FloatingPointScalar), 0);
    for (uint32_t y = 0; y < 6; ++y) {
        const size_t at = size_t(odd.Line(y) - odd.storage.data());
        if (y & 1)
            EXPECT_EQ(0, std::memcmp(odd.Line(y), aligned.Line(y), 44)) << y;
        else
            EXPECT_EQ(0, std::memcmp(odd.Line(y), &before[at], 56)) << y;
    }
    // A larger destination: the corrected source at its top left, everything else kept, on both
    // the direct and the working-picture routes.
    src.view.SetFieldOfInterest(Oru::WholeFrame);
    for (size_t offset : {size_t(0), size_t(8)}) {
        Picture big(40, 9, 96, offset, 13);
        const auto was = big.Bytes();
        ASSERT_EQ(cc.Do(src.view, big.view, info, Oru::FloatingPointScalar), 0);
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 96; ++x) {
                const size_t at = size_t(big.Line(y) - big.storage.data()) + x;
                const uint8_t want = y < 6 && x < 44 ? aligned.Line(y)[x] : was[at];
                ASSERT_EQ(big.storage[at], want) << "offset " << offset << " at " << y << "," << x;
            }
    }
    // CopyBack of width 5: 11 bytes a line.
    CColorCorrector engine;
    const OverlayImageRecord tmp = PackedRecord(5, 2, 16), dr = PackedRecord(5, 2, 24);
    std::vector<uint8_t> from(32, 0xAB), to(48, 0);
    ASSERT_EQ(engine.CopyBack(&dr, to.data(), &tmp, from.data(), 0), 0);
    EXPECT_EQ(std::count(to.begin(), to.end(), 0xAB), 22);
    EXPECT_EQ(to[10], 0xAB);
    EXPECT_EQ(to[11], 0);
    const OverlayImageRecord narrow = PackedRecord(4, 2, 24);
    EXPECT_EQ(uint32_t(engine.CopyBack(&narrow, to.data(), &tmp, from.data(), 0)), 0x80000019u);
}

// Recording stages stand in for the engine's own: the order they run in and what each reads.
class RecordingEngine : public CColorCorrector {
public:
    struct Recorder : CStage {
        std::vector<std::string>* log;
        std::string name;
        Recorder(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) { Activate(); }
        int32_t Process(const OverlayImageRecord* dr, uint8_t* d, const OverlayImageRecord* sr, const uint8_t* s,
                        uint32_t) override {
            log->push_back(name + (s == d ? " in place" : " from source") + (dr == sr ? " one record" : ""));
            return 0;
        }
    };
    std::vector<std::string> log;
    Recorder a{&log, "legal"}, b{&log, "levels"}, c{&log, "hue"}, d{&log, "luma"};

protected:
    size_t CollectActiveStages(CStage* (&stages)[14]) override {
        stages[0] = &a;
        stages[1] = &b;
        stages[2] = &c;
        stages[3] = &d;
        return 4;
    }
};

TEST(BaseCCEngine, StageChoiceAndRunOrder) {
    struct Case {
        std::string name;
        std::function<void(tagBASECOLORCORRINFO&)> edit;
        std::function<std::vector<CStage*>(CColorCorrector&)> active;
    };
    const std::vector<Case> cases = {
        {"lumaWhite and brightness", [](auto& i) { i.lumaWhite = 10; i.brightness = 5; },
         [](CColorCorrector& e) { return std::vector<CStage*>{&e.combinedLuma}; }},
        {"lumaWhite alone", [](auto& i) { i.lumaWhite = 10; }, [](CColorCorrector& e) { return std::vector<CStage*>{&e.lumaLevels}; }},
        {"hue and saturation", [](auto& i) { i.hue = 3; i.saturation = -3; },
         [](CColorCorrector& e) { return std::vector<CStage*>{&e.hueSaturation}; }},
        {"redGamma and blueBlack", [](auto& i) { i.redGamma = 7; i.blueBlack = -9; },
         [](CColorCorrector& e) { return std::vector<CStage*>{&e.redBlue}; }},
        {"every triple", [](auto& i) { i.redWhite = 1; i.greenGamma = 2; i.blueBlack = 3; },
         [](CColorCorrector& e) { return std::vector<CStage*>{&e.allLevels}; }},
        {"flags 4", [](auto& i) { i.flags = 4; }, [](CColorCorrector& e) { return std::vector<CStage*>{&e.legalRange}; }},
        {"flag bit 3 only", [](auto& i) { i.flags = 8; }, [](CColorCorrector&) { return std::vector<CStage*>{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CColorCorrector e;
        ASSERT_GE(e.Setup(Info(c.edit), true), 0);
        const auto want = c.active(e);
        for (CStage* s : std::initializer_list<CStage*>{&e.lumaLevels, &e.brightnessContrast, &e.combinedLuma, &e.hue,
                                                        &e.saturation, &e.hueSaturation, &e.legalRange, &e.red, &e.green,
                                                        &e.blue, &e.redGreen, &e.redBlue, &e.greenBlue, &e.allLevels})
            EXPECT_EQ(s->IsActive(), std::find(want.begin(), want.end(), s) != want.end());
    }
    // Set-up answers: short records refused; the separate set-up of a neutral record does nothing,
    // the plain one sets up and a run then finds no stage.
    CColorCorrector e;
    EXPECT_EQ(uint32_t(e.Setup(Info([](auto& i) { i.size = 37; }), true)), 0x80000003u);
    EXPECT_EQ(e.SetupSeparate(Info(), true), 0);
    EXPECT_FALSE(e.IsSetUp());
    EXPECT_EQ(e.Setup(Info(), true), 0);
    EXPECT_TRUE(e.IsSetUp());
    const OverlayImageRecord r = PackedRecord(4, 2, 16);
    uint8_t buf[32] = {};
    EXPECT_EQ(uint32_t(e.Process(&r, buf, nullptr, nullptr, &r, buf, nullptr, nullptr, 0)), 0x80000008u);
    OverlayImageRecord planar = r;
    planar.planes = 3;
    EXPECT_EQ(uint32_t(e.Process(&planar, buf, nullptr, nullptr, &r, buf, nullptr, nullptr, 0)), 0x8000001Cu);
    // 300 in the record is stored as 255 by the stage.
    CColorCorrector f;
    f.Setup(Info([](auto& i) { i.greenWhite = 300; }), true);
    EXPECT_TRUE(f.green.IsSame(0, 0, 255));

    // Run order: the last collected first, from the source; every later one in place.
    RecordingEngine rec;
    uint8_t src[32] = {}, dst[32] = {};
    ASSERT_EQ(rec.Process(&r, dst, nullptr, nullptr, &r, src, nullptr, nullptr, 0), 0);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"luma from source", "hue in place one record",
                                                 "levels in place one record", "legal in place one record"}));
}

TEST(BaseCCEngine, PlanarRunChainsItsStages) {
    // Luma levels, brightness and contrast, hue, red levels and legal range on separate planes: the
    // same as running the stages one after the other by hand, and the source planes stay.
    const int32_t w = 13, h = 6;
    const uint32_t lp = 16, cp = 8;
    OverlayImageRecord r = PlanarRecord(w, h, lp, cp);
    const auto y = RandomBytes(lp * h, 40), cb = RandomBytes(cp * h, 41), cr = RandomBytes(cp * h, 42);
    const auto info = Info([](auto& i) {
        i.lumaBlack = 10;
        i.brightness = -6;
        i.hue = 50;
        i.redGamma = 30;
        i.flags = 6;
    });
    CColorCorrector e;
    ASSERT_EQ(e.SetupSeparate(info, true), 0);
    std::vector<uint8_t> oy(y.size(), 0), ocb(cb.size(), 0), ocr(cr.size(), 0);
    auto sy = y, scb = cb, scr = cr;
    ASSERT_EQ(e.ProcessPlanes(&r, oy.data(), ocb.data(), ocr.data(), sy.data(), scb.data(), scr.data(), 0), 0);
    EXPECT_EQ(sy, y);
    EXPECT_EQ(scb, cb);

    CColorCorrector byHand;
    ASSERT_EQ(byHand.SetupSeparate(info, true), 0);
    auto hy = y, hcb = cb, hcr = cr;
    ASSERT_EQ(byHand.lumaLevels.ProcessPlanar(&r, hy.data(), &r, hy.data(), 0), 0);
    ASSERT_EQ(byHand.brightnessContrast.ProcessPlanar(&r, hy.data(), hy.data(), 0), 0);
    ASSERT_EQ(byHand.hue.ProcessPlanar(&r, hcb.data(), hcr.data(), &r, hcb.data(), hcr.data(), 0), 0);
    ASSERT_EQ(byHand.red.ProcessPlanes(&r, hy.data(), hcb.data(), hcr.data(), hy.data(), hcb.data(), hcr.data(), 0), 0);
    ASSERT_EQ(byHand.legalRange.ProcessPlanar(&r, hy.data(), hcb.data(), hcr.data(), &r, hy.data(), hcb.data(),
                                              hcr.data(), 0),
              0);
    for (int32_t line = 0; line < h; ++line) {
        EXPECT_EQ(0, std::memcmp(&oy[line * lp], &hy[line * lp], w)) << line;
        EXPECT_EQ(0, std::memcmp(&ocb[line * cp], &hcb[line * cp], 7)) << line;
        EXPECT_EQ(0, std::memcmp(&ocr[line * cp], &hcr[line * cp], 7)) << line;
    }
    // Refusals: chroma pitch 0 or short, a record not YCbCr, no set-up.
    for (uint32_t bad : {0u, 6u}) {
        OverlayImageRecord b = r;
        b.chromaPitch = bad;
        EXPECT_EQ(uint32_t(e.ProcessPlanes(&b, oy.data(), ocb.data(), ocr.data(), sy.data(), scb.data(), scr.data(), 0)),
                  0x80000003u);
    }
    OverlayImageRecord rgb = r;
    rgb.compression = kBiRgb;
    CColorCorrector fresh;
    EXPECT_EQ(uint32_t(fresh.ProcessPlanes(&rgb, oy.data(), ocb.data(), ocr.data(), sy.data(), scb.data(), scr.data(), 0)),
              0x8000001Fu);
    EXPECT_EQ(uint32_t(fresh.ProcessPlanes(&r, oy.data(), ocb.data(), ocr.data(), sy.data(), scb.data(), scr.data(), 0)),
              0x8000000Bu);
    // Only the hue stage: the luma plane is the source's.
    CColorCorrector hueOnly;
    hueOnly.Setup(Info([](auto& i) { i.hue = 9; }), true);
    std::fill(oy.begin(), oy.end(), 0);
    ASSERT_EQ(hueOnly.ProcessPlanes(&r, oy.data(), ocb.data(), ocr.data(), sy.data(), scb.data(), scr.data(), 0), 0);
    for (int32_t line = 0; line < h; ++line) EXPECT_EQ(0, std::memcmp(&oy[line * lp], &y[line * lp], w));
}

}  // namespace

namespace {

// Whole corrections against the independent model (basecc_model.py: the engine's stages by their table rules), on
// random records of every kind (luma levels, brightness and contrast, hue, saturation, channel levels, the three
// flags, each value zero or not at random), UYVY and 4:2:2:4 pictures of random even widths, heights, pitches and
// starts (some through the working picture). The suite runs it at every processor level (MIVO_CPU): each gives the
// model's bytes, so all give the same.
TEST(BaseCCEntry, WholeCallsEqualTheModel) {
    std::mt19937 rng(mivo::parity::Seed());
    const std::string dir = mivo::testing::ScratchPath("basecc_model");
    std::filesystem::create_directories(dir);
    std::ofstream jobs(dir + "/jobs.txt");
    struct Made {
        std::vector<uint8_t> got;
        uint32_t w, h;
        std::string what;
    };
    std::vector<Made> made;
    BaseColorCorrection cc;
    for (int k = 0; k < 120; ++k) {
        const uint32_t w = 2 + 2 * (rng() % 20), h = 2 + rng() % 6;
        uint32_t pitch = 2 * w + 8 * (rng() % 4);
        const uint32_t offset = 8 * (rng() % 3);
        tagBASECOLORCORRINFO info{};
        info.size = 38;
        info.flags = uint16_t(rng() % 8);
        int16_t* values = &info.brightness;
        for (int v = 0; v < 16; ++v)
            values[v] = rng() % 3 ? 0 : int16_t(int(rng() % 521) - 260);
        // 4:2:2 over test memory (any pitch and start), or 4:2:2:4 in the image's own planes (its alpha plane
        // is neither read nor written).
        std::unique_ptr<Picture> ps, pd;
        std::unique_ptr<Oru::Image> is, id;
        Oru::ImageView sv, dv;
        const uint8_t* srcData;
        std::vector<uint8_t> dstLines;
        if (k % 2 == 0) {
            ps = std::make_unique<Picture>(w, h, pitch, offset, 100 + k);
            pd = std::make_unique<Picture>(w, h, pitch, 8 * (rng() % 3), 200 + k);
            ASSERT_EQ(cc.Do(ps->view, pd->view, info, Oru::ProcessingStyleEnum(2)), 0) << k;
            srcData = ps->data;
            for (uint32_t y = 0; y < h; ++y) dstLines.insert(dstLines.end(), pd->Line(y), pd->Line(y) + 2 * w);
        } else {
            const Oru::ImageDescriptor d(w, h, Oru::ColorSpaceYCrCb, Oru::Sampling4224, Oru::OrderCbYCr, Oru::Packed,
                                         Oru::Progressive, Oru::FieldPackingDefault, Oru::TopDown, 1.0f, Oru::Straight);
            is = std::make_unique<Oru::Image>(d, 16, 4);
            id = std::make_unique<Oru::Image>(d, 16, 4);
            for (Oru::Image* image : {is.get(), id.get()}) {
                const std::vector<uint8_t> bytes = RandomBytes(image->GetMemorySize(0), rng());
                std::copy(bytes.begin(), bytes.end(), image->GetMemoryPointer(0));
            }
            sv.Set(is.get());
            dv.Set(id.get());
            ASSERT_EQ(cc.Do(sv, dv, info, Oru::ProcessingStyleEnum(2)), 0) << k;
            pitch = uint32_t(is->GetPitch(0));
            srcData = is->GetMemoryPointer(0);
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t* line = id->GetMemoryPointer(0) + size_t(y) * id->GetPitch(0);
                dstLines.insert(dstLines.end(), line, line + 2 * w);
            }
        }
        const std::string in = dir + "/in" + std::to_string(k), out = dir + "/out" + std::to_string(k);
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(srcData), std::streamsize(pitch) * h);
        jobs << w << ' ' << h << ' ' << pitch << ' ' << in << ' ' << out << ' ' << info.flags;
        for (int v = 0; v < 16; ++v) jobs << ' ' << values[v];
        jobs << '\n';
        made.push_back({dstLines, w, h,
                        "case " + std::to_string(k) + " (" + std::to_string(w) + "x" + std::to_string(h) +
                            (k % 2 ? ", 4:2:2:4" : ", 4:2:2") + ")"});
    }
    jobs.close();
    const auto r = mivo::testing::Run("/usr/bin/python3 '" + std::string(MIVO_SOURCE_DIR) +
                                      "/imaging/colorcorrect/tests/basecc_model.py' '" + dir + "/jobs.txt'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    int unequal = 0;
    for (size_t k = 0; k < made.size(); ++k) {
        const std::vector<uint8_t> want = mivo::testing::ReadFileBytes(dir + "/out" + std::to_string(k));
        ASSERT_EQ(want.size(), made[k].got.size()) << made[k].what;
        if (want == made[k].got) continue;
        size_t at = 0;
        while (want[at] == made[k].got[at]) ++at;
        if (++unequal <= 5)
            ADD_FAILURE() << made[k].what << " at " << win32::CpuLevelName(win32::GetCpuInfo().level) << ": byte " << at
                          << " is " << int(made[k].got[at]) << ", the model's " << int(want[at]);
    }
    EXPECT_EQ(unequal, 0) << "of " << made.size() << " corrections";
}

}  // namespace
