#include "codecs/mpegvideo/core.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "codecs/mpegvideo/vlc.h"
#include "platform/dshow/picture_desc.h"
#include "platform/ui/user.h"

namespace mpv {

// ---- error message -------------------------------------------------------------------------

namespace {
std::mutex g_messageLock;
std::vector<std::string>& Messages() {
    static std::vector<std::string> m;
    return m;
}
}  // namespace

void ShowErrorMessage(const char* text, const char* caption) {
    {
        std::lock_guard<std::mutex> lock(g_messageLock);
        Messages().emplace_back(text);
    }
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

std::vector<std::string> ShownErrorMessages() {
    std::lock_guard<std::mutex> lock(g_messageLock);
    return Messages();
}

void ClearShownErrorMessages() {
    std::lock_guard<std::mutex> lock(g_messageLock);
    Messages().clear();
}

// ---- aligned allocation --------------------------------------------------------------------

void* AlignedAlloc(size_t size) {
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(size + 127));
    if (!raw) return nullptr;
    uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + 64 + 63) & ~uintptr_t(63);
    void** words = reinterpret_cast<void**>(a) - 2;
    words[0] = reinterpret_cast<void*>(a);  // validity mark
    words[1] = raw;
    return reinterpret_cast<void*>(a);
}

void AlignedFree(void* p) {
    if (!p) return;
    void** words = static_cast<void**>(p) - 2;
    if (words[0] != p) return;
    void* raw = words[1];
    words[0] = words[1] = nullptr;
    std::free(raw);
}

// ---- construction --------------------------------------------------------------------------

namespace {
constexpr uint32_t kSequenceHeader = 0x1B3, kGopHeader = 0x1B8, kPictureStart = 0x100,
                   kSequenceEnd = 0x1B7, kExtensionStart = 0x1B5, kUserData = 0x1B2,
                   kPackHeader = 0x1BA, kVideoPes = 0x1E0;
constexpr int kPictureI = 1, kPictureP = 2, kPictureB = 3, kPictureD = 4;
// Largest picture the stores are made for; slice rows end at 175 (2800 lines) anyway.
constexpr int kMaxWidth = 4096, kMaxHeight = 2816;
const char kCaption[] = "MPEG Video Stream Class";
}  // namespace

VideoDecoderCore::VideoDecoderCore() : routines(&DefaultRoutineTable()), vlc(&Vlc()) {
    block_ = static_cast<int16_t*>(AlignedAlloc(12 * 64 * sizeof(int16_t)));
    if (block_) std::memset(block_, 0, 12 * 64 * sizeof(int16_t));
    for (auto& m : matrices_) m = static_cast<uint16_t*>(AlignedAlloc(64 * sizeof(uint16_t)));
    for (int i = 0; i < 64; ++i) {
        if (matrices_[0]) matrices_[0][i] = kDefaultIntraMatrix[i];
        if (matrices_[1]) matrices_[1][i] = 16;
        if (matrices_[2]) matrices_[2][i] = kDefaultIntraMatrix[i];
        if (matrices_[3]) matrices_[3][i] = 16;
    }
}

VideoDecoderCore::~VideoDecoderCore() {
    routines = &DefaultRoutineTable();
    ReleaseFrameStores();
    AlignedFree(block_);
    for (auto& m : matrices_) AlignedFree(m);
}

void VideoDecoderCore::Init() {
    ready_ = true;
    systemStream_ = false;
}

void VideoDecoderCore::DeInit() { ReleaseFrameStores(); }

bool VideoDecoderCore::SetOutputFormat(int32_t quarter, int32_t pixelFormat) {
    bool ok = (pixelFormat == kPixelFormatYuy2) || (pixelFormat == kPixelFormatRgb24 && quarter != 0);
    if (!ok) return false;
    quarter_ = quarter;
    pixelFormat_ = pixelFormat;
    return true;
}

// ---- bit reader ----------------------------------------------------------------------------

void VideoDecoderCore::StartReader(const uint8_t* data, int32_t length) {
    bits.data = data;
    bits.length = (data && length > 0) ? length : 0;
    bits.endLimit = bits.length + 8;
    bits.pos = 0;
    bits.endOfData = false;
    bits.buf = 0;
    for (int i = 0; i < 4; ++i) bits.buf = (bits.buf << 8) | bits.LoadByte();
    bits.count = 32;
}

uint32_t VideoDecoderCore::Get32() {
    uint32_t v = bits.buf;
    bits.buf = 0;
    bits.count = 0;
    if (bits.pos >= bits.endLimit) {
        bits.endOfData = true;
        bits.count = 32;  // nothing loaded: the buffer reads as zeros from here on
        return v;
    }
    while (bits.count <= 24) {
        bits.buf |= uint32_t(bits.LoadByte()) << (24 - bits.count);
        bits.count += 8;
    }
    return v;
}

