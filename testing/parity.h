// The parity harness: every kernel level the machine has, against the scalar form, on random and
// edge inputs, with destinations that show a byte one form writes and the other does not.
//
// A family hands over its selector (level -> table of routines) and a body. The body runs once per
// level above scalar, up to the processor's level as the CPU module reports it (so MIVO_CPU caps it;
// levels not run are printed). Inside, each `Slot` pairs the scalar routine with the level's one; a
// pointer equal to the scalar one, or already checked at a lower level, is skipped, so each routine
// is checked once, at the lowest level that brings it. A slot's check runs both routines on the same
// input and compares; the harness supplies the input patterns, the shapes (widths 1 to 2 x the step
// plus odd tails, heights 1 to 3, signed pitches, gaps with garbage, starts off alignment) and
// guarded areas. A failure names family, slot, level and seed (MIVO_TEST_SEED replays a run). A run
// that reaches the top level and compares no routine at all fails: its tables hold nothing to check.
//
// A routine table does not show which kernel a method, an engine or a conversion picks at a level,
// how it splits a row between body and tail there, or which scalar form it hands the call to below
// a level: `SameAtEveryLevel` checks whole calls, made at each level, against the scalar level's.
// An area ends where its last row ends, at an unreadable page: a read or write past it stops the test.
//
// Example: a row kernel  void (*)(const uint8_t* src, uint8_t* dst, int width)  in `FooRoutines::row`,
// 4 bytes out per byte in, 16 pixels a vector step:
//
//   TEST(FooParity, EveryLevel) {
//       namespace parity = mivo::parity;
//       parity::CheckLevels<FooRoutines>("foo", SelectFooRoutines,
//           [](const FooRoutines& scalar, const FooRoutines& t, parity::Level& level) {
//               level.Slot("row", scalar.row, t.row, [](auto ref, auto fn, parity::Rng& rng) {
//                   for (const parity::Shape& s : parity::Shapes(16)) {
//                       parity::Area src(s.width, s.height, s.src);
//                       src.Fill(s.pattern, rng);
//                       parity::Area a(4 * s.width, s.height, s.dst, parity::kReferenceFill);
//                       parity::Area b(4 * s.width, s.height, s.dst, parity::kCandidateFill);
//                       for (int y = 0; y < s.height; ++y) ref(src.Row(y), a.Row(y), s.width);
//                       for (int y = 0; y < s.height; ++y) fn(src.Row(y), b.Row(y), s.width);
//                       ASSERT_TRUE(parity::SameOutput(a, b)) << s;
//                   }
//               });
//           });
//   }
//
// `SelectFooRoutines` takes a win32::CpuLevel; a library whose selector takes its own mask or level
// builds it from `CpuInfoAt(level)` with its own detection function.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/cpu.h"

