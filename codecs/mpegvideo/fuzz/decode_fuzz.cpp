// libFuzzer target: mutated streams through the engine's whole call protocol. An input reaches the decoder
// when a picture comes out.
// Build: cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
//        -DMIVO_FUZZ=ON -DMIVO_TESTS=OFF && cmake --build build/fuzz --target mpegvideo_fuzz
// Seeds: codecs/mpegvideo/fuzz/make_corpus.sh DIR (small ffmpeg-made streams).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/mpegvideo/core.h"
#include "platform/win32/cpu.h"
#include "testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The largest picture the stores accept, at full-size YUY2.
    static std::vector<uint8_t> bitmap(size_t(4096) * 2816 * 2);
    const uint8_t mode = data[0];
    data += 1;
    size -= 1;
    mpv::VideoDecoderCore core;
    static const win32::CpuLevel levels[] = {win32::CpuLevel::Scalar, win32::CpuLevel::Mmx, win32::CpuLevel::Isse,
                                             win32::CpuLevel::Sse2};
    core.routines = &mpv::RoutineTableForLevel(levels[mode & 3]);
    core.SetOutputFormat((mode >> 2) & 1, (mode & 8) ? 4 : 6);
    core.SetupStride(0);
    core.Init();
    // Buffers end where a picture start code follows other data, as the filter cuts them.
    std::vector<size_t> cuts = {0};
    bool picture = false;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] || data[i + 1] || data[i + 2] != 1) continue;
        uint8_t code = data[i + 3];
        if ((code == 0x00 || code == 0xB3 || code == 0xB8) && picture) {
            cuts.push_back(i);
            picture = false;
        }
        if (code == 0x00) picture = true;
    }
    cuts.push_back(size);
    int32_t consumed;
    const int frameMode = 1 + ((mode >> 4) % 3);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        // An exact-size copy, so any read past the length is caught.
        std::vector<uint8_t> buf(data + cuts[k], data + cuts[k + 1]);
        if (core.DecodeStream(k == 0 ? 0 : 1, buf.data(), int32_t(buf.size()), bitmap.data(), frameMode, &consumed) &&
            k > 0)
            fuzzing::Reached();
    }
    if (core.DecodeStream(-1, nullptr, 0, bitmap.data(), 3, &consumed)) fuzzing::Reached();
    core.DecodeStream(-2, nullptr, 0, bitmap.data(), 3, &consumed);
    return 0;
}
