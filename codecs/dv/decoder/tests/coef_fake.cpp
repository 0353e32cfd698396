// Test stand-ins for the outside colour-conversion library: one answers BT.709 coefficients, the
// other (COEF_FAIL) fails.
#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int32_t CSC_ReadCoef_YUVRGB(void* record) {
#ifdef COEF_FAIL
    (void)record;
    return -1;
#else
    unsigned char* r = static_cast<unsigned char*>(record);
    const double cUB = 2.112, cUG = -0.213, cY = 1.164, cVG = -0.533, cVR = 1.793;
    std::memcpy(r + 0, &cUB, 8);
    std::memcpy(r + 32, &cUG, 8);
    std::memcpy(r + 40, &cY, 8);
    std::memcpy(r + 48, &cVG, 8);
    std::memcpy(r + 80, &cVR, 8);
    return 1;
#endif
}
