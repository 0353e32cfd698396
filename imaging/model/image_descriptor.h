// The vocabulary of the image library: how an image and each of its channels are laid out.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/model/aligned_memory_buffer.h"
#include "imaging/model/rc_object.h"

namespace Oru {

enum ColorSpaceEnum : int32_t { ColorSpaceRGB = 0, ColorSpaceYCrCb = 1, ColorSpaceOther = 2, ColorSpaceAlpha = 3 };

enum AggregateChannelSamplingEnum : int32_t {
    Sampling4444 = 0,
    Sampling444 = 1,
    Sampling422 = 2,
    Sampling4224 = 3,
    Sampling420 = 4,
    Sampling411 = 5,
};

enum ChannelSamplingEnum : int32_t {
    ChannelFull = 0,
    ChannelHalfHorizontal = 1,
    ChannelQuarterHorizontal = 2,
    ChannelHalfBoth = 3,
};

enum ComponentOrderEnum : int32_t {
    OrderRGB = 0,
    OrderCbYCr = 1,      // Cb, Y, Cr (, A); packed 4:2:2 as Cb Y0 Cr Y1
    OrderYCbCr422 = 2,   // packed 4:2:2 as Y0 Cb Y1 Cr
    OrderPlanar = 3,     // Y, Cb and Cr planes
    OrderPlanarBlock = 4,  // a Y plane and one plane holding both chroma components, rows of whole 16-pixel groups
    OrderYCbCr = 5,      // Y, Cb, Cr (, A) at full resolution
};

enum PixelPackingEnum : int32_t { Packed = 0, Planar = 1 };
enum ShapedEnum : int32_t { Straight = 0, Shaped = 1 };
enum ScanStyleEnum : int32_t { Progressive = 0, InterlacedEvenFirst = 1, InterlacedOddFirst = 2 };
enum FieldPackingEnum : int32_t { FieldPacking0 = 0, FieldPacking1 = 1, FieldPackingDefault = 2 };
enum OriginEnum : int32_t { TopDown = 0, BottomUp = 1 };
enum WhichFieldEnum : int32_t {
    WholeFrame = 0,
    FirstTemporalField = 1,
    SecondTemporalField = 2,
    EvenLinesField = 3,
    OddLinesField = 4,
};
// 2: 16 bits per channel, 4: 32 bits per channel, every other value 8 bits.
enum AggregateBitsPerChannelEnum : int32_t { Bits8 = 0, Bits16 = 2, Bits32 = 4 };
enum AlphaDescriptionEnum : int32_t {
    AlphaNew = 0,
    AlphaNone = 1,
    AlphaShapingIgnored = 2,
    AlphaUnshapeOnlyMarks = 3,
};
enum ColorEnum : int32_t { Color0 = 0, Color1 = 1, ColorMonochrome = 3 };
enum MemoryTypeEnum : int32_t { MemoryType0 = 0 };
enum GammaCorrectionEnum : int32_t { Gamma0 = 0, Gamma1 = 1 };

struct ChannelDescriptor {
    ChannelDescriptor();

    void SetColor(float version, const Kez::RCPtr<AlignedMemoryBuffer>& buffer, uint32_t width, uint32_t height,
                  ScanStyleEnum scanStyle, FieldPackingEnum fieldPacking, uint32_t bitsPerSample,
                  ChannelSamplingEnum sampling, GammaCorrectionEnum gamma, float black, float white, float clampLow,
                  float clampHigh);
    void SetAlpha(float version, const Kez::RCPtr<AlignedMemoryBuffer>& buffer, uint32_t width, uint32_t height,
                  ScanStyleEnum scanStyle, FieldPackingEnum fieldPacking, uint32_t bitsPerSample);
    void SetAlpha(float version, uint32_t width, uint32_t height, ScanStyleEnum scanStyle,
                  FieldPackingEnum fieldPacking, uint32_t bitsPerSample);

    float version;
    Kez::RCPtr<AlignedMemoryBuffer> buffer;
    uint32_t width;
    uint32_t height;
    int32_t role;  // 0 colour, 1 alpha
    uint32_t bitsPerSample;
    ChannelSamplingEnum sampling;
    GammaCorrectionEnum gamma;
    ScanStyleEnum scanStyle;
    FieldPackingEnum fieldPacking;
    AlphaDescriptionEnum alphaDescription;
    float blackLevel;
    float whiteLevel;
    float clampLowLevel;
    float clampHighLevel;
};

struct ImageDescriptor {
    ImageDescriptor();
    ImageDescriptor(uint32_t width, uint32_t height, ColorSpaceEnum colorSpace, AggregateChannelSamplingEnum sampling,
                    ComponentOrderEnum order, PixelPackingEnum packing, ScanStyleEnum scanStyle,
                    FieldPackingEnum fieldPacking, OriginEnum origin, float aspectRatio, ShapedEnum shaping);
    ImageDescriptor(uint32_t width, uint32_t height, ColorSpaceEnum colorSpace, AggregateChannelSamplingEnum sampling,
                    ComponentOrderEnum order, PixelPackingEnum packing, ScanStyleEnum scanStyle,
                    FieldPackingEnum fieldPacking, OriginEnum origin, AggregateBitsPerChannelEnum bits,
                    float aspectRatio, ShapedEnum shaping);
    ImageDescriptor(uint32_t width, uint32_t height, ColorSpaceEnum colorSpace, ScanStyleEnum scanStyle,
                    FieldPackingEnum fieldPacking, OriginEnum origin, float aspectRatio);
    ImageDescriptor(uint32_t width, uint32_t height, ColorSpaceEnum colorSpace, ScanStyleEnum scanStyle,
                    FieldPackingEnum fieldPacking, OriginEnum origin, AggregateBitsPerChannelEnum bits,
                    float aspectRatio);

    float version;
    uint32_t width;
    uint32_t height;
    float aspectRatio;
    ColorSpaceEnum colorSpace;
    AggregateChannelSamplingEnum channelSampling;
    ComponentOrderEnum componentOrder;
    PixelPackingEnum pixelPacking;
    ShapedEnum pixelShaping;
    ScanStyleEnum scanStyle;
    FieldPackingEnum fieldPacking;
    OriginEnum origin;
    ColorEnum color;
    MemoryTypeEnum memoryType;
    AggregateBitsPerChannelEnum bitsPerChannel;
    std::vector<ChannelDescriptor> channels;
};

// 8, 16 or 32 by the aggregate code.
uint32_t BitsForAggregate(AggregateBitsPerChannelEnum code);

}  // namespace Oru
