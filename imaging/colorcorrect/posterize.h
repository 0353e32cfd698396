// Posterize of packed YCrCb 4:2:2 pictures: every sample quantised to a number of levels per
// channel (chroma about 128, luma about 16), directly or through precomputed tables.
#pragma once

#include <cstdint>

#include "imaging/colorcorrect/lookup_table.h"
#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru {

class Posterize {
public:
    enum WhichChannelEnum : uint32_t { Channel0 = 0, Channel1 = 1, Channel2 = 2 };

    Posterize() = default;
    Posterize(const Posterize&) = default;
    Posterize& operator=(const Posterize&) = default;

    // Levels from 1 to 255 (fractions allowed): 0; outside, the nearest bound is stored and -1
    // answered. A channel above 2: -1, nothing changes.
    int32_t SetLevels(double levels);
    int32_t SetLevels(WhichChannelEnum channel, double levels);
    // -1.0 for a channel above 2.
    double GetLevels(WhichChannelEnum channel) const;
    void SetMMXonlyStyle(bool mmxOnly) { mmxOnly_ = mmxOnly; }

    // The packed colour plane of two YCrCb 4:2:2(:4) views, over the smaller width and height (an
    // odd last pixel untouched; alpha untouched). Styles 1, 2 and 5 take the fixed-point rule, the
    // others the floating-point rule. 0; 4 for another format.
    int32_t Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style);

    static CPUcapabilities CPUinstructionSet;

private:
    // A new object posterizes to 255 levels (close to, not quite, the identity).
    double levels_[3] = {255.0, 255.0, 255.0};
    bool mmxOnly_ = false;
};

// The same quantisation (rounded half away from zero on both sides of the offset) in four 256-entry
// tables; table 3 (alpha) stays the identity.
class PosterizeLUT : public LookUpTable {
public:
    enum WhichChannelEnum : uint32_t { Channel0 = 0, Channel1 = 1, Channel2 = 2, Channel3 = 3 };

    PosterizeLUT();
    PosterizeLUT(const PosterizeLUT&) = default;
    PosterizeLUT& operator=(const PosterizeLUT&) = default;

    int32_t SetLevels(double levels);
    int32_t SetLevels(WhichChannelEnum channel, double levels);
    // -1.0 for a channel above 3.
    double GetLevels(WhichChannelEnum channel) const;
    void SetMMXonlyStyle(bool mmxOnly) { posterizeMmxOnly_ = mmxOnly; }
    // 4 for a source or destination that is not packed YCrCb 4:2:2(:4); else the tables' Do.
    int32_t Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style);
    using LookUpTable::Do;

    static CPUcapabilities CPUinstructionSet;

private:
    void Rebuild();

    double levels_[4] = {255.0, 255.0, 255.0, 255.0};
    bool posterizeMmxOnly_ = false;
};

}  // namespace Oru