void VideoDecoderCore::NextStartCode() {
    Flush(bits.count & 7);
    while (Show(24) != 1) {
        if (bits.endOfData) return;
        Flush(8);
    }
}

// ---- headers -------------------------------------------------------------------------------

void VideoDecoderCore::LoadMatrix(uint16_t* m) {
    for (int k = 0; k < 64; ++k) m[kZigzagScan[k]] = uint16_t(Get(8));
}

void VideoDecoderCore::ScaleMatrix(int i, int64_t key) {
    const uint8_t* scan = (key & 1) ? kAlternateScan : kZigzagScan;
    const uint32_t q = uint32_t(key >> 1);  // products wrap as the dequantiser's unsigned arithmetic does
    for (int k = 0; k < 64; ++k) scaled_[i][k] = matrices_[i][scan[k]] * q;
    scaledKey_[i] = key;
}

void VideoDecoderCore::ParseSequenceHeader() {
    MatricesChanged();
    sequenceSeen_ = true;
    everSequence_ = true;
    mpeg2_ = false;
    horizontalSize_ = int(Get(12));
    verticalSize_ = int(Get(12));
    aspectRatio_ = int(Get(4));
    frameRateCode_ = int(Get(4));
    bitRateValue_ = int(Get(18));
    Flush(1);
    vbvBufferSize_ = int(Get(10));
    constrained_ = int(Get(1));
    if (Get(1)) {
        LoadMatrix(matrices_[0]);
    } else {
        for (int i = 0; i < 64; ++i) matrices_[0][i] = kDefaultIntraMatrix[i];
    }
    if (Get(1)) {
        LoadMatrix(matrices_[1]);
    } else {
        for (int i = 0; i < 64; ++i) matrices_[1][i] = 16;
    }
    std::memcpy(matrices_[2], matrices_[0], 128);
    std::memcpy(matrices_[3], matrices_[1], 128);
    // Until an extension says otherwise the sequence is MPEG-1: its pictures are progressive
    // frames with frame prediction, so stale values of an earlier MPEG-2 sequence cannot
    // steer the macroblock syntax.
    progressiveSequence_ = 1;
    progressiveFrame_ = 1;
    pictureStructure_ = 3;
    framePredFrameDct_ = 1;
    chromaFormat_ = 1;
    concealmentVectors_ = 0;
    intraDcPrecision = 0;
    qScaleType = 0;
    intraVlcFormat = 0;
    alternateScan = 0;
}

void VideoDecoderCore::ParseSequenceExtension() {
    mpeg2_ = true;
    profileLevel_ = int(Get(8));
    progressiveSequence_ = int(Get(1));
    chromaFormat_ = int(Get(2));
    int hext = int(Get(2)), vext = int(Get(2));
    bitRateExt_ = int(Get(12));
    Flush(1);
    vbvBufferSizeExt_ = int(Get(8));
    lowDelay_ = int(Get(1));
    frameRateExtN_ = int(Get(2));
    frameRateExtD_ = int(Get(5));
    horizontalSize_ = hext * 4096 + (horizontalSize_ % 4096);
    verticalSize_ = vext * 4096 + (verticalSize_ % 4096);
}

void VideoDecoderCore::ParseQuantMatrixExtension() {
    MatricesChanged();
    if (Get(1)) {
        LoadMatrix(matrices_[0]);
        std::memcpy(matrices_[2], matrices_[0], 128);
    }
    if (Get(1)) {
        LoadMatrix(matrices_[1]);
        std::memcpy(matrices_[3], matrices_[1], 128);
    }
    if (Get(1)) LoadMatrix(matrices_[2]);
    if (Get(1)) LoadMatrix(matrices_[3]);
}

void VideoDecoderCore::ParsePictureCodingExtension() {
    fCode_[0][0] = int(Get(4));
    fCode_[0][1] = int(Get(4));
    fCode_[1][0] = int(Get(4));
    fCode_[1][1] = int(Get(4));
    intraDcPrecision = int(Get(2));
    pictureStructure_ = int(Get(2));
    topFieldFirst_ = int(Get(1));
    framePredFrameDct_ = int(Get(1));
    concealmentVectors_ = int(Get(1));
    qScaleType = int(Get(1));
    intraVlcFormat = int(Get(1));
    alternateScan = int(Get(1));
    repeatFirstField_ = int(Get(1));
    chroma420Type_ = int(Get(1));
    progressiveFrame_ = int(Get(1));
    compositeDisplay_ = int(Get(1));
    if (compositeDisplay_) {
        Flush(1);   // v_axis
        Flush(3);   // field_sequence
        Flush(1);   // sub_carrier
        Flush(7);   // burst_amplitude
        Flush(8);   // sub_carrier_phase
    }
}

