// The chroma keyer: keys a YCbCr picture (4:4:4:4 or the packed 4:2:2 family) by the hue of its
// chroma, suppresses spill, and blends it over a background or writes its opacity to a key view.
#pragma once

#include <cstdint>

#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru {

class ChromaKeyerYUV {
public:
    ChromaKeyerYUV();
    ~ChromaKeyerYUV() {}
    ChromaKeyerYUV& operator=(const ChromaKeyerYUV& other) = default;

    // Each setter clamps into its range; a value that is not a number stores the lower bound.
    void SetHueAngle(double degrees);
    void SetAcceptanceAngle(double degrees);
    void SetSaturationMinimum(double value);
    void SetSpillSuppressionAngle(double degrees);
    void SetSpillSuppressionGain(double value);
    void SetKeyOffset(double value);
    void SetKeyGain(double value);
    void SetInvertKeyBeforePostProcessing(bool value) { invertKeyBefore = value; }
    void SetInvertKeyAfterPostProcessing(bool value) { invertKeyAfter = value; }
    void SetSplitScreenHeight(uint32_t lines, bool keyUpper) {
        splitScreenHeight = lines;
        keyUpperPart = keyUpper;
    }
    void SetMMXonlyStyle(bool value) { mmxOnly = value; }

    int32_t Do(ImageView& src, ImageView* background, ImageView& dst, ImageView* key, ProcessingStyleEnum style);

    static CPUcapabilities CPUinstructionSet;

    double hueAngle;
    double acceptanceAngle;
    double saturationMinimum;
    double spillSuppressionAngle;
    double spillSuppressionGain;
    double keyOffset;
    double keyGain;
    bool invertKeyBefore;
    bool invertKeyAfter;
    uint32_t splitScreenHeight;
    bool keyUpperPart;
    bool mmxOnly;
};

}  // namespace Oru
