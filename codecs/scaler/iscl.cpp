// The five exported calls around a CImageScaler handle.
#include "codecs/scaler/iscl.h"

#include <new>

#include "codecs/scaler/image_scaler.h"

namespace {

// Null yields nullptr before the magic is read; Close zeroes the magic, so a closed scaler no
// longer matches.
iscl::CImageScaler* Live(ISclHandle h) {
    auto* s = static_cast<iscl::CImageScaler*>(h);
    return (s && s->magic == iscl::kScalerMagic) ? s : nullptr;
}

}  // namespace

#define ISCL_EXPORT extern "C" __attribute__((visibility("default")))

// Failed allocation of the object gives a null handle, which the other calls answer with -1.
ISCL_EXPORT ISclHandle ISclCreate() { return new (std::nothrow) iscl::CImageScaler(); }

// Depends on the two records alone: the handle is only validated, and the unnamed quality argument
// is ignored.
ISCL_EXPORT int32_t ISclCheck(ISclHandle h, const PictureDesc* src, const PictureDesc* dst, int32_t, int32_t* cost) {
    if (!Live(h)) return -1;
    if (!src || !dst) return E_INVALIDARG;
    if (src->format != dst->format || src->layout != dst->layout || !iscl::ScalableFormat(src->format))
        return E_INVALIDARG;
    // Sizes with a plane of nothing would be refused by every ISclInit or ISclDo: they cannot be scaled either.
    if (!iscl::ScalableSizes(*src, *dst)) return E_INVALIDARG;
    if (cost) *cost = 8000;
    return S_OK;
}

ISCL_EXPORT int32_t ISclInit(ISclHandle h, const PictureDesc* src, const PictureDesc* dst, int32_t quality,
                             int32_t lowPass) {
    iscl::CImageScaler* s = Live(h);
    if (!s) return -1;
    // Null records are allowed here, unlike in ISclDo: Init falls back on the stored one, and
    // quality -1 keeps the current setting.
    return s->Init(src, dst, quality, lowPass != 0);
}

ISCL_EXPORT int32_t ISclDo(ISclHandle h, const PictureDesc* src, const PictureDesc* dst) {
    iscl::CImageScaler* s = Live(h);
    if (!s) return -1;
    if (!src || !dst) return E_INVALIDARG;
    return s->Do(*src, *dst);
}

ISCL_EXPORT int32_t ISclClose(ISclHandle h) {
    iscl::CImageScaler* s = Live(h);
    if (!s) return -1;
    // The destructor calls Close again; work is null by then, so the second free does nothing.
    s->Close();
    delete s;
    // Success is 1 here, not S_OK.
    return 1;
}
