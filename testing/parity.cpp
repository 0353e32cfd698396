/*
 * Builds the inputs, guarded buffers and verdicts used to hold a vector kernel against its scalar
 * form. A Shape gives one case's geometry; an Area maps memory for it, fills it and keeps a
 * snapshot; SameOutput then compares two Areas byte by byte, using each one's snapshot to spot
 * stray writes. LevelsToCheck decides which processor levels a run covers. Whole calls take
 * another path: a table lists the permitted deviations, and the entries a run needed collect in a
 * process-wide set, so EntriesNeverNeeded means something only after those calls have run.
 */
#include "testing/parity.h"

#include <fenv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MIVO_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define MIVO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define MIVO_POISON(p, n) ((void)(p), (void)(n))
#define MIVO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace mivo::parity {

// The variable is read anew on each call and parsed as decimal; text that does not start with a
// number gives seed 0, not the fixed default.
uint32_t Seed() {
    const char* s = std::getenv("MIVO_TEST_SEED");
    return s ? uint32_t(std::strtoul(s, nullptr, 10)) : 20261214u;
}

// Composes CPUID words by hand and lets the CPU module's own decoder turn them into a record. The
// words are the same for every level, so only the level argument tells one result from another;
// words not set here stay zero.
win32::CpuInfo CpuInfoAt(CpuLevel level) {
    win32::CpuidWords w{};
    w.leaf0[0] = 1;
    // CPUID returns the vendor string in EBX, EDX, ECX order, hence the indices 1, 3, 2.
    std::memcpy(&w.leaf0[1], "Genu", 4);
    std::memcpy(&w.leaf0[3], "ineI", 4);
    std::memcpy(&w.leaf0[2], "ntel", 4);
    w.leaf1[0] = 0x000006F6;
    w.leaf1[3] = (1u << 23) | (1u << 24) | (1u << 25) | (1u << 26);  // MMX, FXSR, SSE, SSE2
    w.ext0[0] = 0x80000001u;
    return win32::DecodeCpuid(w, level);
}

// Only Random draws from rng, one draw per byte, so the other patterns leave the sequence where it
// was. Alternate restarts at 0x00 on each call.
void FillBytes(uint8_t* p, size_t n, Pattern pattern, Rng& rng) {
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
            case Pattern::Random: p[i] = uint8_t(rng()); break;
            case Pattern::Zero: p[i] = 0; break;
            case Pattern::Max: p[i] = 0xFF; break;
            case Pattern::Alternate: p[i] = (i & 1) ? 0xFF : 0x00; break;
        }
    }
}

Area::Area(int rowBytes, int rows, const Layout& layout, uint8_t fill)
    : rowBytes_(rowBytes), rows_(rows), bottomUp_(layout.bottomUp), fill_(fill) {
    stride_ = rowBytes + layout.gap;
    // No gap follows the last row, so the span ends with its last byte: 3 rows of 16 bytes with
    // gap 5 have stride 21 and span 2 x 21 + 16 = 58.
    span_ = rows > 0 ? size_t(stride_) * size_t(rows - 1) + size_t(rowBytes) : 0;
    // The lowest row starts `misalign` bytes past a 64-byte boundary, behind the guard band, and the
    // highest ends at most 63 bytes before the unreadable page.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The 128 spare bytes exceed the at most 63 bytes of slack, so the guard band below low_ stays
    // inside the mapping.
    const size_t pages = (size_t(kGuardBytes) + 128 + span_ + page - 1) / page;
    mapBytes_ = (pages + 1) * page;
    void* m = mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    map_ = static_cast<uint8_t*>(m);
    uint8_t* guard = map_ + pages * page;
    mprotect(guard, page, PROT_NONE);
    const size_t misalign = size_t(layout.misalign & 63);
    // Rounds down to a 64-byte boundary, then adds the misalignment back. With one 4096-byte page,
    // span 58 and misalign 3: 4035 rounds to 4032, low_ is 4035 and the slack is 3.
    low_ = ((pages * page - span_ - misalign) & ~size_t(63)) + misalign;
    slack_ = pages * page - low_ - span_;
    std::memset(map_ + low_ - kGuardBytes, fill, size_t(kGuardBytes) + span_);
    // Page protection works on whole pages and cannot catch an overrun that stays within the
    // slack; the poison covers those bytes.
    MIVO_POISON(map_ + low_ + span_, slack_);
    uint8_t* low = map_ + low_;
    pitch_ = bottomUp_ ? -ptrdiff_t(stride_) : ptrdiff_t(stride_);
    // Bottom-up, row 0 is the highest in memory and the negative pitch walks down from it, so
    // Row(y) needs no case of its own.
    origin_ = bottomUp_ && rows > 0 ? low + size_t(stride_) * size_t(rows - 1) : low;
    // Garbage in the gaps: a kernel that reads there and uses it shows.
    Rng rng(uint32_t(rowBytes * 131 + rows));
    for (int y = 0; y + 1 < rows; ++y)
        for (int g = 0; g < layout.gap; ++g) low[size_t(stride_) * size_t(y) + size_t(rowBytes) + size_t(g)] = uint8_t(rng());
    // Taken after the gap garbage is written, because SameOutput checks guard and gap bytes
    // against this copy, not against the fill.
    initial_.assign(low - kGuardBytes, low + span_);
}