void VideoDecoderCore::ParsePictureDisplayExtension() {
    int count;
    if (progressiveSequence_) {
        count = repeatFirstField_ ? (topFieldFirst_ ? 3 : 2) : 1;
    } else {
        count = (pictureStructure_ != 3) ? 1 : (repeatFirstField_ ? 3 : 2);
    }
    for (int i = 0; i < count; ++i) {
        frameCentreOffsets_[i][0] = int16_t(Get(16));
        Flush(1);
        frameCentreOffsets_[i][1] = int16_t(Get(16));
        Flush(1);
    }
}

void VideoDecoderCore::ParseExtensionsAndUserData() {
    NextStartCode();
    for (;;) {
        if (bits.endOfData) return;
        uint32_t code = Show(32);
        if (code == kExtensionStart) {
            Flush32();
            int id = int(Get(4));
            switch (id) {
            case 1: ParseSequenceExtension(); break;
            case 2: {
                videoFormat_ = int(Get(3));
                if (Get(1)) {
                    colourPrimaries_ = int(Get(8));
                    transferCharacteristics_ = int(Get(8));
                    matrixCoefficients_ = int(Get(8));
                }
                displayHorizontalSize_ = int(Get(14));
                Flush(1);
                displayVerticalSize_ = int(Get(14));
                break;
            }
            case 3: ParseQuantMatrixExtension(); break;
            case 4:
                Flush(1); Flush(8); Flush(1); Flush(7); Flush(1); Flush(20); Flush(1); Flush(22);
                Flush(1); Flush(22);
                break;
            case 5:
            case 9: ShowErrorMessage("scalability not supported\n", kCaption); break;
            case 10: ShowErrorMessage("temporal scalability not supported\n", kCaption); break;
            case 7: ParsePictureDisplayExtension(); break;
            case 8: ParsePictureCodingExtension(); break;
            default: break;
            }
            NextStartCode();
        } else if (code == kUserData) {
            Flush32();
            NextStartCode();
        } else {
            return;
        }
    }
}

int VideoDecoderCore::ParseHeaders() {
    for (;;) {
        NextStartCode();
        uint32_t code = Get32();
        if (bits.endOfData) return 0;
        switch (code) {
        case kSequenceHeader:
            ParseSequenceHeader();
            ParseExtensionsAndUserData();
            break;
        case kGopHeader:
            if (systemStream_ && !sequenceSeen_) break;
            gopSeen_ = true;
            dropFrame_ = int(Get(1));
            tcHours_ = int(Get(5));
            tcMinutes_ = int(Get(6));
            Flush(1);
            tcSeconds_ = int(Get(6));
            tcPictures_ = int(Get(6));
            closedGop_ = int(Get(1));
            brokenLink_ = int(Get(1));
            ParseExtensionsAndUserData();
            break;
        case kPictureStart:
            if (systemStream_ && !gopSeen_) break;
            temporalReference_ = int(Get(10));
            pictureCodingType_ = int(Get(3));
            vbvDelay_ = int(Get(16));
            if (pictureCodingType_ == kPictureP || pictureCodingType_ == kPictureB) {
                fullPelForward_ = int(Get(1));
                forwardFCode_ = int(Get(3));
            }
            if (pictureCodingType_ == kPictureB) {
                fullPelBackward_ = int(Get(1));
                backwardFCode_ = int(Get(3));
            }
            while (Get(1)) {
                Flush(8);
                if (bits.endOfData) break;
            }
            ParseExtensionsAndUserData();
            return 1;
        case kSequenceEnd:
            return 0;
        default:
            break;
        }
    }
}

// ---- frame stores --------------------------------------------------------------------------

namespace {
int MacroblockRows(int verticalSize, bool progressive) {
    return progressive ? (verticalSize + 15) / 16 : 2 * ((verticalSize + 31) / 32);
}
}  // namespace

