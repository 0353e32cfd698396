// What the video builders learn of the input's video, and how they fit it into the target's frame.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "app/graph/graph.h"
#include "app/graph/outside_filters.h"
#include "app/failure.h"
#include "app/graph/video_graph.h"
#include "app/log.h"
#include "platform/com/ptr.h"
#include "platform/dshow/mtype.h"

namespace {

VideoTargetChoice g_choice;

const int64_t kFrameTimes[9] = {0, 417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666};
const char* const kAspectNames[16] = {
    "Forbidden", "1.0000 - VGA etc", "0.6735", "0.7031 - 16:9, 625 line", "0.7615", "0.8055",
    "0.8437 - 16:9, 525 line", "0.8935", "0.9375 - CCIR601, 625 line", "0.9815", "1.0255", "1.0695",
    "1.1250 - CCIR601, 525 line", "1.1575", "1.2015", "Reserved"};

MIVO_FOURCC_GUID(MEDIASUBTYPE_DVSD_Upper, 0x44535644);
MIVO_FOURCC_GUID(MEDIASUBTYPE_MDVF, 0x4656444D);

constexpr size_t kHeaderBytesRead = 11;
constexpr int64_t kPalFrameTime = 400000;
constexpr int64_t kNtscFrameTime = 333667;
constexpr int64_t kLineRule = 363636;

struct Target {
    ScalerTarget id;
    LONG level, fields, maxWidth, frameWidth;
    bool halfLines;
    LONG referenceWidth;
};
const Target kTargets[] = {
    {ScalerTarget::Mpeg2High, 70, 0, 720, 720, false, 720}, {ScalerTarget::Mpeg2Low, 70, 0, 720, 480, false, 720},
    {ScalerTarget::Mpeg1, 70, 0, 704, 352, true, 352},      {ScalerTarget::Dv, 100, 1, 720, 720, false, 720},
    {ScalerTarget::Mpeg4, 50, 0, 720, 352, true, 352},
};

}  // namespace

bool AvgTimePerFrame(const AM_MEDIA_TYPE& mt, int64_t* t) {
    if (!mt.pbFormat) return false;
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        *t = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
        return true;
    }
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        *t = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
        return true;
    }
    return false;
}

namespace {

bool WiderThan5To3(int64_t width, int64_t height) { return width * 3 > height * 5; }

}  // namespace

void SetVideoTargetChoice(VideoTargetChoice choice) { g_choice = std::move(choice); }

bool LargerThanSd(LONG width, LONG height) { return width > 720 || height > 576; }
const VideoTargetChoice& CurrentVideoTargetChoice() { return g_choice; }

HRESULT ParseMpegSequenceHeader(const BYTE* p, SequenceHeaderInfo* info) {
    if (!p || !info) return E_POINTER;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xB3 || !(p[10] & 0x20)) return E_FAIL;
    const int b = p[4] << 16 | p[5] << 8 | p[6];
    int c = p[7];
    // Frame rate codes 9 to 15 are read as 1 to 7.
    if ((c & 0x0F) > 8) c &= ~0x08;
    if ((c >> 4) == 0 || (c & 0x0F) == 0) return E_FAIL;
    info->width = b >> 12;
    info->height = b & 0xFFF;
    info->frameTime = kFrameTimes[c & 0x0F];
    info->framePeriod = static_cast<int32_t>((info->frameTime * 9 + 500) / 1000);
    info->aspectCode = c >> 4;
    Trace("AspectRatio: %s", kAspectNames[info->aspectCode]);
    return S_OK;
}

bool IsDvSubtype(const GUID& subtype) {
    return IsEqualGUID(subtype, MEDIASUBTYPE_dvsd) || IsEqualGUID(subtype, MEDIASUBTYPE_DVSD_Upper) ||
           IsEqualGUID(subtype, MEDIASUBTYPE_MDVF);
}