Area::~Area() {
    if (!map_) return;
    // Poison marks belong to addresses, so they are lifted before the range goes back to the
    // system and may be mapped again.
    MIVO_UNPOISON(map_ + low_ + span_, slack_);
    munmap(map_, mapBytes_);
}

Area::Area(Area&& o) noexcept
    : map_(o.map_), mapBytes_(o.mapBytes_), slack_(o.slack_), initial_(std::move(o.initial_)), origin_(o.origin_),
      pitch_(o.pitch_), low_(o.low_), span_(o.span_), rowBytes_(o.rowBytes_), rows_(o.rows_), stride_(o.stride_),
      bottomUp_(o.bottomUp_), fill_(o.fill_) {
    // The mapping itself does not move, so the copied origin_ stays valid; clearing the source's
    // map_ keeps its destructor from unmapping it.
    o.map_ = nullptr;
}

// Goes by row number, not by address, so the same rng state gives the same picture in top-down and
// bottom-up areas.
void Area::Fill(Pattern pattern, Rng& rng) {
    for (int y = 0; y < rows_; ++y) FillBytes(Row(y), size_t(rowBytes_), pattern, rng);
}

bool Area::IsRowByte(size_t offset, int* row, int* column) const {
    if (offset < size_t(kGuardBytes) || rows_ <= 0 || stride_ <= 0) return false;
    const size_t rel = offset - size_t(kGuardBytes);
    const size_t line = rel / size_t(stride_), col = rel % size_t(stride_);
    if (line >= size_t(rows_) || col >= size_t(rowBytes_)) return false;
    *row = bottomUp_ ? rows_ - 1 - int(line) : int(line);
    *column = int(col);
    return true;
}

::testing::AssertionResult SameOutput(const Area& reference, const Area& candidate) {
    // Must come first: equal row size, count and pitch make both regions equally long, which lets
    // one index run over both below.
    if (reference.RowBytes() != candidate.RowBytes() || reference.Rows() != candidate.Rows() ||
        reference.Pitch() != candidate.Pitch())
        return ::testing::AssertionFailure() << "the two areas differ in shape";
    const uint8_t* a = reference.RegionStart();
    const uint8_t* b = candidate.RegionStart();
    const std::vector<uint8_t>& a0 = reference.Initial();
    const std::vector<uint8_t>& b0 = candidate.Initial();
    for (size_t i = 0; i < a0.size(); ++i) {
        int row, column;
        // Row bytes are compared side against side; all others against their own side's snapshot,
        // since the two fills differ by design.
        if (reference.IsRowByte(i, &row, &column)) {
            if (a[i] != b[i]) {
                std::ostringstream m;
                m << "row " << row << " byte " << column << ": scalar " << int(a[i]) << ", level " << int(b[i]);
                if (a[i] == reference.FillByte()) m << " (the scalar form left it unwritten)";
                if (b[i] == candidate.FillByte()) m << " (the level left it unwritten)";
                return ::testing::AssertionFailure() << m.str();
            }
        } else if (a[i] != a0[i] || b[i] != b0[i]) {
            // Negative positions lie in the guard band: index 60 gives -4.
            const long long at = (long long)i - kGuardBytes;
            std::ostringstream m;
            m << (a[i] != a0[i] ? "the scalar form" : "the level") << " wrote outside the rows, at byte " << at
              << " from the lowest row's start (" << (at < 0 ? "before the area" : "in a gap or after the area")
              << "): " << int(a[i] != a0[i] ? a[i] : b[i]) << " over " << int(a[i] != a0[i] ? a0[i] : b0[i]);
            return ::testing::AssertionFailure() << m.str();
        }
    }
    return ::testing::AssertionSuccess();
}

