#include "codecs/dv/decoder/vlc.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "codecs/dv/common/bits.h"
#include "codecs/dv/common/vlc_codes.h"

namespace dvc {

namespace {

using SourceCode = VlcSourceCode;
constexpr const auto& kCodes = kVlcSourceCodes;

enum Kind : uint8_t { K_VALUE = 0, K_EOB = 1, K_ZERORUN = 2, K_RUNESC = 3, K_AMPESC = 4, K_INVALID = 5 };

struct Entry {
    uint8_t length;
    uint8_t kind;
    uint8_t advance;  // positions to move before storing (value kinds) or in total (run kinds)
    uint8_t first;    // 1 for codes that do not start with 111 (the short, most frequent ones)
    int16_t value;
};

std::once_flag g_lutOnce;

// The decoders look codes up in three small tables that stay in the first-level cache, by the
// top bits of the 16-bit window: codes of up to 8 bits (w < 0xE000), up to 10 bits
// (0xE000-0xF7FF) and up to 13 bits (0xF800-0xFBFF); the two escapes are decoded directly.
Entry g_short[224];
Entry g_middle[96];
Entry g_long[128];

// Value codes by the top 11 bits of the window: one or two codes that store a coefficient and
// lie wholly in those bits. adv1 and adv2 are the positions after the first and the last code
// (a single code repeats itself as the second); len 0 sends the window to the code tables.
struct Group {
    uint8_t len;
    uint8_t adv1;
    uint8_t adv2;
    uint8_t eob;  // the end-of-block code follows the values
    int16_t v1;
    int16_t v2;
};
constexpr int kGroupBits = 11;
Group g_group[1 << kGroupBits];

// Every 16-bit window's entry, the source of the small tables; dropped once they are made.
using WindowTable = std::vector<Entry>;

void Fill(WindowTable& lut, uint32_t code, int length, Entry e) {
    e.length = uint8_t(length);
    e.first = (code << (16 - length)) < 0xE000u ? 1 : 0;
    const uint32_t lo = code << (16 - length), hi = (code + 1) << (16 - length);
    for (uint32_t w = lo; w < hi; ++w) lut[w] = e;
}

void BuildLut() {
    WindowTable lut(65536, Entry{0, K_INVALID, 0, 0, 0});
    for (const auto& c : kCodes) {
        uint32_t bits = 0;
        int n = 0;
        for (const char* p = c.bits; *p; ++p, ++n) bits = (bits << 1) | uint32_t(*p - '0');
        if (c.amplitude == 0) {
            Fill(lut, bits, n, Entry{0, K_ZERORUN, uint8_t(c.run + 1), 0, 0});
        } else {
            Fill(lut, bits << 1, n + 1, Entry{0, K_VALUE, uint8_t(c.run + 1), 0, int16_t(c.amplitude)});
            Fill(lut, (bits << 1) | 1, n + 1, Entry{0, K_VALUE, uint8_t(c.run + 1), 0, int16_t(-c.amplitude)});
        }
    }
    Fill(lut, 0x6, 4, Entry{0, K_EOB, 0, 0, 0});
    for (uint32_t r = 0; r < 64; ++r) Fill(lut, (0x7Eu << 6) | r, 13, Entry{0, K_RUNESC, uint8_t(r + 1), 0, 0});
    for (uint32_t m = 0; m < 256; ++m) {
        Fill(lut, (0x7Fu << 9) | (m << 1), 16, Entry{0, K_AMPESC, 1, 0, int16_t(m)});
        Fill(lut, (0x7Fu << 9) | (m << 1) | 1, 16, Entry{0, K_AMPESC, 1, 0, int16_t(-int(m))});
    }
    for (uint32_t i = 0; i < 224; ++i) g_short[i] = lut[i << 8];
    for (uint32_t i = 0; i < 96; ++i) g_middle[i] = lut[0xE000u + (i << 6)];
    for (uint32_t i = 0; i < 128; ++i) g_long[i] = lut[0xF800u + (i << 3)];
    for (uint32_t i = 0; i < (1u << kGroupBits); ++i) {
        Group g{0, 0, 0, 0, 0, 0};
        const Entry& a = lut[(i << (16 - kGroupBits)) & 0xFFFF];
        if (a.kind == K_VALUE && a.length <= kGroupBits) {
            g = Group{a.length, a.advance, a.advance, 0, a.value, a.value};
            const uint32_t rest = (i << a.length) & ((1u << kGroupBits) - 1);
            const Entry& b = lut[(rest << (16 - kGroupBits)) & 0xFFFF];
            if (b.kind == K_VALUE && a.length + b.length <= kGroupBits)
                g = Group{uint8_t(a.length + b.length), a.advance, uint8_t(a.advance + b.advance), 0, a.value, b.value};
            const uint32_t after = (i << g.len) & ((1u << kGroupBits) - 1);
            const Entry& c = lut[(after << (16 - kGroupBits)) & 0xFFFF];
            if (c.kind == K_EOB && g.len + c.length <= kGroupBits) {
                g.len = uint8_t(g.len + c.length);
                g.eob = 1;
            }
        }
        g_group[i] = g;
    }
}

inline Entry Lookup(uint32_t w) {
    if (w < 0xE000u) return g_short[w >> 8];
    if (w < 0xF800u) return g_middle[(w - 0xE000u) >> 6];
    if (w < 0xFC00u) return g_long[(w - 0xF800u) >> 3];
    if (w < 0xFE00u) return Entry{13, K_RUNESC, uint8_t(((w >> 3) & 63) + 1), 0, 0};
    const int16_t m = int16_t((w >> 1) & 0xFF);
    return Entry{16, K_AMPESC, 1, 0, int16_t((w & 1) ? -m : m)};
}

// Every bit source below keeps 8 readable bytes past its last bit, so a 64-bit window can be
// loaded at any bit position before the end; bits past the end are masked off, never used.
constexpr int kPad = 8;

// Bits in stream order (most significant first): unconsumed bits [start, count), at most 4096.
// Bits start at kHeadroom so that a block's kept bits can be put back in front of them.
constexpr int kHeadroom = 16;
struct BitString {
    uint8_t bytes[(kHeadroom + 4096) / 8 + kPad];
    int start;
    int count;
    void Reset() { start = count = kHeadroom; }
    bool Empty() const { return start >= count; }
};

// Appends bits [pos, end) of src to dst.
void AppendBits(BitString* dst, const uint8_t* src, int pos, int end) {
    dvc::AppendBits(dst->bytes, dst->count, src, pos, end - pos);
    dst->count += end - pos;
}

// Writes n (1..32) left-aligned bits at bit position pos, keeping the bits around them.
inline void WriteBits(uint8_t* data, int pos, uint32_t leftAligned, int n) {
    uint8_t* b = data + (pos >> 3);
    const int o = pos & 7;
    const uint64_t mask = (~uint64_t(0) >> o) & ~(~uint64_t(0) >> (o + n));
    const uint64_t bits = (uint64_t(leftAligned) << 32) >> o;
    StoreBe64(b, (LoadBe64(b) & ~mask) | (bits & mask));
}

enum Status { S_EOB, S_UNFINISHED, S_ERROR };
enum Mode { M_FULL, M_HALF, M_QUARTER };

// Runs codes from data[pos, end) into the slot; *pos ends after the last code consumed. Bits at
// and after `end` read as zeros: a code is only taken when all of it lies before `end`.
template <Mode mode>
Status DecodeCodes(BlockSlot* slot, const uint8_t* data, int* pos, int end) {
    int position = slot->state;
    int p = *pos;
    constexpr int limit = mode == M_HALF ? 44 : mode == M_QUARTER ? 10 : 64;
    Status status = S_UNFINISHED;
    // A 64-bit window of the bits from p on; `have` of them are real (or zeros past the end).
    uint64_t win = 0;
    int have = 0;
    while (p < end) {
        if (have < 16) {
            win = LoadBe64(data + (p >> 3)) << (p & 7);
            have = 64 - (p & 7);
            const int left = end - p;
            if (left < have) win &= ~uint64_t(0) << (64 - left);
        }
        // One or two value codes at once when they stay inside the bits and the block.
        const Group g = g_group[win >> (64 - kGroupBits)];
        if (g.len != 0 && g.len <= end - p && position + g.adv2 < limit) {
            slot->coef[position + g.adv1] = g.v1;
            slot->coef[position + g.adv2] = g.v2;
            position += g.adv2;
            p += g.len;
            win <<= g.len;
            have -= g.len;
            if (g.eob) {
                status = S_EOB;
                break;
            }
            continue;
        }
        const Entry e = Lookup(uint32_t(win >> 48));
        if (e.kind == K_INVALID) {
            status = S_ERROR;
            break;
        }
        if (e.length > end - p) break;  // a code is never consumed in part
        p += e.length;
        win <<= e.length;
        have -= e.length;
        if (e.kind == K_EOB) {
            status = S_EOB;
            break;
        }
        const int next = position + e.advance;
        const bool stores = e.kind == K_VALUE || e.kind == K_AMPESC;
        if (next >= limit) {
            if (mode == M_FULL) {
                // Damaged data: a coefficient beyond the block. The block stops here.
                status = S_ERROR;
                break;
            }
            // Reduced sizes: the block ends at the limit; a short code still stores its value.
            if (mode == M_HALF && stores && e.first && next < 64) {
                slot->coef[next] = e.value;
                position = next;
            }
            status = S_EOB;
            break;
        }
        if (stores) slot->coef[next] = e.value;
        position = next;
    }
    *pos = p;
    slot->state = status == S_EOB ? position - 66 : position;
    return status;
}

struct Layout {
    int blocks;
    int offset[8];
    int size[8];
};

constexpr Layout kSdLayout = {6, {4, 18, 32, 46, 60, 70, 0, 0}, {14, 14, 14, 14, 10, 10, 0, 0}};
constexpr Layout kHdLayout = {8, {4, 14, 24, 34, 44, 54, 64, 72}, {10, 10, 10, 10, 10, 10, 8, 8}};

// Continues an unfinished block from its kept bits followed by `pool`; what is left of the
// combined bits stays the pool (end of block) or becomes the block's kept bits (pool exhausted).
Status ContinueBlock(BlockSlot* slot, BitString* pool) {
    int pos = pool->start;
    if (slot->keptCount > 0) {
        pos -= slot->keptCount;
        WriteBits(pool->bytes, pos, slot->keptBits, slot->keptCount);
    }
    Status s = DecodeCodes<M_FULL>(slot, pool->bytes, &pos, pool->count);
    slot->keptBits = 0;
    slot->keptCount = 0;
    if (s == S_EOB) {
        pool->start = pos;
        return s;
    }
    if (s == S_UNFINISHED) {
        const int left = pool->count - pos;  // fewer than 16 bits
        slot->keptBits = left ? uint32_t(ReadBits(pool->bytes, pos, left)) << (32 - left) : 0;
        slot->keptCount = left;
    }
    pool->start = pool->count;
    return s;
}

// The spare bits of a block that ended: [pos, end) of the block area.
struct Span {
    const uint8_t* data;
    int pos;
    int end;
};

template <const Layout& L, Mode mode>
void DecodeSegment(const uint8_t* segment, SegmentBuffer* buffer) {
    std::call_once(g_lutOnce, BuildLut);
    // The last DIF block is copied with room for the window loads past its last block area.
    alignas(16) uint8_t tail[80 + kPad];
    std::memcpy(tail, segment + 320, 80);
    std::memset(tail + 80, 0, kPad);
    int staSummary = 0;
    bool segmentError = false;
    bool anyUnfinished = false;
    bool unfinished[5][8] = {};
    // Spare bits are gathered into a pool only when a block is left to continue: a macroblock
    // without unfinished blocks keeps its spans for the segment pass.
    Span spans[5][8];
    int spanCount[5] = {};
    bool pooled[5] = {};
    BitString pools[5];
    for (int m = 0; m < 5; ++m) {
        const uint8_t* dif = m < 4 ? segment + 80 * m : tail;
        MacroblockRecord& rec = buffer->mb[m];
        staSummary |= dif[3] >> 4;
        rec.qno = dif[3] & 15;
        bool mbError = false, mbUnfinished = false;
        for (int b = 0; b < L.blocks; ++b) {
            BlockSlot& slot = rec.blocks[b];
            const uint8_t* area = dif + L.offset[b];
            const uint32_t head = (uint32_t(area[0]) << 4) | (area[1] >> 4);
            slot.coef[0] = int16_t((head >> 3) ^ 0x100);
            slot.mode = head & 7;
            slot.state = 0;
            slot.keptBits = 0;
            slot.keptCount = 0;
            int end = (mode == M_QUARTER ? 8 : L.size[b]) * 8;
            if (end > L.size[b] * 8) end = L.size[b] * 8;
            int pos = 12;
            Status s = DecodeCodes<mode>(&slot, area, &pos, end);
            if (mode != M_FULL) continue;
            if (s == S_EOB) {
                if (pos < end) spans[m][spanCount[m]++] = Span{area, pos, end};
            } else if (s == S_UNFINISHED) {
                const int left = end - pos;
                slot.keptBits = left ? uint32_t(ReadBits(area, pos, left)) << (32 - left) : 0;
                slot.keptCount = left;
                unfinished[m][b] = true;
                mbUnfinished = true;
            } else {
                mbError = true;
            }
        }
        if (mode != M_FULL) continue;
        if (mbError) {
            segmentError = true;
            continue;
        }
        if (!mbUnfinished) continue;
        BitString& pool = pools[m];
        pool.Reset();
        for (int i = 0; i < spanCount[m]; ++i) AppendBits(&pool, spans[m][i].data, spans[m][i].pos, spans[m][i].end);
        pooled[m] = true;
        for (int b = 0; b < L.blocks && !pool.Empty(); ++b) {
            if (!unfinished[m][b]) continue;
            Status s = ContinueBlock(&rec.blocks[b], &pool);
            if (s == S_EOB) {
                unfinished[m][b] = false;
            } else if (s == S_ERROR) {
                unfinished[m][b] = false;
                segmentError = true;
                break;
            } else {
                break;
            }
        }
        for (int b = 0; b < L.blocks; ++b) anyUnfinished |= unfinished[m][b];
    }
    if (mode != M_FULL || staSummary != 0 || segmentError || !anyUnfinished) return;
    BitString segmentPool;
    segmentPool.Reset();
    for (int m = 0; m < 5; ++m) {
        if (pooled[m]) {
            AppendBits(&segmentPool, pools[m].bytes, pools[m].start, pools[m].count);
        } else {
            for (int i = 0; i < spanCount[m]; ++i)
                AppendBits(&segmentPool, spans[m][i].data, spans[m][i].pos, spans[m][i].end);
        }
    }
    for (int m = 0; m < 5 && !segmentPool.Empty(); ++m) {
        for (int b = 0; b < L.blocks && !segmentPool.Empty(); ++b) {
            if (!unfinished[m][b]) continue;
            Status s = ContinueBlock(&buffer->mb[m].blocks[b], &segmentPool);
            if (s == S_ERROR) return;
        }
    }
}

}  // namespace

void InitVlcTables() { std::call_once(g_lutOnce, BuildLut); }

void DecodeSegmentFull(const uint8_t* s, SegmentBuffer* b) { DecodeSegment<kSdLayout, M_FULL>(s, b); }
void DecodeSegmentHalf(const uint8_t* s, SegmentBuffer* b) { DecodeSegment<kSdLayout, M_HALF>(s, b); }
void DecodeSegmentQuarter(const uint8_t* s, SegmentBuffer* b) { DecodeSegment<kSdLayout, M_QUARTER>(s, b); }
void DecodeSegmentHdFull(const uint8_t* s, SegmentBuffer* b) { DecodeSegment<kHdLayout, M_FULL>(s, b); }
void DecodeSegmentHdHalf(const uint8_t* s, SegmentBuffer* b) { DecodeSegment<kHdLayout, M_HALF>(s, b); }
void DecodeSegmentHdQuarter(const uint8_t* s, SegmentBuffer* b) { DecodeSegment<kHdLayout, M_QUARTER>(s, b); }

}  // namespace dvc
