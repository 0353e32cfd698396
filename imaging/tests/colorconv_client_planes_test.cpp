// Every format pair through every engine on client planes laid out exactly as the image model lays
// them, at every size from 1 x 1 to 17 x 9, each plane ending where an unreadable page begins: the
// answer, a flat colour to the last row and column against the BT.601 model of colorconv_images.h,
// every byte of the region's samples written, no other byte changed (rows, padding and margins) and
// the source untouched. The engines that depend on the processor run again at every lower level.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/tests/colorconv_images.h"

namespace {

using namespace colortest;
using F = FormatCode;

constexpr uint32_t kMaxWidth = 17, kMaxHeight = 9;
constexpr uint8_t kSentinel = 0xEE, kOtherSentinel = 0x11, kSourceMargin = 0x5A;
constexpr size_t kMargin = 64;  // bytes checked before a plane's first row

// One writable page whose end touches an unreadable one. A plane of n bytes takes the page's last
// n bytes, so a byte read or written past its last row faults.
class GuardedPage {
public:
    GuardedPage() : size_(size_t(sysconf(_SC_PAGESIZE))) {
        void* m = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(m);
        if (mprotect(base_ + size_, size_, PROT_NONE) != 0) std::abort();
    }
    ~GuardedPage() { munmap(base_, 2 * size_); }
    GuardedPage(const GuardedPage&) = delete;
    uint8_t* End() const { return base_ + size_; }
    size_t Size() const { return size_; }

private:
    size_t size_;
    uint8_t* base_;
};

// Rows and lines of each plane, as the image model lays out a client's picture: packed 4:2:2 keeps
// its declared width (its last pair may be half in it), planar widths and 4:2:0 heights round up to
// whole chroma samples, and the block layout's chroma row holds whole groups of 16 pixels.
struct Shape {
    uint32_t rowBytes, lines;
};
std::vector<Shape> ModelPlanes(F f, uint32_t w, uint32_t h) {
    const uint32_t even = w + (w & 1), pairs = (w + 1) / 2;
    switch (f) {
        case F::Rgb24: case F::Uyv24: case F::Yuv24:
            return {{3 * w, h}};
        case F::Single8:
            return {{w, h}};
        case F::Uyvy: case F::Yuy2: case F::UyvyMono:
            return {{4 * pairs, h}};
        case F::UyvyAlpha: case F::UyvyAlphaPremul: case F::UyvyAlphaMono: case F::UyvyAlphaPremulMono:
            return {{4 * pairs, h}, {w, h}};
        case F::Yuv420p: case F::Yuv420pInterlaced: {
            const uint32_t lines = h + (h & 1);
            return {{even, lines}, {even / 2, lines / 2}, {even / 2, lines / 2}};
        }
        case F::Yuv422p:
            return {{even, h}, {even / 2, h}, {even / 2, h}};
        case F::Yuv411p: {
            const uint32_t four = (w + 3) & ~3u;
            return {{four, h}, {four / 4, h}, {four / 4, h}};
        }
        case F::Yuv422Block:
            return {{even, h}, {(even + 15) & ~15u, h}};
        default:  // the 32-bit formats
            return {{4 * w, h}};
    }
}

// The bytes that hold pixel (x, y)'s samples, chroma shared with its neighbours included.
template <typename Fn>
void ForEachSampleByte(F f, const Access& a, uint32_t x, uint32_t y, Fn&& visit) {
    auto bytes = [&](int plane, uint32_t col, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) visit(a.at(plane, col + k, y));
    };
    switch (f) {
        case F::Rgb24: case F::Uyv24: case F::Yuv24:
            return bytes(0, 3 * x, 3);
        case F::Single8:
            return bytes(0, x, 1);
        case F::Uyvy: case F::UyvyMono: case F::UyvyAlpha: case F::UyvyAlphaPremul: case F::UyvyAlphaMono:
        case F::UyvyAlphaPremulMono: {
            const uint32_t word = 4 * (x / 2);
            visit(a.at(0, word, y)), visit(a.at(0, word + 2, y)), visit(a.at(0, word + ((x & 1) ? 3 : 1), y));
            if (f != F::Uyvy && f != F::UyvyMono) visit(a.at(3, x, y));
            return;
        }
        case F::Yuy2: {
            const uint32_t word = 4 * (x / 2);
            visit(a.at(0, word + 1, y)), visit(a.at(0, word + 3, y)), visit(a.at(0, word + ((x & 1) ? 2 : 0), y));
            return;
        }
        case F::Yuv420p: case F::Yuv420pInterlaced: case F::Yuv422p: case F::Yuv411p: case F::Yuv422Block: {
            visit(a.at(0, x, y));
            uint32_t cb = x / 2, cr = x / 2, row = y;
            if (f == F::Yuv420p) row = y / 2;
            if (f == F::Yuv420pInterlaced) row = a.InterlacedRow(y);
            if (f == F::Yuv411p) cb = cr = x / 4;
            if (f == F::Yuv422Block) cb = (x & ~15u) + (x / 2) % 8, cr = cb + 8;
            visit(a.at(1, cb, row)), visit(a.at(2, cr, row));
            return;
        }
        default:
            return bytes(0, 4 * x, 4);
    }
}

