// The VideoScaler's placement of a picture on its own, for whoever must fit pictures exactly as the scaler does (the
// convert bench's peer) without the filter's declarations.
#pragma once

#include "platform/win32/types.h"

// Where the pieces go: the part of the input used, and the scaled picture inside the output frame.
struct ScalerGeometry {
    int cropX, cropY, cropWidth, cropHeight;
    int pictureX, pictureY, pictureWidth, pictureHeight;
    int frameWidth, frameHeight;
};

// The placement the scaler's settings (its 13 values by id) give an input picture of that size.
ScalerGeometry PlaceScaled(const LONG settings[13], int inputWidth, int inputHeight);

// The scaling engine's filter (libswscale's flags) for the scaler's quality level.
int ScalingFilterFor(LONG level);
