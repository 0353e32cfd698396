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
}  // namespace skin_art

namespace {

bool Decode(const skin_art::Entry& e) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, e.data, e.size)) return false;
    // B, G, R, A bytes: the layer's 0xAARRGGBB words.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> px(static_cast<size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    ui::RegisterBitmap(e.id, static_cast<int>(image.width), static_cast<int>(image.height), std::move(px));
    return true;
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
            Decode(skin_art::kEntries[i]);
        }
    });
}

std::vector<int> SkinArtworkIds() {
    std::vector<int> ids;
    for (size_t i = 0; i < skin_art::kEntryCount; ++i) ids.push_back(skin_art::kEntries[i].id);
    return ids;
}