// The codes an image can have (20 arises only in raw-pointer calls).
std::vector<F> Codes() {
    std::vector<F> codes;
    for (uint32_t c = 0; c <= uint32_t(F::Single8); ++c)
        if (c != uint32_t(F::Rgb32PremulDesc2)) codes.push_back(F(c));
    return codes;
}

bool IsYcc(F c) {
    switch (c) {
        case F::Rgb32: case F::Rgb32Clamped: case F::Rgb32StudioClamped: case F::Rgb32Studio: case F::Rgb32Premul:
        case F::Rgb24: case F::Single8:
            return false;
        default:
            return true;
    }
}
bool IsMono(F c) { return c == F::UyvyMono || c == F::UyvyAlphaMono || c == F::UyvyAlphaPremulMono; }

// The generic converter reads and writes premultiplied formats as their straight twins (the RGB
// formats by their own levels, as the model does).
F GenericView(F c) {
    switch (c) {
        case F::Rgb32Premul: return F::Rgb32;
        case F::UyvaPremul: return F::Uyva;
        case F::YuvaPremul: return F::Yuva;
        case F::UyvyMono: return F::Uyvy;
        default: return c;
    }
}

// Padding past each row: none, a word, and an odd number of bytes (which the fixed-point and SSE
// conversions refuse); the source and the destination of one case take different ones.
constexpr uint32_t kPads[] = {0, 4, 7};

// The pages of one picture's planes.
using Pages = std::vector<GuardedPage>;
constexpr size_t kMostPlanes = 3;

// What a destination byte may do: keep its value, hold a sample of the region (and so be written),
// or either: the second luma of an odd width's last 4:2:2 pair lies outside the picture, and the
// word copies, the integer engine's UYVY/YUY2 exchange and the 24-bit YUY2 kernel write whole pairs.
enum Role : uint8_t { Keep, Sample, Either };

// One picture over guarded pages: its planes, the image over them and a view of the region.
struct ClientPicture {
    F code;
    uint32_t w, h;
    const Pages& pages;
    std::vector<Shape> shapes;
    std::vector<uint8_t*> starts;
    std::vector<uint32_t> pitches;
    std::unique_ptr<Oru::Image> image;
    Oru::ImageView view;
    Access access{};