bool VideoDecoderCore::AllocateFrameStores() {
    if (store_[0]) return true;
    if (horizontalSize_ <= 0 || verticalSize_ <= 0 || horizontalSize_ > kMaxWidth ||
        verticalSize_ > kMaxHeight || chromaFormat_ < 1 || chromaFormat_ > 3)
        return false;
    if (!mpeg2_) {
        progressiveSequence_ = 1;
        progressiveFrame_ = 1;
        pictureStructure_ = 3;
        framePredFrameDct_ = 1;
        chromaFormat_ = 1;
    }
    mbWidth_ = (horizontalSize_ + 15) / 16;
    mbHeight_ = MacroblockRows(verticalSize_, !mpeg2_ || progressiveSequence_);
    blockCount_ = chromaFormat_ == 1 ? 6 : chromaFormat_ == 2 ? 8 : 12;
    geom_.lumaPitch = 16 * mbWidth_;
    geom_.lumaHeight = 16 * mbHeight_;
    geom_.chromaPitch = chromaFormat_ == 3 ? geom_.lumaPitch : geom_.lumaPitch / 2;
    geom_.chromaHeight = chromaFormat_ == 1 ? geom_.lumaHeight / 2 : geom_.lumaHeight;
    geom_.chromaFormat = chromaFormat_;
    size_t luma = size_t(geom_.lumaPitch) * geom_.lumaHeight;
    size_t chroma = size_t(geom_.chromaPitch) * geom_.chromaHeight;
    storeBytes_ = luma + 2 * chroma;
    for (int i = 0; i < 3; ++i) {
        store_[i] = static_cast<uint8_t*>(AlignedAlloc(storeBytes_));
        if (!store_[i]) {
            ReleaseFrameStores();
            return false;
        }
        // A stream that starts with a P or B picture predicts from grey, not from old memory.
        std::memset(store_[i], 128, storeBytes_);
        filled_[i] = false;
    }
    allocWidth_ = horizontalSize_;
    allocHeight_ = verticalSize_;
    backwardIdx_ = 0;
    forwardIdx_ = 1;
    bIdx_ = 2;
    lastOutputIdx_ = -1;
    return true;
}

void VideoDecoderCore::ReleaseFrameStores() {
    for (auto& s : store_) {
        AlignedFree(s);
        s = nullptr;
    }
    lastOutputIdx_ = -1;
    mpeg2_ = false;
}

Planes VideoDecoderCore::StorePlanes(int idx) const {
    Planes p;
    if (idx < 0 || !store_[idx]) return p;
    p.y = store_[idx];
    p.cb = p.y + size_t(geom_.lumaPitch) * geom_.lumaHeight;
    p.cr = p.cb + size_t(geom_.chromaPitch) * geom_.chromaHeight;
    return p;
}

void VideoDecoderCore::ClearStores(uint8_t luma, uint8_t chroma) {
    size_t lumaBytes = size_t(geom_.lumaPitch) * geom_.lumaHeight;
    for (int i = 0; i < 3; ++i) {
        if (!store_[i]) continue;
        std::memset(store_[i], luma, lumaBytes);
        std::memset(store_[i] + lumaBytes, chroma, storeBytes_ - lumaBytes);
        filled_[i] = true;
    }
}

bool VideoDecoderCore::PictureFits(bool wantOutput) {
    if (!mpeg2_) {
        progressiveSequence_ = 1;
        progressiveFrame_ = 1;
        pictureStructure_ = 3;
        framePredFrameDct_ = 1;
        chromaFormat_ = 1;
    }
    if (horizontalSize_ <= 0 || verticalSize_ <= 0) return false;
    if (chromaFormat_ != geom_.chromaFormat && !ReshapeStores(wantOutput)) return false;
    int mbw = (horizontalSize_ + 15) / 16;
    int mbh = MacroblockRows(verticalSize_, !mpeg2_ || progressiveSequence_);
    if (mbw * 16 > geom_.lumaPitch || mbh * 16 > geom_.lumaHeight) return false;
    mbWidth_ = mbw;
    mbHeight_ = mbh;
    blockCount_ = chromaFormat_ == 1 ? 6 : chromaFormat_ == 2 ? 8 : 12;
    decodedWidth_ = horizontalSize_;
    decodedHeight_ = verticalSize_;
    return true;
}

bool VideoDecoderCore::ReshapeStores(bool wantOutput) {
    // A sequence of another chroma format lays its planes out otherwise: the stores are made anew. The newest
    // reference picture of the old sequence is still to be shown, and an I or P picture shows it: it goes out
    // now, at the size it was decoded at, and the new sequence starts from stores that hold nothing to show.
    if (horizontalSize_ > kMaxWidth || verticalSize_ > kMaxHeight || chromaFormat_ < 1 || chromaFormat_ > 3)
        return false;
    if (wantOutput && pictureCodingType_ != kPictureB) OutputPicture(backwardIdx_, decodedWidth_, decodedHeight_);
    const bool mpeg2 = mpeg2_;
    ReleaseFrameStores();
    mpeg2_ = mpeg2;
    return AllocateFrameStores();
}

// ---- decoding passes -----------------------------------------------------------------------

