#include "imaging/model/image_view.h"

#include <algorithm>

namespace Oru {

Rectangle Rectangle::intersection(const Rectangle& o) const {
    const int64_t left = std::max(left_, o.left_);
    const int64_t top = std::max(top_, o.top_);
    const int64_t right = std::min<int64_t>(int64_t(left_) + width_, int64_t(o.left_) + o.width_);
    const int64_t bottom = std::min<int64_t>(int64_t(top_) + height_, int64_t(o.top_) + o.height_);
    const int64_t w = right - left, h = bottom - top;
    return Rectangle(static_cast<int32_t>(left), static_cast<int32_t>(top), w < 0 ? 0 : static_cast<int32_t>(w),
                     h < 0 ? 0 : static_cast<int32_t>(h));
}

WhichFieldEnum GetOtherSpatialField(WhichFieldEnum f) { return f == EvenLinesField ? OddLinesField : EvenLinesField; }

WhichFieldEnum GetOtherTemporalField(WhichFieldEnum f) {
    return f == FirstTemporalField ? SecondTemporalField : FirstTemporalField;
}

WhichFieldEnum GetSpatialField(const Image* image, WhichFieldEnum f) {
    if (!image || f == WholeFrame) return EvenLinesField;
    const bool evenFirst = image->GetScanStyle() == InterlacedEvenFirst;
    if (f == FirstTemporalField) return evenFirst ? EvenLinesField : OddLinesField;
    if (f == SecondTemporalField) return evenFirst ? OddLinesField : EvenLinesField;
    return f;
}

WhichFieldEnum GetTemporalField(const Image* image, WhichFieldEnum f) {
    if (!image || f == WholeFrame) return FirstTemporalField;
    const bool evenFirst = image->GetScanStyle() == InterlacedEvenFirst;
    if (f == EvenLinesField) return evenFirst ? FirstTemporalField : SecondTemporalField;
    if (f == OddLinesField) return evenFirst ? SecondTemporalField : FirstTemporalField;
    return f;
}

ImageView::ImageView() : region_(), field_(WholeFrame), image_(nullptr) {}

ImageView::ImageView(Image* image) : region_(), field_(WholeFrame), image_(nullptr) { Set(image); }

ImageView::ImageView(Image* image, const Rectangle& region, WhichFieldEnum field)
    : region_(), field_(WholeFrame), image_(nullptr) {
    Set(image, region, field);
}

void ImageView::Set(Image* image) {
    image_ = image;
    field_ = WholeFrame;
    region_ = image ? Rectangle(0, 0, static_cast<int32_t>(image->GetWidth()), static_cast<int32_t>(image->GetHeight()))
                    : Rectangle();
}

void ImageView::Set(Image* image, const Rectangle& region, WhichFieldEnum field) {
    image_ = image;
    SetRegionOfInterest(region, field);
}

void ImageView::SetRegionOfInterest(const Rectangle& region, WhichFieldEnum field) {
    if (!image_) {
        region_ = Rectangle();
        return;
    }
    region_ = region.intersection(
        Rectangle(0, 0, static_cast<int32_t>(image_->GetWidth()), static_cast<int32_t>(image_->GetHeight())));
    field_ = field;
    const AggregateChannelSamplingEnum s = image_->GetChannelSampling();
    if (image_->GetPixelPacking() == Packed && (s == Sampling422 || s == Sampling4224))
        region_.setLeft(region_.getLeft() & ~1);
}

uint32_t ImageView::GetWidth() const { return image_ ? static_cast<uint32_t>(region_.getWidth()) : 0; }

uint32_t ImageView::GetHeight() const {
    if (!image_) return 0;
    const int32_t height = region_.getHeight();
    if (height == 0 || field_ == WholeFrame) return static_cast<uint32_t>(height);
    const int parity = GetSpatialField(image_, field_) == EvenLinesField ? 0 : 1;
    const int32_t top = region_.getTop();
    const int32_t last = top + height - 1;
    int32_t count = height;
    if ((top & 1) != parity) --count;
    if ((last & 1) != parity) --count;
    if (count < 0) count = 0;
    return static_cast<uint32_t>((count + 1) / 2);
}

int32_t ImageView::GetPitch(uint32_t channel) const {
    if (!image_) return 0;
    int32_t p = static_cast<int32_t>(image_->GetPitch(channel));
    if (image_->GetOrigin() == BottomUp) p = -p;
    if (field_ != WholeFrame) p *= 2;
    return p;
}

uint8_t* ImageView::GetMemoryPointer(uint32_t channel) const {
    if (!image_ || image_->GetNumberOfChannels() == 0 || channel >= image_->GetNumberOfChannels()) return nullptr;
    uint8_t* base = image_->GetMemoryPointer(channel);
    if (!base) return nullptr;
    const ImageDescriptor* d = image_->GetImageDescriptor();
    const ChannelDescriptor& c = d->channels[channel];
    const int64_t p = image_->GetPitch(channel);
    int64_t H = image_->GetHeight();
    if (c.sampling == ChannelHalfBoth) H /= 2;
    int64_t step = p;
    if (image_->GetOrigin() == BottomUp) {
        step = -p;
        if (H >= 1) base += (H - 1) * p;
    }
    int64_t T = region_.getTop();
    if (c.sampling == ChannelHalfBoth) T /= 2;
    const double L = region_.getLeft();
    double x;
    const bool packed = image_->GetPixelPacking() == Packed;
    if (packed) {
        if (image_->GetChannelSampling() == Sampling4224)
            x = channel <= 2 ? 2.0 * L * image_->GetBytesPerChannel(channel) : L * image_->GetBytesPerChannel(channel);
        else
            x = L * image_->GetBytesPerPixel();
    } else {
        x = L * image_->GetBytesPerChannel(channel);
        // A chroma plane of its own holds fewer samples per line than the luma plane, so its
        // left edge is the luma edge divided by the horizontal subsampling. The combined chroma
        // plane of the block layout is as wide as the luma plane and keeps the luma offset.
        const bool ownPlane = !(image_->GetComponentOrder() == OrderPlanarBlock && channel > 0);
        if (!packed && ownPlane) {
            if (c.sampling == ChannelHalfHorizontal || c.sampling == ChannelHalfBoth)
                x /= 2.0;
            else if (c.sampling == ChannelQuarterHorizontal)
                x /= 4.0;
        }
    }
    const int64_t X = static_cast<int64_t>(x);
    if (field_ == WholeFrame) return base + X + T * step;
    const WhichFieldEnum s = GetSpatialField(image_, field_);
    int64_t line;
    if (s == EvenLinesField)
        line = (T & 1) ? T + 1 : T;
    else if (s == OddLinesField)
        line = (T & 1) ? T : T + 1;
    else
        line = 0;
    return base + X + line * step;
}

}  // namespace Oru
