// The sizes a sweep runs and the table it prints: per filter and format pair, how many sizes it ran, how many came
// out as expected, how many the filter refused at connection, and the first failures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sweep {

struct Size {
    int32_t w, h;
};
std::string Name(const Size& s);

// MIVO_SWEEP=full: every width and height from 1 to 67 and the odd large sizes. Otherwise a sample of the same grid,
// fixed by the seed (MIVO_TEST_SEED): every width and every height once, each with a partner drawn from the grid,
// `scale` x 67 more drawn, 351 x 287, 3 x 3 and 1 x 1, and with `large` the other odd large sizes. MIVO_SWEEP may
// also list sizes ("351x287,3x3") to replay.
bool FullSweep();
std::vector<Size> Sizes(double scale = 1.0, bool large = false);
uint32_t Seed();

class Table {
public:
    explicit Table(std::string title) : title_(std::move(title)) {}
    // Prints the table and fails the test once per row with failures (naming its first ones).
    ~Table();
    // A size that came out as expected, the worst plane `db` from the oracle's.
    void Pass(const std::string& row, double db = 99);
    void Refused(const std::string& row, const Size& s);
    void Fail(const std::string& row, const Size& s, const std::string& why);
    int Failures() const;

private:
    struct Row {
        int sizes = 0, passed = 0, refused = 0, failed = 0;
        double worstDb = 99;
        std::vector<std::string> firstFailures;
        std::vector<std::string> firstRefusals;
    };
    std::string title_;
    std::map<std::string, Row> rows_;
};

}  // namespace sweep
