// The library's door to the overlay renderer: lays a foreground image over a background into a
// result, or centres one image in another, by frame or by spatial field.
#pragma once

#include <cstdint>

#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru::MixupPosition {

class Mixup {
public:
    Mixup() = default;
    Mixup(const Mixup&) = default;
    Mixup& operator=(const Mixup&) = default;
    virtual ~Mixup() = default;

    // The background and the foreground are centred on the result's frame; the result view's field
    // (0, 3 or 4) chooses the frame or one field. The style is not used: the kernels follow the
    // processor. Answers 0, 72 (no processor information), 1 (no image or memory), 2 (a colour
    // space other than RGB or YCrCb), 3 (images disagree), or a status 0x80000000 | n; no
    // exception leaves. The inputs are never changed; the result's shaping says what it holds.
    int32_t Do(ImageView& foreground, ImageView& background, ImageView& result, ProcessingStyleEnum style);
    // The source centred in the destination, black around it.
    int32_t Center(ImageView& source, ImageView& destination, ProcessingStyleEnum style);
};

}  // namespace Oru::MixupPosition
