/*
 * Manages what an AM_MEDIA_TYPE owns: a format block in task memory and a counted reference in
 * pUnk. The free functions work on the raw record, and CMediaType wraps them for construction,
 * assignment and destruction. Copies are deep for the format and shared for pUnk. CopyMediaType
 * and CreateAudioMediaType overwrite the target without freeing it, so it must own nothing
 * beforehand; Set calls FreeMediaType first for that reason.
 */
#include "platform/dshow/mtype.h"

#include <cstring>

#include "platform/com/objbase.h"

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    // Either field is enough to enter: AllocFormatBuffer(0) leaves a one-byte block with cbFormat
    // 0, which a test of the length alone would leak.
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (!pmtTarget || !pmtSource) return E_POINTER;
    if (pmtTarget == pmtSource) return S_OK;
    *pmtTarget = *pmtSource;
    // The record copy above left the target pointing at the source's own block, so this branch
    // must replace pbFormat and the other must clear it; otherwise both would free the same
    // memory.
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            // No reference has been added yet, so the copied pointer is dropped, not released.
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return nullptr;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        // The failed copy left nothing else to release, and after a null pSrc the new record is
        // still uninitialised, so only the memory itself is freed.
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (!IsEqualGUID(a.majortype, b.majortype) || !IsEqualGUID(a.subtype, b.subtype) ||
        !IsEqualGUID(a.formattype, b.formattype) || a.cbFormat != b.cbFormat) {
        return false;
    }
    return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

HRESULT CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat) {
    if (!pwfx || !pmt) return E_POINTER;
    std::memset(pmt, 0, sizeof(*pmt));
    pmt->majortype = MEDIATYPE_Audio;
    // 22 is sizeof(WAVEFORMATEXTENSIBLE) less sizeof(WAVEFORMATEX), 40 - 18, so SubFormat is read
    // only when the extension is long enough to hold it.
    if (pwfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && pwfx->cbSize >= 22) {
        pmt->subtype = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pwfx)->SubFormat;
    } else {
        // Subtypes built here differ only in Data1, which takes the format tag: tag 0x55 gives the
        // PCM GUID with Data1 set to 0x55.
        pmt->subtype = MEDIASUBTYPE_PCM;
        pmt->subtype.Data1 = pwfx->wFormatTag;
    }
    pmt->formattype = FORMAT_WaveFormatEx;
    pmt->bFixedSizeSamples = TRUE;
    pmt->bTemporalCompression = FALSE;
    pmt->lSampleSize = pwfx->nBlockAlign;
    if (bSetFormat) {
        // A PCM block is cut to the bare 18 bytes and its copied cbSize zeroed to agree. Others
        // keep their extension: cbSize 12 gives 30 bytes.
        const ULONG cb = pwfx->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + pwfx->cbSize;
        pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cb));
        if (!pmt->pbFormat) return E_OUTOFMEMORY;
        std::memcpy(pmt->pbFormat, pwfx, cb);
        if (pwfx->wFormatTag == WAVE_FORMAT_PCM) reinterpret_cast<WAVEFORMATEX*>(pmt->pbFormat)->cbSize = 0;
        pmt->cbFormat = cb;
    }
    return S_OK;
}

HRESULT CreatePcmStereo16Type(DWORD rate, AM_MEDIA_TYPE* pmt) {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = rate;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = rate * 4;
    return CreateAudioMediaType(&wfx, pmt, TRUE);
}

bool IsPcmStereo16(const AM_MEDIA_TYPE& mt, DWORD rate) {
    // The length and pointer checks come before the cast, so a short or absent block is rejected
    // unread.
    if (!IsEqualGUID(mt.majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM) ||
        !IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat) {
        return false;
    }
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    return w->wFormatTag == WAVE_FORMAT_PCM && w->nChannels == 2 && w->wBitsPerSample == 16 && w->nBlockAlign == 4 &&
           w->nSamplesPerSec == rate;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
    InitMediaType();
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr) {
    InitMediaType();
    const HRESULT hr = CopyMediaType(this, &type);
    if (phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& type, HRESULT* phr) : AM_MEDIA_TYPE() {
    InitMediaType();
    const HRESULT hr = CopyMediaType(this, &type);
    if (phr) *phr = hr;
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

bool CMediaType::operator==(const CMediaType& other) const { return MediaTypesEqual(*this, other); }

HRESULT CMediaType::Set(const CMediaType& type) { return Set(static_cast<const AM_MEDIA_TYPE&>(type)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
    if (&type == this) return S_OK;
    // Freeing comes first because the copy overwrites both pointers. If the copy then fails, the
    // old format is already gone and the new one is empty.
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &type);
    return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

BOOL CMediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

BOOL CMediaType::SetFormat(const BYTE* p, ULONG length) {
    if (!AllocFormatBuffer(length)) return FALSE;
    if (length) std::memcpy(pbFormat, p, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    cbFormat = 0;
    pbFormat = nullptr;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) return pbFormat;
    // At least one byte is requested so that null means failure even for length 0. The old block
    // is freed only after this succeeds, so a failure leaves the type unchanged.
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
    if (!p) return nullptr;
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) return pbFormat;
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
    if (!p) return nullptr;
    if (pbFormat) {
        // Keeps the shorter of the two lengths: growing 40 to 88 carries 40 bytes over and leaves
        // the other 48 for the caller to fill.
        std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
        CoTaskMemFree(pbFormat);
    }
    pbFormat = p;
    cbFormat = length;
    return p;
}

// Overwrites the pointers without freeing them, so call it only when the type owns nothing.
void CMediaType::InitMediaType() {
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

// A null GUID in partial is a wildcard for that field. With a null formattype the format bytes
// aren't compared either; otherwise length and content must agree exactly.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(majortype, partial->majortype)) return FALSE;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(subtype, partial->subtype)) return FALSE;
    if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, partial->formattype)) return FALSE;
        if (cbFormat != partial->cbFormat) return FALSE;
        if (cbFormat && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) return FALSE;
    }
    return TRUE;
}

// A null subtype alone doesn't count as partial here.
BOOL CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}
