// A chroma test pattern over a view's region: Y 128, Cb rising left to right, Cr falling top to
// bottom, opaque alpha.
#pragma once

#include <cstdint>

#include "imaging/model/image_view.h"

namespace Oru {

// 0 done, 1 no image or no plane memory, 2 a pitch that is not a multiple of 4, 4 a format other
// than packed Cb-first YCrCb 4:4:4:4, 4:2:2 or 4:2:2:4.
int32_t GenerateCrCbGradient(ImageView& view);

}  // namespace Oru
