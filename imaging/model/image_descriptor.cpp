#include "imaging/model/image_descriptor.h"

namespace Oru {

namespace {

// What colour and alpha channels alike take from their caller: the version and the plane's layout.
void SetLayout(ChannelDescriptor& c, float v, uint32_t w, uint32_t h, ScanStyleEnum s, FieldPackingEnum fp,
               uint32_t bits) {
    c.version = v;
    c.width = w;
    c.height = h;
    c.scanStyle = s;
    c.fieldPacking = fp;
    c.bitsPerSample = bits;
}

}  // namespace

uint32_t BitsForAggregate(AggregateBitsPerChannelEnum code) {
    return code == Bits16 ? 16 : code == Bits32 ? 32 : 8;
}

ChannelDescriptor::ChannelDescriptor()
    : version(-1.0f),
      buffer(nullptr),
      width(0),
      height(0),
      role(0),
      bitsPerSample(0),
      sampling(ChannelFull),
      gamma(Gamma0),
      scanStyle(Progressive),
      fieldPacking(FieldPacking0),
      alphaDescription(AlphaNew),
      blackLevel(0.0f),
      whiteLevel(0.0f),
      clampLowLevel(0.0f),
      clampHighLevel(0.0f) {}

void ChannelDescriptor::SetColor(float v, const Kez::RCPtr<AlignedMemoryBuffer>& b, uint32_t w, uint32_t h,
                                 ScanStyleEnum s, FieldPackingEnum fp, uint32_t bits, ChannelSamplingEnum smp,
                                 GammaCorrectionEnum g, float black, float white, float low, float high) {
    SetLayout(*this, v, w, h, s, fp, bits);
    buffer = b;
    sampling = smp;
    gamma = g;
    blackLevel = black;
    whiteLevel = white;
    clampLowLevel = low;
    clampHighLevel = high;
    role = 0;
    alphaDescription = AlphaNone;
}

void ChannelDescriptor::SetAlpha(float v, const Kez::RCPtr<AlignedMemoryBuffer>& b, uint32_t w, uint32_t h,
                                 ScanStyleEnum s, FieldPackingEnum fp, uint32_t bits) {
    buffer = b;
    SetAlpha(v, w, h, s, fp, bits);
}

void ChannelDescriptor::SetAlpha(float v, uint32_t w, uint32_t h, ScanStyleEnum s, FieldPackingEnum fp,
                                 uint32_t bits) {
    SetLayout(*this, v, w, h, s, fp, bits);
    role = 1;
    alphaDescription = AlphaNew;
    sampling = ChannelFull;
    gamma = Gamma0;
    blackLevel = 0.0f;
    whiteLevel = 1.0f;
    clampLowLevel = 0.0f;
    clampHighLevel = 1.0f;
}

ImageDescriptor::ImageDescriptor()
    : version(0.0f),
      width(0),
      height(0),
      aspectRatio(1.0f),
      colorSpace(ColorSpaceRGB),
      channelSampling(Sampling4444),
      componentOrder(OrderRGB),
      pixelPacking(Packed),
      pixelShaping(Straight),
      scanStyle(Progressive),
      fieldPacking(FieldPackingDefault),
      origin(TopDown),
      color(Color0),
      memoryType(MemoryType0),
      bitsPerChannel(Bits8) {
    channels.reserve(4);
}

ImageDescriptor::ImageDescriptor(uint32_t w, uint32_t h, ColorSpaceEnum cs, AggregateChannelSamplingEnum smp,
                                 ComponentOrderEnum order, PixelPackingEnum packing, ScanStyleEnum scan,
                                 FieldPackingEnum fp, OriginEnum org, float aspect, ShapedEnum shaping)
    : ImageDescriptor(w, h, cs, smp, order, packing, scan, fp, org, Bits8, aspect, shaping) {}

ImageDescriptor::ImageDescriptor(uint32_t w, uint32_t h, ColorSpaceEnum cs, AggregateChannelSamplingEnum smp,
                                 ComponentOrderEnum order, PixelPackingEnum packing, ScanStyleEnum scan,
                                 FieldPackingEnum fp, OriginEnum org, AggregateBitsPerChannelEnum bits, float aspect,
                                 ShapedEnum shaping)
    : ImageDescriptor() {
    width = w;
    height = h;
    colorSpace = cs;
    channelSampling = smp;
    componentOrder = order;
    pixelPacking = packing;
    scanStyle = scan;
    fieldPacking = fp;
    origin = org;
    bitsPerChannel = bits;
    aspectRatio = aspect;
    pixelShaping = shaping;
}

ImageDescriptor::ImageDescriptor(uint32_t w, uint32_t h, ColorSpaceEnum cs, ScanStyleEnum scan, FieldPackingEnum fp,
                                 OriginEnum org, float aspect)
    : ImageDescriptor(w, h, cs, scan, fp, org, Bits8, aspect) {}

ImageDescriptor::ImageDescriptor(uint32_t w, uint32_t h, ColorSpaceEnum cs, ScanStyleEnum scan, FieldPackingEnum fp,
                                 OriginEnum org, AggregateBitsPerChannelEnum bits, float aspect)
    : ImageDescriptor(w, h, cs, Sampling4444, cs == ColorSpaceYCrCb ? OrderCbYCr : OrderRGB, Packed, scan, fp, org,
                      bits, aspect, Straight) {}

}  // namespace Oru
