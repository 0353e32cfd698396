/*
 * Chooses the sizes a sweep runs and gathers the outcomes by row. Sizes returns a list taken from
 * the environment, the whole grid, or a sample that depends only on the seed and the scale. Pass,
 * Refused and Fail each count one size in a row that is created on first use, and nothing is
 * reported until the table is destroyed, so it must go out of scope inside the test that its
 * failures belong to.
 */
#include "filters/transform/tests/sweep_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "testing/parity.h"

namespace sweep {

// The form that Sizes parses, so a size printed with a failure can be put into MIVO_SWEEP as it
// stands.
std::string Name(const Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

bool FullSweep() {
    const char* v = std::getenv("MIVO_SWEEP");
    return v && std::strcmp(v, "full") == 0;
}

uint32_t Seed() { return mivo::parity::Seed(); }

std::vector<Size> Sizes(double scale, bool large) {
    constexpr int32_t kSide = 67;
    // Odd sizes of real pictures, and the few-pixel ones.
    const Size named[] = {{351, 287}, {3, 3}, {1, 1}};
    const Size larger[] = {{352, 287}, {351, 288}, {719, 577}, {2, 1081}, {1081, 2}};
    std::set<std::pair<int32_t, int32_t>> chosen;
    // A list of sizes instead ("351x287,3x3"), to replay a failure.
    const char* list = std::getenv("MIVO_SWEEP");
    // "full" has no x, so it is not mistaken for a list. Listed sizes keep their order and
    // repeats, and no fixed sizes are added.
    if (list && std::strchr(list, 'x')) {
        std::vector<Size> sizes;
        for (const char* p = list; *p;) {
            char* end = nullptr;
            const long w = std::strtol(p, &end, 10);
            // For "351x287,3x3" the first number stops at the x and the second at the comma, which
            // is then skipped. An entry without an x gets height 0 and is dropped; text that is no
            // number is passed a character at a time, so the loop ends.
            const long h = *end == 'x' ? std::strtol(end + 1, &end, 10) : 0;
            if (w > 0 && h > 0) sizes.push_back({int32_t(w), int32_t(h)});
            p = *end ? end + 1 : end;
        }
        return sizes;
    }
    if (FullSweep()) {
        for (int32_t w = 1; w <= kSide; ++w)
            for (int32_t h = 1; h <= kSide; ++h) chosen.insert({w, h});
    } else {
        // Every width and every height once, each with a partner drawn from the whole grid, and some more drawn.
        std::mt19937 rng(Seed());
        for (int32_t v = 1; v <= kSide; ++v) {
            chosen.insert({v, int32_t(1 + rng() % kSide)});
            chosen.insert({int32_t(1 + rng() % kSide), v});
        }
        // Truncated: a scale of 0.5 draws 33 more. Repeated draws merge in the set, so at scale 1
        // it holds at most 134 + 67 = 201 sizes.
        const int scattered = int(kSide * scale);
        for (int i = 0; i < scattered; ++i) chosen.insert({int32_t(1 + rng() % kSide), int32_t(1 + rng() % kSide)});
    }
    std::vector<Size> sizes;
    for (const auto& [w, h] : chosen) sizes.push_back({w, h});
    // 3x3 and 1x1 lie inside the grid and may have been drawn already. The larger sizes below each
    // have a side above 67, so they need no such test.
    for (const Size& s : named)
        if (!chosen.count({s.w, s.h})) sizes.push_back(s);
    if (large || FullSweep())
        for (const Size& s : larger) sizes.push_back(s);
    return sizes;
}

void Table::Pass(const std::string& row, double db) {
    Row& r = rows_[row];
    ++r.sizes;
    ++r.passed;
    // Only passes lower this figure; a row without one still shows 99.
    r.worstDb = std::min(r.worstDb, db);
}

void Table::Refused(const std::string& row, const Size& s) {
    Row& r = rows_[row];
    ++r.sizes;
    ++r.refused;
    if (r.firstRefusals.size() < 3) r.firstRefusals.push_back(Name(s));
}

void Table::Fail(const std::string& row, const Size& s, const std::string& why) {
    Row& r = rows_[row];
    ++r.sizes;
    ++r.failed;
    if (r.firstFailures.size() < 3) r.firstFailures.push_back(Name(s) + ": " + why);
}

int Table::Failures() const {
    int n = 0;
    for (const auto& [name, r] : rows_) n += r.failed;
    return n;
}

Table::~Table() {
    std::printf("[ sweep ] %s (seed %u%s)\n", title_.c_str(), Seed(), FullSweep() ? ", the whole grid" : "");
    std::printf("[ sweep ] %-44s %6s %6s %7s %6s %8s\n", "filter: input -> output", "sizes", "equal", "refused", "failed",
                "worst dB");
    for (const auto& [name, r] : rows_) {
        std::printf("[ sweep ] %-44s %6d %6d %7d %6d %8.1f", name.c_str(), r.sizes, r.passed, r.refused, r.failed,
                    r.worstDb);
        // An example helps only when some sizes were refused and others not; a row refused
        // throughout is clear from its counts.
        if (r.refused && r.refused < r.sizes) std::printf("  refused e.g. %s", r.firstRefusals.front().c_str());
        std::printf("\n");
        for (const std::string& f : r.firstFailures) std::printf("[ sweep ]     %s\n", f.c_str());
        if (r.failed) {
            std::string text;
            for (const std::string& f : r.firstFailures) text += "\n  " + f;
            // Does not end the test, so the remaining rows are still printed and reported.
            ADD_FAILURE() << name << ": " << r.failed << " of " << r.sizes << " sizes differ, first:" << text;
        }
    }
}

}  // namespace sweep