bool VideoDecoderCore::DecodeStream(int32_t lastFrame, const uint8_t* data, int32_t length,
                                    uint8_t* bitmap, int32_t frameMode, int32_t* consumed) {
    bool ok = false;
    bitmap_ = bitmap;
    if (lastFrame == 0) {
        StartReader(data, length);
        sequenceSeen_ = gopSeen_ = false;
        NextStartCode();
        uint32_t code = bits.endOfData ? 0 : Show(32);
        bool known = code == kSequenceHeader || code == kPackHeader || code == kVideoPes;
        if (known && code != kSequenceHeader) systemStream_ = true;
        bool step1 = false;
        if (known) {
            StartReader(data, length);
            int r = ParseHeaders();
            step1 = r == 1 || sequenceSeen_ || everSequence_;
            if (step1 && everSequence_) {
                if (!AllocateFrameStores()) {
                    step1 = false;
                } else if (r == 1) {
                    bitmap_ = nullptr;
                    DecodePicture(false);
                    bitmap_ = bitmap;
                }
            } else if (step1 && !store_[0]) {
                step1 = false;
            }
        }
        ready_ = step1;
        if (step1) {
            NormalPass(data, length, frameMode);
            ok = true;
        }
    } else if (lastFrame > 0) {
        if (ready_ && store_[0]) ok = NormalPass(data, length, frameMode);
    } else if (lastFrame == -1) {
        if (ready_ && store_[0]) {
            StartReader(data, length);
            bits.endOfData = false;
            pictureOutput_ = false;
            OutputPicture(backwardIdx_);
            ok = pictureOutput_;
        }
    } else if (lastFrame == -2) {
        if (ready_ && store_[0]) {
            bits.endOfData = false;
            ClearStores(0, 128);
        }
    } else {
        if (ready_) StartReader(data, length);
    }
    if (ok && consumed) *consumed = int32_t(bits.pos);
    return ok;
}

bool VideoDecoderCore::NormalPass(const uint8_t* data, int32_t length, int32_t frameMode) {
    pictureOutput_ = false;
    skipPicture_ = false;
    StartReader(data, length);
    sequenceSeen_ = gopSeen_ = false;
    if (!ParseHeaders()) return false;
    int t = pictureCodingType_;
    skipPicture_ = (frameMode == 1 && (t == kPictureP || t == kPictureB)) ||
                   (frameMode == 2 && t == kPictureB);
    if (!DecodePicture(true)) return false;
    return pictureOutput_ || skipPicture_;
}

bool VideoDecoderCore::DecodePicture(bool wantOutput) {
    int t = pictureCodingType_;
    // Reserved values, field pictures and pictures larger than the stores are not decoded.
    if (t < kPictureI || t > kPictureD) {
        skipPicture_ = false;
        return false;
    }
    if ((mpeg2_ && pictureStructure_ != 3) || !PictureFits(wantOutput)) {
        skipPicture_ = false;
        return false;
    }
    if (t == kPictureB && skipPicture_) {
        if (wantOutput) OutputPicture(lastOutputIdx_);
        return true;
    }
    int curIdx;
    if (t == kPictureB) {
        curIdx = bIdx_;
    } else {
        std::swap(forwardIdx_, backwardIdx_);
        curIdx = backwardIdx_;
    }
    cur_ = StorePlanes(curIdx);
    forward_ = StorePlanes(forwardIdx_);
    backward_ = StorePlanes(backwardIdx_);
    dPicture = t == kPictureD;
    while (DecodeSlice() == 1) {
    }
    filled_[curIdx] = true;
    if (wantOutput) OutputPicture(t == kPictureB ? bIdx_ : forwardIdx_);
    return true;
}

// ---- slices and macroblocks ----------------------------------------------------------------

int VideoDecoderCore::QuantiserScale(int code) const {
    if (!mpeg2_) return code;
    return qScaleType ? kNonLinearQuantScale[code] : 2 * code;
}

namespace {

constexpr std::array<uint8_t, 64> kReverse6 = [] {
    std::array<uint8_t, 64> r{};
    for (int v = 0; v < 64; ++v)
        for (int b = 0; b < 6; ++b)
            if (v & (1 << b)) r[v] |= uint8_t(1 << (5 - b));
    return r;
}();

// A coded block pattern of n = 6, 8 or 12 blocks (block 0 in its most significant bit) as bit i
// for block i.
inline int BlocksOfPattern(int cbp, int n) {
    if (n == 6) return kReverse6[cbp & 63];
    const int rest = n - 6;
    return kReverse6[(cbp >> rest) & 63] | (kReverse6[(cbp << (6 - rest)) & 63] << 6);
}

}  // namespace

void VideoDecoderCore::ResetMotionPredictors() { std::memset(pmv_, 0, sizeof pmv_); }

int VideoDecoderCore::SliceHeader() {
    NextStartCode();
    if (bits.endOfData) return -1;
    uint32_t code = Show(32);
    if (code < 0x101 || code > 0x1AF) return -1;
    Flush32();
    quantiserScale = QuantiserScale(int(Get(5)));
    if (Get(1)) {
        Flush(8);
        while (Get(1)) {
            Flush(8);
            if (bits.endOfData) break;
        }
    }
    dcPredictor[0] = dcPredictor[1] = dcPredictor[2] = 0;
    ResetMotionPredictors();
    fault = 0;
    return int(code & 0xFF) - 1;
}