namespace mivo::parity {

using win32::CpuLevel;
using Rng = std::mt19937;

// The seed of every check: MIVO_TEST_SEED, else a fixed value.
uint32_t Seed();

// The processor record of a machine that stops at `level` (no 3DNow!, SSE state saved), for
// libraries that select by a mask or level of their own.
win32::CpuInfo CpuInfoAt(CpuLevel level);

// Input contents. Alternate: 0x00 and 0xFF in turn, the widest differences between neighbours.
enum class Pattern { Random, Zero, Max, Alternate };
inline constexpr Pattern kPatterns[] = {Pattern::Random, Pattern::Zero, Pattern::Max, Pattern::Alternate};
// Fills n bytes; Random uses rng.
void FillBytes(uint8_t* p, size_t n, Pattern pattern, Rng& rng);

// How an area lies in memory.
struct Layout {
    bool bottomUp = false;  // negative pitch: row 0 is the last row in memory
    int gap = 0;            // bytes between one row's end and the next row's start (garbage in them)
    int misalign = 0;       // bytes the first byte in memory lies past a 64-byte boundary
};

// Destination fills, different per side, so that a byte written by one form only shows.
inline constexpr uint8_t kReferenceFill = 0xA5;
inline constexpr uint8_t kCandidateFill = 0x5A;
// Width of the guard band before every area.
inline constexpr int kGuardBytes = 64;

// rows x rowBytes bytes placed as `layout` says, after a guard band, in memory that ends with the
// highest row: the page after it cannot be read or written, and the few bytes between the row's end
// and that page (the start keeps its alignment) are poisoned under AddressSanitizer. Everything
// that is not a row byte (guard, gaps) holds `fill` and must keep it; rows start with `fill` too.
class Area {
public:
    Area(int rowBytes, int rows, const Layout& layout, uint8_t fill = 0x33);
    ~Area();
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;
    Area(Area&& other) noexcept;
    Area& operator=(Area&&) = delete;
    uint8_t* Row(int y) { return origin_ + pitch_ * y; }
    const uint8_t* Row(int y) const { return origin_ + pitch_ * y; }
    // Row(0) and the signed distance from one row to the next.
    uint8_t* Origin() { return origin_; }
    ptrdiff_t Pitch() const { return pitch_; }
    int RowBytes() const { return rowBytes_; }
    int Rows() const { return rows_; }
    uint8_t FillByte() const { return fill_; }
    // Fills the row bytes (not the gaps or guards).
    void Fill(Pattern pattern, Rng& rng);
    // The area's memory from the guard band before the lowest row to the end of the highest row, as
    // it is and as it was made; for SameOutput.
    const uint8_t* RegionStart() const { return map_ + low_ - kGuardBytes; }
    const std::vector<uint8_t>& Initial() const { return initial_; }
    // Whether the region byte at `offset` is a row byte, and its row and column when it is.
    bool IsRowByte(size_t offset, int* row, int* column) const;

private:
    uint8_t* map_ = nullptr;  // the mapping: its pages, then the unreadable one
    size_t mapBytes_ = 0, slack_ = 0;
    std::vector<uint8_t> initial_;
    uint8_t* origin_;
    ptrdiff_t pitch_;
    size_t low_;   // offset of the lowest row in mem_
    size_t span_;  // bytes from the lowest row's start to the highest row's end
    int rowBytes_, rows_, stride_;
    bool bottomUp_;
    uint8_t fill_;
};

// The verdict on two destinations the two forms wrote (same shape, their own fills): every row byte
// equal, every other byte still its side's fill. The message names the first bad byte (row, column,
// both values), or the first byte written outside the rows.
::testing::AssertionResult SameOutput(const Area& reference, const Area& candidate);

// One case of a kernel's input and output geometry.
struct Shape {
    int width;       // pixels (or whatever unit the kernel counts)
    int height;
    Layout src, dst;
    Pattern pattern;
};
std::ostream& operator<<(std::ostream& os, const Shape& s);

// Widths 1 .. 2 x step + 1, then 3 x step + 1, 4 x step + 3 and, when `large`, 719 and 721; each with
// heights 1, 2 and 3 (1 only for the large widths); source and destination pitches positive and
// negative independently; gaps, misalignments and patterns cycling over the cases.
std::vector<Shape> Shapes(int step, bool large = true);

// Layouts for kernels of one fixed shape (blocks, macroblocks): both pitch signs, gaps from none to
// odd and wide, starts at many offsets from alignment.
std::vector<Layout> Layouts();
std::ostream& operator<<(std::ostream& os, const Layout& l);

// The MMX registers are free again: the x87 tag word marks every register empty.
bool MmxStateClear();

// One level's check of its slots; see CheckLevels.
class Level {
public:
    Level(const char* family, CpuLevel level, std::set<const void*>* checked)
        : family_(family), level_(level), checked_(checked) {}
    CpuLevel level() const { return level_; }

