// libFuzzer target over the pattern and mask generators: every record field comes from the input
// (NaN, infinities and huge sizes included). A record whose picture fits a few megabytes gets an
// exactly sized buffer, so a write outside the described lines is caught; larger ones are asked to
// validate only (the gradient generator) or are not drawn. An input reaches the generators when a pattern or a
// mask is drawn.
// A fuzzer in the clang fuzz build (scripts/fuzz); the test build replays its seeds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/effects/patterns/gradient_generator.h"
#include "testing/fuzz_seeds.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    template <class T>
    T Next() {
        T v{};
        if (at + sizeof(T) <= size) std::memcpy(&v, data + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
};

constexpr uint64_t kMaxBytes = 4u << 20;

// An exactly sized picture for the record's pitch and height, buffer at line 0.
bool Attach(std::vector<uint8_t>& memory, uint32_t height, int32_t pitch, void*& buffer) {
    const uint64_t line = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(pitch)));
    if (height == 0 || line == 0 || line * height > kMaxBytes) return false;
    memory.assign(line * height, 0);
    buffer = memory.data() + (pitch < 0 ? line * (height - 1) : 0);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t which = in.Next<uint8_t>();
    std::vector<uint8_t> memory;
    if (which & 1) {
        GradientGenerator::WexMaskData r{};
        r.size = sizeof r + (which & 2 ? 0u : in.Next<uint8_t>() % 3) - 1;
        r.width = in.Next<uint16_t>();
        r.height = in.Next<uint16_t>();
        r.pitch = static_cast<int32_t>(r.width) * (which & 4 ? -1 : 1) + in.Next<int8_t>();
        r.bitDepth = which & 8 ? 16 : 8;
        r.significantBits = in.Next<uint8_t>() % 18;
        r.maxValue = in.Next<uint32_t>() & 0x1FFFF;
        r.aspect = in.Next<float>();
        r.flags = in.Next<uint8_t>();
        r.x0 = in.Next<float>();
        r.y0 = in.Next<float>();
        r.x1 = in.Next<float>();
        r.y1 = in.Next<float>();
        r.softness = in.Next<float>();
        r.softnessY = in.Next<float>();
        const uint32_t type = in.Next<uint8_t>() % 5;
        if (!Attach(memory, r.height, r.pitch, r.buffer)) return 0;
        if (GradientGenerator::WexGenerateMask(&r, type) == GradientGenerator::kPatternOk) fuzzing::Reached();
    } else {
        GradientGenerator::WexGradientData r{};
        r.size = sizeof r + (which & 2 ? 0u : in.Next<uint8_t>() % 3) - 1;
        const bool huge = which & 16;
        r.width = huge ? in.Next<uint32_t>() : in.Next<uint16_t>() % 1024;
        r.height = huge ? in.Next<uint32_t>() : in.Next<uint16_t>() % 256;
        r.bitDepth = which & 8 ? 16 : (which & 32 ? in.Next<uint8_t>() : 8);
        const int32_t line = static_cast<int32_t>((uint64_t{r.width} * (r.bitDepth & 0xFF)) >> 3);
        const int32_t pitch = huge ? in.Next<int32_t>() : line + in.Next<int8_t>();
        // Negated the way the bits wrap: INT32_MIN stays a pitch the generator must refuse, not an overflow here.
        r.pitch = which & 4 ? static_cast<int32_t>(0u - static_cast<uint32_t>(pitch)) : pitch;
        r.significantBits = in.Next<uint8_t>() % 18;
        r.maxValue = in.Next<uint32_t>() & 0x1FFFF;
        r.aspect = in.Next<float>();
        r.cellSize = in.Next<float>();
        r.flags = in.Next<uint8_t>() & 1;
        const uint32_t code = in.Next<uint16_t>() % 601;
        if (!Attach(memory, r.height, r.pitch, r.buffer)) {
            // Too large to draw here: the checks and dispatch still run.
            static uint8_t dummy;
            r.buffer = &dummy;
            r.flags |= GradientGenerator::kValidateOnly;
        }
        if (GradientGenerator::WexGenerateGradient(&r, code) == GradientGenerator::kPatternOk &&
            !(r.flags & GradientGenerator::kValidateOnly))
            fuzzing::Reached();
    }
    return 0;
}
