// CSConvert and CSCFrameSize of the colour-conversion stand-in, against a double-precision BT.601
// model written in numpy (csc_model.py), on pictures made by the model and by ffmpeg's testsrc2.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dshow/picture_desc.h"
#include "testing/media.h"

namespace {

namespace fs = std::filesystem;
using mivo::testing::BinPath;

using ConvertFn = int32_t (*)(const PictureDesc*, const PictureDesc*, int32_t);
using FrameSizeFn = int32_t (*)(PictureDesc*, int32_t*);

struct Library {
    void* handle = nullptr;
    ConvertFn convert = nullptr;
    FrameSizeFn frameSize = nullptr;
    Library() {
        handle = dlopen(BinPath("ToneMillX.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        convert = reinterpret_cast<ConvertFn>(dlsym(handle, "CSConvert"));
        frameSize = reinterpret_cast<FrameSizeFn>(dlsym(handle, "CSCFrameSize"));
    }
    ~Library() {
        if (handle) dlclose(handle);
    }
};

const Library& Lib() {
    static Library lib;
    return lib;
}

struct Class {
    const char* name;
    int32_t format, layout;
    bool rgb;
};
const Class kClasses[] = {
    {"UYVY", 7, -1, false}, {"YUY2", 7, 1, false}, {"RGB24", 8, 1, true},   {"RGB32", 11, 1, true},
    {"P420", 5, 3, false},  {"P411", 6, 3, false}, {"P422", 7, 3, false},   {"YUVA", 17, 1, false},
    {"RGB565", 10, 1, true},
};
const Class& ClassNamed(const std::string& n) {
    for (const auto& c : kClasses)
        if (n == c.name) return c;
    throw std::runtime_error("no class " + n);
}

// The pairs the library serves (the callers' table); every other pair must be refused.
const std::map<std::string, std::vector<std::string>> kServed = {
    {"UYVY", {"UYVY", "YUY2", "RGB24", "RGB32", "YUVA"}},
    {"YUY2", {"UYVY", "RGB24", "RGB32", "YUVA"}},
    {"RGB24", {"UYVY", "YUY2", "RGB24", "RGB32", "P420", "P411"}},
    {"RGB32", {"UYVY", "YUY2", "RGB24", "RGB32", "P420", "P411", "P422"}},
    {"P420", {"UYVY", "YUY2", "RGB24", "RGB32", "P420", "P411", "P422", "YUVA", "RGB565"}},
    {"P411", {"UYVY", "YUY2", "RGB24", "RGB32", "P420", "P422", "YUVA", "RGB565"}},
    {"P422", {"UYVY", "YUY2", "RGB24", "RGB32", "P420", "P411", "P422", "YUVA"}},
    {"YUVA", {"UYVY", "YUY2"}},
};
bool Served(const std::string& s, const std::string& d) {
    auto it = kServed.find(s);
    if (it == kServed.end()) return false;
    for (const auto& x : it->second)
        if (x == d) return true;
    return false;
}

// Planes of a picture in its natural top-down form: bytes per line and lines of each plane.
struct PlaneShape {
    int rowBytes, lines;
};
std::vector<PlaneShape> Shapes(const Class& c, int w, int h) {
    switch (c.format) {
    // Chroma of an odd size rounds up, as ffmpeg lays such pictures out.
    case 5: return {{w, h}, {(w + 1) / 2, (h + 1) / 2}, {(w + 1) / 2, (h + 1) / 2}};
    case 6: return {{w, h}, {(w + 3) / 4, h}, {(w + 3) / 4, h}};
    case 4:
    case 7:
        if (c.layout == 3) return {{w, h}, {(w + 1) / 2, h}, {(w + 1) / 2, h}};
        return {{4 * ((w + 1) / 2), h}};  // whole pixel pairs
    case 8: return {{3 * w, h}};
    case 10: return {{2 * w, h}};
    default: return {{4 * w, h}};
    }
}
size_t Bytes(const std::vector<PlaneShape>& s) {
    size_t n = 0;
    for (const auto& p : s) n += size_t(p.rowBytes) * p.lines;
    return n;
}

// Ways of describing a picture: the same pixels in other memory arrangements.
enum class Form { Plain, BottomUp, NegativeStride, Wide, ExplicitPlanes };
const char* FormName(Form f) {
    switch (f) {
    case Form::Plain: return "plain";
    case Form::BottomUp: return "bottom-up";
    case Form::NegativeStride: return "negative stride";
    case Form::Wide: return "wide stride";
    default: return "explicit planes";
    }
}

constexpr uint8_t kFill = 0xA5;  // what the padding around and between lines holds
constexpr int kGuard = 64;       // bytes before and after every buffer

// A picture buffer in one form, with the record that describes it.
struct Placed {
    std::vector<uint8_t> mem;                  // kGuard + picture + kGuard
    std::vector<std::vector<uint8_t>> extra;   // separate chroma planes (ExplicitPlanes)
    PictureDesc desc{};
    std::vector<uint8_t*> lineOf0;             // top line address of each plane
    std::vector<ptrdiff_t> stepOf;             // line step of each plane in display order
    std::vector<PlaneShape> shapes;
};

Placed Place(const Class& c, int w, int h, Form form, const uint8_t* canonical) {
    Placed p;
    p.shapes = Shapes(c, w, h);
    const bool planar = p.shapes.size() == 3;
    const int natural = p.shapes[0].rowBytes;
    const int stride = form == Form::Wide || form == Form::ExplicitPlanes ? natural + 16 : natural;
    const int div = c.format == 6 ? 4 : 2;
    const int cstride = (stride + div - 1) / div;
    size_t total = size_t(stride) * h;
    if (planar && form != Form::ExplicitPlanes) total += 2 * size_t(cstride) * p.shapes[1].lines;
    p.mem.assign(total + 2 * kGuard, kFill);
    uint8_t* base = p.mem.data() + kGuard;
    const bool flipped = form == Form::BottomUp || form == Form::NegativeStride;
    uint8_t* block = base;
    for (size_t i = 0; i < p.shapes.size(); ++i) {
        const int s = i == 0 ? stride : cstride;
        const int n = p.shapes[i].lines;
        if (form == Form::ExplicitPlanes && i > 0) {
            p.extra.emplace_back(size_t(s) * n + 2 * kGuard, kFill);
            block = p.extra.back().data() + kGuard;
        }
        p.lineOf0.push_back(flipped ? block + ptrdiff_t(n - 1) * s : block);
        p.stepOf.push_back(flipped ? -s : s);
        block += size_t(s) * n;
    }
    p.desc.width = w;
    p.desc.height = form == Form::BottomUp ? -h : h;
    p.desc.stride = form == Form::NegativeStride ? -stride : stride;
    p.desc.plane0 = form == Form::NegativeStride ? p.lineOf0[0] : base;
    if (form == Form::ExplicitPlanes && planar) {
        p.desc.plane1 = p.lineOf0[1];
        p.desc.plane2 = p.lineOf0[2];
    }
    p.desc.format = c.format;
    p.desc.layout = c.layout;
    if (canonical) {
        size_t off = 0;
        for (size_t i = 0; i < p.shapes.size(); ++i)
            for (int y = 0; y < p.shapes[i].lines; ++y, off += p.shapes[i].rowBytes)
                std::memcpy(p.lineOf0[i] + y * p.stepOf[i], canonical + off, p.shapes[i].rowBytes);
    }
    return p;
}

std::vector<uint8_t> Extract(const Placed& p) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < p.shapes.size(); ++i)
        for (int y = 0; y < p.shapes[i].lines; ++y) {
            const uint8_t* line = p.lineOf0[i] + y * p.stepOf[i];
            out.insert(out.end(), line, line + p.shapes[i].rowBytes);
        }
    return out;
}

// Every byte of the buffers that is not picture still holds the fill.
int PaddingChanged(const Placed& p) {
    std::vector<uint8_t> mark(p.mem.size(), 0);
    std::vector<std::vector<uint8_t>> marks;
    for (const auto& e : p.extra) marks.emplace_back(e.size(), 0);
    for (size_t i = 0; i < p.shapes.size(); ++i)
        for (int y = 0; y < p.shapes[i].lines; ++y) {
            const uint8_t* line = p.lineOf0[i] + y * p.stepOf[i];
            for (int x = 0; x < p.shapes[i].rowBytes; ++x) {
                const uint8_t* b = line + x;
                if (b >= p.mem.data() && b < p.mem.data() + p.mem.size()) mark[b - p.mem.data()] = 1;
                for (size_t e = 0; e < p.extra.size(); ++e)
                    if (b >= p.extra[e].data() && b < p.extra[e].data() + p.extra[e].size())
                        marks[e][b - p.extra[e].data()] = 1;
            }
        }
    int changed = 0;
    for (size_t i = 0; i < p.mem.size(); ++i) changed += !mark[i] && p.mem[i] != kFill;
    for (size_t e = 0; e < p.extra.size(); ++e)
        for (size_t i = 0; i < p.extra[e].size(); ++i) changed += !marks[e][i] && p.extra[e][i] != kFill;
    return changed;
}

constexpr int kAlpha = 77;

// Converts a canonical source into a canonical destination through the given forms.
int32_t Convert(const Class& s, const Class& d, int w, int h, int fieldOrder, const std::vector<uint8_t>& src,
                Form sf, Form df, std::vector<uint8_t>* out, int* paddingChanged = nullptr) {
    Placed ps = Place(s, w, h, sf, src.data());
    Placed pd = Place(d, w, h, df, nullptr);
    ps.desc.fieldOrder = fieldOrder;
    pd.desc.fieldOrder = fieldOrder;
    if (pd.shapes.size() == 1) pd.desc.plane2 = reinterpret_cast<uint8_t*>(intptr_t(kAlpha));
    const int32_t rc = Lib().convert(&ps.desc, &pd.desc, 63 * 158);
    *out = Extract(pd);
    if (paddingChanged) *paddingChanged = PaddingChanged(pd) + PaddingChanged(ps);
    return rc;
}

std::string ModelScript() {
    return std::string(MIVO_SOURCE_DIR) + "/outside/tonemill/tests/csc_model.py";
}

struct Size {
    const char* kind;
    int w, h;
};

TEST(CSConvert, EveryServedPairMatchesTheModel) {
    ASSERT_NE(Lib().convert, nullptr) << "ToneMillX.so or CSConvert missing";
    ASSERT_TRUE(mivo::testing::HaveTool("/usr/bin/python3")) << "/usr/bin/python3 with numpy is needed as the oracle";
    ASSERT_TRUE(mivo::testing::HaveTool("ffmpeg")) << "ffmpeg is needed for the testsrc2 pictures";
    const std::string dir = mivo::testing::ScratchPath("csc");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Size sizes[] = {{"flat", 68, 44}, {"flatodd", 35, 13}, {"tsrc", 96, 72}};
    std::ostringstream manifest;
    std::map<std::string, const Size*> sizeOf;
    std::map<std::string, bool> tsrc;
    for (const Size& sz : sizes) {
        const std::string kind = sz.kind;
        if (kind == "tsrc") {
            const std::string args = "-f lavfi -i testsrc2=size=" + std::to_string(sz.w) + "x" +
                                     std::to_string(sz.h) + ":rate=25 -frames:v 1 -f rawvideo -pix_fmt ";
            mivo::testing::MakeMedia(dir + "/base_tsrc_yuv.raw", args + "yuv444p");
            mivo::testing::MakeMedia(dir + "/base_tsrc_rgb.raw", args + "rgb24");
        }
        auto made = mivo::testing::Run("/usr/bin/python3 " + ModelScript() + " make " + dir + " " + kind + " " +
                                       std::to_string(sz.w) + " " + std::to_string(sz.h));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        for (const auto& [sname, dsts] : kServed) {
            const Class& s = ClassNamed(sname);
            const auto src = mivo::testing::ReadFileBytes(dir + "/src_" + kind + "_" + sname + ".raw");
            ASSERT_EQ(src.size(), Bytes(Shapes(s, sz.w, sz.h))) << sname;
            for (const auto& dname : dsts) {
                const Class& d = ClassNamed(dname);
                // Interlaced 4:2:0 keeps each field's chroma: both sitings are checked.
                const int orders = (sname == "P420" || dname == "P420") ? 2 : 1;
                for (int fo = 0; fo < orders; ++fo) {
                    std::vector<uint8_t> out;
                    int padding = 0;
                    ASSERT_EQ(Convert(s, d, sz.w, sz.h, fo * 3, src, Form::Plain, Form::Plain, &out, &padding), 0)
                        << sname << " -> " << dname;
                    EXPECT_EQ(padding, 0) << sname << " -> " << dname << ": bytes written outside the picture";
                    const std::string file = "out_" + kind + "_" + sname + "_" + dname + "_" + std::to_string(fo);
                    mivo::testing::WriteFileBytes(dir + "/" + file, out);
                    manifest << kind << ' ' << sz.w << ' ' << sz.h << ' ' << sname << ' ' << dname << ' ' << fo * 3
                             << ' ' << kAlpha << ' ' << file << '\n';
                    sizeOf[file] = &sz;
                }
            }
        }
    }
    const std::string text = manifest.str();
    mivo::testing::WriteFileBytes(dir + "/manifest.txt", std::vector<uint8_t>(text.begin(), text.end()));
    auto checked = mivo::testing::Run("/usr/bin/python3 " + ModelScript() + " check " + dir);
    ASSERT_EQ(checked.exitCode, 0) << checked.output;
    std::istringstream lines(checked.output);
    std::string file;
    int maxDiff = 0, alphaOk = 0, count = 0;
    double psnr = 0;
    while (lines >> file >> maxDiff >> psnr >> alphaOk) {
        ++count;
        const std::string kind = sizeOf.at(file)->kind;
        EXPECT_EQ(alphaOk, 1) << file << ": every alpha byte carries the caller's alpha";
        if (kind == "tsrc") {
            EXPECT_GE(psnr, 40.0) << file;
            EXPECT_LE(maxDiff, 2) << file;
        } else {
            EXPECT_LE(maxDiff, 1) << file << ": chroma constant over each block comes out within 1";
        }
    }
    EXPECT_EQ(count, int(sizeOf.size())) << checked.output;
}

// Bottom-up, negative, wide strides and separate chroma planes describe the same pixels.
TEST(CSConvert, PictureFormsGiveTheSamePixels) {
    ASSERT_NE(Lib().convert, nullptr);
    const int w = 36, h = 20;
    uint32_t seed = 12345;
    const std::pair<Form, Form> forms[] = {{Form::Plain, Form::BottomUp},        {Form::BottomUp, Form::Plain},
                                           {Form::NegativeStride, Form::Wide},   {Form::Wide, Form::NegativeStride},
                                           {Form::ExplicitPlanes, Form::ExplicitPlanes},
                                           {Form::BottomUp, Form::ExplicitPlanes}};
    for (const auto& [sname, dsts] : kServed) {
        const Class& s = ClassNamed(sname);
        std::vector<uint8_t> src(Bytes(Shapes(s, w, h)));
        for (auto& b : src) b = static_cast<uint8_t>((seed = seed * 214013 + 2531011) >> 16);
        for (const auto& dname : dsts) {
            const Class& d = ClassNamed(dname);
            std::vector<uint8_t> plain;
            ASSERT_EQ(Convert(s, d, w, h, 3, src, Form::Plain, Form::Plain, &plain), 0);
            for (const auto& [sf, df] : forms) {
                std::vector<uint8_t> out;
                int padding = 0;
                ASSERT_EQ(Convert(s, d, w, h, 3, src, sf, df, &out, &padding), 0);
                EXPECT_EQ(out, plain) << sname << " (" << FormName(sf) << ") -> " << dname << " (" << FormName(df)
                                      << ")";
                EXPECT_EQ(padding, 0) << sname << " -> " << dname;
            }
        }
    }
    // Format 4 is 4:2:2 under a second code.
    std::vector<uint8_t> src(Bytes(Shapes(ClassNamed("P420"), w, h)), 100), a, b;
    ASSERT_EQ(Convert(ClassNamed("P420"), {"UYVY", 4, -1, false}, w, h, 0, src, Form::Plain, Form::Plain, &a), 0);
    ASSERT_EQ(Convert(ClassNamed("P420"), ClassNamed("UYVY"), w, h, 0, src, Form::Plain, Form::Plain, &b), 0);
    EXPECT_EQ(a, b);
}

TEST(CSConvert, RefusesOtherPairsAndBadRecordsWithoutWriting) {
    ASSERT_NE(Lib().convert, nullptr);
    const int w = 16, h = 8;
    for (const Class& s : kClasses)
        for (const Class& d : kClasses) {
            if (Served(s.name, d.name)) continue;
            std::vector<uint8_t> src(Bytes(Shapes(s, w, h)), 90), out;
            int padding = 0;
            EXPECT_LT(Convert(s, d, w, h, 0, src, Form::Plain, Form::Plain, &out, &padding), 0)
                << s.name << " -> " << d.name;
            EXPECT_EQ(out, std::vector<uint8_t>(out.size(), kFill)) << s.name << " -> " << d.name;
            EXPECT_EQ(padding, 0);
        }

    std::vector<uint8_t> srcBuf(4 * w * h, 50), dstBuf(4 * w * h, kFill);
    const PictureDesc good = {w, h, 0, srcBuf.data(), nullptr, nullptr, 7, 1, 0};
    const PictureDesc goodDst = {w, h, 0, dstBuf.data(), nullptr, nullptr, 8, 1, 0};
    ASSERT_EQ(Lib().convert(&good, &goodDst, 0), 0);
    std::fill(dstBuf.begin(), dstBuf.end(), kFill);
    struct Case {
        const char* what;
        PictureDesc src, dst;
        bool nullSrc = false, nullDst = false;
    };
    auto with = [](PictureDesc d, auto change) {
        change(d);
        return d;
    };
    const Case cases[] = {
        {"null source", good, goodDst, true, false},
        {"null destination", good, goodDst, false, true},
        {"no source buffer", with(good, [](PictureDesc& d) { d.plane0 = nullptr; }), goodDst},
        {"zero width", with(good, [](PictureDesc& d) { d.width = 0; }), with(goodDst, [](PictureDesc& d) { d.width = 0; })},
        {"negative width", with(good, [](PictureDesc& d) { d.width = -16; }), goodDst},
        {"zero height", with(good, [](PictureDesc& d) { d.height = 0; }), with(goodDst, [](PictureDesc& d) { d.height = 0; })},
        {"stride below a line", with(good, [](PictureDesc& d) { d.stride = 2 * 16 - 1; }), goodDst},
        {"destination stride below a line", good, with(goodDst, [](PictureDesc& d) { d.stride = -47; })},
        {"unknown format", with(good, [](PictureDesc& d) { d.format = 99; }), goodDst},
        {"4:2:2 with two planes", with(good, [](PictureDesc& d) { d.layout = 2; }), goodDst},
        {"YUVA in U-first order", good, with(goodDst, [](PictureDesc& d) { d.format = 17, d.layout = -1; })},
        {"other width", good, with(goodDst, [](PictureDesc& d) { d.width = 14; })},
        {"other height", good, with(goodDst, [](PictureDesc& d) { d.height = 6; })},
    };
    for (const Case& c : cases) {
        EXPECT_LT(Lib().convert(c.nullSrc ? nullptr : &c.src, c.nullDst ? nullptr : &c.dst, 0), 0) << c.what;
        EXPECT_EQ(dstBuf, std::vector<uint8_t>(dstBuf.size(), kFill)) << c.what;
    }
    // Same pixels upside down is no size mismatch.
    const PictureDesc flipped = with(goodDst, [](PictureDesc& d) { d.height = -8; });
    EXPECT_EQ(Lib().convert(&good, &flipped, 0), 0);
}

TEST(CSCFrameSize, FillsTheStrideAndCountsAllPlanes) {
    ASSERT_NE(Lib().frameSize, nullptr);
    struct Case {
        int32_t format, layout, width, height, stride;
        int32_t wantStride, wantBytes;
    } cases[] = {
        {5, 3, 720, 576, 0, 720, 622080},   {6, 3, 720, 480, 0, 720, 518400},  {7, 3, 720, 576, 0, 720, 829440},
        {7, -1, 720, 576, 0, 1440, 829440}, {4, 1, 720, 576, 0, 1440, 829440}, {8, 1, 720, -576, 0, 2160, 1244160},
        {12, 1, 10, 2, 0, 30, 60},          {9, 1, 10, 2, 0, 20, 40},          {10, 1, 10, 2, 0, 20, 40},
        {11, 1, 10, 2, 0, 40, 80},          {17, 1, 10, 2, 0, 40, 80},         {18, 1, 10, 2, 0, 10, 20},
        {8, 1, 10, 2, 0, 32, 64},           {10, 1, 5, 2, 0, 12, 24},          // RGB lines are a DIB's: whole words
        {7, 1, 720, 576, -1536, -1536, 884736},  // a given stride stays; its size counts
        {5, 3, 720, 576, 768, 768, 663552},      // chroma planes at half the given stride
        // Odd sizes: chroma rounds up, as ffmpeg writes such pictures (351 x 287 4:2:0: 176 x 144 chroma).
        {5, 3, 351, 287, 0, 351, 151425},   {5, 3, 351, -287, 0, 351, 151425}, {5, 3, 2, 3, 0, 2, 10},
        {5, 3, 17, 5, 0, 17, 139},          {5, 3, 720, 5, 0, 720, 5760},      {6, 3, 351, 287, 0, 351, 151249},
        {7, 3, 351, 287, 0, 351, 201761},   {5, 3, 351, 287, -353, -353, 152287},
    };
    for (const Case& c : cases) {
        PictureDesc d = {c.width, c.height, c.stride, nullptr, nullptr, nullptr, c.format, c.layout, 0};
        int32_t bytes = -1;
        Lib().frameSize(&d, &bytes);
        EXPECT_EQ(d.stride, c.wantStride) << c.format << "/" << c.layout;
        EXPECT_EQ(bytes, c.wantBytes) << c.format << "/" << c.layout;
        PictureDesc again = {c.width, c.height, c.stride, nullptr, nullptr, nullptr, c.format, c.layout, 0};
        Lib().frameSize(&again, nullptr);  // the count is optional
        EXPECT_EQ(again.stride, c.wantStride);
    }
    // A record without a stride is converted with the one given here: RGB24 10 wide, lines 32 bytes apart.
    std::vector<uint8_t> yuy2(40, 90), none(64, kFill), given(64, kFill);
    const PictureDesc src = {10, 2, 0, yuy2.data(), nullptr, nullptr, 7, 1, 0};
    const PictureDesc noStride = {10, 2, 0, none.data(), nullptr, nullptr, 8, 1, 0};
    const PictureDesc stride32 = {10, 2, 32, given.data(), nullptr, nullptr, 8, 1, 0};
    ASSERT_EQ(Lib().convert(&src, &noStride, 0), 0);
    ASSERT_EQ(Lib().convert(&src, &stride32, 0), 0);
    EXPECT_EQ(none, given);
    PictureDesc unknown = {720, 576, 0, nullptr, nullptr, nullptr, 99, 1, 0};
    int32_t bytes = -7;
    EXPECT_LT(Lib().frameSize(&unknown, &bytes), 0);
    EXPECT_EQ(unknown.stride, 0);
    EXPECT_EQ(bytes, -7);
    EXPECT_LT(Lib().frameSize(nullptr, &bytes), 0);
}

}  // namespace