int VideoDecoderCore::MacroblockAddressIncrement() {
    const VlcTables& v = *vlc;
    int total = 0;
    for (;;) {
        uint32_t b = Show(11);
        if (b >= 24) {
            const VlcEntry& e = v.mbAddressIncrement[b];
            Flush(e.len);
            return total + e.value;
        }
        if (b == 8) {
            total += 33;
            Flush(11);
            // No picture has this many macroblocks: a run of escapes is damage.
            if (total > (1 << 20)) {
                fault = 1;
                return 0;
            }
        } else if (b == 15) {
            Flush(11);
        } else {
            fault = 1;
            return 0;
        }
        if (bits.endOfData) {
            fault = 1;
            return 0;
        }
    }
}

int VideoDecoderCore::DecodeSlice() {
    int row = SliceHeader();
    if (row < 0) return 0;
    // A slice below the picture has nowhere to go.
    if (row >= mbHeight_) return 1;
    int increment = MacroblockAddressIncrement();
    if (fault) return 1;
    const int total = mbWidth_ * mbHeight_;
    mbAddress_ = row * mbWidth_ + increment - 1;
    int pending = 1;
    const int t = pictureCodingType_;
    // Macroblock column and row of mbAddress_, followed without dividing.
    int column = mbAddress_ % mbWidth_, mbRow = mbAddress_ / mbWidth_;
    for (;;) {
        if (mbAddress_ >= total) return 0;
        const int x = column * 16, y = mbRow * 16;
        if (pending == 1) {
            if (!DecodeMacroblock()) return 1;
            if (mbFlags_ & kMbIntra) {
                routines->PutIntraBlocks(*this, x, y, dctType_, codedBlocks_);
            } else {
                FormPredictions(x, y);
                if (codedBlocks_) routines->AddCodedBlocks(*this, x, y, dctType_, codedBlocks_);
            }
        } else {
            dcPredictor[0] = dcPredictor[1] = dcPredictor[2] = 0;
            if (t == kPictureP) ResetMotionPredictors();
            motionType_ = 2;
            mbFlags_ &= ~kMbIntra;
            if (t == kPictureP || t == kPictureB) FormPredictions(x, y);
        }
        ++mbAddress_;
        if (++column == mbWidth_) {
            column = 0;
            ++mbRow;
        }
        if (--pending == 0) {
            if (Show(23) == 0 || fault) return 1;
            pending = MacroblockAddressIncrement();
            if (fault || pending <= 0) return 1;
        }
    }
}

int VideoDecoderCore::DecodeMacroblock() {
    const VlcTables& v = *vlc;
    const int t = pictureCodingType_;
    int type;
    if (t == kPictureI) {
        const VlcEntry& e = v.mbTypeI[Show(2)];
        if (!e.len) return fault = 1, 0;
        Flush(e.len);
        type = e.value;
    } else if (t == kPictureP) {
        const VlcEntry& e = v.mbTypeP[Show(6)];
        if (!e.len) return fault = 1, 0;
        Flush(e.len);
        type = e.value;
    } else if (t == kPictureB) {
        const VlcEntry& e = v.mbTypeB[Show(6)];
        if (!e.len) return fault = 1, 0;
        Flush(e.len);
        type = e.value;
    } else {
        if (!Get(1)) return fault = 1, 0;
        type = kMbIntra;
    }
    mbFlags_ = type;
    const bool intra = type & kMbIntra;
    const bool concealment = intra && concealmentVectors_ && mpeg2_;
    if (type & (kMbForward | kMbBackward)) {
        motionType_ = framePredFrameDct_ ? 2 : int(Get(2));
        if (motionType_ == 0) return fault = 1, 0;  // reserved
    } else {
        motionType_ = concealment ? 2 : 0;
    }
    dctType_ = (!framePredFrameDct_ && (intra || (type & kMbPattern))) ? int(Get(1)) : 0;
    if (type & kMbQuant) quantiserScale = QuantiserScale(int(Get(5)));
    if ((type & kMbForward) || concealment) DecodeMotionVectors(0);
    if (type & kMbBackward) DecodeMotionVectors(1);
    if (fault) return 0;
    if (concealment) Flush(1);
    int cbp;
    if (type & kMbPattern) {
        const VlcEntry& e = v.codedBlockPattern[Show(9)];
        if (!e.len) return fault = 1, 0;
        Flush(e.len);
        cbp = e.value;
        if (blockCount_ == 8) cbp = (cbp << 2) | int(Get(2));
        else if (blockCount_ == 12) cbp = (cbp << 6) | int(Get(6));
    } else {
        cbp = intra ? (1 << blockCount_) - 1 : 0;
    }
    // Coded blocks by block number; the reconstruction transforms them and leaves them zero.
    const int coded = BlocksOfPattern(cbp, blockCount_);
    for (int m = coded & dirtyBlocks_; m; m &= m - 1) routines->ClearBlock(block(__builtin_ctz(unsigned(m))));
    dirtyBlocks_ &= ~coded;
    // A macroblock abandoned here is not reconstructed: its blocks keep their coefficients.
    if (coded && !routines->DecodeBlocks(*this, coded, mpeg2_, intra)) {
        dirtyBlocks_ |= coded;
        return fault = 1, 0;
    }
    codedBlocks_ = coded;
    if (dPicture) Flush(1);
    if (!intra) {
        dcPredictor[0] = dcPredictor[1] = dcPredictor[2] = 0;
    } else if (!concealment) {
        ResetMotionPredictors();
    }
    if (t == kPictureP && !intra && !(type & kMbForward)) {
        ResetMotionPredictors();
        motionType_ = 2;
    }
    return 1;
}