    // `shortPlane`: that plane's rows are described one byte shorter than the model's.
    ClientPicture(F f, uint32_t width, uint32_t height, uint32_t pad, const Pages& planePages, int shortPlane = -1)
        : code(f), w(width), h(height), pages(planePages), shapes(ModelPlanes(f, width, height)) {
        uint8_t* buffers[4] = {};
        uint32_t bpl[4] = {};
        for (size_t k = 0; k < shapes.size(); ++k) {
            const uint32_t pitch = shapes[k].rowBytes + pad - (int(k) == shortPlane ? 1 : 0);
            const size_t bytes = size_t(pitch) * (shapes[k].lines - 1) + shapes[k].rowBytes;
            starts.push_back(pages[k].End() - bytes);
            pitches.push_back(pitch);
            buffers[k] = starts.back();
            bpl[k] = pitch;
        }
        image = std::make_unique<Oru::Image>(buffers, bpl, Describe(f, width, height), 1, 1);
        if (!Made()) return;
        MarkAs(*image, f);
        view.Set(image.get(), Oru::Rectangle(0, 0, int32_t(width), int32_t(height)), Oru::WholeFrame);
        access = AccessOf(*image);
    }
    bool Made() const { return image->GetImageDescriptor() != nullptr; }
    // The checked bytes of plane k: a margin before its first row, up to the unreadable page.
    uint8_t* Begin(size_t k) const { return std::max(starts[k] - kMargin, pages[k].End() - pages[k].Size()); }
    uint8_t* End(size_t k) const { return pages[k].End(); }
    void Fill(uint8_t value) {
        for (size_t k = 0; k < shapes.size(); ++k) std::memset(Begin(k), value, size_t(End(k) - Begin(k)));
    }
    void Paint(const Rgba& colour) {
        Fill(kSourceMargin);
        for (uint32_t y = 0; y < image->GetHeight(); ++y)
            for (uint32_t x = 0; x < image->GetWidth(); ++x) WritePixel(code, access, x, y, colour);
    }
    std::vector<uint8_t> Snapshot() const {
        std::vector<uint8_t> bytes;
        for (size_t k = 0; k < shapes.size(); ++k) bytes.insert(bytes.end(), Begin(k), End(k));
        return bytes;
    }
    bool Holds(const std::vector<uint8_t>& snapshot) const {
        size_t at = 0;
        for (size_t k = 0; k < shapes.size(); ++k) {
            const size_t n = size_t(End(k) - Begin(k));
            if (std::memcmp(Begin(k), snapshot.data() + at, n) != 0) return false;
            at += n;
        }
        return true;
    }
    // Per plane, from Begin: each byte's role.
    std::vector<std::vector<uint8_t>> Roles() const {
        std::vector<std::vector<uint8_t>> roles(shapes.size());
        for (size_t k = 0; k < shapes.size(); ++k) roles[k].assign(size_t(End(k) - Begin(k)), Keep);
        auto mark = [&](uint8_t* b, Role role) {
            for (size_t k = 0; k < shapes.size(); ++k)
                if (b >= Begin(k) && b < End(k)) roles[k][size_t(b - Begin(k))] = role;
        };
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x)
                ForEachSampleByte(code, access, x, y, [&](uint8_t* b) { mark(b, Sample); });
            if (w % 2 && IsPacked422(code)) mark(access.at(0, 4 * (w / 2) + (code == F::Yuy2 ? 2 : 3), y), Either);
        }
        return roles;
    }
    static bool IsPacked422(F c) {
        return c == F::Uyvy || c == F::Yuy2 || c == F::UyvyMono || c == F::UyvyAlpha || c == F::UyvyAlphaPremul ||
               c == F::UyvyAlphaMono || c == F::UyvyAlphaPremulMono;
    }
};

// The case in hand, for a fault's report (a faulting access ends the run, so it names itself).
struct Current {
    int source = -1, destination = -1, width = 0, height = 0, style = -1;
} current;

void Say(const char* text) { (void)!write(2, text, strlen(text)); }
void SayNumber(int v) {
    char digits[12];
    int n = 0;
    unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
    do digits[n++] = char('0' + u % 10);
    while ((u /= 10) && n < 11);
    if (v < 0) Say("-");
    while (n) (void)!write(2, &digits[--n], 1);
}

