// The decoding engine behind the Decoder COM class: bit reader, headers, macroblocks,
// prediction, frame stores and output, driven one buffer per call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/mpegvideo/routines.h"

namespace mpv {

struct VlcTables;

// Big-endian bit reader over one call's buffer. Bytes at or past the end limit (length + 8)
// are never fetched; bytes past the length read as the program end code, then zeros.
struct BitReader {
    const uint8_t* data = nullptr;
    int64_t length = 0;
    int64_t endLimit = 0;
    int64_t pos = 0;       // next byte to load
    uint32_t buf = 0;      // next bits, first bit in the most significant position
    int count = 0;         // valid bits in buf: 25 to 32 after every operation
    bool endOfData = false;

    uint32_t Show(int n) const { return buf >> (32 - n); }
    void Flush(int n) {
        buf <<= n;
        count -= n;
        if (count <= 24) Refill();
    }
    uint32_t Get(int n) {
        uint32_t v = Show(n);
        Flush(n);
        return v;
    }
    uint8_t LoadByte() {
        if (pos >= endLimit) {
            endOfData = true;
            return 0;
        }
        static constexpr uint8_t kTail[8] = {0, 0, 1, 0xB9, 0, 0, 0, 0};
        uint8_t b = pos < length ? data[pos] : kTail[pos - length];
        ++pos;
        return b;
    }
    void Refill() {
        if (pos + 4 <= length && count >= 0) {
            // Well inside the buffer: the whole bytes that fit, from one load and without a loop;
            // the bits below them stay zero.
            uint32_t w;
            std::memcpy(&w, data + pos, 4);
            w = __builtin_bswap32(w);
            const int n = (32 - count) >> 3;
            buf |= (w >> count) & (0xFFFFFFFFu << (32 - count - 8 * n));
            pos += n;
            count += 8 * n;
            return;
        }
        while (count <= 24) {
            buf |= uint32_t(LoadByte()) << (24 - count);
            count += 8;
        }
    }
};

constexpr int32_t kPixelFormatRgb24 = 4;
constexpr int32_t kPixelFormatYuy2 = 6;

// Shows the decoder's error message ("scalability not supported\n") in the UI layer's message
// box, and records it so callers and tests can see it.
void ShowErrorMessage(const char* text, const char* caption);
// Messages shown so far in this process, oldest first; and clearing them (tests).
std::vector<std::string> ShownErrorMessages();
void ClearShownErrorMessages();

// Aligned allocation of the core's buffers: 64-byte aligned, with a validity mark in front.
void* AlignedAlloc(size_t size);
void AlignedFree(void* p);

// The two dual-prime vectors of a frame picture: [0] predicts the top field from the bottom
// field, [1] the bottom field from the top field. mvy is in field units.
void DualPrimeVectors(int mvx, int mvy, int dx, int dy, int topFieldFirst, int out[2][2]);

class VideoDecoderCore {
public:
    VideoDecoderCore();
    ~VideoDecoderCore();
    VideoDecoderCore(const VideoDecoderCore&) = delete;
    VideoDecoderCore& operator=(const VideoDecoderCore&) = delete;

    // The routine table is the core's first member and may be exchanged at any time between calls.
    const DecoderRoutineTable* routines;

    bool Valid() const { return block_ != nullptr && matrices_[0] != nullptr; }

    void Init();
    void DeInit();
    // One Decode call; returns true on success and the bytes fetched by the reader.
    bool DecodeStream(int32_t lastFrame, const uint8_t* data, int32_t length, uint8_t* bitmap,
                      int32_t frameMode, int32_t* consumed);
    void SetupStride(int32_t stride) { stride_ = stride; }
    void SetupHeight(int32_t height) { height_ = height; }
    bool SetOutputFormat(int32_t quarter, int32_t pixelFormat);

