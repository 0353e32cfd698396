// Where filters that keep a stream's frames evenly spaced stop filling gaps.
#pragma once

#include "platform/dshow/mediatypes.h"

// Stream times farther apart than this are a break in the stream, never a gap to fill with repeated or empty
// frames: one flipped bit moves an MPEG time stamp up to 26.5 hours, millions of frames.
constexpr REFERENCE_TIME kLongestStreamGap = 10 * UNITS;

inline bool FarApartInTime(REFERENCE_TIME a, REFERENCE_TIME b) {
    REFERENCE_TIME d = 0;
    if (__builtin_sub_overflow(a, b, &d)) return true;
    return d > kLongestStreamGap || d < -kLongestStreamGap;
}