void OnFault(int) {
    Say("\nfault past a client plane: format ");
    SayNumber(current.source);
    Say(" -> ");
    SayNumber(current.destination);
    if (current.destination < 0) Say(" (the test's own picture)");
    Say(", ");
    SayNumber(current.width);
    Say("x");
    SayNumber(current.height);
    Say(", style ");
    SayNumber(current.style);
    Say("\n");
}

struct FaultReport {
    struct sigaction old {};
    FaultReport() {
        struct sigaction a {};
        a.sa_handler = OnFault;
        a.sa_flags = SA_RESETHAND;  // the fault then runs its default course
        sigaction(SIGSEGV, &a, &old);
    }
    ~FaultReport() { sigaction(SIGSEGV, &old, nullptr); }
};

// The answers of one style over the whole table.
struct StyleRecord {
    std::map<std::pair<F, F>, int32_t> answer;  // per pair, the answer of its first size
    int converted = 0;                           // pairs converted
    double worst = 0;                            // largest difference from the model
};

class Table {
public:
    Table() {
        for (size_t i = 0; i < codes_.size(); ++i) {
            sourcePages_.emplace_back(kMostPlanes);
            destinationPages_.emplace_back(kMostPlanes);
        }
    }

    // Reports each failing pair once, at its first failing size.
    void Run(const std::vector<int32_t>& styles) {
        FaultReport report;
        for (int32_t s : styles) records_[s];
        for (uint32_t h = 1; h <= kMaxHeight; ++h)
            for (uint32_t w = 1; w <= kMaxWidth; ++w) {
                std::vector<std::unique_ptr<ClientPicture>> sources, destinations;
                std::vector<std::vector<uint8_t>> before;
                std::vector<std::vector<std::vector<uint8_t>>> roles;
                for (size_t i = 0; i < codes_.size(); ++i) {
                    const F c = codes_[i];
                    current = {int(c), -1, int(w), int(h), -1};
                    const uint32_t sourcePad = kPads[(w + 2 * h) % 3], destinationPad = kPads[(w + h) % 3];
                    sources.push_back(std::make_unique<ClientPicture>(c, w, h, sourcePad, sourcePages_[i]));
                    destinations.push_back(
                        std::make_unique<ClientPicture>(c, w, h, destinationPad, destinationPages_[i]));
                    for (const auto* p : {sources.back().get(), destinations.back().get()}) {
                        ASSERT_TRUE(p->Made()) << "format " << int(c) << ", " << w << "x" << h
                                               << ": the model refused the rows it lays out";
                        ASSERT_EQ(Oru::ClassifyImage(*p->image), c);
                    }
                    for (size_t k = 0; k < sources.back()->shapes.size(); ++k)
                        ASSERT_FALSE(ClientPicture(c, w, h, 0, sourcePages_[i], int(k)).Made())
                            << "format " << int(c) << ", " << w << "x" << h << ": plane " << k
                            << " taken with rows shorter than the model lays out";
                    sources.back()->Paint(kColour);
                    before.push_back(sources.back()->Snapshot());
                    roles.push_back(destinations.back()->Roles());
                }
                for (size_t i = 0; i < codes_.size(); ++i)
                    for (size_t j = 0; j < codes_.size(); ++j)
                        for (int32_t style : styles) {
                            const auto key = std::make_tuple(style, codes_[i], codes_[j]);
                            if (failed_.count(key)) continue;
                            ClientPicture& src = *sources[i];
                            ClientPicture& dst = *destinations[j];
                            current = {int(codes_[i]), int(codes_[j]), int(w), int(h), style};
                            std::string fault = RunCase(src, dst, roles[j], style);
                            if (fault.empty() && !src.Holds(before[i])) fault = "the source changed";
                            if (fault.empty()) continue;
                            ADD_FAILURE() << int(src.code) << " -> " << int(dst.code) << ", " << w << "x" << h
                                          << ", style " << style << ", pitches " << src.pitches[0] << " and "
                                          << dst.pitches[0] << ": " << fault;
                            failed_.insert(key);
                            src.Paint(kColour);
                        }
            }
    }