int VideoDecoderCore::DecodeMotionComponent(int pred, int rSize) {
    const VlcEntry& e = vlc->motionCode[Show(11)];
    if (!e.len) {
        fault = 1;
        return pred;
    }
    Flush(e.len);
    int mc = e.value;
    if (mc == 0) return pred;
    int residual = rSize > 0 ? int(Get(rSize)) : 0;
    int f = 16 << rSize;
    int vec;
    if (mc > 0) {
        vec = pred + ((mc - 1) << rSize) + residual + 1;
        if (vec >= f) vec -= 2 * f;
    } else {
        vec = pred - ((-mc - 1) << rSize) - residual - 1;
        if (vec < -f) vec += 2 * f;
    }
    return vec;
}

void VideoDecoderCore::DecodeMotionVectors(int s) {
    if (!mpeg2_) {
        int fcode = s == 0 ? forwardFCode_ : backwardFCode_;
        int full = s == 0 ? fullPelForward_ : fullPelBackward_;
        int rSize = fcode - 1;
        if (rSize < 0 || rSize > 8) {
            fault = 1;
            return;
        }
        for (int t = 0; t < 2; ++t) {
            int pred = pmv_[0][s][t];
            if (full) pred >>= 1;
            int vec = DecodeMotionComponent(pred, rSize);
            if (full) vec *= 2;
            pmv_[0][s][t] = pmv_[1][s][t] = vec;
        }
        return;
    }
    for (int t = 0; t < 2; ++t) {
        if (fCode_[s][t] < 1 || fCode_[s][t] > 9) {
            fault = 1;
            return;
        }
    }
    auto vector = [&](int r, bool fieldVertical, bool dual) {
        for (int t = 0; t < 2; ++t) {
            int rSize = fCode_[s][t] - 1;
            int pred = pmv_[r][s][t];
            bool half = t == 1 && fieldVertical;
            if (half) pred >>= 1;
            int vec = DecodeMotionComponent(pred, rSize);
            if (dual) {
                if (!Get(1)) dmvector_[t] = 0;
                else dmvector_[t] = Get(1) ? -1 : 1;
            }
            if (half) vec *= 2;
            pmv_[r][s][t] = vec;
        }
    };
    if (motionType_ == 1) {
        fieldSelect_[0][s] = int(Get(1));
        vector(0, true, false);
        fieldSelect_[1][s] = int(Get(1));
        vector(1, true, false);
    } else {
        bool dual = motionType_ == 3;
        vector(0, dual, dual);
        pmv_[1][s][0] = pmv_[0][s][0];
        pmv_[1][s][1] = pmv_[0][s][1];
    }
}

void DualPrimeVectors(int mvx, int mvy, int dx, int dy, int topFieldFirst, int out[2][2]) {
    auto h = [](int v) { return (v + (v > 0 ? 1 : 0)) >> 1; };
    auto h3 = [](int v) { return (3 * v + (v > 0 ? 1 : 0)) >> 1; };
    if (topFieldFirst) {
        out[0][0] = h(mvx) + dx;
        out[0][1] = h(mvy) + dy - 1;
        out[1][0] = h3(mvx) + dx;
        out[1][1] = h3(mvy) + dy + 1;
    } else {
        out[0][0] = h3(mvx) + dx;
        out[0][1] = h3(mvy) + dy - 1;
        out[1][0] = h(mvx) + dx;
        out[1][1] = h(mvy) + dy + 1;
    }
}