const BYTE* SequenceHeaderOf(const AM_MEDIA_TYPE& mt) {
    // The header sits at byte 96 (MPEG-1) or 132 (MPEG-2); the block and the header length it states must both
    // cover the bytes the parser reads.
    size_t at = 0, lengthAt = 0;
    if (IsEqualGUID(mt.formattype, FORMAT_MPEGVideo)) {
        at = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
        lengthAt = offsetof(MPEG1VIDEOINFO, cbSequenceHeader);
    } else if (IsEqualGUID(mt.formattype, FORMAT_MPEG2Video)) {
        at = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
        lengthAt = offsetof(MPEG2VIDEOINFO, cbSequenceHeader);
    } else {
        return nullptr;
    }
    if (!mt.pbFormat || mt.cbFormat < at + kHeaderBytesRead) return nullptr;
    DWORD length = 0;
    std::copy_n(mt.pbFormat + lengthAt, sizeof length, reinterpret_cast<BYTE*>(&length));
    return length >= kHeaderBytesRead ? mt.pbFormat + at : nullptr;
}

void AnalyseVideoPin(const AM_MEDIA_TYPE& mt, VideoSourceInfo* info, const char* mpeg2Trace) {
    const GUID& f = mt.formattype;
    if (IsEqualGUID(f, FORMAT_DvInfo)) {
        if (IsDvSubtype(mt.subtype)) info->dv = true;
        return;
    }
    if (IsEqualGUID(f, FORMAT_VideoInfo) || IsEqualGUID(f, FORMAT_VideoInfo2)) {
        Trace(IsEqualGUID(f, FORMAT_VideoInfo) ? "PSOutput: VideoInfo" : "PSOutput: VideoInfo2");
        if (IsDvSubtype(mt.subtype)) info->dv = true;
        int64_t t = 0;
        if (AvgTimePerFrame(mt, &t)) {
            info->frameTime = t;
        } else {
            Trace("PSOutput: format block too short, not parsed");
        }
        if (IsEqualGUID(f, FORMAT_VideoInfo2) && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
            // Pixels that are not square (an anamorphic 16:9 picture stored 4:3) make the picture as wide as a
            // 16:9 sequence header does.
            const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
            info->wide = WiderThan5To3(vih->dwPictAspectRatioX, vih->dwPictAspectRatioY) &&
                         !WiderThan5To3(vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight));
        }
        return;
    }
    const bool mpeg1 = IsEqualGUID(f, FORMAT_MPEGVideo);
    if (!mpeg1 && !IsEqualGUID(f, FORMAT_MPEG2Video)) return;
    Trace(mpeg1 ? "PSOutput: MPEG1 VideoInfo" : (mpeg2Trace ? mpeg2Trace : "PSOutput: MPEG2 VideoInfo"));
    if (!mpeg1) info->mpeg2 = true;
    const BYTE* header = SequenceHeaderOf(mt);
    SequenceHeaderInfo seq{};
    if (!header) {
        Trace("PSOutput: format block too short, not parsed");
    } else if (SUCCEEDED(ParseMpegSequenceHeader(header, &seq))) {
        info->frameTime = seq.frameTime;
        info->wide = seq.aspectCode == 3 || seq.aspectCode == 6;
        info->width = seq.width;
        info->height = seq.height;
    }
}

void CompleteFrameTime(IBaseFilter* scaler, VideoSourceInfo* info, int64_t fallback, bool exact, int* lines,
                       HRESULT* hr) {
    if (FAILED(*hr)) return;
    if (info->frameTime == 0) {
        com::Ptr<IPin> in;
        AM_MEDIA_TYPE mt{};
        *hr = GetPin(scaler, 0, PINDIR_INPUT, in.Put());
        if (SUCCEEDED(*hr)) *hr = in->ConnectionMediaType(&mt);
        if (SUCCEEDED(*hr)) {
            int64_t t = 0;
            if (AvgTimePerFrame(mt, &t)) {
                Trace(IsEqualGUID(mt.formattype, FORMAT_VideoInfo) ? "PSOutput: VideoInfo" : "PSOutput: VideoInfo2");
                info->frameTime = t;
            } else {
                *hr = E_FAIL;
            }
            FreeMediaType(mt);
        }
        if (FAILED(*hr)) return;
        if (info->frameTime == 0) info->frameTime = fallback;
    }
    if (info->frameTime > kPalFrameTime || info->frameTime == 0) {
        const LONG pal = g_choice.chooseTvStandard ? g_choice.chooseTvStandard() : 1;
        info->frameTime = pal ? kPalFrameTime : kNtscFrameTime;
    }
    *lines = info->frameTime >= kLineRule ? 576 : 480;
    if (exact) info->frameTime = *lines == 576 ? kPalFrameTime : kNtscFrameTime;
}

