// Scalar colour conversion kernels: the reference arithmetic of the converter's floating-point and
// fixed-point engines.
//
// Contract shared by every kernel: addresses of the first row, width and height in pixels, signed
// pitches in bytes (negative for bottom-up rows). Matrix kernels take the flat matrix (16 doubles,
// m[4 i + j]) and offsets (pre 0..3, post 0..3). A kernel checks nothing; the engine has. Nothing
// is read or written outside width x height: a sample a kernel needs from outside reads as
// Y 16, Cb 128, Cr 128 (YCbCr source), 0 (RGB source) or alpha 0, and is never written.
#pragma once

#include <cstdint>

#include "imaging/colorconv/format_code.h"

namespace Oru {

// Plane tables: the converter's four plane addresses and four pitches of one side (Y, Cb, Cr, A).
using PlaneTable = uint8_t* const*;
using PitchTable = const int32_t*;

// Copies and fills.
void CopyPixelRows32(const uint8_t* src, uint8_t* dst, uint32_t words, uint32_t rows, int32_t sp, int32_t dp);
void CopyByteRows(const uint8_t* src, uint8_t* dst, uint32_t bytes, uint32_t rows, int32_t sp, int32_t dp);
void FillBytePlane(uint8_t* dst, uint32_t bytes, uint32_t rows, int32_t pitch, uint8_t value);

// Packed formats (32-bit, 24-bit, 4:2:2).
void ConvertPacked32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                           FormatCode sourceCode, uint32_t plusFunction, const double* m, const double* o);
void ConvertUyvyToRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              uint8_t alpha, const double* m, const double* o);
void ConvertYuy2ToRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              uint8_t alpha, const double* m, const double* o);
void ConvertUyvyToRgb24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o);
void ConvertYuy2ToRgb24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o);
void ConvertRgb32ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o);
void ConvertRgb24ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o);
void ConvertRgb24ToYuy2Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o);
void ConvertRgb32ToYuvaScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o);
void ConvertRgb24ToRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                               uint8_t alpha);
void ConvertRgb32ToRgb24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp);
void ConvertUyv24ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp);
void ConvertUyvyToUyvaScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                             uint8_t alpha);
void ConvertUyvaToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp);
void ConvertUyvyToYuvaScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                             uint8_t alpha);
void ConvertUyvyToYuv24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp);
void ConvertYuv24ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp);
void ConvertUyvyToYuy2Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp);
void ConvertYuy2ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp);
// Rgb32 -> Uyva in 32-bit integer arithmetic; writes nothing unless the codes are exactly that pair.
void ConvertRgb32ToUyvaFixed(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                             FormatCode sourceCode, FormatCode destinationCode, uint32_t unused);

// Planar formats: per-plane forms take the plane and pitch tables on the planar side.
void ConvertYuv420pToRgb32Scalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp, int32_t dp,
                                 const double* m, const double* o);
void ConvertYuv420pInterlacedToRgb32Scalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp,
                                           int32_t dp, const double* m, const double* o);
void ConvertYuv411pToRgb32Scalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp, int32_t dp,
                                 const double* m, const double* o);
void ConvertRgb32ToYuv420pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                 PitchTable dp, const double* m, const double* o);
void ConvertRgb32ToYuv420pInterlacedScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                           PitchTable dp, const double* m, const double* o);
void ConvertRgb32ToYuv411pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                 PitchTable dp, const double* m, const double* o);
void ConvertRgb32ToYuv422BlockScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                     PitchTable dp, const double* m, const double* o);
void ConvertUyvyToYuv422pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                PitchTable dp);
void ConvertUyvyToYuv420pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                PitchTable dp);
void ConvertUyvyToYuv422BlockScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                    PitchTable dp);
void ConvertYuv422BlockToUyvyScalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp,
                                    int32_t dp);

