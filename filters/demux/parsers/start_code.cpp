#include "filters/demux/parsers/start_code.h"

namespace demux {

const uint8_t* FindStartCodeScalar(const uint8_t* p, const uint8_t* end) {
    const uint8_t* q = p;
    while (end - q > 3) {
        // The third byte decides how far a code can start: above 1, none of q, q + 1, q + 2 begins one.
        if (q[2] > 1) {
            q += 3;
        } else if (q[2] == 0) {
            q += 1;
        } else {
            if (q[0] == 0 && q[1] == 0) return q;
            q += 3;
        }
    }
    return end - p > 3 ? end - 3 : p;
}

const StartCodeRoutines& SelectStartCodeRoutines(win32::CpuLevel level) {
    static const StartCodeRoutines scalar{FindStartCodeScalar};
    static const StartCodeRoutines sse2 = [] {
        StartCodeRoutines r = scalar;
        r.find = FindStartCodeSse2;
        return r;
    }();
    if (level >= win32::CpuLevel::Sse2) return sse2;
    return scalar;
}

}  // namespace demux
