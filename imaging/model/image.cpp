#include "imaging/model/image.h"

#include <new>

namespace Oru {

CPUcapabilities Image::CPUinstructionSet;

namespace {

struct PlaneSpec {
    uint32_t bytesPerLine;
    uint32_t lines;
};

enum class Kind { Colour, Y, Chroma, Alpha, Default };

struct ChannelSpec {
    Kind kind;
    int plane;
    uint32_t width;
    uint32_t height;
    ChannelSamplingEnum sampling;
    uint32_t bits;
};

struct Layout {
    bool fail = false;
    int planeCount = 0;
    PlaneSpec planes[4] = {};
    int channelCount = 0;
    ChannelSpec channels[4] = {};

    void Plane(uint32_t bpl, uint32_t lines) { planes[planeCount++] = {bpl, lines}; }
    void Chan(Kind k, int plane, uint32_t w, uint32_t h, ChannelSamplingEnum s, uint32_t bits = 8) {
        channels[channelCount++] = {k, plane, w, h, s, bits};
    }
};

// Derives the planes and channels of a layout; writes the roundings back into d. Over client memory
// a packed 4:2:2 width stays as declared (its last pair may be half in the picture): the client's rows
// need not hold the pixel past it.
Layout DeriveLayout(ImageDescriptor& d, bool client) {
    Layout L;
    uint32_t& w = d.width;
    uint32_t& h = d.height;
    auto even = [](uint32_t v) { return v + (v & 1u); };
    if (d.colorSpace == ColorSpaceAlpha) {
        d.channelSampling = Sampling4444;
        d.componentOrder = OrderRGB;
        d.pixelPacking = Packed;
        const uint32_t bits = BitsForAggregate(d.bitsPerChannel);
        L.Plane(w * (bits / 8), h);
        L.Chan(Kind::Alpha, 0, w, h, ChannelFull, bits);
        return L;
    }
    if (d.colorSpace == ColorSpaceRGB && d.pixelPacking == Packed) {
        d.componentOrder = OrderRGB;
        if (d.channelSampling == Sampling4444) {
            const uint32_t bits = BitsForAggregate(d.bitsPerChannel);
            L.Plane(w * 4 * (bits / 8), h);
            for (int i = 0; i < 3; ++i) L.Chan(Kind::Colour, 0, w, h, ChannelFull, bits);
            L.Chan(Kind::Alpha, 0, w, h, ChannelFull, bits);
        } else if (d.channelSampling == Sampling444) {
            L.Plane(w * 3, h);
            for (int i = 0; i < 3; ++i) L.Chan(Kind::Colour, 0, w, h, ChannelFull);
        }
        return L;
    }
    if (d.colorSpace != ColorSpaceYCrCb) return L;
    const AggregateChannelSamplingEnum s = d.channelSampling;
    const ComponentOrderEnum o = d.componentOrder;
    if (d.pixelPacking == Packed) {
        if (s == Sampling422 || s == Sampling4224) {
            if (!client) w = even(w);
            const uint32_t pairs = (w + 1) / 2;
            if (o == OrderCbYCr) {
                L.Plane(pairs * 4, h);
                L.Chan(Kind::Chroma, 0, pairs, h, ChannelHalfHorizontal);
                L.Chan(Kind::Y, 0, w, h, ChannelFull);
                L.Chan(Kind::Chroma, 0, pairs, h, ChannelHalfHorizontal);
                if (s == Sampling4224) {
                    L.Plane(w, h);
                    L.Chan(Kind::Alpha, 1, w, h, ChannelFull);
                }
            } else if (o == OrderYCbCr422 && s == Sampling422) {
                L.Plane(pairs * 4, h);
                L.Chan(Kind::Y, 0, w, h, ChannelFull);
                L.Chan(Kind::Chroma, 0, pairs, h, ChannelHalfHorizontal);
                L.Chan(Kind::Chroma, 0, pairs, h, ChannelHalfHorizontal);
            } else {
                for (int i = 0; i < (s == Sampling4224 ? 4 : 3); ++i) L.Chan(Kind::Default, -1, 0, 0, ChannelFull);
            }
        } else if (s == Sampling4444 || s == Sampling444) {
            const bool alpha = s == Sampling4444;
            if (o == OrderCbYCr || o == OrderYCbCr) {
                L.Plane(w * (alpha ? 4 : 3), h);
                if (o == OrderCbYCr) {
                    L.Chan(Kind::Chroma, 0, w, h, ChannelFull);
                    L.Chan(Kind::Y, 0, w, h, ChannelFull);
                } else {
                    L.Chan(Kind::Y, 0, w, h, ChannelFull);
                    L.Chan(Kind::Chroma, 0, w, h, ChannelFull);
                }
                L.Chan(Kind::Chroma, 0, w, h, ChannelFull);
                if (alpha) L.Chan(Kind::Alpha, 0, w, h, ChannelFull);
            } else {
                for (int i = 0; i < (alpha ? 4 : 3); ++i) L.Chan(Kind::Default, -1, 0, 0, ChannelFull);
            }
        }
        return L;
    }
    // Planar.
    if (s == Sampling422) {
        w = even(w);
        if (o == OrderPlanar) {
            L.Plane(w, h);
            L.Plane(w / 2, h);
            L.Plane(w / 2, h);
            L.Chan(Kind::Y, 0, w, h, ChannelFull);
            L.Chan(Kind::Chroma, 1, w / 2, h, ChannelHalfHorizontal);
            L.Chan(Kind::Chroma, 2, w / 2, h, ChannelHalfHorizontal);
        } else if (o == OrderPlanarBlock) {
            // The chroma row keeps each 16 pixels' 8 Cb and 8 Cr bytes side by side, so a last group
            // cut short by the width still has its Cr bytes 8 past its Cb: the row ends on a whole group.
            L.Plane(w, h);
            L.Plane((w + 15u) & ~15u, h);
            L.Chan(Kind::Y, 0, w, h, ChannelFull);
            L.Chan(Kind::Chroma, 1, w / 2, h, ChannelHalfHorizontal);
            L.Chan(Kind::Chroma, 1, w / 2, h, ChannelHalfHorizontal);
        } else {
            L.fail = true;
        }
    } else if (s == Sampling420) {
        w = even(w);
        h = even(h);
        L.Plane(w, h);
        L.Plane(w / 2, h / 2);
        L.Plane(w / 2, h / 2);
        L.Chan(Kind::Y, 0, w, h, ChannelFull);
        L.Chan(Kind::Chroma, 1, w / 2, h / 2, ChannelHalfBoth);
        L.Chan(Kind::Chroma, 2, w / 2, h / 2, ChannelHalfBoth);
    } else if (s == Sampling411) {
        w = (w + 3u) & ~3u;
        L.Plane(w, h);
        L.Plane(w / 4, h);
        L.Plane(w / 4, h);
        L.Chan(Kind::Y, 0, w, h, ChannelFull);
        L.Chan(Kind::Chroma, 1, w / 4, h, ChannelQuarterHorizontal);
        L.Chan(Kind::Chroma, 2, w / 4, h, ChannelQuarterHorizontal);
    }
    return L;
}

bool LevelAt(const ImageDescriptor* d, uint32_t first, uint32_t end, float ChannelDescriptor::*level, float value) {
    if (!d || first >= d->channels.size()) return false;
    if (d->channels[first].*level != value) return false;
    for (uint32_t i = first + 1; i < end && i < d->channels.size(); ++i)
        if (d->channels[i].*level != value) return false;
    return true;
}

}  // namespace

int32_t Image::CreateNew(uint8_t** clientBuffers, const uint32_t* bytesPerLine, void* context,
                         AllocateCallback allocate, ReleaseCallback release, const ImageDescriptor& descriptor,
                         uint32_t bufferAlignment, uint32_t lineAlignment, uint32_t bytesPerLineEntries) {
    ImageDescriptor* d = new (std::nothrow) ImageDescriptor();
    if (!d) return -1;
    {
        std::vector<ChannelDescriptor> none;
        none.reserve(4);
        ImageDescriptor copy = descriptor;
        copy.channels.swap(none);
        *d = copy;
    }
    d->version = 0.0f;
    const Layout L = DeriveLayout(*d, clientBuffers != nullptr);
    if (L.fail) {
        delete d;
        return -1;
    }
    // A client's line shorter than the row it describes would have its neighbour's bytes (or bytes past
    // its buffer) read and written as its own.
    if (bytesPerLine)
        for (int k = 0; k < L.planeCount && (clientBuffers || uint32_t(k) < bytesPerLineEntries); ++k)
            if (bytesPerLine[k] < L.planes[k].bytesPerLine) {
                delete d;
                return -1;
            }
    Kez::RCPtr<AlignedMemoryBuffer> planes[4];
    const bool callbacks = context && allocate && release;
    for (int k = 0; k < L.planeCount; ++k) {
        AlignedMemoryBuffer* b = nullptr;
        if (clientBuffers) {
            if (!clientBuffers[k] || !bytesPerLine) {
                delete d;  // planes made so far are released by their pointers
                return -1;
            }
            b = new (std::nothrow) AlignedMemoryBuffer(clientBuffers[k], bytesPerLine[k], L.planes[k].lines,
                                                       bufferAlignment, lineAlignment, NoWorkAround64Kalias);
        } else if (callbacks) {
            const uint32_t bpl = bytesPerLine && uint32_t(k) < bytesPerLineEntries ? bytesPerLine[k]
                                                                                   : L.planes[k].bytesPerLine;
            b = new (std::nothrow) AlignedMemoryBuffer(context, allocate, release, bpl, L.planes[k].lines,
                                                       bufferAlignment, lineAlignment, WorkAround64Kalias);
        } else {
            b = new (std::nothrow) AlignedMemoryBuffer(L.planes[k].bytesPerLine, L.planes[k].lines, bufferAlignment,
                                                       lineAlignment, WorkAround64Kalias);
        }
        planes[k] = b;
    }
    const bool ycc = d->colorSpace == ColorSpaceYCrCb;
    for (int i = 0; i < L.channelCount; ++i) {
        const ChannelSpec& c = L.channels[i];
        ChannelDescriptor ch;
        const Kez::RCPtr<AlignedMemoryBuffer> buffer = c.plane >= 0 ? planes[c.plane] : Kez::RCPtr<AlignedMemoryBuffer>();
        switch (c.kind) {
            case Kind::Default:
                break;
            case Kind::Alpha:
                ch.SetAlpha(0.0f, buffer, c.width, c.height, d->scanStyle, d->fieldPacking, c.bits);
                break;
            case Kind::Colour:
            case Kind::Y:
            case Kind::Chroma: {
                float black = 0.0f, white = 1.0f;
                if (ycc) {
                    black = 16.0f / 255.0f;
                    white = (c.kind == Kind::Y ? 235.0f : 240.0f) / 255.0f;
                }
                ch.SetColor(0.0f, buffer, c.width, c.height, d->scanStyle, d->fieldPacking, c.bits, c.sampling, Gamma1,
                            black, white, 0.0f, 1.0f);
                break;
            }
        }
        d->channels.push_back(ch);
    }
    descriptor_ = d;
    return 0;
}

Image::Image(const ImageDescriptor& descriptor, uint32_t bufferAlignment) : descriptor_(nullptr) {
    CreateNew(nullptr, nullptr, nullptr, nullptr, nullptr, descriptor, bufferAlignment,
              CPUinstructionSet.IsSSE2supported() ? 64 : 32);
}

Image::Image(const ImageDescriptor& descriptor, uint32_t bufferAlignment, uint32_t lineAlignment)
    : descriptor_(nullptr) {
    CreateNew(nullptr, nullptr, nullptr, nullptr, nullptr, descriptor, bufferAlignment, lineAlignment);
}

Image::Image(uint8_t* clientBuffer, uint32_t bytesPerLine, const ImageDescriptor& descriptor,
             uint32_t bufferAlignment, uint32_t lineAlignment)
    : descriptor_(nullptr) {
    if (!clientBuffer || !bytesPerLine) return;
    uint8_t* buffers[4] = {clientBuffer, nullptr, nullptr, nullptr};
    const uint32_t bpl[4] = {bytesPerLine, 0, 0, 0};
    CreateNew(buffers, bpl, nullptr, nullptr, nullptr, descriptor, bufferAlignment, lineAlignment);
}

Image::Image(uint8_t** clientBuffers, const uint32_t* bytesPerLine, const ImageDescriptor& descriptor,
             uint32_t bufferAlignment, uint32_t lineAlignment)
    : descriptor_(nullptr) {
    if (!clientBuffers || !bytesPerLine) return;
    CreateNew(clientBuffers, bytesPerLine, nullptr, nullptr, nullptr, descriptor, bufferAlignment, lineAlignment);
}

Image::Image(void* context, AllocateCallback allocate, ReleaseCallback release, const ImageDescriptor& descriptor,
             uint32_t bufferAlignment, uint32_t lineAlignment)
    : descriptor_(nullptr) {
    if (!context || !allocate || !release) return;
    CreateNew(nullptr, nullptr, context, allocate, release, descriptor, bufferAlignment, lineAlignment);
}

Image::Image(void* context, AllocateCallback allocate, ReleaseCallback release, const uint32_t* bytesPerLine,
             const ImageDescriptor& descriptor, uint32_t bufferAlignment, uint32_t lineAlignment)
    : descriptor_(nullptr) {
    if (!context || !allocate || !release || !bytesPerLine) return;
    CreateNew(nullptr, bytesPerLine, context, allocate, release, descriptor, bufferAlignment, lineAlignment);
}

Image::Image(void* context, AllocateCallback allocate, ReleaseCallback release, uint32_t bytesPerLine,
             const ImageDescriptor& descriptor, uint32_t bufferAlignment, uint32_t lineAlignment)
    : descriptor_(nullptr) {
    if (!context || !allocate || !release) return;
    const uint32_t bpl[1] = {bytesPerLine};
    CreateNew(nullptr, bpl, context, allocate, release, descriptor, bufferAlignment, lineAlignment, 1);
}

Image::Image(const Image& other) : descriptor_(nullptr) {
    if (other.descriptor_) descriptor_ = new ImageDescriptor(*other.descriptor_);
}

Image& Image::operator=(const Image& other) {
    if (this != &other) {
        ImageDescriptor* copy = other.descriptor_ ? new ImageDescriptor(*other.descriptor_) : nullptr;
        delete descriptor_;
        descriptor_ = copy;
    }
    return *this;
}

Image::~Image() { delete descriptor_; }

int32_t Image::AddChannel(const ChannelDescriptor& channel, uint32_t bufferAlignment) {
    return AddChannel(channel, bufferAlignment, CPUinstructionSet.IsSSE2supported() ? 128 : 32);
}

namespace {
uint32_t ChannelBytesPerLine(const ChannelDescriptor& c) { return c.width * ((c.bitsPerSample + 7) / 8); }
}  // namespace

int32_t Image::AddChannel(const ChannelDescriptor& channel, uint32_t bufferAlignment, uint32_t lineAlignment) {
    if (!descriptor_ || channel.role != 1) return -1;
    AlignedMemoryBuffer* b = new (std::nothrow) AlignedMemoryBuffer(
        ChannelBytesPerLine(channel), channel.height, bufferAlignment, lineAlignment, WorkAround64Kalias);
    if (!b) return -2;
    ChannelDescriptor c = channel;
    c.buffer = b;
    descriptor_->channels.push_back(c);
    if (descriptor_->channelSampling == Sampling422) descriptor_->channelSampling = Sampling4224;
    return static_cast<int32_t>(descriptor_->channels.size() - 1);
}

int32_t Image::AddChannel(uint8_t* clientBuffer, uint32_t bytesPerLine, const ChannelDescriptor& channel,
                          uint32_t bufferAlignment, uint32_t lineAlignment) {
    if (!descriptor_ || channel.role != 1) return -1;
    if (!clientBuffer) return -2;
    AlignedMemoryBuffer* b = new (std::nothrow) AlignedMemoryBuffer(clientBuffer, bytesPerLine, channel.height,
                                                                    bufferAlignment, lineAlignment,
                                                                    NoWorkAround64Kalias);
    if (!b) return -2;
    ChannelDescriptor c = channel;
    c.buffer = b;
    descriptor_->channels.push_back(c);
    if (descriptor_->channelSampling == Sampling422) descriptor_->channelSampling = Sampling4224;
    return static_cast<int32_t>(descriptor_->channels.size() - 1);
}

int32_t Image::AddChannel(void* context, AllocateCallback allocate, ReleaseCallback release,
                          const ChannelDescriptor& channel, uint32_t bufferAlignment, uint32_t lineAlignment) {
    if (!descriptor_ || channel.role != 1) return -1;
    if (!context || !allocate || !release) return -2;
    AlignedMemoryBuffer* b = new (std::nothrow) AlignedMemoryBuffer(
        context, allocate, release, ChannelBytesPerLine(channel), channel.height, bufferAlignment, lineAlignment,
        WorkAround64Kalias);
    if (!b) return -2;
    ChannelDescriptor c = channel;
    c.buffer = b;
    descriptor_->channels.push_back(c);
    if (descriptor_->channelSampling == Sampling422) descriptor_->channelSampling = Sampling4224;
    return static_cast<int32_t>(descriptor_->channels.size() - 1);
}

int32_t Image::DeleteChannel(uint32_t index) {
    if (!descriptor_ || index >= descriptor_->channels.size() || descriptor_->channels[index].role != 1) return 0;
    descriptor_->channels.erase(descriptor_->channels.begin() + index);
    if (descriptor_->channelSampling == Sampling4224) descriptor_->channelSampling = Sampling422;
    return 0;
}

int32_t Image::SetBlackAndWhiteLevel(float black, float white, uint32_t channel) {
    if (!descriptor_ || channel >= descriptor_->channels.size()) return 2;
    if (black < 0.0f || black > 1.0f || white < 0.0f || white > 1.0f) return 1;
    descriptor_->channels[channel].blackLevel = black;
    descriptor_->channels[channel].whiteLevel = white;
    return 0;
}

int32_t Image::SetClampLowAndHighLevel(float low, float high, uint32_t channel) {
    if (!descriptor_ || channel >= descriptor_->channels.size()) return 2;
    if (low < 0.0f || low > 1.0f || high < 0.0f || high > 1.0f) return 1;
    descriptor_->channels[channel].clampLowLevel = low;
    descriptor_->channels[channel].clampHighLevel = high;
    return 0;
}

bool Image::IsBlackLevelAtZero(uint32_t first, uint32_t end) const {
    return LevelAt(descriptor_, first, end, &ChannelDescriptor::blackLevel, 0.0f);
}
bool Image::IsWhiteLevelAtMax(uint32_t first, uint32_t end) const {
    return LevelAt(descriptor_, first, end, &ChannelDescriptor::whiteLevel, 1.0f);
}
bool Image::IsClampLowLevelAtZero(uint32_t first, uint32_t end) const {
    return LevelAt(descriptor_, first, end, &ChannelDescriptor::clampLowLevel, 0.0f);
}
bool Image::IsClampHighLevelAtMax(uint32_t first, uint32_t end) const {
    return LevelAt(descriptor_, first, end, &ChannelDescriptor::clampHighLevel, 1.0f);
}

bool Image::AreYCrCbBlackAndWhiteLevelsAtITU601() const {
    if (!descriptor_ || descriptor_->channels.size() < 3) return false;
    int luma;
    const ComponentOrderEnum o = descriptor_->componentOrder;
    if (o == OrderCbYCr)
        luma = 1;
    else if (o >= OrderYCbCr422 && o <= OrderYCbCr)
        luma = 0;
    else
        return false;
    for (int i = 0; i < 3; ++i) {
        const ChannelDescriptor& c = descriptor_->channels[i];
        if (!(c.blackLevel > 15.5f / 255.0f && c.blackLevel < 16.5f / 255.0f)) return false;
        const float lo = (i == luma ? 234.5f : 239.5f) / 255.0f;
        const float hi = (i == luma ? 235.5f : 240.5f) / 255.0f;
        if (!(c.whiteLevel > lo && c.whiteLevel < hi)) return false;
    }
    return true;
}

float Image::GetBytesPerPixel() const {
    if (!descriptor_) return 0.0f;
    float sum = 0.0f;
    for (const ChannelDescriptor& c : descriptor_->channels) {
        const float factor = c.sampling == ChannelFull ? 1.0f : c.sampling == ChannelHalfHorizontal ? 0.5f : 0.25f;
        sum += static_cast<float>(c.bitsPerSample) * factor / 8.0f;
    }
    return sum;
}

float Image::GetBytesPerChannel(uint32_t channel) const {
    const ChannelDescriptor* c = Channel(channel);
    return c ? static_cast<float>(c->bitsPerSample) / 8.0f : 0.0f;
}

const ChannelDescriptor* Image::Channel(uint32_t channel) const {
    if (!descriptor_ || channel >= descriptor_->channels.size()) return nullptr;
    return &descriptor_->channels[channel];
}

const AlignedMemoryBuffer* Image::Buffer(uint32_t channel) const {
    const ChannelDescriptor* c = Channel(channel);
    return c ? c->buffer.get() : nullptr;
}

float Image::GetVersion() const { return descriptor_ ? descriptor_->version : 0.0f; }
float Image::GetAspectRatio() const { return descriptor_ ? descriptor_->aspectRatio : 0.0f; }
uint32_t Image::GetWidth() const { return descriptor_ ? descriptor_->width : 0; }
uint32_t Image::GetHeight() const { return descriptor_ ? descriptor_->height : 0; }
ColorSpaceEnum Image::GetColorSpace() const { return descriptor_ ? descriptor_->colorSpace : ColorSpaceRGB; }
AggregateChannelSamplingEnum Image::GetChannelSampling() const {
    return descriptor_ ? descriptor_->channelSampling : Sampling4444;
}
ComponentOrderEnum Image::GetComponentOrder() const { return descriptor_ ? descriptor_->componentOrder : OrderRGB; }
PixelPackingEnum Image::GetPixelPacking() const { return descriptor_ ? descriptor_->pixelPacking : Packed; }
ShapedEnum Image::GetPixelShaping() const { return descriptor_ ? descriptor_->pixelShaping : Straight; }
ScanStyleEnum Image::GetScanStyle() const { return descriptor_ ? descriptor_->scanStyle : Progressive; }
FieldPackingEnum Image::GetFieldPacking() const { return descriptor_ ? descriptor_->fieldPacking : FieldPacking0; }
OriginEnum Image::GetOrigin() const { return descriptor_ ? descriptor_->origin : TopDown; }
ColorEnum Image::GetColor() const { return descriptor_ ? descriptor_->color : Color0; }
MemoryTypeEnum Image::GetMemoryType() const { return descriptor_ ? descriptor_->memoryType : MemoryType0; }
uint32_t Image::GetNumberOfChannels() const {
    return descriptor_ ? static_cast<uint32_t>(descriptor_->channels.size()) : 0;
}
uint32_t Image::GetWidth(uint32_t channel) const {
    const ChannelDescriptor* c = Channel(channel);
    return c ? c->width : 0;
}
uint32_t Image::GetHeight(uint32_t channel) const {
    const ChannelDescriptor* c = Channel(channel);
    return c ? c->height : 0;
}
uint8_t* Image::GetMemoryPointer(uint32_t channel) const {
    const AlignedMemoryBuffer* b = Buffer(channel);
    return b ? b->GetAlignedPointer() : nullptr;
}
uint32_t Image::GetBufferAlignment(uint32_t channel) const {
    const AlignedMemoryBuffer* b = Buffer(channel);
    return b ? b->GetBufferAlignment() : 0;
}
uint32_t Image::GetLineAlignment(uint32_t channel) const {
    const AlignedMemoryBuffer* b = Buffer(channel);
    return b ? b->GetLineAlignment() : 0;
}
uint32_t Image::GetPitch(uint32_t channel) const {
    const AlignedMemoryBuffer* b = Buffer(channel);
    return b ? b->GetPitch() : 0;
}
uint32_t Image::GetMemorySize(uint32_t channel) const {
    const AlignedMemoryBuffer* b = Buffer(channel);
    return b ? b->size() : 0;
}

AlphaDescriptionEnum Image::GetAlphaChannelDescription() const {
    if (descriptor_)
        for (const ChannelDescriptor& c : descriptor_->channels)
            if (c.role == 1) return c.alphaDescription;
    return AlphaNone;
}

int32_t Image::SetAlphaChannelDescription(AlphaDescriptionEnum value) {
    if (descriptor_)
        for (ChannelDescriptor& c : descriptor_->channels)
            if (c.role == 1) {
                c.alphaDescription = value;
                return 0;
            }
    return -1;
}

void Image::SetOrigin(OriginEnum v) {
    if (descriptor_) descriptor_->origin = v;
}
void Image::SetPixelShaping(ShapedEnum v) {
    if (descriptor_) descriptor_->pixelShaping = v;
}
void Image::SetColor(ColorEnum v) {
    if (descriptor_) descriptor_->color = v;
}
void Image::SetMemoryType(MemoryTypeEnum v) {
    if (descriptor_) descriptor_->memoryType = v;
}

}  // namespace Oru
