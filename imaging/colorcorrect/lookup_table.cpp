/*
 * Builds tables of integers and sends picture bytes through them. Create gives every table its
 * memory and an identity content; SetLUT and Fill then overwrite entries, and reads and writes go
 * through Memory, which answers null for a table that is missing or too small. LookUpTable::Do
 * uses the finished tables on packed 4:2:2 pictures, and InvertLUT only fills them differently
 * before running that same loop. LookUpTable3D stands apart: one plain array indexed by a whole
 * pixel. A table that got no memory is not reported when it is built but later, by the value Do
 * returns.
 */
#include "imaging/colorcorrect/lookup_table.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Oru {

CPUcapabilities LookUpTable::CPUinstructionSet;
CPUcapabilities InvertLUT::CPUinstructionSet;

// The exponent is fixed by the type alone. GammaPower gets 1.0, with which EvaluateGamma gives x
// back, and a value outside the enumeration is stored as GammaIdentity.
void GammaCurve::SetGammaType(TypeOfGamma type) {
    switch (type) {
        case Gamma709:
        case Gamma709Unbounded: type_ = type; exponent_ = 0.45; break;
        case Gamma709Inverse:
        case Gamma709InverseUnbounded: type_ = type; exponent_ = 1.0 / 0.45; break;
        case GammaPower: type_ = type; exponent_ = 1.0; break;
        default: type_ = GammaIdentity; exponent_ = 1.0; break;
    }
}

double GammaCurve::EvaluateGamma(double x) const {
    // BT.709 and its inverse; the inverse's threshold is 0.0812, and the boundaries take the power
    // segment.
    auto forward = [this](double v) { return v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, exponent_) - 0.099; };
    // Undoes the two forward segments: the factors are 1 / 4.5 and 1 / 1.099. With the exponent 1
    // / 0.45, 0.5 gives (0.599 x 0.9099) to the power 2.222, about 0.26.
    auto inverse = [this](double v) {
        return v < 0.0812 ? v * 0.2222222222222222 : std::pow((v + 0.099) * 0.9099181073703367, exponent_);
    };
    switch (type_) {
        case GammaPower: return std::pow(x, exponent_);
        case Gamma709: return x < 0 || x > 1 ? x : forward(x);
        case Gamma709Inverse: return x < 0 || x > 1 ? x : inverse(x);
        // Negative positions fall in the linear segment, so std::pow is not given a negative base
        // here.
        case Gamma709Unbounded: return forward(x);
        case Gamma709InverseUnbounded: return inverse(x);
        default: return x;
    }
}

