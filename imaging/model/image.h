// The library's image: a descriptor and one aligned buffer per plane, derived from the layout.
#pragma once

#include <cstdint>

#include "imaging/model/aligned_memory_buffer.h"
#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_descriptor.h"

namespace Oru {

class Image {
public:
    // Own memory; line alignment 64 with SSE2, else 32.
    Image(const ImageDescriptor& descriptor, uint32_t bufferAlignment);
    Image(const ImageDescriptor& descriptor, uint32_t bufferAlignment, uint32_t lineAlignment);
    // One client plane with the given bytes per line.
    Image(uint8_t* clientBuffer, uint32_t bytesPerLine, const ImageDescriptor& descriptor, uint32_t bufferAlignment,
          uint32_t lineAlignment);
    // Client planes: element k for plane k.
    Image(uint8_t** clientBuffers, const uint32_t* bytesPerLine, const ImageDescriptor& descriptor,
          uint32_t bufferAlignment, uint32_t lineAlignment);
    Image(void* context, AllocateCallback allocate, ReleaseCallback release, const ImageDescriptor& descriptor,
          uint32_t bufferAlignment, uint32_t lineAlignment);
    Image(void* context, AllocateCallback allocate, ReleaseCallback release, const uint32_t* bytesPerLine,
          const ImageDescriptor& descriptor, uint32_t bufferAlignment, uint32_t lineAlignment);
    // The bytes per line serve the first plane; further planes use their computed size.
    Image(void* context, AllocateCallback allocate, ReleaseCallback release, uint32_t bytesPerLine,
          const ImageDescriptor& descriptor, uint32_t bufferAlignment, uint32_t lineAlignment);
    // Copies share the channel buffers (reference counted); each image owns its descriptor copy.
    Image(const Image& other);
    Image& operator=(const Image& other);
    ~Image();

    int32_t AddChannel(const ChannelDescriptor& channel, uint32_t bufferAlignment);
    int32_t AddChannel(const ChannelDescriptor& channel, uint32_t bufferAlignment, uint32_t lineAlignment);
    int32_t AddChannel(uint8_t* clientBuffer, uint32_t bytesPerLine, const ChannelDescriptor& channel,
                       uint32_t bufferAlignment, uint32_t lineAlignment);
    int32_t AddChannel(void* context, AllocateCallback allocate, ReleaseCallback release,
                       const ChannelDescriptor& channel, uint32_t bufferAlignment, uint32_t lineAlignment);
    int32_t DeleteChannel(uint32_t index);

    int32_t SetBlackAndWhiteLevel(float black, float white, uint32_t channel);
    int32_t SetClampLowAndHighLevel(float low, float high, uint32_t channel);
    bool IsBlackLevelAtZero(uint32_t first, uint32_t end) const;
    bool IsWhiteLevelAtMax(uint32_t first, uint32_t end) const;
    bool IsClampLowLevelAtZero(uint32_t first, uint32_t end) const;
    bool IsClampHighLevelAtMax(uint32_t first, uint32_t end) const;
    bool AreYCrCbBlackAndWhiteLevelsAtITU601() const;

    float GetBytesPerPixel() const;
    float GetBytesPerChannel(uint32_t channel) const;

    const ImageDescriptor* GetImageDescriptor() const { return descriptor_; }
    float GetVersion() const;
    float GetAspectRatio() const;
    uint32_t GetWidth() const;
    uint32_t GetHeight() const;
    ColorSpaceEnum GetColorSpace() const;
    AggregateChannelSamplingEnum GetChannelSampling() const;
    ComponentOrderEnum GetComponentOrder() const;
    PixelPackingEnum GetPixelPacking() const;
    ShapedEnum GetPixelShaping() const;
    ScanStyleEnum GetScanStyle() const;
    FieldPackingEnum GetFieldPacking() const;
    OriginEnum GetOrigin() const;
    ColorEnum GetColor() const;
    MemoryTypeEnum GetMemoryType() const;
    uint32_t GetNumberOfChannels() const;
    uint32_t GetWidth(uint32_t channel) const;
    uint32_t GetHeight(uint32_t channel) const;
    uint8_t* GetMemoryPointer(uint32_t channel) const;
    uint32_t GetBufferAlignment(uint32_t channel) const;
    uint32_t GetLineAlignment(uint32_t channel) const;
    uint32_t GetPitch(uint32_t channel) const;
    uint32_t GetBytesPerLine(uint32_t channel) const { return GetPitch(channel); }
    uint32_t GetMemorySize(uint32_t channel) const;
    AlphaDescriptionEnum GetAlphaChannelDescription() const;
    int32_t SetAlphaChannelDescription(AlphaDescriptionEnum value);
    void SetOrigin(OriginEnum value);
    void SetPixelShaping(ShapedEnum value);
    void SetColor(ColorEnum value);
    void SetMemoryType(MemoryTypeEnum value);

    static CPUcapabilities CPUinstructionSet;

private:
    int32_t CreateNew(uint8_t** clientBuffers, const uint32_t* bytesPerLine, void* context, AllocateCallback allocate,
                      ReleaseCallback release, const ImageDescriptor& descriptor, uint32_t bufferAlignment,
                      uint32_t lineAlignment, uint32_t bytesPerLineEntries = 4);
    void ClearAll() { descriptor_ = nullptr; }
    const ChannelDescriptor* Channel(uint32_t channel) const;
    const AlignedMemoryBuffer* Buffer(uint32_t channel) const;

    ImageDescriptor* descriptor_;
};

}  // namespace Oru
