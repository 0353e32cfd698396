// Brings a straight picture to premultiplied alpha, so that a foreground and a background blend
// with the same kind of alpha. A source without alpha gives an opaque premultiplied destination.
#pragma once

#include <cstdint>

#include "imaging/composite/overlay/overlay_picture.h"

namespace Lumbo {

class CPremultiplier {
public:
    virtual ~CPremultiplier() = default;

    // 32-bit straight (or 24-bit) source into a 32-bit destination at least as large. Lines are
    // walked in buffer order with the raw pitches, so both must share an origin (the renderer
    // passes one picture as both). 0 done or nothing to do; 1 refused, nothing changed.
    int32_t PremultiplyRGB(CPicture* destination, CPicture* source);
    // Packed 4:2:2 with an alpha plane (straight), or without one, into packed 4:2:2 with an
    // alpha plane; same rules and results.
    int32_t PremultiplyYUV(CPicture* destination, CPicture* source);
};

}  // namespace Lumbo
