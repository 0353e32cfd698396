// Tiled cell patterns: a centred grid of display-square cells, each painted with one level, the
// levels stepping from cell to cell in the order the code names (rasters, serpentines, zigzags,
// spirals and their mirrored variants).
#include <algorithm>
#include <cmath>

#include "imaging/effects/patterns/pattern_kernels.h"

namespace GradientGenerator::detail {

namespace {

// Cell ends along one axis: the leftover of a cell is shared by the first and last cells.
// Returns the number of cells; ends must hold at least that many entries.
uint64_t CellCount(double D, double s) {
    // Rounds to the nearest count: a length of 4.3 cells gives 4, 4.5 gives 5, and 0.4 gives 0,
    // which the caller has to handle.
    double whole = 0;
    const double f = std::modf(D * (1.0 / s), &whole);
    return static_cast<uint64_t>(whole) + (f < 0.5 ? 0 : 1);
}

void CellEnds(double D, double s, int32_t* ends, uint64_t n) {
    double whole = 0;
    const double f = std::modf(D * (1.0 / s), &whole);
    // The first end, in cells. For 4.3 cells the leftover 0.3 is split and both outer cells are
    // 1.15 wide; for 4.6, five cells are used and the outer ones shrink to 0.8. This matches the
    // count only if n comes from CellCount with the same arguments.
    const double o = f < 0.5 ? f * 0.5 + 1 : (1 + f) * 0.5;
    for (uint64_t k = 0; k < n; ++k) ends[k] = static_cast<int32_t>((o + static_cast<double>(k)) * s + 0.5);
    // The last end is set to the full length, so rounding cannot leave a strip unpainted. It needs
    // n to be at least 1.
    ends[n - 1] = static_cast<int32_t>(D);
}

// The running fraction: one value per position, in one of three schemes.
class LevelSequence {
public:
    // For four positions both descending schemes give 1, 0.75, 0.5, 0.25 and the ascending one
    // 0.25, 0.5, 0.75, 1. The descending two differ only in stepping before or after the value is
    // taken, which can change the rounding of the running sum.
    enum Scheme { PerCellDescending, SharedDescending, SharedAscending };
    LevelSequence(Scheme scheme, uint64_t positions, double M)
        : scheme_(scheme), d_(1.0 / static_cast<double>(positions)), M_(M) {
        // Starting one step above 1 makes the first subtraction land on 1.
        t_ = scheme == PerCellDescending ? 1 + d_ : scheme == SharedDescending ? 1.0 : d_;
    }
    // Each call advances the sequence, so the order in which cells are visited is what decides
    // their levels. Cells that share a level must store the result of a single call.
    int32_t Next() {
        if (scheme_ == PerCellDescending) {
            t_ -= d_;
            return Value();
        }
        const int32_t v = Value();
        t_ += scheme_ == SharedAscending ? d_ : -d_;
        return v;
    }

private:
    int32_t Value() const { return static_cast<int32_t>(static_cast<int64_t>(t_ * M_ + 0.5)); }
    Scheme scheme_;
    double d_, M_, t_;
};

// The cell value table in row-major order.
struct CellGrid {
    // Borrowed from the caller's table, not owned.
    int32_t* values;
    int64_t nX, nY;
    void Set(int64_t r, int64_t c, int32_t v) const { values[r * nX + c] = v; }
};

enum Direction { Right = 0, Down = 1, Left = 2, Up = 3 };  // clockwise order
// Row and column steps indexed by Direction; rows count downwards.
constexpr int kDr[4] = {0, 1, 0, -1};
constexpr int kDc[4] = {1, 0, -1, 0};

// The spiral walk over the rectangle rows [top, bottom] x columns [left, right]: visit, and where
// the next cell lies outside the unvisited part, make one quarter turn. The unvisited part stays a
// rectangle, so the line just finished is cut from it at each turn.
template <class Visit>
void SpiralWalk(int64_t top, int64_t bottom, int64_t left, int64_t right, bool startBottom, bool startRight,
                Direction dir, bool clockwise, Visit visit) {
    const int64_t count = (bottom - top + 1) * (right - left + 1);
    int64_t r = startBottom ? bottom : top, c = startRight ? right : left;
    for (int64_t k = 0; k < count; ++k) {
        visit(r, c);
        // No step is taken after the last cell, since no unvisited neighbour remains.
        if (k + 1 == count) break;
        const int64_t nr = r + kDr[dir], nc = c + kDc[dir];
        if (nr < top || nr > bottom || nc < left || nc > right) {
            // A horizontal run has just finished a row, a vertical one a column; the current
            // position tells which side of the rectangle that line was on. From the top left of a
            // 3 x 3 grid going right, the turn at (0, 2) raises top to 1 and the walk goes on down
            // to (1, 2).
            if (dir == Right || dir == Left) {
                if (r == top) {
                    ++top;
                } else {
                    --bottom;
                }
            } else if (c == left) {
                ++left;
            } else {
                --right;
            }
            // Adding 3 modulo 4 is one step back in the clockwise order: Right (0) becomes Up (3).
            dir = static_cast<Direction>((dir + (clockwise ? 1 : 3)) & 3);
        }
        r += kDr[dir];
        c += kDc[dir];
    }
}

// The zigzag over the diagonals r + c = s, even diagonals upwards, odd ones downwards.
template <class Visit>
void ZigzagWalk(int64_t nX, int64_t nY, int64_t limit, Visit visit) {
    int64_t visited = 0;
    for (int64_t s = 0; s <= nX + nY - 2 && visited < limit; ++s) {
        // Clips the diagonal to the grid. For 3 columns and 2 rows the visits are (0,0), (0,1),
        // (1,0), (1,1), (0,2), (1,2), as row and column.
        const int64_t rLow = std::max<int64_t>(0, s - (nX - 1)), rHigh = std::min(s, nY - 1);
        for (int64_t k = 0; k <= rHigh - rLow && visited < limit; ++k, ++visited) {
            const int64_t r = (s & 1) ? rLow + k : rHigh - k;
            visit(r, s - r);
        }
    }
}

// Fills the table for one code by pairing a walk over the cells with a level sequence. The number
// of positions given to the sequence has to match the cells the walk visits, so that the levels
// span the whole range.
void FillCellOrder(uint32_t code, const CellGrid& g, double M) {
    const int64_t nX = g.nX, nY = g.nY, N = nX * nY;
    const int64_t halfX = (nX + 1) / 2, halfY = (nY + 1) / 2;
    using L = LevelSequence;
    switch (code) {
        // Plain rasters: 350 and 351 go column by column from the left or the right, 352 and 353
        // row by row, starting at the left or right end.
        case 350: case 351: case 352: case 353: {
            L levels(L::PerCellDescending, N, M);
            if (code >= 352) {
                for (int64_t r = 0; r < nY; ++r)
                    for (int64_t k = 0; k < nX; ++k) g.Set(r, code == 352 ? k : nX - 1 - k, levels.Next());
            } else {
                for (int64_t k = 0; k < nX; ++k)
                    for (int64_t r = 0; r < nY; ++r) g.Set(r, code == 350 ? k : nX - 1 - k, levels.Next());
            }
            return;
        }
        case 301: {
            L levels(L::PerCellDescending, N, M);
            for (int64_t r = 0; r < nY; ++r)
                for (int64_t k = 0; k < nX; ++k) g.Set(r, (r & 1) ? nX - 1 - k : k, levels.Next());
            return;
        }
        case 302: {
            L levels(L::PerCellDescending, N, M);
            for (int64_t c = 0; c < nX; ++c)
                for (int64_t k = 0; k < nY; ++k) g.Set((c & 1) ? nY - 1 - k : k, c, levels.Next());
            return;
        }
        case 303: case 304: case 305: case 306: {
            L levels(L::PerCellDescending, N, M);
            // The walk starts at the top left; the flips move that start to the top right (304),
            // bottom right (305) or bottom left (306).
            const bool flipC = code == 304 || code == 305, flipR = code == 305 || code == 306;
            ZigzagWalk(nX, nY, N, [&](int64_t r, int64_t c) {
                g.Set(flipR ? nY - 1 - r : r, flipC ? nX - 1 - c : c, levels.Next());
            });
            return;
        }
        case 310: case 311: case 312: case 313: case 314: case 315: case 316: case 317: {
            struct Start {
                bool bottom, right;
                Direction dir;
            };
            // Indexed by code - 310. The first four turn clockwise and the last four the other
            // way; each starting direction runs along an edge so that the first turn leads
            // inwards.
            static constexpr Start kStarts[8] = {{false, false, Right}, {false, true, Down}, {true, true, Left},
                                                 {true, false, Up},     {false, false, Down}, {false, true, Left},
                                                 {true, true, Up},      {true, false, Right}};
            const Start& s = kStarts[code - 310];
            L levels(L::PerCellDescending, N, M);
            SpiralWalk(0, nY - 1, 0, nX - 1, s.bottom, s.right, s.dir, code <= 313,
                       [&](int64_t r, int64_t c) { g.Set(r, c, levels.Next()); });
            return;
        }
        case 320: case 321: case 322: case 323: {
            // Two cells share each level, so only half the columns, rounded up, count as
            // positions.
            L levels(L::SharedDescending, nY * halfX, M);
            const bool firstDown = code == 320 || code == 322, halfTurn = code >= 322;
            const int64_t pairs = nX / 2;
            bool down = true;
            for (int64_t p = 0; p < pairs; ++p) {
                down = ((p & 1) == 0) == firstDown;
                for (int64_t k = 0; k < nY; ++k) {
                    const int64_t r = down ? k : nY - 1 - k;
                    const int32_t v = levels.Next();
                    g.Set(r, p, v);
                    // The partner lies in the mirrored column, and for codes 322 and 323 also in
                    // the mirrored row, which makes the pair a half turn.
                    g.Set(halfTurn ? nY - 1 - r : r, nX - 1 - p, v);
                }
            }
            if (nX & 1) {
                // The middle column reverses the direction of the last pair, so the path continues
                // where it ended. With five columns and a downward start the runs go down, up,
                // down. A single column runs upwards.
                const bool middleDown = pairs == 0 ? false : !down;
                for (int64_t k = 0; k < nY; ++k) g.Set(middleDown ? k : nY - 1 - k, nX / 2, levels.Next());
            }
            return;
        }
        case 324: case 325: case 326: case 327: {
            L levels(L::SharedDescending, nX * halfY, M);
            const bool firstRight = code == 324 || code == 326, halfTurn = code >= 326;
            const int64_t pairs = nY / 2;
            bool right = true;
            for (int64_t p = 0; p < pairs; ++p) {
                right = ((p & 1) == 0) == firstRight;
                for (int64_t k = 0; k < nX; ++k) {
                    const int64_t c = right ? k : nX - 1 - k;
                    const int32_t v = levels.Next();
                    g.Set(p, c, v);
                    g.Set(nY - 1 - p, halfTurn ? nX - 1 - c : c, v);
                }
            }
            if (nY & 1) {
                // The same continuation for the middle row; a single row runs from right to left.
                for (int64_t k = 0; k < nX; ++k) g.Set(nY / 2, right ? nX - 1 - k : k, levels.Next());
            }
            return;
        }
        case 328: case 329: {
            // Half the cells, rounded up. In a 3 x 3 grid the zigzag stops after 5 visits, and
            // their partners fill the other 4, the centre being its own partner.
            const int64_t P = (N + 1) / 2;
            L levels(L::SharedAscending, P, M);
            ZigzagWalk(nX, nY, P, [&](int64_t r, int64_t c) {
                const int32_t v = levels.Next();
                if (code == 328) {
                    g.Set(r, c, v);
                    g.Set(nY - 1 - r, nX - 1 - c, v);
                } else {
                    g.Set(nY - 1 - r, c, v);
                    g.Set(r, nX - 1 - c, v);
                }
            });
            return;
        }
        case 340: case 341: case 342: case 343: case 344: case 345: {
            // 340 and 341 mirror columns, 342 and 343 mirror rows, and 344 and 345 do both, so the
            // spiral covers only a half or a quarter of the grid.
            const bool columnsHalf = code == 340 || code == 341 || code >= 344;
            const bool rowsHalf = code == 342 || code == 343 || code >= 344;
            const int64_t rows = rowsHalf ? halfY : nY, cols = columnsHalf ? halfX : nX;
            L levels(L::SharedDescending, rows * cols, M);
            auto visit = [&](int64_t r, int64_t c) {
                const int32_t v = levels.Next();
                g.Set(r, c, v);
                // In an odd dimension the middle line is its own mirror image and is rewritten
                // with the same value.
                if (columnsHalf) g.Set(r, nX - 1 - c, v);
                if (rowsHalf) g.Set(nY - 1 - r, c, v);
                if (columnsHalf && rowsHalf) g.Set(nY - 1 - r, nX - 1 - c, v);
            };
            switch (code) {
                case 340: SpiralWalk(0, rows - 1, 0, cols - 1, false, false, Down, false, visit); break;
                case 341: SpiralWalk(0, rows - 1, 0, cols - 1, true, false, Up, true, visit); break;
                case 342: SpiralWalk(0, rows - 1, 0, cols - 1, false, false, Right, true, visit); break;
                case 343: SpiralWalk(0, rows - 1, 0, cols - 1, false, true, Left, false, visit); break;
                case 344: SpiralWalk(0, rows - 1, 0, cols - 1, false, false, Down, false, visit); break;
                default: SpiralWalk(0, rows - 1, 0, cols - 1, false, false, Right, true, visit); break;
            }
            return;
        }
        // Other codes leave the table at the zeros the caller put there.
        default:
            return;
    }
}

}  // namespace

// Derives the cell size, finds where the cells end on both axes, fills one level per cell and then
// paints line by line. Returns kPatternNoMemory if a buffer cannot be had.
int32_t DrawCellPattern(const PatternJob& job, const PatternArgs& args) {
    const uint32_t code = static_cast<uint32_t>(args.i0);
    const double W = job.W, H = job.H;
    // The cell size is a fraction of the picture height, limited to one half.
    const double c = job.r.cellSize >= 0.5f ? 0.5 : static_cast<double>(job.r.cellSize);
    const double cellH = std::max(2.0, c * H);
    // Equals c x W / aspect, which makes the cell as wide as it is high on display. With W 200, H
    // 100, aspect 2 and c 0.1, both sides are 10 samples.
    double cellW = c * H * (1.0 / ((static_cast<double>(job.r.aspect) * H) * (1.0 / W)));
    cellW = std::max(2.0, cellW);

    // A picture narrower than half a cell still gets one column of cells.
    const uint64_t nX = std::max<uint64_t>(1, CellCount(W, cellW));
    const uint64_t nY = std::max<uint64_t>(1, CellCount(H, cellH));
    ScratchBlock columnEnds(sizeof(int32_t) * nX), rowEnds(sizeof(int32_t) * nY);
    if (!columnEnds.Ok() || !rowEnds.Ok()) return kPatternNoMemory;
    int32_t* colEnd = columnEnds.As<int32_t>();
    int32_t* rowEnd = rowEnds.As<int32_t>();
    if (CellCount(W, cellW) == 0) {
        colEnd[0] = static_cast<int32_t>(job.W);
    } else {
        CellEnds(W, cellW, colEnd, nX);
    }
    // Rows need no special case: a cell is at most half the height or 2 samples high, so a picture
    // of one row or more counts at least one cell.
    CellEnds(H, cellH, rowEnd, nY);

    const uint64_t N = nX * nY;
    // Refuses more than 2^38 cells before the byte size is formed, which keeps that product at or
    // below 2^40.
    if (N > (uint64_t{1} << 40) / sizeof(int32_t)) return kPatternNoMemory;
    // Up to 1024 cells on the stack, a larger table from the heap.
    ScratchBlock table(sizeof(int32_t) * N, 4096);
    if (!table.Ok()) return kPatternNoMemory;
    int32_t* values = table.As<int32_t>();
    std::fill(values, values + N, 0);
    FillCellOrder(code, CellGrid{values, static_cast<int64_t>(nX), static_cast<int64_t>(nY)}, job.M);

    // y and x carry on from cell to cell, so each cell covers the samples from the previous end up
    // to its own.
    uint32_t y = 0;
    for (uint64_t r = 0; r < nY; ++r) {
        int64_t x = 0;
        for (uint64_t col = 0; col < nX; ++col) {
            const int32_t v = values[r * nX + col];
            for (; x < colEnd[col]; ++x) job.Store(static_cast<uint32_t>(x), v);
        }
        // The rows of a cell are identical, so the line is stored once and put out repeatedly.
        for (; y < static_cast<uint32_t>(rowEnd[r]); ++y) job.Put(y);
    }
    return 0;
}

}  // namespace GradientGenerator::detail