    // Checks `candidate` against `reference` with body(reference, candidate, rng) unless the two are
    // the same routine or the candidate was checked at a lower level. The body runs with a trace
    // naming family, slot, level and seed; afterwards the MMX state must be clear.
    template <class Fn, class Body>
    void Slot(const std::string& name, Fn reference, Fn candidate, Body body) {
        const void* key = reinterpret_cast<const void*>(candidate);
        if (!candidate || candidate == reference || !checked_->insert(key).second) return;
        ++slotsChecked_;
        SCOPED_TRACE(std::string(family_) + " / " + name + " at level " + win32::CpuLevelName(level_) +
                     ", seed " + std::to_string(Seed()));
        Rng rng(Seed());
        body(reference, candidate, rng);
        EXPECT_TRUE(MmxStateClear()) << "the routine left the MMX state set";
    }
    int SlotsChecked() const { return slotsChecked_; }
    // Counts the slots another check of this level compared (a body that checks one slot several
    // times, each with a Level of its own) as compared here.
    void Add(const Level& other) { slotsChecked_ += other.SlotsChecked(); }

private:
    const char* family_;
    CpuLevel level_;
    std::set<const void*>* checked_;
    int slotsChecked_ = 0;
};

// Levels above scalar that this run checks (up to the processor as GetCpuInfo reports it), and
// the message naming those it cannot run.
std::vector<CpuLevel> LevelsToCheck(std::string* skipped = nullptr);

// Runs body(scalarTable, levelTable, level) for every level in `levels` (by default LevelsToCheck(),
// reporting the levels it leaves out); select(level) returns the family's table (by value or pointer) at
// a level. Returns the number of routines checked over all levels.
// Fails the test when `levels` reach the top level and `compared` is 0: a family whose tables at
// every level hold only the scalar routines (or whose body passes none) checks nothing.
void ExpectRoutinesCompared(const char* family, const std::vector<CpuLevel>& levels, int compared);

// Where a level's arithmetic is meant to differ from the scalar level's: its kernel is written for
// instructions the lower levels lack and computes otherwise. A whole call whose name starts with
// `what`, made at a level from `from` to `to`, may lie up to `bound` from the scalar level's bytes
// (and no further); every other call at every level must give the scalar level's bytes exactly.
struct KnownDifference {
    const char* what;
    CpuLevel from, to;
    int bound;
    const char* why;
    // What one step of `bound` allows: 1 level for byte results; for single-precision results the
    // difference it allows on a value of magnitude up to 1, and that times the magnitude above 1.
    double unit = 1.0;
};
// The table of them (testing/parity.cpp).
const std::vector<KnownDifference>& KnownDifferences();
// The entry for a call at a level, or null.
const KnownDifference* KnownDifferenceOf(const std::string& what, CpuLevel level);
// Notes that an entry's bound was needed; EntriesNeverNeeded names the entries whose levels this
// run reached (up to LevelsToCheck's top) under `prefix` and that no call needed: a table entry
// that no longer differs is to be taken out, not kept as a loophole.
void NoteDifferenceSeen(const KnownDifference* entry);
std::vector<std::string> EntriesNeverNeeded(const std::string& prefix);

// Whole calls at every level: what a method, engine or conversion gives when it chooses its kernels
// itself. `run(level)` makes the call with the processor description at `level` (the caller sets it
// the way its library reads it) and returns what the call left: every output byte, its answer too.
// The result at each level LevelsToCheck gives must equal the scalar level's (or keep within the
// bound the table of known differences gives it); a difference names the case, the level, the first
// differing byte and how far apart the two lie. Returns whether all were within their bounds.
template <class Run>
bool SameAtEveryLevel(const std::string& what, Run run) {
    const std::vector<uint8_t> scalar = run(CpuLevel::Scalar);
    for (CpuLevel l : LevelsToCheck()) {
        const std::vector<uint8_t> got = run(l);
        if (got == scalar) continue;
        const KnownDifference* known = KnownDifferenceOf(what, l);
        const int allowed = known ? known->bound : 0;
        size_t first = got.size();
        int worst = got.size() == scalar.size() ? 0 : 256;
        for (size_t i = 0; i < got.size() && i < scalar.size(); ++i) {
            const int d = std::abs(int(got[i]) - int(scalar[i]));
            if (d > allowed && first == got.size()) first = i;
            worst = d > worst ? d : worst;
        }
        if (known && worst <= known->bound) {
            NoteDifferenceSeen(known);
            continue;
        }
        ADD_FAILURE() << what << " at level " << win32::CpuLevelName(l) << ": "
                      << (got.size() != scalar.size() || first == got.size() ? "another size of result"
                                                      : "byte " + std::to_string(first) + " is " +
                                                            std::to_string(got[first]) + ", the scalar level's " +
                                                            std::to_string(scalar[first]) + " (up to " +
                                                            std::to_string(worst) + " apart" +
                                                            (known ? ", beyond the known bound " +
                                                                         std::to_string(known->bound)
                                                                   : std::string()) +
                                                            ")")
                      << ", seed " << Seed();
        return false;
    }
    return true;
}

// As SameAtEveryLevel for calls whose results are single-precision values: each level's values equal
// the scalar level's bit for bit, or lie within the known difference's bound of them (bound x unit x
// the larger of 1 and the scalar value's magnitude); NaN only where the scalar level has NaN.
template <class Run>
bool CloseAtEveryLevel(const std::string& what, Run run) {
    const std::vector<float> scalar = run(CpuLevel::Scalar);
    for (CpuLevel l : LevelsToCheck()) {
        const std::vector<float> got = run(l);
        if (got.size() == scalar.size() && std::memcmp(got.data(), scalar.data(), got.size() * sizeof(float)) == 0)
            continue;
        const KnownDifference* known = KnownDifferenceOf(what, l);
        size_t bad = got.size();
        double worst = 0;
        for (size_t i = 0; i < got.size() && i < scalar.size(); ++i) {
            const double a = got[i], b = scalar[i], d = a == b || (a != a && b != b) ? 0.0 : std::fabs(a - b);
            const double allowed = known ? known->bound * known->unit * std::max(1.0, std::fabs(b)) : 0.0;
            const double scaled = d / std::max(1.0, std::fabs(b));
            if (!(scaled <= worst)) worst = scaled;
            if (!(d <= allowed) && bad == got.size()) bad = i;
        }
        if (got.size() == scalar.size() && bad == got.size()) {
            if (known) NoteDifferenceSeen(known);
            continue;
        }
        ADD_FAILURE() << what << " at level " << win32::CpuLevelName(l) << ": "
                      << (got.size() != scalar.size() ? "another size of result"
                                                      : "value " + std::to_string(bad) + " is " +
                                                            std::to_string(got[bad]) + ", the scalar level's " +
                                                            std::to_string(scalar[bad]) +
                                                            (known ? ", beyond the known bound" : std::string()))
                      << " (up to " << worst << " apart for magnitude 1), seed " << Seed();
        return false;
    }
    return true;
}

template <class Table, class Select, class Body>
int CheckLevels(const char* family, Select select, Body body, std::vector<CpuLevel> levels = {}) {
    if (levels.empty()) {
        std::string skipped;
        levels = LevelsToCheck(&skipped);
        if (!skipped.empty()) std::printf("[ parity ] %s: %s\n", family, skipped.c_str());
    }
    const Table scalar = select(CpuLevel::Scalar);
    std::set<const void*> checked;
    int total = 0;
    for (CpuLevel l : levels) {
        const Table table = select(l);
        Level level(family, l, &checked);
        body(scalar, table, level);
        total += level.SlotsChecked();
    }
    ExpectRoutinesCompared(family, levels, total);
    return total;
}

}  // namespace mivo::parity
