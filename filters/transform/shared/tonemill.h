// The outside colour-conversion library, one of ToneMillS, ToneMillX, ToneMillSD and ToneMillD,
// loaded on first need through LoadSharedLibrary. Each filter library that links this keeps its
// own copy of the state below (process-wide for that library).
//
// Entry points (C calling convention, PictureDesc records of platform/dshow/picture_desc.h):
//   int32_t CSConvert(const PictureDesc* src, const PictureDesc* dst, int32_t quality)
//     converts src into dst; 0 for a converted picture, negative for failure. Quality is the
//     filter's 0..63 times 158. For a packed destination (layout -2..2) `plane2` carries the alpha
//     value written into 4-byte formats with alpha (11, 17). A zero `plane1`/`plane2` of a planar
//     record means the chroma planes follow the luma plane in memory.
//   int32_t CSCFrameSize(PictureDesc* desc, int32_t* bytes)
//     fills a zero `stride` with the natural one and, when `bytes` is not null, stores the byte
//     count of the whole picture (all planes). Its result is not read.
#pragma once

#include <cstdint>

#include "platform/dshow/picture_desc.h"
#include "platform/win32/module.h"

using CSConvertFn = int32_t (*)(const PictureDesc* src, const PictureDesc* dst, int32_t quality);
using CSCFrameSizeFn = int32_t (*)(PictureDesc* desc, int32_t* bytes);

// Quality travels as 0..63 in the filters and as quality x 158 to the library.
constexpr int32_t kToneMillQualityScale = 158;

// Tries ToneMillS, ToneMillX, ToneMillSD and ToneMillD in that order (".dll" names), taking the
// first one that loads; that library must export "CSConvert", else the search fails (a loaded
// library stays loaded and ends every later search). On success "CSCFrameSize" is looked up in the
// same library and both are kept. A failed search is tried again by the next call. Safe to call
// from several threads at once: the first call loads, the others wait for it. 1 on success.
int LoadToneMill();

// The kept entry points; null until LoadToneMill has succeeded. CSCFrameSize may stay null when
// the library does not export it.
CSConvertFn ToneMillConvert();
CSCFrameSizeFn ToneMillFrameSize();

// Gives a destination record the alpha (0..255) that CSConvert writes into a packed destination with an alpha
// channel (its `plane2` word); planar records keep their plane addresses.
inline void SetConvertAlpha(PictureDesc* destination, int32_t alpha) {
    if (destination->layout >= -2 && destination->layout <= 2)
        destination->plane2 = reinterpret_cast<uint8_t*>(static_cast<intptr_t>(alpha));
}

// Frees the loaded library (kept until the filter library itself is unloaded otherwise).
void UnloadToneMill();

namespace tonemill_testing {
// Replaces the library search (null: LoadSharedLibrary with no sub-key) and forgets every kept
// library and entry point, so a test starts from an unloaded state.
using Loader = HMODULE (*)(const char* name);
void Reset(Loader loader);
}  // namespace tonemill_testing
