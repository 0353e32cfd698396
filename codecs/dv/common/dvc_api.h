// The call interface shared by the DV decoder (oxelDVdc, DVC_Decode) and the DV encoder
// (oxelDVcd, DVC_Encode): the parameter record, stream types, commands, properties, error codes,
// picture format codes and the per-stream context.
//
// Both entry points have the shape
//     int32_t DVC_Xxcode(uint32_t command, uint32_t propertyId, DVC_Params* params);
// command and property id are taken modulo 65536; a null record gives DVC_E_NULL before anything.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The record the caller owns for the life of a stream. On 32-bit Windows it was 40 bytes; here the
// three pointers are 64-bit, so the field order is kept with natural alignment (56 bytes).
struct DVC_Params {
    uint32_t quality;       // 0..63, 63 best; DVC_QUALITY_UNSET or above 63 reads as 63
    void* input;            // decoder: DV frame; encoder: picture
    void* output;           // decoder: picture; encoder: DV frame
    void* context;          // DVC_Context*, written by commands 0 and 5 only
    uint8_t reserved0;
    uint8_t type;           // DVC_Type; command 0 may rewrite it
    uint8_t reserved1[6];
    int16_t secondHalf;     // type 11: nonzero decodes the second 240000-byte picture
    uint16_t value;         // property value (set: in; get: out); DC-only types: two-channel flag
    uint32_t result;        // 32-bit property answers; before decoder open with type 2: bytes at input
    uint16_t width;         // set by command 0
    uint16_t height;        // set by command 0
    int32_t pictureBytes;   // set by command 0
};

}  // extern "C"

static_assert(offsetof(DVC_Params, quality) == 0);
static_assert(offsetof(DVC_Params, input) == 8);
static_assert(offsetof(DVC_Params, output) == 16);
static_assert(offsetof(DVC_Params, context) == 24);
static_assert(offsetof(DVC_Params, reserved0) == 32);
static_assert(offsetof(DVC_Params, type) == 33);
static_assert(offsetof(DVC_Params, secondHalf) == 40);
static_assert(offsetof(DVC_Params, value) == 42);
static_assert(offsetof(DVC_Params, result) == 44);
static_assert(offsetof(DVC_Params, width) == 48);
static_assert(offsetof(DVC_Params, height) == 50);
static_assert(offsetof(DVC_Params, pictureBytes) == 52);
static_assert(sizeof(DVC_Params) == 56);