// One-buffer forms: the planar side's planes lie one after another in one buffer.
void ConvertYuv420pToRgb32OneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                          int32_t dp, const double* m, const double* o);
void ConvertYuv420pInterlacedToRgb32OneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h,
                                                    int32_t sp, int32_t dp, const double* m, const double* o);
void ConvertRgb32ToYuv420pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                          int32_t dp, const double* m, const double* o);
void ConvertRgb32ToYuv420pInterlacedOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h,
                                                    int32_t sp, int32_t dp, const double* m, const double* o);
void ConvertRgb32ToYuv411pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                          int32_t dp, const double* m, const double* o);
void ConvertUyvyToYuv422pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                         int32_t dp);
void ConvertUyvyToYuv420pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                         int32_t dp);

// Alpha planes and premultiplied alpha.
void ConvertUyvyAlphaToUyvaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                  uint32_t h, int32_t sp, int32_t ap, int32_t dp);
void ConvertUyvaToUyvyAlphaScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w, uint32_t h,
                                  int32_t sp, int32_t dp, int32_t ap);
void ConvertYuvaToUyvyAlphaScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w, uint32_t h,
                                  int32_t sp, int32_t dp, int32_t ap);
void ConvertUyvyAlphaToYuvaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                  uint32_t h, int32_t sp, int32_t ap, int32_t dp);
void ConvertUyvyAlphaPremulToYuvaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                        uint32_t h, int32_t sp, int32_t ap, int32_t dp);
void ConvertUyvyAlphaToYuvaPremulScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                        uint32_t h, int32_t sp, int32_t ap, int32_t dp);
void ConvertUyvyToYuvaPremulScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                                   uint8_t alpha);
void ConvertRgb32ToYuvaPremulScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                                    const double* m, const double* o);
void ConvertUyvyAlphaToRgb32Scalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                   uint32_t h, int32_t sp, int32_t ap, int32_t dp, const double* m, const double* o);
void ConvertUyvyAlphaToRgb32PremulScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                         uint32_t h, int32_t sp, int32_t ap, int32_t dp, const double* m,
                                         const double* o);
void ConvertUyvyAlphaPremulToRgb32Scalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                         uint32_t h, int32_t sp, int32_t ap, int32_t dp, const double* m,
                                         const double* o);
void ConvertRgb32ToUyvyAlphaScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w, uint32_t h,
                                   int32_t sp, int32_t dp, int32_t ap, const double* m, const double* o);
void ConvertRgb32ToUyvyAlphaPremulScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w,
                                         uint32_t h, int32_t sp, int32_t dp, int32_t ap, const double* m,
                                         const double* o);
void ConvertRgb32PremulToUyvyAlphaScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w,
                                         uint32_t h, int32_t sp, int32_t dp, int32_t ap, const double* m,
                                         const double* o);

// Premultiplying and unpremultiplying (may run in place).
void ShapeRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp);
void UnshapeRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp);
void ShapeUyvyAlphaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                          uint32_t w, uint32_t h, int32_t spColour, int32_t spAlpha, int32_t dpColour,
                          int32_t dpAlpha);
void UnshapeUyvyAlphaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                            uint32_t w, uint32_t h, int32_t spColour, int32_t spAlpha, int32_t dpColour,
                            int32_t dpAlpha);

// Single-pixel stores of the per-pixel paths: nothing outside width x height (x, y unsigned).
void StorePixel32(uint8_t* base, uint32_t width, uint32_t height, int32_t pitch, uint32_t x, uint32_t y,
                  uint32_t value);
void StorePixel24(uint8_t* base, uint32_t width, uint32_t height, int32_t pitch, uint32_t x, uint32_t y,
                  uint32_t value);

// Premultiply and unpremultiply of one YCbCr sample about its black point o (16 or 128).
uint8_t PremultiplySample(int32_t v, int32_t o, int32_t a);
uint8_t UnpremultiplySample(int32_t v, int32_t o, int32_t a);

}  // namespace Oru