HRESULT SetupScaler(ScalerTarget target, IVideoScalerSettings* scaler, const VideoSourceInfo& info, int lines) {
    const Target* t = std::find_if(std::begin(kTargets), std::end(kTargets), [&](const Target& k) { return k.id == target; });
    if (t == std::end(kTargets) || !scaler) return E_FAIL;
    const LONG frameHeight = t->halfLines ? lines / 2 : lines;
    HRESULT hr = scaler->SetValue(7, t->level);
    if (SUCCEEDED(hr)) hr = scaler->SetValue(12, t->fields);
    if (SUCCEEDED(hr)) hr = scaler->SetValue(8, 1);
    LONG w0 = 0, h0 = 0;
    if (SUCCEEDED(hr)) {
        scaler->GetValue(5, &w0);
        hr = scaler->GetValue(6, &h0);
    }
    if (FAILED(hr)) return hr;
    LONG w = 0, h = 0;
    bool bars = false, sideBars = false;
    if (LargerThanSd(w0, h0)) {
        // A picture larger than any SD frame shows what the same picture at SD size shows (the limits below would
        // cut a small window out of it): a 16:9 one its centre three quarters, any other all of it, whole height.
        const bool wide = info.wide || WiderThan5To3(w0, h0);
        w = (wide ? w0 * 3 / 4 : w0) & ~1;
        h = h0 & ~1;
        bars = WiderThan5To3(w, h);
        // A wide picture of pixels that are not square (1440 x 1080 at 16:9) is 4:3 once cut.
        sideBars = !info.wide && static_cast<int64_t>(w) * 3 < static_cast<int64_t>(h) * 4;
    } else {
        // The working width: limited, cut to whole macroblocks, then narrowed for a wide picture (720 gives 540).
        w = std::min(w0, t->maxWidth) / 16 * 16;
        if (info.wide) w = w * 3 / 4;
        h = std::min<LONG>(h0, lines) / 16 * 16;
        bars = WiderThan5To3(w0, h0);
        // No SD standard is upright: an upright picture has square pixels.
        sideBars = h0 > w0;
    }
    if (w <= 0 || h <= 0) {
        // The working size is cut to whole macroblocks: a picture narrower or lower than one has nothing left.
        NoteFailureCause("its picture is " + std::to_string(w0) + " x " + std::to_string(h0) +
                         " pixels: a video target needs at least 16 x 16");
        return E_FAIL;
    }
    // Narrower than the frame's 4:3 (an upright phone picture): its whole height, its own proportion, bars at the
    // sides.
    const LONG pictureWidth =
        sideBars ? static_cast<LONG>(static_cast<int64_t>(t->frameWidth) * w * 3 / (static_cast<int64_t>(h) * 4)) & ~1
                 : t->frameWidth;
    hr = scaler->SetValue(1, w);
    if (SUCCEEDED(hr)) hr = scaler->SetValue(2, h);
    if (SUCCEEDED(hr)) hr = scaler->SetValue(3, pictureWidth);
    LONG pictureHeight = frameHeight;
    if (bars) {
        // Wider than 5:3: bars above and below.
        pictureHeight = std::min<LONG>(static_cast<LONG>(static_cast<double>(h0) * t->referenceWidth / w), frameHeight);
        pictureHeight = pictureHeight / 16 * 16;
    }
    if (SUCCEEDED(hr)) hr = scaler->SetValue(4, pictureHeight);
    if (SUCCEEDED(hr)) hr = scaler->SetValue(10, t->frameWidth);
    if (SUCCEEDED(hr)) hr = scaler->SetValue(11, frameHeight);
    return hr;
}
