#include "platform/dshow/checkbytes.h"

#include <cstring>

#include "platform/dshow/uuids.h"

namespace dshow {

GUID SubtypeFromCheckBytes(const BYTE* p, size_t n) {
    auto at = [&](size_t i, const char* s) {
        const size_t len = std::strlen(s);
        return n >= i + len && std::memcmp(p + i, s, len) == 0;
    };
    if (at(0, "RIFF") && at(8, "AVI ")) return MEDIASUBTYPE_Avi;
    if (at(0, "RIFF") && at(8, "WAVE")) return MEDIASUBTYPE_WAVE;
    if (n >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA) {
        if ((p[4] & 0xF0) == 0x20) return MEDIASUBTYPE_MPEG1System;
        if ((p[4] & 0xC0) == 0x40) return MEDIASUBTYPE_MPEG2_PROGRAM;
    }
    if (n > 376 && p[0] == 0x47 && p[188] == 0x47 && p[376] == 0x47) return MEDIASUBTYPE_MPEG2_TRANSPORT;
    if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3) return MEDIASUBTYPE_MPEG1Video;
    if (n >= 2 && p[0] == 0x0B && p[1] == 0x77) return MEDIASUBTYPE_DOLBY_AC3;
    if (at(0, "ID3") || (n >= 2 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x06) != 0)) {
        return MEDIASUBTYPE_MPEG1Audio;
    }
    return GUID_NULL;
}

}  // namespace dshow