void VideoDecoderCore::FormPredictions(int x, int y) {
    // 4:2:0 goes straight to its own routine where the table has one.
    const FormPredictionFn fp = geom_.chromaFormat == 1 && routines->FormPrediction420 ? routines->FormPrediction420
                                                                                       : routines->FormPrediction;
    const int P = geom_.lumaPitch;
    bool forwardDone = false;
    if ((mbFlags_ & kMbForward) || pictureCodingType_ == kPictureP) {
        if (motionType_ == 2 || !(mbFlags_ & kMbForward)) {
            fp(geom_, forward_, 0, cur_, 0, P, 16, x, y, pmv_[0][0][0], pmv_[0][0][1], 0);
        } else if (motionType_ == 1) {
            fp(geom_, forward_, fieldSelect_[0][0], cur_, 0, 2 * P, 8, x, y / 2, pmv_[0][0][0],
               pmv_[0][0][1] >> 1, 0);
            fp(geom_, forward_, fieldSelect_[1][0], cur_, 1, 2 * P, 8, x, y / 2, pmv_[1][0][0],
               pmv_[1][0][1] >> 1, 0);
        } else {
            int mvx = pmv_[0][0][0], mvy = pmv_[0][0][1] >> 1;
            int dp[2][2];
            DualPrimeVectors(mvx, mvy, dmvector_[0], dmvector_[1], topFieldFirst_, dp);
            fp(geom_, forward_, 0, cur_, 0, 2 * P, 8, x, y / 2, mvx, mvy, 0);
            fp(geom_, forward_, 1, cur_, 0, 2 * P, 8, x, y / 2, dp[0][0], dp[0][1], 1);
            fp(geom_, forward_, 1, cur_, 1, 2 * P, 8, x, y / 2, mvx, mvy, 0);
            fp(geom_, forward_, 0, cur_, 1, 2 * P, 8, x, y / 2, dp[1][0], dp[1][1], 1);
        }
        forwardDone = true;
    }
    if (mbFlags_ & kMbBackward) {
        int avg = forwardDone ? 1 : 0;
        if (motionType_ == 2) {
            fp(geom_, backward_, 0, cur_, 0, P, 16, x, y, pmv_[0][1][0], pmv_[0][1][1], avg);
        } else {
            fp(geom_, backward_, fieldSelect_[0][1], cur_, 0, 2 * P, 8, x, y / 2, pmv_[0][1][0],
               pmv_[0][1][1] >> 1, avg);
            fp(geom_, backward_, fieldSelect_[1][1], cur_, 1, 2 * P, 8, x, y / 2, pmv_[1][1][0],
               pmv_[1][1][1] >> 1, avg);
        }
    }
}

// ---- output --------------------------------------------------------------------------------

void VideoDecoderCore::OutputPicture(int idx) { OutputPicture(idx, horizontalSize_, verticalSize_); }

void VideoDecoderCore::OutputPicture(int idx, int width, int height) {
    if (!bitmap_ || idx < 0 || !store_[idx] || !filled_[idx]) return;
    Planes p = StorePlanes(idx);
    OutputArgs a;
    a.y = p.y;
    a.cb = p.cb;
    a.cr = p.cr;
    a.lumaPitch = geom_.lumaPitch;
    a.chromaPitch = geom_.chromaPitch;
    a.bitmap = bitmap_;
    a.width = std::min(width, geom_.lumaPitch);
    a.height = std::min(height, geom_.lumaHeight);
    a.chromaRowStep = geom_.chromaFormat == 1 ? 1 : 2;
    a.chromaColStep = geom_.chromaFormat == 3 ? 2 : 1;
    const int half = a.width / 2;
    OutputFn write = nullptr;
    int lineBytes = 0, rows = 0;
    if (quarter_) {
        rows = a.height / 2;
        if (pixelFormat_ == kPixelFormatRgb24) {
            a.stride = stride_ ? stride_ : 3 * half;
            lineBytes = 3 * half;
            write = routines->OutputRgb24Quarter;
        } else {
            a.stride = stride_ ? stride_ : 2 * half;
            lineBytes = 4 * (a.width / 4);
            write = geom_.chromaFormat == 1 ? routines->OutputYuy2Quarter : routines->OutputYuy2Quarter422;
        }
    } else if (geom_.chromaFormat == 1 || geom_.chromaFormat == 2) {
        // Whole pixel pairs and every line, an odd width's last pair and an odd height's last line included.
        lineBytes = int(PictureLineBytes(PictureFormatYuv422, PictureLayoutPacked, a.width));
        a.stride = stride_ ? stride_ : lineBytes;
        rows = a.height;
        write = geom_.chromaFormat == 1 ? routines->OutputYuy2Frame : routines->OutputYuy2Frame422;
    }
    // The picture's size comes from the stream: one that the caller's bitmap cannot hold is not written.
    if (!FitsBitmap(lineBytes, rows, a.stride)) return;
    lastOutputIdx_ = idx;
    pictureOutput_ = true;
    if (write) write(a);
}

bool VideoDecoderCore::FitsBitmap(int64_t lineBytes, int64_t rows, int64_t pitch) const {
    const int64_t stride = std::abs(int64_t(stride_)), lines = std::abs(int64_t(height_));
    if (stride > 0 && lineBytes > stride) return false;
    if (lines > 0 && rows > lines) return false;
    return stride == 0 || lines == 0 || rows == 0 || (rows - 1) * std::abs(pitch) + lineBytes <= stride * lines;
}

}  // namespace mpv
