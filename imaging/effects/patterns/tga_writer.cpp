// Grey TGA files of one pattern: 8-bit samples as an uncompressed black-and-white image, 16-bit
// samples with an extension area that records the 14 significant bits.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/effects/patterns/gradient_generator.h"

namespace GradientGenerator {

namespace {

constexpr size_t kHeaderBytes = 18;
constexpr size_t kExtensionBytes = 592;
constexpr size_t kFooterBytes = 26;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

}  // namespace

void WriteTgaRecords(uint8_t* header, uint8_t* footer, uint8_t* extension, uint16_t width, uint16_t height,
                     uint16_t bytesPerSample, uint32_t imageBytes) {
    std::memset(header, 0, kHeaderBytes);
    std::memset(footer, 0, kFooterBytes);
    std::memset(extension, 0, kExtensionBytes);
    const bool wide = bytesPerSample == 2;
    header[2] = wide ? 0x23 : 3;
    Put16(header + 12, width);
    Put16(header + 14, height);
    header[16] = static_cast<uint8_t>(bytesPerSample * 8);
    header[17] = 0x20;  // first line at the top

    Put16(extension + 0, kExtensionBytes);
    extension[469] = 0x20;
    if (wide) {
        Put32(footer + 0, static_cast<uint32_t>(kHeaderBytes) + imageBytes);
        extension[495] = 0x30;
        Put16(extension + 500, 1);
        Put16(extension + 502, 16);
        Put16(extension + 504, 0x810E);
        Put16(extension + 510, 1);
        Put32(extension + 548, 0x3FFF);
        Put32(extension + 552, 0x3FFF);
        Put32(extension + 556, 0x3FFF);
    }
    std::memcpy(footer + 8, "TRUEVISION-XFILE.", 18);
}

int32_t writeGradientPatternToTGAfile(const char* path, uint32_t code, uint32_t width, uint32_t height,
                                      uint32_t bytesPerSample) {
    // The header holds 16-bit sizes, and only 1- and 2-byte samples have a defined layout.
    if (bytesPerSample != 1 && bytesPerSample != 2) return kPatternBadBitDepth;
    if (width > 0xFFFF || height > 0xFFFF) return kPatternBadSize;
    const uint64_t imageBytes = uint64_t{width} * height * bytesPerSample;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[imageBytes ? imageBytes : 1]);
    if (!pixels) return kPatternNoMemory;

    const bool wide = bytesPerSample == 2;
    WexGradientData r{};
    r.size = sizeof r;
    r.width = width;
    r.height = height;
    r.pitch = static_cast<int32_t>(width * bytesPerSample);
    r.bitDepth = wide ? 16 : 8;
    r.significantBits = wide ? 14 : 8;
    r.maxValue = wide ? 16320 : 255;
    r.buffer = pixels.get();
    r.aspect = 4.0f / 3.0f;
    r.cellSize = 1.0f / 12.0f;
    r.flags = 0;

    uint8_t header[kHeaderBytes], footer[kFooterBytes], extension[kExtensionBytes];
    WriteTgaRecords(header, footer, extension, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                    static_cast<uint16_t>(bytesPerSample), static_cast<uint32_t>(imageBytes));

    if (int32_t result = WexGenerateGradient(&r, code); result != kPatternOk) return result;

    if (!path) return kPatternFileError;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return kPatternFileError;
    struct stat st {};
    const bool regularFile = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    bool ok = std::fwrite(header, 1, kHeaderBytes, f) == kHeaderBytes &&
              std::fwrite(pixels.get(), 1, imageBytes, f) == imageBytes &&
              (!wide || std::fwrite(extension, 1, kExtensionBytes, f) == kExtensionBytes) &&
              std::fwrite(footer, 1, kFooterBytes, f) == kFooterBytes;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        // A cut-short file would read as a valid but wrong picture.
        if (regularFile) std::remove(path);
        return kPatternFileError;
    }
    return kPatternOk;
}

}  // namespace GradientGenerator
