/*
 * Holds the control flow of the colour corrector; the sample arithmetic is left to the stage
 * objects. A set-up call switches on the stages whose settings are not neutral, and a later
 * process call asks each stage whether it is active, so the stages themselves carry the state from
 * one call to the other. Packed pictures go through the list from CollectActiveStages, while
 * separate planes go through a chain written out in ProcessPlanes. In both, the first stage reads
 * the source and later ones rework the destination in place. Process may throw std::bad_alloc, but
 * ProcessPlanes turns exceptions into a status.
 */
#include "imaging/colorcorrect/basecc/color_corrector.h"

#include <cstring>
#include <new>

namespace BaseCC {

namespace {

bool IsPacked422(const OverlayImageRecord& r) {
    return r.planes == 1 && r.yuvLayout == kYuvLayoutPacked422 && r.bitCount == 16;
}

// Gives the working picture's block back however Process ends.
struct BlockGuard {
    // The block goes back through the owner's virtual Release, so a subclass that overrides
    // Allocate must override Release to match.
    CColorCorrector* owner;
    void* block = nullptr;
    ~BlockGuard() {
        if (block) owner->Release(block);
    }
};

}  // namespace

CColorCorrector::CColorCorrector() { record_.size = 38; }

// A size of 4 or less leaves nothing to test and gives true, so the callers here reject sizes
// under 38 first. A size of 20 tests bytes 4 to 19.
bool CColorCorrector::IsIdentity(const tagBASECOLORCORRINFO& info) {
    // Only the record's own 38 bytes: a larger `size` must not lead past them.
    const uint32_t end = info.size < 38 ? info.size : 38;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (uint32_t i = 4; i < end; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Reports failure as null instead of throwing; Process turns that null into std::bad_alloc.
void* CColorCorrector::Allocate(uint32_t bytes) { return ::operator new(bytes, std::nothrow); }
void CColorCorrector::Release(void* block) { ::operator delete(block); }

int32_t CColorCorrector::Unpack(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                const uint8_t* src, int32_t srcPitch, uint32_t fieldMode) {
    return packer_.Unpack(record, dstY, dstCb, dstCr, src, srcPitch, fieldMode);
}

int32_t CColorCorrector::Pack(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record, const uint8_t* srcY,
                              const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode) {
    return packer_.Pack(dst, dstPitch, record, srcY, srcCb, srcCr, fieldMode);
}

// With combine set, two active luma settings or two active chroma settings share one merged stage;
// otherwise each gets its own. Set-up stops at the first negative status, and on success the
// status of the last stage set up is returned.
int32_t CColorCorrector::SetupStages(const tagBASECOLORCORRINFO& info, bool buildNow, bool combine) {
    record_ = info;
    record_.size = 38;
    buildNow_ = buildNow;
    videoRange_ = info.flags & 1;
    // Bit 0 asks for video range and also turns luma clipping on; bit 1 turns on clipping alone.
    // Flags of 1 set both members, flags of 2 only this one.
    lumaClipping_ = (info.flags & 3) != 0;
    narrowChroma_ = (info.flags & 4) != 0;
    // ProcessPlanes refuses to run until this is set; Process does not look at it.
    setUp_ = true;
    int32_t status = 0;
    // Keeps the status and answers true on failure, so it can sit behind && and run only when the
    // setting is on.
    auto step = [&status](int32_t s) {
        status = s;
        return s < 0;
    };
    const int32_t black = info.lumaBlack, gamma = info.lumaGamma, white = info.lumaWhite;
    const int32_t brightness = info.brightness, contrast = info.contrast;
    const bool levelsOn = !IsNeutralTriple(black, gamma, white);
    const bool bcOn = !CBrightnessContrast::IsNeutralSetting(brightness, contrast);
    // The merged stage needs both settings. With only one of them on, the single stage is used
    // even when combine is set.
    if (combine && levelsOn && bcOn) {
        if (step(combinedLuma.Setup(black, gamma, white, brightness, contrast, buildNow, videoRange_))) return status;
    } else {
        if (levelsOn && step(lumaLevels.Setup(black, gamma, white, buildNow, videoRange_))) return status;
        // The separate set-up gives brightness and contrast no video range.
        if (bcOn && step(brightnessContrast.Setup(brightness, contrast, buildNow, combine && videoRange_)))
            return status;
    }
    // Hue and saturation are both neutral at exactly 0, so the one test serves for both.
    const bool hueOn = !CHue::IsNeutralSetting(info.hue), saturationOn = !CHue::IsNeutralSetting(info.saturation);
    if (combine && hueOn && saturationOn) {
        if (step(hueSaturation.Setup(info.hue, info.saturation, buildNow, videoRange_))) return status;
    } else {
        if (hueOn && step(hue.Setup(info.hue, buildNow, videoRange_))) return status;
        if (saturationOn && step(saturation.Setup(info.saturation, buildNow, videoRange_))) return status;
    }
    const bool r = !IsNeutralTriple(info.redBlack, info.redGamma, info.redWhite);
    const bool g = !IsNeutralTriple(info.greenBlack, info.greenGamma, info.greenWhite);
    const bool b = !IsNeutralTriple(info.blueBlack, info.blueGamma, info.blueWhite);
    int32_t levels = 0;
    // At most one of the seven channel stages is set up per call, the one matching the triples
    // that are not neutral. Red and blue changed with green neutral, for example, picks redBlue.
    if (r && g && b)
        levels = allLevels.Setup(info.redBlack, info.redGamma, info.redWhite, info.greenBlack, info.greenGamma,
                                 info.greenWhite, info.blueBlack, info.blueGamma, info.blueWhite, buildNow);
    else if (r && g)
        levels = redGreen.Setup(info.redBlack, info.redGamma, info.redWhite, info.greenBlack, info.greenGamma,
                                info.greenWhite, buildNow);
    else if (r && b)
        levels = redBlue.Setup(info.redBlack, info.redGamma, info.redWhite, info.blueBlack, info.blueGamma,
                               info.blueWhite, buildNow);
    else if (g && b)
        levels = greenBlue.Setup(info.greenBlack, info.greenGamma, info.greenWhite, info.blueBlack, info.blueGamma,
                                 info.blueWhite, buildNow);
    else if (r)
        levels = red.Setup(info.redBlack, info.redGamma, info.redWhite, buildNow);
    else if (g)
        levels = green.Setup(info.greenBlack, info.greenGamma, info.greenWhite, buildNow);
    else if (b)
        levels = blue.Setup(info.blueBlack, info.blueGamma, info.blueWhite, buildNow);
    // Without the test on r, g and b, the untouched 0 in levels would overwrite the status of an
    // earlier stage.
    if ((r || g || b) && step(levels)) return status;
    if (videoRange_ || lumaClipping_ || narrowChroma_)
        return legalRange.Setup(lumaClipping_, narrowChroma_, buildNow, videoRange_);
    return status;
}

// Unlike SetupSeparate, this does not return early for an identity record: the record is stored
// and setUp_ is set.
int32_t CColorCorrector::Setup(const tagBASECOLORCORRINFO& info, bool buildNow) {
    if (info.size < 38) return kStatusInvalidArgument;
    return SetupStages(info, buildNow, true);
}

// Prepares the single stages, the only luma and chroma adjustments ProcessPlanes runs. An identity
// record returns 0 before anything is stored, so a fresh object still gets kStatusNotInitialized
// from ProcessPlanes.
int32_t CColorCorrector::SetupSeparate(const tagBASECOLORCORRINFO& info, bool buildNow) {
    if (info.size < 38) return kStatusInvalidArgument;
    if (IsIdentity(info)) return 0;
    return SetupStages(info, buildNow, false);
}

// One record describes both pictures, so they must share size and pitch. For an identity record
// the call succeeds without writing dst.
int32_t CColorCorrector::SetupAndProcess(const tagBASECOLORCORRINFO& info, const OverlayImageRecord* record,
                                         uint8_t* dst, const uint8_t* src, int32_t fieldMode) {
    if (info.size < 38) return kStatusInvalidArgument;
    if (IsIdentity(info)) return 0;
    const int32_t status = Setup(info, true);
    if (status < 0) return status;
    return Process(record, dst, nullptr, nullptr, record, src, nullptr, nullptr, fieldMode);
}

// The list is filled in reverse of the running order, so a stage added later runs earlier. At most
// 12 entries are added here, and an override must also stay within the 14 slots.
size_t CColorCorrector::CollectActiveStages(CStage* (&stages)[14]) {
    size_t n = 0;
    auto add = [&](CStage& s) {
        if (s.IsActive()) stages[n++] = &s;
    };
    add(legalRange);
    if (allLevels.IsActive()) {
        stages[n++] = &allLevels;
    } else {
        for (CStage* s : std::initializer_list<CStage*>{&red, &green, &blue, &redGreen, &redBlue, &greenBlue}) add(*s);
    }
    if (hueSaturation.IsActive()) {
        stages[n++] = &hueSaturation;
    } else {
        // Saturation is added before hue so that hue runs first, the same order as in
        // ProcessPlanes.
        add(saturation);
        add(hue);
    }
    add(brightnessContrast);
    add(lumaLevels);
    add(combinedLuma);
    return n;
}

int32_t CColorCorrector::Process(const OverlayImageRecord* dstRecord, uint8_t* dst, uint8_t*, uint8_t*,
                                 const OverlayImageRecord* srcRecord, const uint8_t* src, const uint8_t*,
                                 const uint8_t*, int32_t fieldMode) {
    if (!dstRecord || !srcRecord || !dst || !src) return kStatusInvalidArgument;
    if (!IsPacked422(*dstRecord) || !IsPacked422(*srcRecord)) return kStatusUnknownFormat;
    if (dstRecord->width < srcRecord->width || dstRecord->height < srcRecord->height) return kStatusConversionFailed;
    CStage* stages[14];
    const size_t count = CollectActiveStages(stages);

    // The stages write the source's width and height, whatever the destination's size.
    OverlayImageRecord target = *dstRecord;
    target.width = srcRecord->width;
    target.height = srcRecord->height;
    uint8_t* t = dst;
    BlockGuard guard{this};
    if (dstRecord->lineAlignment % 16 != 0) {
        const int64_t width = target.width > 0 ? target.width : 0, height = target.height > 0 ? target.height : 0;
        // Two bytes a pixel, rounded up to a multiple of 16: width 720 gives 1440, and width 721
        // gives 1442, rounded to 1456.
        const int64_t pitch = (2 * width + 15) & ~int64_t(15);
        const int64_t bytes = height * pitch + 64;
        // The size is worked out in 64 bits because Allocate takes 32, and a larger value would be
        // cut short by the cast.
        if (bytes > 0xFFFFFFFFll) throw std::bad_alloc();
        guard.block = Allocate(static_cast<uint32_t>(bytes));
        if (!guard.block) throw std::bad_alloc();
        const uintptr_t a = reinterpret_cast<uintptr_t>(guard.block);
        // Moves up to the next 16-byte boundary: a remainder of 8 adds 8, a remainder of 0 adds
        // nothing. The shift is at most 15 bytes, which the 64 spare bytes cover.
        t = static_cast<uint8_t*>(guard.block) + ((16 - a % 16) % 16);
        target.lineAlignment = 16;
        target.pitch = static_cast<uint32_t>(pitch);
    }
    if (count == 0) return kStatusUnspecifiedError;
    const uint32_t mode = static_cast<uint32_t>(fieldMode);
    // Counts down from the last entry, testing i before lowering it, so the unsigned index ends
    // cleanly at 0. Only the first stage run sees the source.
    for (size_t i = count; i-- > 0;) {
        const bool first = i == count - 1;
        const int32_t status = first ? stages[i]->Process(&target, t, srcRecord, src, mode)
                                     : stages[i]->Process(&target, t, &target, t, mode);
        // With a working picture, a failure here leaves dst untouched. Without one, t is dst
        // itself, and earlier stages have already changed it.
        if (status < 0) return status;
    }
    if (guard.block) CopyBack(dstRecord, dst, &target, t, fieldMode);
    return 0;
}

int32_t CColorCorrector::CopyBack(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* tmpRecord,
                                  const uint8_t* tmp, int32_t fieldMode) {
    if (!IsPacked422(*dstRecord) || !IsPacked422(*tmpRecord) || dstRecord->width < tmpRecord->width ||
        dstRecord->height < tmpRecord->height)
        return kStatusConversionFailed;
    const int32_t width = tmpRecord->width, height = tmpRecord->height;
    if (width <= 0 || height <= 0) return 0;
    // Width 4 copies 8 bytes and width 5 copies 11. The extra byte fits the working pitch, since
    // twice an odd width is never a multiple of 16.
    const size_t bytes = size_t(2 * int64_t(width) + (width & 1));
    const FieldWalk walk = WalkOf(static_cast<uint32_t>(fieldMode));
    // Walks the same lines as the field mode selects. The working block starts uninitialised, so
    // copying lines outside that walk could put stray bytes into the destination.
    for (int32_t y = walk.first; y < height; y += walk.step)
        std::memcpy(LineAt(dst, dstRecord->pitch, y), LineAt(tmp, tmpRecord->pitch, y), bytes);
    return 0;
}

int32_t CColorCorrector::ProcessPlanes(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb,
                                       uint8_t* dstCr, const uint8_t* srcY, const uint8_t* srcCb,
                                       const uint8_t* srcCr, int32_t fieldMode) {
    try {
        if (!record || !dstY || !dstCb || !dstCr || !srcY || !srcCb || !srcCr) return kStatusInvalidArgument;
        if (record->compression != kBiYuv) return kStatusFormatNotSupported;
        if (!setUp_) return kStatusNotInitialized;
        const int32_t width = record->width, height = record->height;
        const int64_t chromaSamples = (int64_t(width) + 1) / 2;
        // The pitches are read as signed, so a value with the top bit set counts as negative and
        // is refused. Width 5 needs a chroma pitch of at least 3.
        if (int32_t(record->chromaPitch) <= 0 || int64_t(int32_t(record->chromaPitch)) < chromaSamples ||
            int64_t(int32_t(record->pitch)) < width)
            return kStatusInvalidArgument;
        const uint32_t mode = static_cast<uint32_t>(fieldMode);
        // A plane's first stage reads the source; every later one works on the destination.
        bool lumaDone = false, chromaDone = false;
        // These are called afresh for each stage, so each one picks up the flags as the stage
        // before left them.
        auto y = [&] { return lumaDone ? dstY : srcY; };
        auto cb = [&] { return chromaDone ? dstCb : srcCb; };
        auto cr = [&] { return chromaDone ? dstCr : srcCr; };
        int32_t status = 0;
        if (lumaLevels.IsActive()) {
            if ((status = lumaLevels.ProcessPlanar(record, dstY, record, y(), mode)) < 0) return status;
            lumaDone = true;
        }
        if (brightnessContrast.IsActive()) {
            if ((status = brightnessContrast.ProcessPlanar(record, dstY, y(), mode)) < 0) return status;
            lumaDone = true;
        }
        if (hue.IsActive()) {
            if ((status = hue.ProcessPlanar(record, dstCb, dstCr, record, cb(), cr(), mode)) < 0) return status;
            chromaDone = true;
        }
        if (saturation.IsActive()) {
            if ((status = saturation.ProcessPlanar(record, dstCb, dstCr, record, cb(), cr(), mode)) < 0) return status;
            chromaDone = true;
        }
        // Returns true only on failure, so the || chain below moves past inactive and successful
        // stages and stops at the first error. These stages take all three planes, so both flags
        // are set together.
        auto levels = [&](auto& stage) {
            if (!stage.IsActive()) return false;
            status = stage.ProcessPlanes(record, dstY, dstCb, dstCr, y(), cb(), cr(), mode);
            lumaDone = chromaDone = true;
            return status < 0;
        };
        if (allLevels.IsActive()) {
            if (levels(allLevels)) return status;
        } else if (levels(red) || levels(green) || levels(blue) || levels(redGreen) || levels(redBlue) ||
                   levels(greenBlue)) {
            return status;
        }
        if (legalRange.IsActive()) {
            status = legalRange.ProcessPlanar(record, dstY, dstCb, dstCr, record, y(), cb(), cr(), mode);
            if (status < 0) return status;
            chromaDone = true;
            // Luma counts as written only if this stage clips it or an earlier one wrote it;
            // otherwise the loop below must still copy the plane.
            lumaDone = lumaDone || legalRange.ClipsLuma();
        }
        // Planes no stage wrote still take the source's samples.
        const FieldWalk walk = WalkOf(mode);
        for (int32_t line = walk.first; line < height && width > 0; line += walk.step) {
            // Planes processed in place need no copy, and memmove allows source and destination
            // lines that overlap.
            if (!lumaDone && dstY != srcY)
                std::memmove(LineAt(dstY, record->pitch, line), LineAt(srcY, record->pitch, line), size_t(width));
            if (!chromaDone && dstCb != srcCb)
                std::memmove(LineAt(dstCb, record->chromaPitch, line), LineAt(srcCb, record->chromaPitch, line),
                             size_t(chromaSamples));
            if (!chromaDone && dstCr != srcCr)
                std::memmove(LineAt(dstCr, record->chromaPitch, line), LineAt(srcCr, record->chromaPitch, line),
                             size_t(chromaSamples));
        }
        return status;
    } catch (...) {
        return kStatusCatastrophicFailure;
    }
}

}  // namespace BaseCC