    // State the block and macroblock kernels use.
    int16_t* block(int i) { return block_ + 64 * i; }
    int blockCount() const { return blockCount_; }
    const StoreGeometry& geometry() const { return geom_; }
    const Planes& current() const { return cur_; }
    // Points the reconstruction kernels at a picture of the given geometry (kernel tests).
    void SetPictureForTesting(const StoreGeometry& g, const Planes& cur, int blockCount) {
        geom_ = g;
        cur_ = cur;
        blockCount_ = blockCount;
    }

    // Inspection for tests and the COM shell.
    int width() const { return horizontalSize_; }
    int heightFromStream() const { return verticalSize_; }
    int storedHeight() const { return height_; }
    int32_t stride() const { return stride_; }
    int32_t quarterSize() const { return quarter_; }
    int32_t pixelFormat() const { return pixelFormat_; }
    bool ready() const { return ready_; }
    bool storesAllocated() const { return store_[0] != nullptr; }
    int mbWidth() const { return mbWidth_; }
    int mbHeight() const { return mbHeight_; }
    bool mpeg2() const { return mpeg2_; }
    int chromaFormat() const { return chromaFormat_; }
    int lastPictureType() const { return pictureCodingType_; }
    const uint16_t* matrix(int i) const { return matrices_[i]; }
    // Matrix i multiplied by the quantiser scale, in the order of the zigzag or the alternate
    // scan; made again only when the matrix, the scale or the scan changed.
    const uint32_t* ScaledMatrix(int i, bool alternate) {
        const int64_t key = 2 * int64_t(quantiserScale) + (alternate ? 1 : 0);
        if (scaledKey_[i] != key) ScaleMatrix(i, key);
        return scaled_[i];
    }

    // Bit reader (public for the block kernels, which work on a local copy of it).
    BitReader bits;
    uint32_t Show(int n) const { return bits.Show(n); }
    void Flush(int n) { bits.Flush(n); }
    uint32_t Get(int n) { return bits.Get(n); }
    uint32_t Get32();
    void Flush32() { Get32(); }
    void NextStartCode();

    // Block decoding state.
    int quantiserScale = 0;
    int dcPredictor[3] = {0, 0, 0};
    int fault = 0;
    int intraDcPrecision = 0;
    int intraVlcFormat = 0;
    int alternateScan = 0;
    int qScaleType = 0;
    bool dPicture = false;
    const VlcTables* vlc;  // the code tables, looked up once

private:
    void StartReader(const uint8_t* data, int32_t length);

    int ParseHeaders();
    void ParseExtensionsAndUserData();
    void ParseSequenceHeader();
    void ParseSequenceExtension();
    void ParseQuantMatrixExtension();
    void ParsePictureCodingExtension();
    void ParsePictureDisplayExtension();
    void LoadMatrix(uint16_t* m);
    void ScaleMatrix(int i, int64_t key);
    void MatricesChanged() { std::fill(std::begin(scaledKey_), std::end(scaledKey_), kNoKey); }

    bool AllocateFrameStores();
    void ReleaseFrameStores();
    // Whether the picture fits the stores, which are made anew for a sequence of another chroma format.
    bool PictureFits(bool wantOutput);
    bool ReshapeStores(bool wantOutput);
    bool DecodePicture(bool wantOutput);
    void DecodeIntraPicture();
    int DecodeSlice();
    int SliceHeader();
    int MacroblockAddressIncrement();
    int DecodeMacroblock();
    void DecodeMotionVectors(int s);
    int DecodeMotionComponent(int pred, int rSize);
    void FormPredictions(int x, int y);
    void ResetMotionPredictors();
    void OutputPicture(int storeIndex);
    void OutputPicture(int storeIndex, int width, int height);
    // Whether `rows` lines of `lineBytes` bytes, `pitch` apart, stay within the bitmap as SetupStride and
    // SetupHeight describe it (each only when given).
    bool FitsBitmap(int64_t lineBytes, int64_t rows, int64_t pitch) const;
    void ClearStores(uint8_t luma, uint8_t chroma);
    bool NormalPass(const uint8_t* data, int32_t length, int32_t frameMode);
    int QuantiserScale(int code) const;
    Planes StorePlanes(int idx) const;

