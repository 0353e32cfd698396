// The DV filter library's class identifiers and its interfaces for hosts outside a graph: one frame
// per call through IDVFrameDecoder and IDVFrameEncoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknwn.h"
#include "platform/win32/types.h"

MIVO_GUID(CLSID_DVDecoderFilter, 0xAF19869A, 0x7387, 0x440D, 0x95, 0x6B, 0x40, 0x5B, 0x2F, 0xDB, 0x33, 0xAE);
MIVO_GUID(CLSID_DVEncoderFilter, 0xD51F4DE6, 0xDB67, 0x4C5A, 0xB2, 0xEF, 0x4E, 0x12, 0x60, 0x6D, 0x65, 0x5E);
MIVO_GUID(CLSID_DVDecoderPropertyPage, 0x4E1E0162, 0xCFE0, 0x45A2, 0x82, 0x14, 0xD7, 0x4F, 0x48, 0x6E, 0xF2, 0x03);
MIVO_GUID(CLSID_DVEncoderPropertyPage, 0xEBD59059, 0xC7F1, 0x405A, 0xBA, 0x9E, 0x8B, 0x20, 0x69, 0x77, 0x8A, 0x71);
MIVO_GUID(IID_IDVFrameDecoder, 0xE7C7D712, 0x08B9, 0x417A, 0x9F, 0x7C, 0x84, 0x06, 0xBB, 0xA4, 0xD1, 0x13);
MIVO_GUID(IID_IDVFrameEncoder, 0x826D0F95, 0x33A2, 0x4731, 0xB8, 0xDF, 0x14, 0xD2, 0xBC, 0x24, 0x86, 0xEB);

// Outcome of a direct call.
enum DVDirectStatus : int32_t {
    DVDirectDone = 0,
    DVDirectNotNow = 1,   // a pin is connected, or the direct mode is not open
    DVDirectRefused = 2,  // bad setup, buffer too small, or the frame failed
};

struct DVDirectResult {
    int32_t status;      // DVDirectStatus
    int32_t hr;          // the HRESULT of a failed frame, else 0
    uint8_t negative;    // 1 when hr is negative
    uint8_t padding[3];
};
static_assert(sizeof(DVDirectResult) == 12 && offsetof(DVDirectResult, negative) == 8);

// Stream kinds: 0 DV25 625/50, 1 DV25 525/60, 3 DVCPRO25 525/60, 4 DVCPRO50 625/50, 5 DVCPRO50
// 525/60, any other value DVCPRO25 625/50. Picture formats: 0 RGB24, 1 and 2 RGB32, 3 "UYVY",
// 4 "YUY2", 5 "YUVA"; other values name no format.
struct DVDirectDecodeSetup {
    int32_t streamKind;
    int32_t pictureFormat;
    uint32_t width;
    int32_t height;
    uint32_t reserved;
    int32_t stride;      // bytes per picture line, 0: natural
    uint8_t bottomUp;
    uint8_t padding[3];
};
static_assert(sizeof(DVDirectDecodeSetup) == 28 && offsetof(DVDirectDecodeSetup, stride) == 20 &&
              offsetof(DVDirectDecodeSetup, bottomUp) == 24);

struct DVDirectEncodeSetup {
    int32_t pictureFormat;
    uint32_t width;
    int32_t height;
    uint8_t bottomUp;
    uint8_t padding[3];
    int32_t streamKind;
};
static_assert(sizeof(DVDirectEncodeSetup) == 20 && offsetof(DVDirectEncodeSetup, bottomUp) == 12 &&
              offsetof(DVDirectEncodeSetup, streamKind) == 16);

// Each method writes the result record when its pointer is not null and returns 1 exactly when the
// status is DVDirectDone. Buffer sizes are byte counts.
struct IDVFrameDecoder : public IUnknown {
    STDMETHOD_(BOOL, OpenDirect)(const DVDirectDecodeSetup* setup, DVDirectResult* result) PURE;
    STDMETHOD_(BOOL, ProcessFrame)(const BYTE* frame, DWORD frameBytes, BYTE* picture, DWORD pictureBytes,
                                   DVDirectResult* result) PURE;
    STDMETHOD_(BOOL, CloseDirect)(DVDirectResult* result) PURE;

protected:
    ~IDVFrameDecoder() = default;
};
MIVO_INTERFACE_ID(IDVFrameDecoder, IID_IDVFrameDecoder);

struct IDVFrameEncoder : public IUnknown {
    STDMETHOD_(BOOL, OpenDirect)(const DVDirectEncodeSetup* setup, DVDirectResult* result) PURE;
    // `keyFrame`, when given, is set to 0 for an encoded frame.
    STDMETHOD_(BOOL, ProcessFrame)(const BYTE* picture, DWORD pictureBytes, BYTE* frame, DWORD frameBytes,
                                   BYTE* keyFrame, DVDirectResult* result) PURE;
    STDMETHOD_(BOOL, CloseDirect)(DVDirectResult* result) PURE;

protected:
    ~IDVFrameEncoder() = default;
};
MIVO_INTERFACE_ID(IDVFrameEncoder, IID_IDVFrameEncoder);
