// The pointer as the X server shows it, read through XFixes. Kept apart from the tests' own sources
// because the X headers define macros (None, Bool, Status) that clash with the test framework's.
#pragma once

#include <cstdint>
#include <vector>

namespace x11 {

// Width, height, hot spot x and y, then the ARGB pixels; empty when there is no display.
using PointerImage = std::vector<uint32_t>;

PointerImage ShownPointer();

// Shapes of the X server's own cursor font.
enum class ServerShape { Arrow, IBeam, Root };

// The pointer the X server shows for `shape`: a small window of our own with that cursor is shown at
// (x, y), the pointer put over it and read, and the window taken away again. Root reads the pointer over
// the bare root window at (x, y).
PointerImage ServerPointer(ServerShape shape, int x, int y);

}  // namespace x11
