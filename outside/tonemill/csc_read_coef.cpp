// CSC_ReadCoef_YUVRGB: the library's current YUV-to-RGB coefficients (studio-range BT.601),
// written as 64-bit floating-point values into the caller's 128-byte record:
// offset 0 Cb to B, 32 Cb to G, 40 Y gain, 48 Cr to G, 80 Cr to R; the other bytes are zero.
#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int32_t CSC_ReadCoef_YUVRGB(void* record) {
    if (!record) return -1;
    unsigned char* r = static_cast<unsigned char*>(record);
    std::memset(r, 0, 128);
    const double cUB = 2.017, cUG = -0.392, cY = 1.164, cVG = -0.813, cVR = 1.596;
    std::memcpy(r + 0, &cUB, 8);
    std::memcpy(r + 32, &cUG, 8);
    std::memcpy(r + 40, &cY, 8);
    std::memcpy(r + 48, &cVG, 8);
    std::memcpy(r + 80, &cVR, 8);
    return 0;
}
