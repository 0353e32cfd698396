// Decodes the built-in PNG artwork into bitmap resources.
#include "app/skin/artwork.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/ui/gdi.h"

namespace skin_art {
struct Entry {
    int id;
    const unsigned char* data;
    size_t size;
};
extern const Entry kEntries[];
extern const size_t kEntryCount;
extern const Entry kIcons[];
extern const size_t kIconCount;
}  // namespace skin_art

namespace {

// The picture's pixels as the layer's 0xAARRGGBB words; empty when it cannot be read.
std::vector<uint32_t> Decode(const skin_art::Entry& e, int* width, int* height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, e.data, e.size)) return {};
    // B, G, R, A bytes: the layer's 0xAARRGGBB words.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> px(static_cast<size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return px;
}

}  // namespace

void RegisterSkinArtwork() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < skin_art::kEntryCount; ++i) {
            // A resource the program (or a test) registered itself stays.
            HBITMAP existing = LoadBitmapA(nullptr, MAKEINTRESOURCEA(skin_art::kEntries[i].id));
            if (existing) {
                DeleteObject(existing);
                continue;
            }
            int width = 0, height = 0;
            std::vector<uint32_t> px = Decode(skin_art::kEntries[i], &width, &height);
            if (!px.empty()) ui::RegisterBitmap(skin_art::kEntries[i].id, width, height, std::move(px));
        }
        for (size_t i = 0; i < skin_art::kIconCount; ++i) {
            int width = 0, height = 0;
            std::vector<uint32_t> px = Decode(skin_art::kIcons[i], &width, &height);
            if (!px.empty()) ui::RegisterIcon(skin_art::kIcons[i].id, width, height, std::move(px));
        }
    });
}

std::vector<int> SkinArtworkIds() {
    std::vector<int> ids;
    for (size_t i = 0; i < skin_art::kEntryCount; ++i) ids.push_back(skin_art::kEntries[i].id);
    return ids;
}