std::ostream& operator<<(std::ostream& os, const Layout& l) {
    return os << (l.bottomUp ? "bottom-up" : "top-down") << " gap " << l.gap << " misalign " << l.misalign;
}

std::ostream& operator<<(std::ostream& os, const Shape& s) {
    // Indexed by the Pattern value, so the order must follow the enumerators.
    static const char* names[] = {"random", "zero", "max", "alternate"};
    return os << s.width << "x" << s.height << ", source " << s.src << ", destination " << s.dst << ", "
              << names[int(s.pattern)] << " input";
}

std::vector<Layout> Layouts() {
    return {{false, 0, 0}, {true, 0, 1}, {false, 5, 3}, {true, 13, 7},
            {false, 1, 15}, {true, 2, 8}, {false, 16, 4}, {true, 7, 11}};
}

std::vector<Shape> Shapes(int step, bool large) {
    std::vector<int> widths;
    // Covers widths below one vector step, exact steps, and every tail after a first step; for
    // step 16 this is 1 to 33, then 49 and 67.
    for (int w = 1; w <= 2 * step + 1; ++w) widths.push_back(w);
    widths.push_back(3 * step + 1);
    widths.push_back(4 * step + 3);
    if (large) {
        widths.push_back(719);
        widths.push_back(721);
    }
    std::vector<Shape> shapes;
    int n = 0;
    for (int w : widths) {
        for (int h = 1; h <= (w > 4 * step + 3 ? 1 : 3); ++h) {
            Shape s;
            s.width = w;
            s.height = h;
            // Everything below derives from the case counter, so a given step yields the same list
            // on every run. The multipliers 7 and 5 are odd, so the misalignments pass through all
            // 16 values.
            s.src.bottomUp = (n & 1) != 0;
            s.dst.bottomUp = (n & 2) != 0;
            s.src.gap = (n % 3) * 5;
            s.dst.gap = (n % 5) * 3;
            s.src.misalign = (n * 7) % 16;
            s.dst.misalign = (n * 5 + 3) % 16;
            // Three cases in four are random; cases 3, 7 and 11 take Zero, Max and Alternate, then
            // the cycle repeats.
            s.pattern = kPatterns[n % 4 == 3 ? 1 + (n / 4) % 3 : 0];
            shapes.push_back(s);
            ++n;
        }
    }
    return shapes;
}

bool MmxStateClear() {
    fenv_t env;
    fegetenv(&env);
    // The tag word holds two bits for each of eight registers, 11 meaning empty. MMX instructions
    // mark them in use until EMMS, and x87 code run in that state can produce NaNs.
    return env.__tags == 0xFFFF;
}

void ExpectRoutinesCompared(const char* family, const std::vector<CpuLevel>& levels, int compared) {
    const CpuLevel top = CpuLevel(win32::kCpuLevelCount - 1);
    // A run capped below the top level may rightly find nothing to compare, so it does not fail.
    if (compared == 0 && std::find(levels.begin(), levels.end(), top) != levels.end())
        ADD_FAILURE() << family << ": no level up to " << win32::CpuLevelName(top)
                      << " holds a routine of its own, so nothing was compared";
}

