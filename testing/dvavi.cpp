#include "testing/dvavi.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/media.h"

namespace mivo::testing {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t w : v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Chunk(const char* tag, const Bytes& data) {
    Bytes c(tag, tag + 4);
    for (int i = 0; i < 4; ++i) c.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() & 1) c.push_back(0);
    return c;
}

Bytes List(const char* tag, const char* kind, Bytes data) {
    data.insert(data.begin(), kind, kind + 4);
    return Chunk(tag, data);
}

// The four data bytes of the first pack `id` in the given section type (2 VAUX, 3 audio) of DIF sequences
// [from, to), as one little-endian word; all ones when there is none.
uint32_t Pack(const uint8_t* frame, size_t sequences, size_t from, size_t to, int section, uint8_t id) {
    for (size_t s = from; s < to && s < sequences; ++s) {
        for (size_t b = 0; b < 150; ++b) {
            const uint8_t* block = frame + (s * 150 + b) * 80;
            if ((block[0] >> 5) != section) continue;
            const int packs = section == 2 ? 15 : 1;
            for (int k = 0; k < packs; ++k) {
                const uint8_t* p = block + 3 + 5 * k;
                if (p[0] == id) return p[1] | p[2] << 8 | p[3] << 16 | static_cast<uint32_t>(p[4]) << 24;
            }
        }
    }
    return 0xFFFFFFFF;
}

}  // namespace

std::vector<uint8_t> DvInfoOfFrame(const uint8_t* frame, size_t size) {
    const size_t sequences = size / (150 * 80);
    const size_t half = sequences / 2;
    return Words({Pack(frame, sequences, 0, half, 3, 0x50), Pack(frame, sequences, 0, half, 3, 0x51),
                  Pack(frame, sequences, half, sequences, 3, 0x50), Pack(frame, sequences, half, sequences, 3, 0x51),
                  Pack(frame, sequences, 0, sequences, 2, 0x60), Pack(frame, sequences, 0, sequences, 2, 0x61), 0, 0});
}

void WriteType1DvAvi(const std::string& path, const std::vector<uint8_t>& frames, uint32_t frameBytes) {
    ASSERT_GE(frames.size(), frameBytes);
    const uint32_t count = static_cast<uint32_t>(frames.size() / frameBytes);
    const bool pal = frames[3] & 0x80;  // the header block's 625/50 flag
    const uint32_t height = pal ? 576 : 480;
    const uint32_t scale = pal ? 1 : 1001, rate = pal ? 25 : 30000;
    const Bytes avih = Words({pal ? 40000u : 33367u, frameBytes * 30, 0, 0, count, 0, 1, frameBytes, 720, height,
                              0, 0, 0, 0});
    const Bytes strh = Cat(Bytes{'i', 'a', 'v', 's', 'd', 'v', 's', 'd'},
                           Words({0, 0, 0, scale, rate, 0, count, frameBytes, 0, 0, 0, height << 16 | 720}));
    Bytes movi;
    for (uint32_t i = 0; i < count; ++i) {
        movi = Cat(movi, Chunk("00db", Bytes(frames.begin() + i * frameBytes, frames.begin() + (i + 1) * frameBytes)));
    }
    const Bytes strl = List("LIST", "strl", Cat(Chunk("strh", strh), Chunk("strf", DvInfoOfFrame(frames.data(), frameBytes))));
    const Bytes hdrl = List("LIST", "hdrl", Cat(Chunk("avih", avih), strl));
    WriteFileBytes(path, List("RIFF", "AVI ", Cat(hdrl, List("LIST", "movi", movi))));
}

void WriteType2DvAvi(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, bool pal) {
    const uint32_t count = static_cast<uint32_t>(frames.size());
    const uint32_t height = pal ? 576 : 480, frameBytes = pal ? 144000 : 120000;
    const uint32_t scale = pal ? 1 : 1001, rate = pal ? 25 : 30000;
    const Bytes avih = Words({pal ? 40000u : 33367u, frameBytes * 30, 0, 0x10, count, 0, 1, frameBytes, 720, height,
                              0, 0, 0, 0});
    const Bytes strh = Cat(Bytes{'v', 'i', 'd', 's', 'd', 'v', 's', 'd'},
                           Words({0, 0, 0, scale, rate, 0, count, frameBytes, 0, 0, 0, height << 16 | 720}));
    // BITMAPINFOHEADER: size, width, height, one plane and 24 bits, "dvsd", the frame's bytes.
    const Bytes strf = Words({40, 720, height, 24u << 16 | 1, 0x64737664, frameBytes, 0, 0, 0, 0});
    const Bytes strl = List("LIST", "strl", Cat(Chunk("strh", strh), Chunk("strf", strf)));
    const Bytes hdrl = List("LIST", "hdrl", Cat(Chunk("avih", avih), strl));
    // The frames are written as they are, not copied into one buffer: they are many megabytes.
    Bytes index;
    uint32_t movi = 4;
    for (const auto& frame : frames) {
        const uint32_t n = static_cast<uint32_t>(frame.size());
        index = Cat(index, Cat(Bytes{'0', '0', 'd', 'c'}, Words({0x10, movi, n})));
        movi += 8 + n + (n & 1);
    }
    const Bytes idx1 = Chunk("idx1", index);
    std::ofstream out(path, std::ios::binary);
    auto put = [&out](const Bytes& b) { out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size())); };
    put(Cat(Bytes{'R', 'I', 'F', 'F'}, Words({static_cast<uint32_t>(4 + hdrl.size() + 8 + movi + idx1.size())})));
    put(Bytes{'A', 'V', 'I', ' '});
    put(hdrl);
    put(Cat(Bytes{'L', 'I', 'S', 'T'}, Cat(Words({movi}), Bytes{'m', 'o', 'v', 'i'})));
    for (const auto& frame : frames) {
        put(Cat(Bytes{'0', '0', 'd', 'c'}, Words({static_cast<uint32_t>(frame.size())})));
        put(frame);
        if (frame.size() & 1) put(Bytes{0});
    }
    put(idx1);
    ASSERT_TRUE(out.good()) << path;
}

}  // namespace mivo::testing