    const StyleRecord& Record(int32_t style) { return records_[style]; }

private:
    static inline const Rgba kColour{200, 40, 60, 224};

    static int32_t Convert(ClientPicture& src, ClientPicture& dst, int32_t style, uint8_t sentinel) {
        dst.Fill(sentinel);
        Oru::ColorSpaceConverter cc;
        return cc.Do(src.view, dst.view, Oru::ProcessingStyleEnum(style), nullptr, nullptr);
    }

    // Style 5 takes the integer engine for a pair, else the floating-point one, else the generic one.
    bool ThroughGeneric(int32_t style, F s, F d) {
        if (style == 6) return true;
        if (style != 5) return false;
        const auto key = std::make_pair(s, d);
        const auto known = generic_.find(key);
        if (known != generic_.end()) return known->second;
        Pages a(kMostPlanes), b(kMostPlanes);
        ClientPicture src(s, 2, 2, 0, a), dst(d, 2, 2, 0, b);
        Oru::ColorSpaceConverter cc;
        const bool generic = cc.Do(src.view, dst.view, Oru::IntegerSimd, nullptr, nullptr) == Oru::kUnsupportedPair &&
                             cc.Do(src.view, dst.view, Oru::FloatingPointScalar, nullptr, nullptr) ==
                                 Oru::kUnsupportedPair;
        generic_[key] = generic;
        return generic;
    }

    // The fault of one case, or nothing.
    std::string RunCase(ClientPicture& src, ClientPicture& dst, const std::vector<std::vector<uint8_t>>& roles,
                        int32_t style) {
        StyleRecord& record = records_[style];
        const int32_t r = Convert(src, dst, style, kSentinel);
        // The fixed-point and SSE conversions check the pitch besides the pair; every other answer is
        // the pair's alone, the same at every size.
        const bool pitchRefusal = r == Oru::kUnsupportedPacking && (style == 1 || style == 3);
        if (!pitchRefusal) {
            if (r != Oru::kSuccess && r != Oru::kUnsupportedPair) return "answer " + std::to_string(r);
            const auto key = std::make_pair(src.code, dst.code);
            const auto known = record.answer.find(key);
            if (known == record.answer.end()) {
                record.answer[key] = r;
                if (r == Oru::kSuccess) ++record.converted;
            } else if (r != known->second) {
                return "answer " + std::to_string(r) + " where other sizes have " + std::to_string(known->second);
            }
        }
        std::vector<uint8_t*> unwritten;
        for (size_t k = 0; k < dst.shapes.size(); ++k) {
            const uint8_t* role = roles[k].data();
            uint8_t* begin = dst.Begin(k);
            for (size_t i = 0, n = roles[k].size(); i < n; ++i) {
                if (r == Oru::kSuccess && role[i] != Keep) {
                    if (role[i] == Sample && begin[i] == kSentinel) unwritten.push_back(begin + i);
                } else if (begin[i] != kSentinel) {
                    return "plane " + std::to_string(k) + ", byte " + std::to_string(begin + i - dst.starts[k]) +
                           " from its first row's start, not a sample of the region, changed (answer " +
                           std::to_string(r) + ")";
                }
            }
        }
        if (r != Oru::kSuccess) return {};
        if (!unwritten.empty()) {
            // A sample may hold the sentinel's value: it was written if it changes with the sentinel.
            if (Convert(src, dst, style, kOtherSentinel) != Oru::kSuccess) return "a second run refused";
            for (uint8_t* b : unwritten)
                if (*b == kOtherSentinel) return "a sample of the region left unwritten";
        }
        return CheckColour(src, dst, style, record);
    }