namespace {

// A null image answers false, so callers can pass GetImage() without a test of their own.
bool IsPackedYcc422(const Image* image) {
    if (!image) return false;
    const AggregateChannelSamplingEnum s = image->GetChannelSampling();
    return (s == Sampling422 || s == Sampling4224) && image->GetColorSpace() == ColorSpaceYCrCb;
}

// A double to an unsigned 32-bit number as truncation toward zero and wrapping would give it;
// NaN, infinities and values beyond 64 bits give 0 rather than an undefined conversion.
uint32_t TruncU32(double v) {
    // The test is negated so that NaN, which fails every ordered comparison, is caught too. 9.2e18
    // lies just below 2^63, which keeps the int64_t conversion defined; going through int64_t is
    // what lets negatives wrap: -1.5 gives 0xFFFFFFFF.
    if (!(std::fabs(v) < 9.2e18)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

}  // namespace

LookUpTable::LookUpTable(uint32_t numberOfLUTs, uint32_t entriesPerLUT, uint32_t bitsPerEntry) {
    Create(numberOfLUTs, entriesPerLUT, bitsPerEntry);
}

LookUpTable::LookUpTable(const LookUpTable& other)
    : numberOfLUTs_(other.numberOfLUTs_),
      entries_(other.entries_),
      bitsPerEntry_(other.bitsPerEntry_),
      bytesPerEntry_(other.bytesPerEntry_),
      mmxOnly_(other.mmxOnly_),
      gamma_(other.gamma_) {
    tables_.reserve(other.tables_.size());
    // A table without memory stays a null entry, so the tables after it keep their numbers.
    for (const auto& t : other.tables_) tables_.emplace_back(t ? new AlignedMemoryBuffer(*t) : nullptr);
}

LookUpTable& LookUpTable::operator=(const LookUpTable& other) {
    if (this != &other) {
        // The copy is made before anything here changes, so an allocation that throws leaves this
        // object as it was. The old tables go out with the copy at the end of the block.
        LookUpTable copy(other);
        std::swap(numberOfLUTs_, copy.numberOfLUTs_);
        std::swap(entries_, copy.entries_);
        std::swap(bitsPerEntry_, copy.bitsPerEntry_);
        std::swap(bytesPerEntry_, copy.bytesPerEntry_);
        std::swap(tables_, copy.tables_);
        std::swap(mmxOnly_, copy.mmxOnly_);
        std::swap(gamma_, copy.gamma_);
    }
    return *this;
}

LookUpTable::~LookUpTable() { Destroy(); }

void LookUpTable::Init(uint32_t numberOfLUTs, uint32_t entriesPerLUT, uint32_t bitsPerEntry) {
    // Clearing first drops the old buffers before new ones are asked for. Pointers taken earlier
    // from GetPointerToLUT must be fetched again, as the tables behind them are replaced.
    Destroy();
    Create(numberOfLUTs, entriesPerLUT, bitsPerEntry);
}

void LookUpTable::Destroy() { tables_.clear(); }

void LookUpTable::Create(uint32_t numberOfLUTs, uint32_t entriesPerLUT, uint32_t bitsPerEntry) {
    numberOfLUTs_ = numberOfLUTs;
    entries_ = entriesPerLUT;
    mmxOnly_ = false;
    bitsPerEntry_ = bitsPerEntry < 1 ? 1 : bitsPerEntry > 32 ? 32 : bitsPerEntry;
    // Rounds up to whole bytes, then 3 becomes 4 because entries are accessed as 8, 16 or 32-bit
    // integers: 10 bits take 2 bytes, 17 bits take 4.
    bytesPerEntry_ = (bitsPerEntry_ + 7) / 8;
    if (bytesPerEntry_ == 3) bytesPerEntry_ = 4;
    tables_.resize(numberOfLUTs);
    // A table too large for the 32-bit sizes gets no memory, as a failed allocation would.
    const uint64_t bytes = uint64_t(entries_) * bytesPerEntry_;
    for (auto& t : tables_) {
        // Caught for each table on its own, so one failure leaves the others usable.
        try {
            t = new AlignedMemoryBuffer(bytes <= 0xFFFFFF00u ? uint32_t(bytes) : 0, 128, NoWorkAround64Kalias);
        } catch (const std::bad_alloc&) {
            t = nullptr;
        }
    }
    SetLUTtoIdentity();
}

// Callers may ask for fewer entries than the table has, as Do does with 256. The product is formed
// in 64 bits, so a huge entry count cannot wrap and pass the size test.
uint8_t* LookUpTable::Memory(uint32_t table, uint64_t entries) const {
    if (table >= numberOfLUTs_ || table >= tables_.size() || !tables_[table]) return nullptr;
    const AlignedMemoryBuffer& b = *tables_[table];
    if (!b.GetAlignedPointer() || uint64_t(b.size()) < entries * bytesPerEntry_) return nullptr;
    return b.GetAlignedPointer();
}

void LookUpTable::SetLUT(uint32_t table, uint32_t entry, uint32_t value) {
    if (entry >= entries_) return;
    uint8_t* m = Memory(table, entries_);
    if (!m) return;
    // Create leaves only widths of 1, 2 and 4, so the default case is the 4-byte one. The value is
    // cut to the storage width, not to bitsPerEntry_: a 10-bit table keeps 5000 whole in its 16
    // bits.
    switch (bytesPerEntry_) {
        case 1: m[entry] = uint8_t(value); break;
        case 2: reinterpret_cast<uint16_t*>(m)[entry] = uint16_t(value); break;
        default: reinterpret_cast<uint32_t*>(m)[entry] = value; break;
    }
}

uint32_t LookUpTable::GetLUT(uint32_t table, uint32_t entry) const {
    if (entry >= entries_) return 0;
    const uint8_t* m = Memory(table, entries_);
    if (!m) return 0;
    switch (bytesPerEntry_) {
        case 1: return m[entry];
        case 2: return reinterpret_cast<const uint16_t*>(m)[entry];
        default: return reinterpret_cast<const uint32_t*>(m)[entry];
    }
}

// Unlike Memory, this does not compare the buffer's size with the entry count.
uint8_t* LookUpTable::GetPointerToLUT(uint32_t table) const {
    if (table >= numberOfLUTs_ || table >= tables_.size() || !tables_[table]) return nullptr;
    return tables_[table]->GetAlignedPointer();
}

void LookUpTable::SetLUTtoIdentity(uint32_t table) {
    // Tested once here to spare a loop in which SetLUT would ignore each write.
    if (!Memory(table, entries_)) return;
    // An index wider than the storage wraps: in an 8-bit table of 65536 entries, entry 300 holds
    // 44.
    for (uint32_t i = 0; i < entries_; ++i) SetLUT(table, i, i);
}

void LookUpTable::SetLUTtoIdentity() {
    for (uint32_t t = 0; t < numberOfLUTs_; ++t) SetLUTtoIdentity(t);
}

// start and end are fractions of both the index range and the value range. With 256 entries of 8
// bits, 0.1 and 0.9 give indices and values 25 and 229; entry 127 then lies at x = 0.5, and a
// curve answering 0.25 there stores 0.25 x 204 + 25 = 76.
template <class Curve>
void LookUpTable::Fill(uint32_t table, Curve curve, double start, double end) {
    // Shifted in 64 bits because bitsPerEntry_ may be 32, a shift a 32-bit type cannot take.
    const uint64_t maxValue = (uint64_t(1) << bitsPerEntry_) - 1;
    const double last = double(entries_ == 0 ? 0 : entries_ - 1);
    // A negative start wraps to a huge index: -0.5 with 256 entries gives -127, or 4294967169, and
    // the order test below then leaves the table alone.
    const uint32_t startIndex = TruncU32(start * last), endIndex = TruncU32(end * last);
    const uint32_t startValue = TruncU32(start * double(maxValue)), endValue = TruncU32(end * double(maxValue));
    if (entries_ == 0 || !Memory(table, entries_)) return;
    // An end below the start would wrap both spans: the table stays as it was.
    if (endIndex < startIndex || endValue < startValue) return;
    const double indexSpan = double(endIndex - startIndex), valueSpan = double(endValue - startValue);
    for (uint32_t j = 0; j < entries_; ++j) {
        uint64_t value;
        if (j < startIndex) {
            value = startValue;
        } else if (indexSpan == 0) {
            value = endValue;
        } else {
            // Past endIndex the position exceeds 1. A curve that stays at 1 or more there is held
            // at endValue by the clamp below.
            double g = curve(double(j - startIndex) * (1.0 / indexSpan));
            // A curve that answers NaN counts as 0.
            g = g > 0 ? (g > 1 ? 1 : g) : 0;
            value = uint64_t(g * valueSpan + 0.5) + startValue;
        }
        // An end above 1 can push values past the maximum. With end 2.0, 256 entries and 8 bits,
        // the last entry has x = 0.5, and a curve value of 0.7 gives 357, stored as 255.
        SetLUT(table, j, uint32_t(value > maxValue ? maxValue : value));
    }
}

void LookUpTable::SetLUTtoGammaCorrect(uint32_t table, TypeOfGamma type, double start, double end) {
    // The type is remembered even when the table number is out of range and Fill writes nothing.
    gamma_.SetGammaType(type);
    const GammaCurve curve = gamma_;
    Fill(table, [&curve](double x) { return curve.EvaluateGamma(x); }, start, end);
}

void LookUpTable::SetLUTbyFunction(uint32_t table, double (*function)(double), double start, double end) {
    if (!function) return;
    Fill(table, function, start, end);
}

int32_t LookUpTable::Do(ImageView& source, ImageView& destination, ProcessingStyleEnum) {
    Image* si = source.GetImage();
    Image* di = destination.GetImage();
    if (!IsPackedYcc422(si) || !IsPackedYcc422(di)) return 4;
    // Cb, luma and Cr need a table each; with fewer, the destination stays untouched and the
    // answer is still 0.
    if (numberOfLUTs_ < 3) return 0;
    // The tables are read as bytes indexed by a byte.
    if (bitsPerEntry_ < 8 || entries_ < 256) return 4;
    const uint8_t* t[4] = {};
    for (uint32_t k = 0; k < 3; ++k)
        if (!(t[k] = Memory(k, 256))) return 1;
    uint8_t* const sc = source.GetMemoryPointer(0);
    uint8_t* const dc = destination.GetMemoryPointer(0);
    if (!sc || !dc) return 1;
    const uint32_t width = source.GetWidth() < destination.GetWidth() ? source.GetWidth() : destination.GetWidth();
    const uint32_t height = source.GetHeight() < destination.GetHeight() ? source.GetHeight() : destination.GetHeight();
    const int64_t sp = source.GetPitch(0), dp = destination.GetPitch(0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = sc + sp * y;
        uint8_t* d = dc + dp * y;
        // Signed 64-bit arithmetic keeps widths 0 and 1 from wrapping in width - 2. Width 5 runs x
        // = 0 and 2 and leaves the fifth pixel.
        for (int64_t x = 0; x <= int64_t(width) - 2; x += 2, s += 4, d += 4) {
            // All four bytes are read before any is written, so source and destination may be the
            // same memory.
            const uint8_t b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
            d[0] = t[0][b0];
            d[1] = t[1][b1];
            d[2] = t[2][b2];
            d[3] = t[1][b3];
        }
    }
    if (numberOfLUTs_ == 4) {
        uint8_t* const sa = source.GetMemoryPointer(3);
        uint8_t* const da = destination.GetMemoryPointer(3);
        // A missing alpha plane is no error: the colour result stands and the answer is 0.
        if (sa && da) {
            // The colour plane is already written here, so this 1 means mapped colour with
            // unmapped alpha.
            if (!(t[3] = Memory(3, 256))) return 1;
            const int64_t sap = source.GetPitch(3), dap = destination.GetPitch(3);
            for (uint32_t y = 0; y < height; ++y) {
                const uint8_t* s = sa + sap * y;
                uint8_t* d = da + dap * y;
                for (uint32_t x = 0; x < width; ++x) d[x] = t[3][s[x]];
            }
        }
    }
    return 0;
}

int32_t LookUpTable::Do_ButUseComponentAndAlphaYCrCb4224(const uint32_t* sourceColor, const uint8_t* sourceAlpha,
                                                         uint32_t* destinationColor, uint8_t* destinationAlpha,
                                                         uint32_t width, uint32_t height, int32_t sourceColorPitch,
                                                         int32_t sourceAlphaPitch, int32_t destinationColorPitch,
                                                         int32_t destinationAlphaPitch) {
    if (numberOfLUTs_ < 3 || !sourceAlpha || !destinationAlpha || !sourceColor || !destinationColor) return 0;
    if (bitsPerEntry_ < 8 || entries_ < 65536) return 0;
    const uint8_t* t[3];
    for (uint32_t k = 0; k < 3; ++k)
        if (!(t[k] = Memory(k, 65536))) return 0;
    const auto* sc = reinterpret_cast<const uint8_t*>(sourceColor);
    auto* dc = reinterpret_cast<uint8_t*>(destinationColor);
    for (uint32_t y = 0; y < height; ++y) {
        // The pitch is widened before the product: int32_t times the unsigned y would be unsigned,
        // and a negative pitch would land far outside the plane.
        const uint8_t* a = sourceAlpha + int64_t(sourceAlphaPitch) * y;
        // memmove allows the two alpha planes to overlap, including being the same one. The whole
        // width is copied, also the last pixel of an odd width whose colour the loop below skips.
        std::memmove(destinationAlpha + int64_t(destinationAlphaPitch) * y, a, width);
        const uint8_t* s = sc + int64_t(sourceColorPitch) * y;
        uint8_t* d = dc + int64_t(destinationColorPitch) * y;
        for (int64_t x = 0; x <= int64_t(width) - 2; x += 2, s += 4, d += 4) {
            const uint32_t a0 = a[x], a1 = a[x + 1];
            const uint8_t b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
            // The component is the high byte of the index: component 16 with alpha 255 reads entry
            // 4351, and the largest index is 65535.
            d[0] = t[0][b0 * 256u + a0];
            d[1] = t[1][b1 * 256u + a0];
            d[2] = t[2][b2 * 256u + a0];
            // The second luma belongs to the second pixel, hence a1.
            d[3] = t[1][b3 * 256u + a1];
        }
    }
    return 0;
}

// The base constructor has already made four identity tables, so alpha needs no call.
InvertLUT::InvertLUT() : LookUpTable(4, 256, 8) {
    SetInvert(Channel0, true);
    SetInvert(Channel1, true);
    SetInvert(Channel2, true);
}

void InvertLUT::SetInvert(WhichChannelEnum channel, bool invert) {
    if (channel > Channel3) return;
    if (!invert) {
        SetLUTtoIdentity(channel);
        return;
    }
    for (uint32_t i = 0; i < GetNumberOfLUTentries(); ++i) {
        // The mask repeats the 256-value pattern if Init has since given the tables more entries.
        const int32_t x = int32_t(i & 0xFF);
        int32_t v;
        if (channel == Channel1) {
            // Luma 16 becomes 234 and 235 becomes 15; inputs above 250 would go negative and are
            // held at 0.
            v = 250 - x;
            if (v < 0) v = 0;
        } else if (channel == Channel3) {
            v = 255 - x;
        } else {
            // Mirrors chroma about 128, which maps to itself; only input 0 gives 256 and needs the
            // limit.
            v = 256 - x;
            if (v > 255) v = 255;
        }
        SetLUT(channel, i, uint32_t(v));
    }
}

int32_t InvertLUT::Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style) {
    if (!IsPackedYcc422(source.GetImage()) || !IsPackedYcc422(destination.GetImage())) return 4;
    // The qualified name is needed: a plain Do would pick this method again and recurse without
    // end.
    return LookUpTable::Do(source, destination, style);
}

namespace {
constexpr uint32_t k3DEntries = 1u << 24;
}

LookUpTable3D::LookUpTable3D() {
    // 2^24 entries of 4 bytes take 64 MiB. On failure the object stays valid with a null table and
    // 0 entries.
    table_ = new (std::nothrow) uint32_t[k3DEntries];
    if (!table_) return;
    entries_ = k3DEntries;
    for (uint32_t i = 0; i < k3DEntries; ++i) table_[i] = i;
}

LookUpTable3D::LookUpTable3D(const LookUpTable3D& other) : bitsPerComponent_(other.bitsPerComponent_) {
    if (!other.table_) return;
    table_ = new (std::nothrow) uint32_t[k3DEntries];
    if (!table_) return;
    entries_ = other.entries_;
    std::memcpy(table_, other.table_, sizeof(uint32_t) * k3DEntries);
}

LookUpTable3D& LookUpTable3D::operator=(const LookUpTable3D& other) {
    if (this != &other) {
        // If the copy could not get its memory, the swap leaves this object without a table too,
        // and its entry count is 0.
        LookUpTable3D copy(other);
        std::swap(bitsPerComponent_, copy.bitsPerComponent_);
        std::swap(table_, copy.table_);
        std::swap(entries_, copy.entries_);
    }
    return *this;
}

LookUpTable3D::~LookUpTable3D() { delete[] table_; }

int32_t LookUpTable3D::Do(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                          uint32_t sourcePitch, uint32_t destinationPitch, uint32_t) {
    if (width > 0x80000000u || height > 0x80000000u) return -1;
    // A height of exactly 0x80000000 passes the test above but is negative as int32_t, so it
    // counts as nothing to do, like 0. The same width makes w negative and the inner loop runs no
    // pixel.
    if (int32_t(height) <= 0) return 0;
    if (!table_) return 1;
    const uint64_t sp = sourcePitch, dp = destinationPitch;
    const auto* s0 = reinterpret_cast<const uint8_t*>(source);
    auto* d0 = reinterpret_cast<uint8_t*>(destination);
    const int32_t w = int32_t(width);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = s0 + sp * y;
        uint8_t* d = d0 + dp * y;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t p;
            // memcpy lets lines start at any byte address. All 32 bits are replaced, so the
            // initial table clears the top byte: 0xFF102030 becomes 0x00102030.
            std::memcpy(&p, s + 4 * size_t(x), 4);
            std::memcpy(d + 4 * size_t(x), &table_[p & 0xFFFFFFu], 4);
        }
    }
    return 0;
}

}  // namespace Oru