namespace dvc {

constexpr uint32_t DVC_QUALITY_UNSET = 0xBABECAFEu;

// DVC_Type: the `type` byte.
enum DVC_Type : uint8_t {
    DVC_TYPE_DV525 = 0,          // DV 525/60 4:1:1, 720x480, 120000 bytes
    DVC_TYPE_DV625 = 1,          // DV 625/50 4:2:0, 720x576, 144000 bytes
    DVC_TYPE_DETECT = 2,         // decoder open only: detect from the data
    DVC_TYPE_DC525 = 3,          // 1/8 picture (DC only) of a 525/60 frame, 90x60
    DVC_TYPE_DC625 = 4,          // 1/8 picture (DC only) of a 625/50 frame, 90x72
    DVC_TYPE_DVCPRO25_525 = 5,   // 4:1:1, 720x480
    DVC_TYPE_DVCPRO25_625 = 6,   // 4:1:1, 720x576
    DVC_TYPE_DVCPRO50_625 = 7,   // 4:2:2, two channels, 720x576, 288000 bytes
    DVC_TYPE_DVCPRO50_525 = 8,   // 4:2:2, two channels, 720x480, 240000 bytes
    DVC_TYPE_HD1080_50 = 9,      // 1440x1080, four channels, 576000 bytes
    DVC_TYPE_HD1080_60 = 10,     // 1280x1080, four channels, 480000 bytes
    DVC_TYPE_HD720 = 11,         // 960x720, two pictures of 240000 bytes per 480000-byte frame
    DVC_TYPE_COUNT = 12,
};

// Commands (first argument).
enum : uint32_t {
    DVC_CMD_OPEN = 0,
    DVC_CMD_GET = 1,
    DVC_CMD_SET = 2,
    DVC_CMD_PROCESS = 3,
    DVC_CMD_CLOSE = 5,
    DVC_CMD_SET_FORMAT = 100,
    DVC_CMD_SET_LAYOUT = 101,
};

// Property ids (second argument).
enum : uint32_t {
    DVC_PROP_ID = 0,
    DVC_PROP_CONSTANT = 1,
    DVC_PROP_OUTPUT_BYTES = 2,
    DVC_PROP_FORMAT = 100,
    DVC_PROP_LAYOUT = 101,
    DVC_PROP_STRIDE = 102,
    DVC_PROP_BOTTOM_UP = 103,
    DVC_PROP_ALPHA = 104,
    DVC_PROP_DIVISOR = 105,
    DVC_PROP_LINE_SHIFT = 106,
};

// Results.
enum : int32_t {
    DVC_OK = 0,
    DVC_FRAME_DONE = 1,
    DVC_E_ALLOC = -1,
    DVC_E_NULL = -32,
    DVC_E_NOCONTEXT = -34,
    DVC_E_VALUE = -35,
    DVC_E_COMMAND = -40,
    DVC_E_UNSUPPORTED = -64,
    DVC_E_TYPE = -89,
    DVC_E_PROPERTY = -96,
    DVC_E_TABLE = -120,
};

// PictureFormat codes the DV libraries know.
enum : int32_t {
    DVC_FMT_NATIVE = 0,
    DVC_FMT_YUV420P = 5,   // planar 4:2:0, 12 bits a pixel
    DVC_FMT_YUV411P = 6,   // planar 4:1:1, 12 bits a pixel
    DVC_FMT_YUV422 = 7,    // 4:2:2: packed with layout 1/-1, planar with layout 3
    DVC_FMT_RGB24 = 8,     // B, G, R (decoder only)
    DVC_FMT_RGB32 = 11,    // B, G, R, alpha (decoder only)
    DVC_FMT_YUVA = 17,     // Y, U, V, alpha
};

// PictureLayout codes.
enum : int32_t {
    DVC_LAYOUT_YUYV = 1,    // packed, bytes Y U Y V
    DVC_LAYOUT_UYVY = -1,   // packed, bytes U Y V Y
    DVC_LAYOUT_PLANAR = 3,
};

// Context flag bits.
enum : uint32_t {
    DVC_FLAG_DV_IS_INPUT = 1u << 0,     // decoder: the DV frame is `input`
    DVC_FLAG_OFFSETS_STALE = 1u << 1,   // macroblock offsets must be rebuilt
    DVC_FLAG_ADDRESSES_STALE = 1u << 2, // plane pointers and macroblock addresses must be rebuilt
    DVC_FLAG_BOTTOM_UP = 1u << 3,
    DVC_FLAG_LINE_SHIFT = 1u << 4,
    DVC_FLAG_SECOND_HALF = 1u << 5,
};

// One macroblock's picture addresses: luma (or packed/RGB), third plane (Cr), second plane (Cb).
struct MbAddress {
    uint8_t* luma;
    uint8_t* plane2;
    uint8_t* plane1;
};

// Byte offsets of one macroblock relative to the plane origins.
struct MbOffset {
    int32_t luma;
    int32_t chroma;
};

// The per-stream state that command 0 allocates and command 5 frees.
struct DVC_Context {
    uint8_t* plane0;
    uint8_t* plane1;
    uint8_t* plane2;
    MbOffset* mbOffsets;        // inside the same allocation as mbAddresses
    MbAddress* mbAddresses;     // start of the per-context table allocation
    int32_t mbCount;            // macroblocks the allocation holds
    const uint8_t* dvCursor;
    uint8_t* picture;           // picture pointer seen at the last command 3
    int32_t format;
    int32_t layout;
    int32_t stride;
    int32_t alpha;
    int32_t requestedStride;
    int32_t divisor;
    int32_t quality;
    uint32_t flags;
    int32_t geometryIndex;      // index the tables were last built for (-1: none)
};

// Output (decoder) or input (encoder) picture bytes per pixel x 8 for a format code, 0 if unknown.
int32_t BitsPerPixel(int32_t format);

// Native format and layout of a stream type (0, 0 for 2 and unknown types).
int32_t NativeFormat(uint8_t type);
int32_t NativeLayout(uint8_t type);

// Picture width and height of a stream type; false for 2 and unknown types.
bool TypeDimensions(uint8_t type, uint16_t* width, uint16_t* height);

}  // namespace dvc
