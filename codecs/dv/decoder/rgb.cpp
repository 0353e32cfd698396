#include "codecs/dv/decoder/rgb.h"

#include <cstring>

#include "codecs/dv/decoder/idct_ops.h"
#include "platform/win32/module.h"

namespace dvc {

namespace {

constexpr ColourCoefficients kDefaults = {1.596, 2.017, 1.164, -0.813, -0.392};
ColourCoefficients g_coef = kDefaults;
RgbWords g_words = {0, 0, 0, 0, 0, 0};
std::vector<std::string> g_names = {"ToneMillX.dll", "ToneMillD.dll"};

}  // namespace

int LoadColourCoefficients() {
    HMODULE lib = nullptr;
    for (const auto& n : g_names) {
        lib = LoadLibraryA(n.c_str());
        if (lib) break;
    }
    if (!lib) return -1;
    using ReadCoef = int32_t (*)(void*);
    auto entry = reinterpret_cast<ReadCoef>(GetProcAddress(lib, "CSC_ReadCoef_YUVRGB"));
    int result = -1;
    if (entry) {
        alignas(8) unsigned char buf[128] = {};
        result = entry(buf);
        if (result >= 0) {
            std::memcpy(&g_coef.cUB, buf + 0, 8);
            std::memcpy(&g_coef.cUG, buf + 32, 8);
            std::memcpy(&g_coef.cY, buf + 40, 8);
            std::memcpy(&g_coef.cVG, buf + 48, 8);
            std::memcpy(&g_coef.cVR, buf + 80, 8);
        }
    }
    FreeLibrary(lib);
    return result;
}

void BuildRgbCoefficients() {
    LoadColourCoefficients();
    // Truncation toward zero; out-of-range coefficients wrap in the 16-bit words.
    auto word = [](double v) { return int16_t(uint16_t(uint32_t(int32_t(v)))); };
    g_words.kY = word(g_coef.cY * 16384.0);
    g_words.kB = word(g_coef.cUB * 8192.0);
    g_words.kR = word(g_coef.cVR * 8192.0);
    g_words.gU = word(g_coef.cUG * 32768.0);
    g_words.gV = word(g_coef.cVG * 32768.0);
    g_words.lumaOffset = 16;
}

ColourCoefficients CurrentColourCoefficients() { return g_coef; }
RgbWords CurrentRgbWords() { return g_words; }

void ResetColourStateForTesting() {
    g_coef = kDefaults;
    g_words = RgbWords{0, 0, 0, 0, 0, 0};
    g_names = {"ToneMillX.dll", "ToneMillD.dll"};
}

void SetColourLibraryNamesForTesting(const std::vector<std::string>& names) { g_names = names; }

void YuvToBgr(int y, int cb, int cr, uint8_t* bgr) {
    using namespace idctops;
    const RgbWords w = g_words;
    const int16_t ys = Mul(Shl(int16_t(y - w.lumaOffset), 7), w.kY);
    const int16_t bc = Mul(Shl(int16_t(cb - 128), 8), w.kB);
    const int16_t rc = Mul(Shl(int16_t(cr - 128), 8), w.kR);
    const int16_t gc = Sat((int32_t(w.gU) * (cb - 128) + int32_t(w.gV) * (cr - 128)) >> 10);
    bgr[0] = Clamp255(Add(Add(bc, ys), 16) >> 5);
    bgr[1] = Clamp255(Add(Add(gc, ys), 16) >> 5);
    bgr[2] = Clamp255(Add(Add(rc, ys), 16) >> 5);
}

}  // namespace dvc
