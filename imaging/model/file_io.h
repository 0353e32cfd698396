// Headerless raw pixel files: each pixel its first k bytes of R, G, B, A; no line padding.
#pragma once

#include <cstdint>

#include "imaging/model/image_view.h"

class ImageImport {
public:
    // Pixels in memory are A << 24 | R << 16 | G << 8 | B; pitch in bytes.
    bool FileReadRaw(const char* path, uint32_t fileWidth, uint32_t fileHeight, uint32_t bytesPerPixel,
                     uint32_t* pixels, uint32_t imageWidth, uint32_t imageHeight, uint32_t pitch);
    bool FileWriteRaw(const char* path, uint32_t fileWidth, uint32_t fileHeight, uint32_t bytesPerPixel,
                      uint32_t* pixels, uint32_t imageWidth, uint32_t imageHeight, uint32_t pitch);
};

namespace Oru {

class FileIO {
public:
    // The first channel of the view's image, from its first line; 3 or 4 bytes per file pixel.
    bool ReadRaw(const char* path, uint32_t fileWidth, uint32_t fileHeight, uint32_t bytesPerPixel,
                 const ImageView& view);
    bool WriteRaw(const char* path, uint32_t fileWidth, uint32_t fileHeight, uint32_t bytesPerPixel,
                  const ImageView& view);
};

}  // namespace Oru
