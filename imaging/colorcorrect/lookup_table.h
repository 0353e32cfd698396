// Table effects: N tables of M entries (1 to 32 bits each) applied to packed YCrCb 4:2:2 pictures,
// the inversion tables built on them, and a 24-bit-indexed table of 32-bit pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/model/aligned_memory_buffer.h"
#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru {

// Transfer curves a table can be filled with. Values other than these evaluate as the identity.
enum TypeOfGamma : uint32_t {
    GammaIdentity = 0,
    GammaPower = 1,
    Gamma709 = 2,            // linear to corrected; positions outside [0, 1] pass through
    Gamma709Inverse = 3,     // corrected to linear; positions outside [0, 1] pass through
    Gamma709Unbounded = 4,   // as 2, the formula applied everywhere
    Gamma709InverseUnbounded = 5,
};

class GammaCurve {
public:
    void SetGammaType(TypeOfGamma type);
    double EvaluateGamma(double x) const;
    TypeOfGamma GetType() const { return type_; }
    double GetExponent() const { return exponent_; }

private:
    TypeOfGamma type_ = GammaIdentity;
    double exponent_ = 1.0;
};

class LookUpTable {
public:
    LookUpTable(uint32_t numberOfLUTs = 1, uint32_t entriesPerLUT = 256, uint32_t bitsPerEntry = 8);
    // A copy gets table memory of its own holding the same entries.
    LookUpTable(const LookUpTable& other);
    LookUpTable& operator=(const LookUpTable& other);
    ~LookUpTable();

    // New identity tables; the gamma curve stays.
    void Init(uint32_t numberOfLUTs, uint32_t entriesPerLUT, uint32_t bitsPerEntry);

    // Truncated to the entry width; ignored unless table < N and entry < M.
    void SetLUT(uint32_t table, uint32_t entry, uint32_t value);
    // 0 unless table < N and entry < M (or when the table has no memory).
    uint32_t GetLUT(uint32_t table, uint32_t entry) const;
    uint8_t* GetPointerToLUT(uint32_t table) const;
    uint32_t GetNumberOfLUTs() const { return numberOfLUTs_; }
    uint32_t GetNumberOfLUTentries() const { return entries_; }
    uint32_t GetNumberOfBitsPerEntry() const { return bitsPerEntry_; }
    uint32_t GetNumberOfBytesPerEntry() const { return bytesPerEntry_; }
    void SetMMXonlyStyle(bool mmxOnly) { mmxOnly_ = mmxOnly; }

    void SetLUTtoIdentity(uint32_t table);
    void SetLUTtoIdentity();
    // Entries from start x (M - 1) to end x (M - 1) follow the curve from start x max to end x max,
    // rounded half up; entries below the start hold the start value, entries above the end the
    // end value; a start and end on one index give the end value; an end below the start leaves
    // the table as it was.
    void SetLUTtoGammaCorrect(uint32_t table, TypeOfGamma type, double start, double end);
    void SetLUTbyFunction(uint32_t table, double (*function)(double), double start, double end);
    const GammaCurve& GetGammaCurve() const { return gamma_; }

    // Tables 0, 1, 2 map Cb, both lumas and Cr of every pixel pair of two packed YCrCb 4:2:2 (or
    // 4:2:2:4) views, over the smaller width and height (an odd last pixel untouched); with exactly
    // four tables and an alpha plane on both sides, table 3 maps alpha. 0; 4 for another format or
    // tables narrower than 8 bits or shorter than 256 entries; 1 for a table without memory. The
    // style is not used.
    int32_t Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style);
    // Tables 0 to 2 of 65536 entries indexed by component x 256 + alpha (the first pixel's alpha for
    // the chroma and the first luma); the alpha line is copied first. Always 0; nothing written
    // without alpha planes, with fewer than three tables or with tables shorter than 65536 entries.
    int32_t Do_ButUseComponentAndAlphaYCrCb4224(const uint32_t* sourceColor, const uint8_t* sourceAlpha,
                                                uint32_t* destinationColor, uint8_t* destinationAlpha, uint32_t width,
                                                uint32_t height, int32_t sourceColorPitch, int32_t sourceAlphaPitch,
                                                int32_t destinationColorPitch, int32_t destinationAlphaPitch);
    // One value through a table the caller holds.
    uint32_t Do(const uint8_t* lut, uint32_t value) const { return lut[value]; }
    uint32_t Do(const uint16_t* lut, uint32_t value) const { return lut[value]; }
    uint32_t Do(const uint32_t* lut, uint32_t value) const { return lut[value]; }

    static CPUcapabilities CPUinstructionSet;

private:
    void Create(uint32_t numberOfLUTs, uint32_t entriesPerLUT, uint32_t bitsPerEntry);
    void Destroy();
    template <class Curve>
    void Fill(uint32_t table, Curve curve, double start, double end);
    // The table's memory when it holds at least `entries` entries, else null.
    uint8_t* Memory(uint32_t table, uint64_t entries) const;

    uint32_t numberOfLUTs_ = 0;
    uint32_t entries_ = 0;
    uint32_t bitsPerEntry_ = 8;
    uint32_t bytesPerEntry_ = 1;
    std::vector<Kez::RCPtr<AlignedMemoryBuffer>> tables_;
    bool mmxOnly_ = false;
    GammaCurve gamma_;
};

// Four 256-entry 8-bit tables: Cb and Cr as 256 - x (255 for 0), luma as 250 - x (0 above 250),
// alpha as the identity until asked.
class InvertLUT : public LookUpTable {
public:
    enum WhichChannelEnum : uint32_t { Channel0 = 0, Channel1 = 1, Channel2 = 2, Channel3 = 3 };

    InvertLUT();
    InvertLUT(const InvertLUT& other) = default;
    InvertLUT& operator=(const InvertLUT& other) = default;

    // Inverted or identity; a channel above 3 changes nothing.
    void SetInvert(WhichChannelEnum channel, bool invert);
    // 4 for a source or destination that is not packed YCrCb 4:2:2(:4); else the tables' Do.
    int32_t Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style);
    using LookUpTable::Do;
    void SetMMXonlyStyle(bool mmxOnly) { invertMmxOnly_ = mmxOnly; }

    static CPUcapabilities CPUinstructionSet;

private:
    bool invertMmxOnly_ = false;
};

// 2^24 32-bit entries indexed by a pixel's low 24 bits; entry i holds i after construction.
class LookUpTable3D {
public:
    LookUpTable3D();
    // The copy gets a table of its own with the same entries.
    LookUpTable3D(const LookUpTable3D& other);
    LookUpTable3D& operator=(const LookUpTable3D& other);
    ~LookUpTable3D();

    // Every pixel := table[pixel & 0xFFFFFF]; pitches in bytes, any count. 0; -1 for a width
    // or height above 2^31; 1 without a table (its memory could not be had). `reserved` is not read.
    int32_t Do(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height, uint32_t sourcePitch,
               uint32_t destinationPitch, uint32_t reserved = 0);
    // The entries, for clients to write their own mapping (null without a table).
    uint32_t* GetTable() const { return table_; }
    uint32_t GetNumberOfEntries() const { return entries_; }
    uint32_t GetBitsPerComponent() const { return bitsPerComponent_; }

private:
    uint32_t bitsPerComponent_ = 8;
    uint32_t* table_ = nullptr;
    uint32_t entries_ = 0;
};

}  // namespace Oru