    std::string CheckColour(const ClientPicture& src, const ClientPicture& dst, int32_t style, StyleRecord& record) {
        const bool generic = ThroughGeneric(style, src.code, dst.code);
        const F readSource = generic ? GenericView(src.code) : src.code;
        const F readDestination = generic ? GenericView(dst.code) : dst.code;
        Rgba want = ReadPixel(readSource, src.access, 0, 0);
        if (IsPremultiplied(readSource) && !HasAlpha(dst.code)) {
            // Premultiplied colour into a format without alpha: the picture over black.
            want.r *= want.a / 255, want.g *= want.a / 255, want.b *= want.a / 255;
        }
        // Without a source alpha the destination's is the converter's alpha byte, whatever the layout.
        if (!HasAlpha(src.code)) want.a = 255;
        // Budget in RGB codes as in the round-trip test: 2.1 within a family, 6.5 across RGB and
        // YCbCr, 3 more through premultiplied colour; a monochrome destination keeps its luma only.
        double tolerance = IsYcc(readSource) != IsYcc(readDestination) ? 6.5 : 2.1;
        if (IsPremultiplied(readSource) || IsPremultiplied(readDestination)) tolerance += 3;
        const bool lumaOnly = IsMono(readDestination), alpha = HasAlpha(dst.code);
        auto luma = [](const Rgba& p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; };
        for (uint32_t y = 0; y < dst.h; ++y)
            for (uint32_t x = 0; x < dst.w; ++x) {
                const Rgba got = ReadPixel(readDestination, dst.access, x, y);
                double d = lumaOnly ? std::fabs(luma(got) - luma(want))
                                    : std::max({std::fabs(got.r - want.r), std::fabs(got.g - want.g),
                                                std::fabs(got.b - want.b)});
                if (alpha) d = std::max(d, std::fabs(got.a - want.a));
                record.worst = std::max(record.worst, d);
                if (d > tolerance)
                    return (testing::Message() << "pixel " << x << ", " << y << " is " << got.r << " " << got.g << " "
                                               << got.b << " " << got.a << ", the model " << want.r << " " << want.g
                                               << " " << want.b << " " << want.a << " (within " << tolerance << ")")
                        .GetString();
            }
        return {};
    }

    const std::vector<F> codes_ = Codes();
    std::vector<Pages> sourcePages_, destinationPages_;
    std::map<int32_t, StyleRecord> records_;
    std::map<std::pair<F, F>, bool> generic_;
    std::set<std::tuple<int32_t, F, F>> failed_;
};

// Styles 0, 1 and 6 do not depend on the processor. The pairs each engine converts: the
// floating-point engine's 85 and the integer engine's 87 less the one into code 20; the fixed-point
// engine's 7; the generic converter's 19 x 19 formats with unpack and store rules.
TEST(ClientPlaneConversions, ScalarEnginesOnEveryPairAndSize) {
    Table table;
    table.Run({0, 1, 6});
    EXPECT_EQ(table.Record(0).converted, 84);
    EXPECT_EQ(table.Record(1).converted, 7);
    EXPECT_EQ(table.Record(6).converted, 19 * 19);
    for (int32_t style : {0, 1, 6})
        std::printf("[ client planes ] style %d: %d pairs, worst %.2f from the model\n", style,
                    table.Record(style).converted, table.Record(style).worst);
}

// The integer engine (style 2, and style 5 with its fallbacks: the three engines' pairs together)
// and the SSE conversion (style 3) at this run's processor level.
TEST(ClientPlaneConversions, ProcessorEnginesOnEveryPairAndSize) {
    Table table;
    table.Run({2, 3, 5});
    EXPECT_EQ(table.Record(2).converted, 86);
    EXPECT_EQ(table.Record(5).converted, 398);
    EXPECT_EQ(table.Record(3).converted, 1);
    for (int32_t style : {2, 3, 5})
        std::printf("[ client planes ] style %d: %d pairs, worst %.2f from the model\n", style,
                    table.Record(style).converted, table.Record(style).worst);
}

}  // namespace
