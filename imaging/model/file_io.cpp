#include "imaging/model/file_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct File {
    explicit File(std::FILE* f) : f(f) {}
    ~File() {
        if (f) std::fclose(f);
    }
    std::FILE* f;
};

}  // namespace

bool ImageImport::FileReadRaw(const char* path, uint32_t fileWidth, uint32_t fileHeight, uint32_t bytesPerPixel,
                              uint32_t* pixels, uint32_t imageWidth, uint32_t imageHeight, uint32_t pitch) {
    File file(path ? std::fopen(path, "rb") : nullptr);
    if (!file.f || bytesPerPixel > 4) return false;
    const uint32_t stride = pitch / 4;
    for (uint32_t y = 0; y < fileHeight; ++y)
        for (uint32_t x = 0; x < fileWidth; ++x) {
            if (y >= imageHeight || x >= imageWidth) continue;
            uint8_t b[4] = {0, 0, 0, 0};
            // Bytes the file does not supply stay 0.
            if (bytesPerPixel) (void)std::fread(b, 1, bytesPerPixel, file.f);
            pixels[size_t(y) * stride + x] = uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
        }
    return true;
}

bool ImageImport::FileWriteRaw(const char* path, uint32_t fileWidth, uint32_t fileHeight, uint32_t bytesPerPixel,
                               uint32_t* pixels, uint32_t imageWidth, uint32_t imageHeight, uint32_t pitch) {
    if (!path || bytesPerPixel > 4) return false;
    File file(std::fopen(path, "wb"));
    if (!file.f) return false;
    const uint32_t stride = pitch / 4;
    for (uint32_t y = 0; y < fileHeight; ++y)
        for (uint32_t x = 0; x < fileWidth; ++x) {
            if (y >= imageHeight || x >= imageWidth) continue;
            const uint32_t p = pixels[size_t(y) * stride + x];
            const uint8_t b[4] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)};
            if (bytesPerPixel) std::fwrite(b, 1, bytesPerPixel, file.f);
        }
    return true;
}

namespace Oru {
namespace {

struct Target {
    uint8_t* base = nullptr;
    uint32_t width = 0;   // pixels per line that fit in the plane
    uint32_t height = 0;
    uint32_t pitch = 0;   // bytes from line to line, a multiple of 4
};

// The first channel's plane from its first line. The transfer is clipped to what the plane holds
// as 32-bit pixels, so a plane of fewer than 4 bytes a pixel is never overrun.
bool TargetOf(const ImageView& view, Target& t) {
    Image* image = view.GetImage();
    if (!image || image->GetNumberOfChannels() == 0 || !image->GetMemoryPointer(0)) return false;
    t.base = image->GetMemoryPointer(0);
    t.pitch = image->GetPitch(0) & ~3u;
    const uint32_t lineBytes = t.pitch ? t.pitch : image->GetMemorySize(0);
    t.width = std::min(image->GetWidth(), lineBytes / 4);
    t.height = image->GetHeight();
    if (t.pitch == 0) t.height = std::min<uint32_t>(t.height, 1);
    return true;
}

}  // namespace

bool FileIO::ReadRaw(const char* path, uint32_t fileWidth, uint32_t fileHeight, uint32_t bytesPerPixel,
                     const ImageView& view) {
    Target t;
    if (!TargetOf(view, t)) return false;
    if (!path) return false;
    File file(std::fopen(path, "rb"));
    if (!file.f || (bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
    const uint32_t w = std::min(fileWidth, t.width);
    const uint32_t h = std::min(fileHeight, t.height);
    // A file line holds the pixels of the image's width: skip those the plane cannot take.
    const uint32_t fileLine = std::min(fileWidth, view.GetImage()->GetWidth());
    std::vector<uint8_t> line(size_t(fileLine) * bytesPerPixel);
    uint8_t* dst = t.base;
    for (uint32_t y = 0; y < h; ++y, dst += t.pitch) {
        const size_t got = std::fread(line.data(), 1, line.size(), file.f);
        const uint32_t whole = static_cast<uint32_t>(std::min<size_t>(w, got / bytesPerPixel));
        for (uint32_t x = 0; x < whole; ++x) {
            const uint8_t* b = &line[size_t(x) * bytesPerPixel];
            const uint32_t a = bytesPerPixel == 4 ? b[3] : 0xFFu;
            const uint32_t p = a << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
            std::memcpy(dst + size_t(x) * 4, &p, 4);
        }
        if (got < line.size()) break;
    }
    return true;
}

bool FileIO::WriteRaw(const char* path, uint32_t fileWidth, uint32_t fileHeight, uint32_t bytesPerPixel,
                      const ImageView& view) {
    Target t;
    if (!TargetOf(view, t)) return false;
    if (!path || (bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
    File file(std::fopen(path, "wb"));
    if (!file.f) return false;
    const uint32_t w = std::min(fileWidth, t.width);
    const uint32_t h = std::min(fileHeight, t.height);
    std::vector<uint8_t> line(size_t(w) * bytesPerPixel);
    const uint8_t* src = t.base;
    for (uint32_t y = 0; y < h; ++y, src += t.pitch) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t p;
            std::memcpy(&p, src + size_t(x) * 4, 4);
            uint8_t* b = &line[size_t(x) * bytesPerPixel];
            b[0] = uint8_t(p >> 16);
            b[1] = uint8_t(p >> 8);
            b[2] = uint8_t(p);
            if (bytesPerPixel == 4) b[3] = uint8_t(p >> 24);
        }
        std::fwrite(line.data(), 1, line.size(), file.f);
    }
    return true;
}

}  // namespace Oru
