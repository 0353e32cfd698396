// A region of interest and field selection inside an image; hides origin, fields and subsampling.
#pragma once

#include <cstdint>

#include "imaging/model/image.h"

namespace Oru {

class Rectangle {
public:
    Rectangle() : left_(0), top_(0), width_(0), height_(0) {}
    Rectangle(int32_t left, int32_t top, int32_t width, int32_t height)
        : left_(left), top_(top), width_(width), height_(height) {}
    int32_t getLeft() const { return left_; }
    int32_t getTop() const { return top_; }
    int32_t getWidth() const { return width_; }
    int32_t getHeight() const { return height_; }
    void setLeft(int32_t v) { left_ = v; }
    void setTop(int32_t v) { top_ = v; }
    void setWidth(int32_t v) { width_ = v; }
    void setHeight(int32_t v) { height_ = v; }
    // An empty overlap keeps the larger left and top, with width or height 0.
    Rectangle intersection(const Rectangle& other) const;

private:
    int32_t left_, top_, width_, height_;
};

class ImageView {
public:
    ImageView();
    explicit ImageView(Image* image);
    ImageView(Image* image, const Rectangle& region, WhichFieldEnum field);
    void Set(Image* image);
    void Set(Image* image, const Rectangle& region, WhichFieldEnum field);

    void SetRegionOfInterest(const Rectangle& region, WhichFieldEnum field);
    Rectangle GetRegionOfInterest() const { return region_; }
    void SetFieldOfInterest(WhichFieldEnum field) { field_ = field; }
    WhichFieldEnum GetFieldOfInterest() const { return field_; }
    Image* GetImage() const { return image_; }

    uint32_t GetWidth() const;
    // Lines of the region in the selected field.
    uint32_t GetHeight() const;
    // Signed step from one line of the view to the next: negated bottom-up, doubled for a field.
    int32_t GetPitch(uint32_t channel) const;
    int32_t GetBytesPerLine(uint32_t channel) const { return GetPitch(channel); }
    // The region's first sample in that channel.
    uint8_t* GetMemoryPointer(uint32_t channel) const;

private:
    Rectangle region_;
    WhichFieldEnum field_;
    Image* image_;
};

WhichFieldEnum GetOtherSpatialField(WhichFieldEnum field);
WhichFieldEnum GetOtherTemporalField(WhichFieldEnum field);
WhichFieldEnum GetSpatialField(const Image* image, WhichFieldEnum field);
WhichFieldEnum GetTemporalField(const Image* image, WhichFieldEnum field);

}  // namespace Oru
