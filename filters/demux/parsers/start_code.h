// The start-code scan of the video and system parsers: where the next 00 00 01 begins in a window.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace demux {

struct StartCodeRoutines {
    // The first q in [p, end - 4] with q[0..2] == 00 00 01 (so its code byte q[3] is in the window too);
    // when there is none, max(p, end - 3): the caller goes on byte by byte from there, carrying zeros into
    // the next window. Needs p <= end; reads nothing outside [p, end).
    const uint8_t* (*find)(const uint8_t* p, const uint8_t* end);
};

const StartCodeRoutines& SelectStartCodeRoutines(win32::CpuLevel level);

// The levels' forms, for the selector.
const uint8_t* FindStartCodeScalar(const uint8_t* p, const uint8_t* end);
const uint8_t* FindStartCodeSse2(const uint8_t* p, const uint8_t* end);

}  // namespace demux