const std::vector<KnownDifference>& KnownDifferences() {
    // Static, so the entries keep their addresses: callers hold pointers to them, and the seen set
    // identifies entries by pointer.
    static const std::vector<KnownDifference> table = {
        // The 32-bit gradient wipe's kernels in MMX registers (the MMX one and its SSE2-level twin)
        // weigh by a threshold and a ramp truncated to 1/32640 and truncate the weight, where the
        // scalar kernel below integer SSE rounds a double weight: the weight, and so the blend, lies
        // up to 3 levels from the scalar level's (imaging/composite/wipe_scalar.cpp, MmxRuleHolds).
        {"CompositeTwoSrcAndAlphaGradient 4:4:4:4", CpuLevel::Isse, CpuLevel::Sse2, 3,
         "the wipe's MMX-register kernels weigh in fixed point and truncate"},
        {"CompositeTwoSrcAndAlphaGradient raw", CpuLevel::Isse, CpuLevel::Sse2, 3,
         "the wipe's MMX-register kernels weigh in fixed point and truncate"},
        // The 3-D vector operations' style 3 on a processor with SSE computes in single precision,
        // where below SSE (and in the other styles) the scalar forms compute wider and round once.
        // Normalising takes the approximate reciprocal (square root), 1.5 x 2^-12 relative at most.
        {"Operations3D NormalizeVectors", CpuLevel::Sse, CpuLevel::Sse2, 2,
         "the approximate reciprocal and reciprocal square root of SSE", 1.0 / 4096},
        // A length rounds its three squares, two sums and the root in single precision: within
        // 3 x 10^-7 of the length.
        {"Operations3D LengthOfVectors", CpuLevel::Sse, CpuLevel::Sse2, 3, "single-precision sums and root", 1e-7},
        // A linear transform rounds three products and two sums in single precision: within
        // 3 x 10^-7 of the sum of the terms' magnitudes, 3 x 10^-4 for terms up to 1000.
        {"Transform3D linear", CpuLevel::Sse, CpuLevel::Sse2, 300, "single-precision products and sums", 1e-6},
    };
    return table;
}

namespace {
std::set<const KnownDifference*>& SeenDifferences() {
    static std::set<const KnownDifference*> seen;
    return seen;
}
}  // namespace

const KnownDifference* KnownDifferenceOf(const std::string& what, CpuLevel level) {
    for (const KnownDifference& k : KnownDifferences())
        if (what.rfind(k.what, 0) == 0 && level >= k.from && level <= k.to) return &k;
    return nullptr;
}

void NoteDifferenceSeen(const KnownDifference* entry) { SeenDifferences().insert(entry); }

std::vector<std::string> EntriesNeverNeeded(const std::string& prefix) {
    const CpuLevel top = win32::GetCpuInfo().level;
    std::vector<std::string> unused;
    for (const KnownDifference& k : KnownDifferences())
        if (std::string(k.what).rfind(prefix, 0) == 0 && top >= k.from && !SeenDifferences().count(&k))
            unused.push_back(k.what);
    return unused;
}

// Levels come in ascending order, which CheckLevels relies on to check a shared routine at the
// lowest level that has it. The list is empty on a scalar-only run, and skipped is written only
// when some level is left out.
std::vector<CpuLevel> LevelsToCheck(std::string* skipped) {
    const CpuLevel top = win32::GetCpuInfo().level;
    std::vector<CpuLevel> levels;
    std::string notRun;
    for (int l = 1; l < win32::kCpuLevelCount; ++l) {
        if (l <= int(top)) levels.push_back(CpuLevel(l));
        else notRun += std::string(notRun.empty() ? "" : ", ") + win32::CpuLevelName(CpuLevel(l));
    }
    if (skipped && !notRun.empty())
        *skipped = "levels " + notRun + " not checked: the processor (or MIVO_CPU) stops at " +
                   win32::CpuLevelName(top);
    return levels;
}

}  // namespace mivo::parity
