// The image scaling library's exported calls (bin/oxelIScl.so). Scales a picture into another of the
// same format and layout, of any size, progressive or interlaced, and deinterlaces pictures of
// equal size. Results are signed 32-bit: 0 success, E_INVALIDARG, E_OUTOFMEMORY, -1 bad handle.
#pragma once

#include <cstdint>

#include "platform/dshow/picture_desc.h"

extern "C" {

typedef void* ISclHandle;

// A new handle, or null when memory is short.
ISclHandle ISclCreate();
// 0 (and *cost = 8000 when cost is given) when src and dst have equal format and layout and the
// format is one the scaler serves; E_INVALIDARG otherwise. quality is not used.
int32_t ISclCheck(ISclHandle h, const PictureDesc* src, const PictureDesc* dst, int32_t quality, int32_t* cost);
// Prepares tables for a geometry. Null src or dst: the stored record. quality 0..10000, or -1 to keep
// the stored one. lowPass non-zero prefers the smoothing kernels.
int32_t ISclInit(ISclHandle h, const PictureDesc* src, const PictureDesc* dst, int32_t quality, int32_t lowPass);
// Scales one picture; re-initialises by itself when the geometry differs from the stored one.
int32_t ISclDo(ISclHandle h, const PictureDesc* src, const PictureDesc* dst);
// 1, or -1 for a bad handle. The handle must not be used again.
int32_t ISclClose(ISclHandle h);

}

// Entry-point types for code that loads the library by name.
using ISclCreateFn = ISclHandle (*)();
using ISclCheckFn = int32_t (*)(ISclHandle, const PictureDesc*, const PictureDesc*, int32_t, int32_t*);
using ISclInitFn = int32_t (*)(ISclHandle, const PictureDesc*, const PictureDesc*, int32_t, int32_t);
using ISclDoFn = int32_t (*)(ISclHandle, const PictureDesc*, const PictureDesc*);
using ISclCloseFn = int32_t (*)(ISclHandle);
