// Run/amplitude codes, block bit strings and the three-pass segment packing.
#include <cstring>
#include <initializer_list>

#include "codecs/dv/common/bits.h"
#include "codecs/dv/common/vlc_codes.h"
#include "codecs/dv/encoder/encoder.h"

namespace dvc::enc {

namespace {

using SourceCode = VlcSourceCode;
constexpr const auto& kCodes = kVlcSourceCodes;
static_assert(sizeof(kCodes) / sizeof(kCodes[0]) == 88);

// Direct codes: [run 0..15][amplitude 0..22]; sign position included (as 0) for amplitude > 0.
struct Code {
    uint32_t bits;
    uint8_t length;
};
Code g_direct[16][23];
// Complete code of (run 0..62, amplitude 0..255): zero-run prefix where needed, escapes.
Code g_full[63][256];

Code Concat(Code a, Code b) { return Code{(a.bits << b.length) | b.bits, uint8_t(a.length + b.length)}; }

// Code for `n` zeros (n = 1..62) written as one zero-run code.
Code ZeroRun(int n) {
    const int r = n - 1;
    if (r < 16 && g_direct[r][0].length) return g_direct[r][0];
    return Code{(0x7Eu << 6) | uint32_t(r), 13};
}

// Bit writer over a byte buffer, most significant bit first, through a 64-bit accumulator that
// is emptied four bytes at a time.
struct BitWriter {
    uint8_t* start;
    uint8_t* data = start;
    uint64_t acc = 0;
    int pending = 0;  // bits in acc (below 32 between calls)
    void Put(uint32_t bits, int n) {  // n <= 32
        acc = (acc << n) | bits;
        pending += n;
        if (pending >= 32) {
            pending -= 32;
            const uint32_t w = __builtin_bswap32(uint32_t(acc >> pending));
            std::memcpy(data, &w, 4);
            data += 4;
        }
    }
    int Bits() const { return 8 * int(data - start) + pending; }
    // Writes the pending bits and then zeros: 16 bytes from the current word.
    void Finish() {
        StoreBe64(data, pending ? acc << (64 - pending) : 0);
        StoreBe64(data + 8, 0);
    }
};

// Bit copies 56 bits at a time through big-endian 64-bit words; every buffer has 8 bytes
// readable and writable from the byte of any bit position it is used with.
constexpr int kChunk = 56;

// ORs n (1..56) bits into d at bit position pos (the other bits of the word stay as they are).
inline void OrBits(uint8_t* d, int pos, uint64_t bits, int n) {
    uint8_t* p = d + (pos >> 3);
    StoreBe64(p, LoadBe64(p) | (bits << (64 - n - (pos & 7))));
}

// Copies bits [from, from + n) of src into the zero bits of dst from bit position to.
inline void CopyBits(uint8_t* dst, int to, const uint8_t* src, int from, int n) {
    while (n > 0) {
        const int k = n < kChunk ? n : kChunk;
        OrBits(dst, to, ReadBits(src, from, k), k);
        to += k;
        from += k;
        n -= k;
    }
}

}  // namespace

uint8_t g_codeLength[63][256];  // the lengths alone, for the rate search

void BuildVlcTables() {
    std::memset(g_direct, 0, sizeof(g_direct));
    for (const auto& c : kCodes) {
        uint32_t bits = 0;
        int n = 0;
        for (const char* p = c.bits; *p; ++p, ++n) bits = (bits << 1) | uint32_t(*p - '0');
        if (c.amplitude) {
            bits <<= 1;
            ++n;
        }
        g_direct[c.run][c.amplitude] = Code{bits, uint8_t(n)};
    }
    for (int r = 6; r < 16; ++r) g_direct[r][0] = Code{(0x7Eu << 6) | uint32_t(r), 13};
    for (int run = 0; run < 63; ++run)
        for (int a = 0; a < 256; ++a) {
            Code c{0, 0};
            if (a == 0) {
                c = run < 62 ? ZeroRun(run + 1) : Code{0, 0};
            } else if (run < 16 && a < 23 && g_direct[run][a].length) {
                c = g_direct[run][a];
            } else {
                const Code amp = a < 23 ? g_direct[0][a] : Code{(0x7Fu << 9) | (uint32_t(a) << 1), 16};
                c = run == 0 ? amp : Concat(ZeroRun(run), amp);
            }
            g_full[run][a] = c;
            g_codeLength[run][a] = c.length;
        }
}

int32_t CodeLength(int32_t run, int32_t amplitude) { return g_codeLength[run][amplitude]; }
uint32_t CodeBits(int32_t run, int32_t amplitude) { return g_full[run][amplitude].bits; }

namespace {

// BlockBitString with the mask of q's nonzero positions given.
int32_t BlockBits(const int16_t* q, uint64_t mask, int32_t mode, int32_t cls, int32_t quality, uint8_t* bits) {
    BitWriter w{bits};
    w.Put(uint32_t(q[0] - 256) & 0x1FF, 9);
    w.Put(uint32_t(mode & 1), 1);
    w.Put(uint32_t(cls & 3), 2);
    // Visit only the nonzero positions 1..quality.
    mask &= quality >= 63 ? ~uint64_t(1) : ((uint64_t(2) << quality) - 2);
    const Code* full = &g_full[0][0];  // run r, amplitude a at 256 r + a
    uint64_t next = 1;                   // the position after the previous nonzero one
    while (mask) {
        const uint64_t p = uint64_t(__builtin_ctzll(mask));
        mask &= mask - 1;
        const int32_t v = q[p];
        const int32_t s = v >> 31;  // 0, or -1 for a negative value
        const Code c = full[((p - next) << 8) + uint32_t((v ^ s) - s)];
        w.Put(c.bits | uint32_t(s & 1), c.length);
        next = p + 1;
    }
    w.Put(0x6, 4);
    // Zeros after the string, so that whole-word reads near its end see no stale bits.
    w.Finish();
    return w.Bits();
}

}  // namespace

int32_t BlockBitString(const int16_t* q, int32_t mode, int32_t cls, int32_t quality, uint8_t* bits) {
    uint64_t mask = 0;
    for (int p = 0; p < 64; ++p) mask |= uint64_t(q[p] != 0) << p;
    return BlockBits(q, mask, mode, cls, quality, bits);
}

namespace {

struct Area {
    int first;  // first bit of the area inside the 400-byte segment
    int used;   // bits taken, counted from `first`
    int size;
};

constexpr int kAreaByte[6] = {4, 18, 32, 46, 60, 70};
constexpr int kAreaBits[6] = {112, 112, 112, 112, 80, 80};

// Bits waiting for space: block strings' excess, in block order. Bytes past the count are
// written before they are read.
struct Overflow {
    uint8_t bits[6 * 264 + 8];
    int count = 0;
    int read = 0;
    void Append(const uint8_t* src, int from, int to) {
        if (to <= from) return;
        AppendBits(bits, count, src, from, to - from);
        count += to - from;
    }
};

// Moves overflow bits into an area's free space.
void Fill(uint8_t* seg, Area& a, Overflow& o) {
    int n = a.size - a.used;
    if (o.count - o.read < n) n = o.count - o.read;
    if (n <= 0) return;
    CopyBits(seg, a.first + a.used, o.bits, o.read, n);
    a.used += n;
    o.read += n;
}

void Pack(const SegmentWork& w, uint8_t* out, int channel, int firstNumber, int sequence, bool dv50) {
    static constexpr int kDv50Area[4] = {0, 2, 4, 5};
    Area areas[5][6];
    Overflow over[5];
    uint8_t str[272];
    // The segment is built here, with room for whole-word writes at its end.
    alignas(16) uint8_t dif[400 + 8];
    const int bpm = dv50 ? 4 : 6;
    for (int i = 0; i < 5; ++i) {
        uint8_t* blk = dif + 80 * i;
        std::memset(blk + 3, 0, 77);
        blk[0] = 0x9F;
        blk[1] = uint8_t((sequence << 4) | (channel ? 0x0F : 0x07));
        blk[2] = uint8_t(firstNumber + i);
        blk[3] = uint8_t(w.mbQno[i] & 0x0F);
        for (int a = 0; a < 6; ++a) areas[i][a] = Area{8 * (80 * i + kAreaByte[a]), 0, kAreaBits[a]};
        if (dv50) {
            // Filler blocks: DC all ones, 2-4-8, class 3, end of block.
            for (int a : {1, 3}) {
                blk[kAreaByte[a]] = 0xFF;
                blk[kAreaByte[a] + 1] = 0xF6;
                areas[i][a].used = 16;
            }
        }
        for (int b = 0; b < bpm; ++b) {
            const int k = bpm * i + b;
            const int n = BlockBits(w.blocks[k], w.nonzero[k], w.dctMode[k], w.classNo[k], w.quality, str);
            Area& a = areas[i][dv50 ? kDv50Area[b] : b];
            const int fit = n < a.size ? n : a.size;
            CopyBits(dif, a.first, str, 0, fit);
            a.used = fit;
            over[i].Append(str, fit, n);
        }
    }
    // Pass 2: own macroblock's free space.
    for (int i = 0; i < 5; ++i)
        for (int a = 0; a < 6 && over[i].read < over[i].count; ++a) Fill(dif, areas[i][a], over[i]);
    // Pass 3: the whole segment's free space.
    for (int i = 0; i < 5; ++i)
        for (int m = 0; m < 5 && over[i].read < over[i].count; ++m)
            for (int a = 0; a < 6 && over[i].read < over[i].count; ++a) Fill(dif, areas[m][a], over[i]);
    std::memcpy(out, dif, 400);
}

}  // namespace

void PackSegment(const SegmentWork& w, uint8_t* dif, int channel, int firstNumber, int sequence) {
    Pack(w, dif, channel, firstNumber, sequence, false);
}

void PackSegmentDv50(const SegmentWork& w, uint8_t* dif, int channel, int firstNumber, int sequence) {
    Pack(w, dif, channel, firstNumber, sequence, true);
}

}  // namespace dvc::enc
