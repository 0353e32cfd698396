// Tap sets of the 4:1:1 decimation filter, shared by the scalar and vector fetches.
#pragma once

#include <cstdint>

namespace dvc::enc::taps {

// (pair offset from the group's first pair, weight); every set sums to 32.
struct Tap {
    int8_t offset, weight;
};
struct TapSet {
    int count;
    Tap taps[9];
};
constexpr TapSet Plain(int c) {
    return TapSet{9, {{int8_t(c - 7), -1}, {int8_t(c - 5), 2}, {int8_t(c - 3), -3}, {int8_t(c - 1), 10},
                      {int8_t(c), 16}, {int8_t(c + 1), 10}, {int8_t(c + 3), -3}, {int8_t(c + 5), 2},
                      {int8_t(c + 7), -1}}};
}
inline constexpr TapSet kPlainSets[4] = {Plain(0), Plain(2), Plain(4), Plain(6)};
// Left picture edge: nothing left of pair 0 is read.
inline constexpr TapSet kLeftSets[4] = {
    {5, {{0, 16}, {1, 20}, {3, -6}, {5, 4}, {7, -2}}},
    {6, {{1, 7}, {2, 16}, {3, 12}, {5, -4}, {7, 2}, {9, -1}}},
    {7, {{1, -1}, {3, 9}, {4, 16}, {5, 10}, {7, -3}, {9, 2}, {11, -1}}},
    {8, {{1, 1}, {3, -3}, {5, 10}, {6, 16}, {7, 10}, {9, -3}, {11, 2}, {13, -1}}},
};
// Right picture edge (16-pixel group): nothing right of pair 7 is read.
inline constexpr TapSet kRightSets[4] = {
    Plain(0),
    {8, {{-5, -1}, {-3, 2}, {-1, -3}, {1, 10}, {2, 16}, {3, 10}, {5, -4}, {7, 2}}},
    {7, {{-3, -1}, {-1, 2}, {1, -3}, {3, 9}, {4, 16}, {5, 12}, {7, -3}}},
    {6, {{-1, -1}, {1, 1}, {3, -1}, {5, 7}, {6, 16}, {7, 10}}},
};

}  // namespace dvc::enc::taps
