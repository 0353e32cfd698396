// The overlay renderer: lays a foreground picture over a background picture into a result, by
// frame or by field.
#pragma once

#include <cstdint>

namespace Mixup {

class COverlay {
public:
    // The alpha-plane alignment of the renderer's temporary pictures.
    static uint32_t GetTempAlignment() { return 64; }
};

}  // namespace Mixup