    // Output settings.
    int32_t stride_ = 0;
    int32_t height_ = 0;
    int32_t quarter_ = 0;
    int32_t pixelFormat_ = kPixelFormatYuy2;

    // Stream state.
    bool ready_ = false;
    bool systemStream_ = false;
    bool mpeg2_ = false;
    bool sequenceSeen_ = false;
    bool gopSeen_ = false;
    bool everSequence_ = false;
    bool pictureOutput_ = false;
    bool skipPicture_ = false;

    // Sequence parameters.
    int horizontalSize_ = 0, verticalSize_ = 0;
    int aspectRatio_ = 0, frameRateCode_ = 0, bitRateValue_ = 0, vbvBufferSize_ = 0, constrained_ = 0;
    int profileLevel_ = 0, progressiveSequence_ = 1, chromaFormat_ = 1, lowDelay_ = 0;
    int frameRateExtN_ = 0, frameRateExtD_ = 0, bitRateExt_ = 0, vbvBufferSizeExt_ = 0;
    int videoFormat_ = 0, colourPrimaries_ = 0, transferCharacteristics_ = 0, matrixCoefficients_ = 0;
    int displayHorizontalSize_ = 0, displayVerticalSize_ = 0;
    // GOP.
    int dropFrame_ = 0, tcHours_ = 0, tcMinutes_ = 0, tcSeconds_ = 0, tcPictures_ = 0, closedGop_ = 0,
        brokenLink_ = 0;
    // Picture.
    int temporalReference_ = 0, pictureCodingType_ = 0, vbvDelay_ = 0;
    int fullPelForward_ = 0, forwardFCode_ = 0, fullPelBackward_ = 0, backwardFCode_ = 0;
    int fCode_[2][2] = {{15, 15}, {15, 15}};
    int pictureStructure_ = 3, topFieldFirst_ = 0, framePredFrameDct_ = 1, concealmentVectors_ = 0;
    int repeatFirstField_ = 0, chroma420Type_ = 0, progressiveFrame_ = 1, compositeDisplay_ = 0;
    int frameCentreOffsets_[3][2] = {};

    // Quantiser matrices: intra, non-intra, chroma intra, chroma non-intra.
    uint16_t* matrices_[4] = {nullptr, nullptr, nullptr, nullptr};
    alignas(64) uint32_t scaled_[4][64] = {};
    static constexpr int64_t kNoKey = INT64_MIN;
    int64_t scaledKey_[4] = {kNoKey, kNoKey, kNoKey, kNoKey};
    int16_t* block_ = nullptr;

    // Frame stores.
    uint8_t* store_[3] = {nullptr, nullptr, nullptr};
    size_t storeBytes_ = 0;
    StoreGeometry geom_;
    int allocWidth_ = 0, allocHeight_ = 0;  // picture size the stores were made for
    int decodedWidth_ = 0, decodedHeight_ = 0;  // size of the last picture decoded into them
    int mbWidth_ = 0, mbHeight_ = 0, blockCount_ = 0;
    bool filled_[3] = {false, false, false};
    int backwardIdx_ = 0, forwardIdx_ = 1, bIdx_ = 2, lastOutputIdx_ = -1;
    Planes forward_, backward_, cur_;
    uint8_t* bitmap_ = nullptr;
    int codedBlocks_ = 0;
    int dirtyBlocks_ = 0xFFF;  // blocks of the buffer that may hold coefficients

    // Macroblock state.
    int mbAddress_ = 0;
    int mbFlags_ = 0;
    int motionType_ = 2;
    int dctType_ = 0;
    int pmv_[2][2][2] = {};
    int fieldSelect_[2][2] = {};
    int dmvector_[2] = {};
};

}  // namespace mpv
