// Scalar kernels of the packed formats, the fixed-point kernel, copies and fills.
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/kernel_util.h"
#include "imaging/colorconv/scalar_kernels.h"

namespace Oru {

using namespace kernel;

void CopyPixelRows32(const uint8_t* src, uint8_t* dst, uint32_t words, uint32_t rows, int32_t sp, int32_t dp) {
    for (uint32_t y = 0; y < rows; ++y) std::memmove(Row(dst, y, dp), Row(src, y, sp), size_t(words) * 4);
}

void CopyByteRows(const uint8_t* src, uint8_t* dst, uint32_t bytes, uint32_t rows, int32_t sp, int32_t dp) {
    for (uint32_t y = 0; y < rows; ++y) std::memmove(Row(dst, y, dp), Row(src, y, sp), bytes);
}

void FillBytePlane(uint8_t* dst, uint32_t bytes, uint32_t rows, int32_t pitch, uint8_t value) {
    for (uint32_t y = 0; y < rows; ++y) std::memset(Row(dst, y, pitch), value, bytes);
}

void ConvertPacked32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                           FormatCode sourceCode, uint32_t plus, const double* m, const double* o) {
    const bool clamped = sourceCode == FormatCode::Rgb32Clamped || sourceCode == FormatCode::Rgb32StudioClamped;
    if (clamped && plus > 6) return;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = Load32(s + 4 * x);
            if (!clamped) {
                Store32(d + 4 * x, MatrixStep(p, m, o));
                continue;
            }
            double in[3];
            for (int k = 0; k < 3; ++k) {
                uint32_t c = Byte(p, k);
                c = c < 16 ? 16 : c > 235 ? 235 : c;
                in[k] = double(c) + o[k];
            }
            double out[4];
            for (int i = 0; i < 3; ++i)
                out[i] = ((in[2] * m[4 * i + 2] + in[1] * m[4 * i + 1]) + in[0] * m[4 * i]) + o[4 + i];
            const double a = double(Byte(p, 3)) + o[3] + o[7];
            out[3] = a;
            switch (plus) {
                case 1:
                    out[3] = 255.0 - a;
                    break;
                case 2: {
                    const double k = a * kInv255;
                    for (int i = 0; i < 3; ++i) out[i] *= k;
                    break;
                }
                case 3: {
                    const double k = (255.0 - a) * kInv255;
                    for (int i = 0; i < 3; ++i) out[i] *= k;
                    out[3] = 255.0 - a;
                    break;
                }
                case 4:
                case 5: {
                    const double k = (255.0 - a) * kInv255;
                    out[0] -= 128.0 * k;
                    out[1] -= (plus == 4 ? 16.0 : 235.0) * k;
                    out[2] -= 128.0 * k;
                    break;
                }
                case 6:
                    out[3] = 255.0;
                    break;
                default:
                    break;
            }
            Store32(d + 4 * x, Word(ClampByte(out[0]), ClampByte(out[1]), ClampByte(out[2]), ClampByte(out[3])));
        }
    }
}

namespace {

// 4:2:2 pair words to 32-bit or 24-bit pixels; lumaAt gives the byte of pixel x's Y, cb/cr the bytes
// of the pair's chroma.
template <int kCb, int kY0, int kCr, int kY1, int kOutBytes>
void PairsToPixels(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp, uint8_t alpha,
                   const double* m, const double* o) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* pair = s + 4 * (x / 2);
            const uint32_t luma = pair[(x & 1) ? kY1 : kY0];
            const uint32_t r = MatrixStep(Word(pair[kCb], luma, pair[kCr], alpha), m, o);
            if (kOutBytes == 4) {
                Store32(d + 4 * x, r);
            } else {
                d[3 * x] = uint8_t(r);
                d[3 * x + 1] = uint8_t(r >> 8);
                d[3 * x + 2] = uint8_t(r >> 16);
            }
        }
    }
}

// RGB pixels to 4:2:2 pair words; a right neighbour outside the row reads as 0, 0, 0.
template <int kInBytes, int kCb, int kY0, int kCr, int kY1, bool kWholeWord>
void PixelsToPairs(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                   const double* m, const double* o) {
    auto read = [](const uint8_t* s, uint32_t x) {
        return kInBytes == 4 ? Load32(s + 4 * x) : Word(s[3 * x], s[3 * x + 1], s[3 * x + 2], 0);
    };
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; x += 2) {
            const uint32_t a = MatrixStep(read(s, x), m, o);
            const uint32_t b = MatrixStep(x + 1 < w ? read(s, x + 1) : 0u, m, o);
            uint8_t* pair = d + 2 * x;
            const uint8_t cb = uint8_t((Byte(a, 0) + Byte(b, 0)) >> 1);
            const uint8_t cr = uint8_t((Byte(a, 2) + Byte(b, 2)) >> 1);
            pair[kCb] = cb;
            pair[kY0] = uint8_t(Byte(a, 1));
            pair[kCr] = cr;
            if (kWholeWord || x + 1 < w) pair[kY1] = uint8_t(Byte(b, 1));
        }
    }
}

}  // namespace

void ConvertUyvyToRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              uint8_t alpha, const double* m, const double* o) {
    PairsToPixels<0, 1, 2, 3, 4>(src, dst, w, h, sp, dp, alpha, m, o);
}
void ConvertYuy2ToRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              uint8_t alpha, const double* m, const double* o) {
    PairsToPixels<1, 0, 3, 2, 4>(src, dst, w, h, sp, dp, alpha, m, o);
}
void ConvertUyvyToRgb24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    PairsToPixels<0, 1, 2, 3, 3>(src, dst, w, h, sp, dp, 0, m, o);
}
void ConvertYuy2ToRgb24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    PairsToPixels<1, 0, 3, 2, 3>(src, dst, w, h, sp, dp, 0, m, o);
}
void ConvertRgb32ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    PixelsToPairs<4, 0, 1, 2, 3, false>(src, dst, w, h, sp, dp, m, o);
}
void ConvertRgb24ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    PixelsToPairs<3, 0, 1, 2, 3, false>(src, dst, w, h, sp, dp, m, o);
}
void ConvertRgb24ToYuy2Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    PixelsToPairs<3, 1, 0, 3, 2, true>(src, dst, w, h, sp, dp, m, o);
}

void ConvertRgb32ToYuvaScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t r = MatrixStep(Load32(s + 4 * x), m, o);
            Store32(d + 4 * x, Word(Byte(r, 1), Byte(r, 0), Byte(r, 2), Byte(r, 3)));
        }
    }
}

void ConvertRgb24ToRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                               uint8_t alpha) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) Store32(d + 4 * x, Word(s[3 * x], s[3 * x + 1], s[3 * x + 2], alpha));
    }
}

void ConvertRgb32ToRgb24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) std::memmove(d + 3 * x, s + 4 * x, 3);
    }
}

void ConvertUyv24ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; x += 2) {
            const uint8_t* a = s + 3 * x;
            const uint8_t zero[3] = {0, 0, 0};
            const uint8_t* b = x + 1 < w ? s + 3 * (x + 1) : zero;
            uint8_t* pair = d + 2 * x;
            pair[0] = uint8_t((a[0] + b[0]) >> 1);
            pair[1] = a[1];
            pair[2] = uint8_t((a[2] + b[2]) >> 1);
            if (x + 1 < w) pair[3] = b[1];
        }
    }
}

void ConvertUyvyToUyvaScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                             uint8_t alpha) {
    // Every pixel is written, the last of an odd width from the first three bytes of its pair word,
    // so the bytes do not depend on which kernel the engine chose.
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = s + 4 * (x / 2);
            Store32(d + 4 * x, Word(p[0], p[(x & 1) ? 3 : 1], p[2], alpha));
        }
    }
}

void ConvertUyvaToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x + 2 <= w; x += 2) {
            const uint8_t* a = s + 4 * x;
            Store32(d + 2 * x, Word(a[0], a[1], a[2], a[5]));
        }
    }
}

void ConvertUyvyToYuvaScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                             uint8_t alpha) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = s + 4 * (x / 2);
            Store32(d + 4 * x, Word(p[(x & 1) ? 3 : 1], p[0], p[2], alpha));
        }
    }
}

void ConvertUyvyToYuv24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = s + 4 * (x / 2);
            d[3 * x] = p[(x & 1) ? 3 : 1];
            d[3 * x + 1] = p[0];
            d[3 * x + 2] = p[2];
        }
    }
}

void ConvertYuv24ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = s + 3 * x;
            uint8_t* pair = d + 4 * (x / 2);
            if (x & 1) {
                pair[3] = p[0];
            } else {
                pair[0] = p[1];
                pair[1] = p[0];
                pair[2] = p[2];
            }
        }
    }
}

void ConvertUyvyToYuy2Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x + 2 <= w; x += 2) {
            const uint8_t* p = s + 2 * x;
            Store32(d + 2 * x, Word(p[1], p[0], p[3], p[2]));
        }
    }
}

void ConvertYuy2ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    ConvertUyvyToYuy2Scalar(src, dst, w, h, sp, dp);  // the same byte exchange serves both directions
}

void ConvertRgb32ToUyvaFixed(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                             FormatCode sourceCode, FormatCode destinationCode, uint32_t) {
    if (sourceCode != FormatCode::Rgb32 || destinationCode != FormatCode::Uyva || h == 0) return;
    // Rows are whole 32-bit units.
    const int32_t spw = sp / 4 * 4, dpw = dp / 4 * 4;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, spw);
        uint8_t* d = Row(dst, y, dpw);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = Load32(s + 4 * x);
            const int32_t B = int32_t(Byte(p, 0)), G = int32_t(Byte(p, 1)), R = int32_t(Byte(p, 2));
            const int32_t cb = (28784 * B - 19072 * G - 9712 * R - 8388608) >> 16;
            const int32_t yy = (6416 * B + 33040 * G + 16832 * R + 1048576) >> 16;
            const int32_t cr = (28784 * R - 24104 * G - 4680 * B - 8388608) >> 16;
            Store32(d + 4 * x, Word(uint32_t(cb), uint32_t(yy), uint32_t(cr), Byte(p, 3)));
        }
    }
}

void StorePixel32(uint8_t* base, uint32_t width, uint32_t height, int32_t pitch, uint32_t x, uint32_t y,
                  uint32_t value) {
    if (x < width && y < height) Store32(Row(base, y, pitch) + 4 * size_t(x), value);
}

void StorePixel24(uint8_t* base, uint32_t width, uint32_t height, int32_t pitch, uint32_t x, uint32_t y,
                  uint32_t value) {
    if (x < width && y < height) std::memcpy(Row(base, y, pitch) + 3 * size_t(x), &value, 3);
}

}  // namespace Oru
