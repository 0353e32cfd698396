// Classification of images into FormatCode values and the alpha fix-up of a pair.
#include "imaging/colorconv/color_space_converter.h"

namespace Oru {

namespace {

enum class Levels { None, AllTrue, BlackWhiteOnly, AllFalse, ClampsOnly, Itu };
enum class Colour { Any, ZeroOrOne, Three };
enum class Scan { Any, Progressive, Interlaced };

struct Rule {
    FormatCode code;
    int32_t colorSpace, sampling, order, packing, shaping;  // -1: not tested
    float bytesPerPixel;
    Levels levels;
    Colour colour;
    Scan scan;
    bool alphaDescriptionNotOne;
};

constexpr int kAny = -1;
using F = FormatCode;

// Tried in order; the first rule whose every condition holds gives the code.
const Rule kRules[] = {
    {F::Rgb32, 0, 0, 0, 0, 0, 4.0f, Levels::AllTrue, Colour::Any, Scan::Any, false},
    {F::Uyva, 1, 0, 1, 0, 0, 4.0f, Levels::Itu, Colour::Any, Scan::Any, false},
    {F::Uyvy, 1, 2, 1, 0, kAny, 2.0f, Levels::Itu, Colour::ZeroOrOne, Scan::Any, false},
    {F::Rgb32Clamped, 0, 0, 0, 0, kAny, 4.0f, Levels::BlackWhiteOnly, Colour::Any, Scan::Any, false},
    {F::Rgb32StudioClamped, 0, 0, 0, 0, kAny, 4.0f, Levels::AllFalse, Colour::Any, Scan::Any, false},
    {F::Rgb32Studio, 0, 0, 0, 0, kAny, 4.0f, Levels::ClampsOnly, Colour::Any, Scan::Any, false},
    {F::Yuv420p, 1, 4, 3, 1, kAny, 1.5f, Levels::Itu, Colour::Any, Scan::Progressive, false},
    {F::Yuv422p, 1, 2, 3, 1, kAny, 2.0f, Levels::Itu, Colour::Any, Scan::Any, false},
    {F::Yuv420pInterlaced, 1, 4, 3, 1, kAny, 1.5f, Levels::Itu, Colour::Any, Scan::Interlaced, false},
    {F::Yuv411p, 1, 5, 3, 1, kAny, 1.5f, Levels::Itu, Colour::Any, Scan::Any, false},
    {F::Rgb24, 0, 1, 0, 0, kAny, 3.0f, Levels::AllTrue, Colour::Any, Scan::Any, false},
    {F::Yuy2, 1, 2, 2, 0, kAny, 2.0f, Levels::Itu, Colour::Any, Scan::Any, false},
    {F::Yuv422Block, 1, 2, 4, 1, kAny, 2.0f, Levels::Itu, Colour::Any, Scan::Any, false},
    {F::Yuva, 1, 0, 5, 0, 0, 4.0f, Levels::None, Colour::Any, Scan::Any, false},
    {F::Rgb32Premul, 0, 0, 0, 0, 1, 4.0f, Levels::AllTrue, Colour::Any, Scan::Any, true},
    {F::UyvaPremul, 1, 0, 1, 0, 1, 4.0f, Levels::Itu, Colour::Any, Scan::Any, true},
    {F::UyvyAlphaPremul, 1, 3, 1, 0, 1, 3.0f, Levels::Itu, Colour::ZeroOrOne, Scan::Any, true},
    {F::UyvyAlpha, 1, 3, 1, 0, 0, 3.0f, Levels::Itu, Colour::ZeroOrOne, Scan::Any, false},
    {F::UyvyMono, 1, 2, 1, 0, kAny, 2.0f, Levels::Itu, Colour::Three, Scan::Any, false},
    {F::UyvyAlphaMono, 1, 3, 1, 0, 0, 3.0f, Levels::Itu, Colour::Three, Scan::Any, false},
    {F::Uyv24, 1, 1, 1, 0, 0, 3.0f, Levels::Itu, Colour::Any, Scan::Any, false},
    {F::UyvyAlphaPremulMono, 1, 3, 1, 0, 1, 3.0f, Levels::Itu, Colour::Three, Scan::Any, true},
    {F::YuvaPremul, 1, 0, 5, 0, 1, 4.0f, Levels::Itu, Colour::Any, Scan::Any, false},
    {F::Yuv24, 1, 1, 5, 0, kAny, 3.0f, Levels::Itu, Colour::Any, Scan::Any, false},
    {F::Single8, 3, kAny, kAny, kAny, kAny, 1.0f, Levels::None, Colour::Any, Scan::Any, false},
};

bool Matches(const Rule& r, const Image& image) {
    auto test = [](int32_t want, int32_t have) { return want == kAny || want == have; };
    if (!test(r.colorSpace, image.GetColorSpace()) || !test(r.sampling, image.GetChannelSampling()) ||
        !test(r.order, image.GetComponentOrder()) || !test(r.packing, image.GetPixelPacking()) ||
        !test(r.shaping, image.GetPixelShaping()))
        return false;
    if (image.GetBytesPerPixel() != r.bytesPerPixel) return false;
    const int32_t colour = image.GetColor();
    if (r.colour == Colour::ZeroOrOne && colour != 0 && colour != 1) return false;
    if (r.colour == Colour::Three && colour != 3) return false;
    if (r.scan == Scan::Progressive && image.GetScanStyle() != Progressive) return false;
    if (r.scan == Scan::Interlaced && image.GetScanStyle() == Progressive) return false;
    if (r.alphaDescriptionNotOne && image.GetAlphaChannelDescription() == AlphaNone) return false;
    const bool black = image.IsBlackLevelAtZero(0, 2), white = image.IsWhiteLevelAtMax(0, 2);
    const bool low = image.IsClampLowLevelAtZero(0, 2), high = image.IsClampHighLevelAtMax(0, 2);
    switch (r.levels) {
        case Levels::None:
            return true;
        case Levels::AllTrue:
            return black && white && low && high;
        case Levels::BlackWhiteOnly:
            return black && white && !low && !high;
        case Levels::AllFalse:
            return !black && !white && !low && !high;
        case Levels::ClampsOnly:
            return !black && !white && low && high;
        case Levels::Itu:
            return image.AreYCrCbBlackAndWhiteLevelsAtITU601();
    }
    return false;
}

}  // namespace

FormatCode ClassifyImage(const Image& image) {
    if (!image.GetImageDescriptor()) return FormatCode::Unsupported;
    for (const Rule& r : kRules)
        if (Matches(r, image)) return r.code;
    return FormatCode::Unsupported;
}

void AdjustFormatCodesForAlpha(FormatCode& s, FormatCode& d, AlphaDescriptionEnum a, ColorEnum c) {
    struct Fix {
        F s;
        int32_t a;
        bool needsColourOne;
        F d;
        bool changeSource;
        F to;
    };
    static const Fix kFixes[] = {
        {F::UyvyAlphaPremul, 2, false, F::Rgb32, true, F::UyvyAlpha},
        {F::UyvyAlpha, 2, false, F::Rgb32Premul, false, F::Rgb32},
        {F::UyvyAlphaPremul, 2, false, F::UyvyAlpha, true, F::UyvyAlpha},
        {F::UyvyAlpha, 2, false, F::UyvyAlphaPremul, false, F::UyvyAlpha},
        {F::Rgb32Premul, 2, false, F::Rgb32, true, F::Rgb32},
        {F::Rgb32, 2, false, F::Rgb32Premul, false, F::Rgb32},
        {F::Rgb32Premul, 2, false, F::UyvyAlpha, true, F::Rgb32},
        {F::Rgb32, 2, false, F::UyvyAlphaPremul, false, F::UyvyAlpha},
        {F::UyvyAlphaPremul, 3, false, F::Rgb32, true, F::UyvyAlpha},
        {F::Rgb32Premul, 3, false, F::UyvyAlpha, true, F::Rgb32},
        {F::UyvyAlphaPremul, 3, false, F::UyvyAlpha, true, F::UyvyAlpha},
        {F::Rgb32Premul, 3, false, F::Rgb32, true, F::Rgb32},
        {F::UyvyAlpha, 3, true, F::Rgb32Premul, false, F::Rgb32},
        {F::Rgb32, 3, true, F::UyvyAlphaPremul, false, F::UyvyAlpha},
        {F::UyvyAlpha, 3, true, F::UyvyAlphaPremul, false, F::UyvyAlpha},
        {F::Rgb32, 3, true, F::Rgb32Premul, false, F::Rgb32},
    };
    for (const Fix& f : kFixes) {
        if (s != f.s || d != f.d || a != f.a) continue;
        if (f.needsColourOne && c != 1) continue;
        (f.changeSource ? s : d) = f.to;
        return;
    }
}

}  // namespace Oru
