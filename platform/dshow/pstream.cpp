/*
 * Saves and loads an object as a version number followed by whatever the derived class writes in
 * WriteToStream and reads in ReadFromStream. The helpers below turn a short read or write into an
 * error, and WriteInt and ReadInt share one fixed-width text form, so they must change together.
 */
#include "platform/dshow/pstream.h"

#include <cstdio>

CPersistStream::CPersistStream(IUnknown*, HRESULT*) {}

STDMETHODIMP CPersistStream::IsDirty() { return m_fDirty ? S_OK : S_FALSE; }

STDMETHODIMP CPersistStream::Load(IStream* pStm) {
    if (!pStm) return E_POINTER;
    HRESULT hr = S_OK;
    // Read first and kept in the member, so that ReadFromStream can choose its layout by the
    // stored version.
    mPS_dwFileVersion = static_cast<DWORD>(ReadInt(pStm, hr));
    if (FAILED(hr)) return hr;
    return ReadFromStream(pStm);
}

STDMETHODIMP CPersistStream::Save(IStream* pStm, BOOL fClearDirty) {
    if (!pStm) return E_POINTER;
    HRESULT hr = WriteInt(pStm, static_cast<int>(GetSoftwareVersion()));
    if (FAILED(hr)) return hr;
    hr = WriteToStream(pStm);
    if (FAILED(hr)) return hr;
    // Reached only after both writes succeeded, so a failed save leaves the object dirty.
    if (fClearDirty) m_fDirty = FALSE;
    return S_OK;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize) {
    if (!pcbSize) return E_POINTER;
    // The twelve characters are the version as WriteInt stores it; SizeMax adds the derived
    // class's share.
    pcbSize->QuadPart = 12 * sizeof(WCHAR) + static_cast<ULONGLONG>(SizeMax());
    return S_OK;
}

HRESULT CPersistStream::WriteToStream(IStream*) { return S_OK; }
HRESULT CPersistStream::ReadFromStream(IStream*) { return S_OK; }

HRESULT WriteBytes(IStream* pStream, const void* data, ULONG n) {
    ULONG written = 0;
    const HRESULT hr = pStream->Write(data, n, &written);
    if (FAILED(hr)) return hr;
    // A stream may report success for fewer bytes than asked.
    return written == n ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadBytes(IStream* pStream, void* data, ULONG n) {
    ULONG got = 0;
    const HRESULT hr = pStream->Read(data, n, &got);
    if (FAILED(hr)) return hr;
    return got == n ? S_OK : VFW_E_FILE_TOO_SHORT;
}

HRESULT WriteInt(IStream* pIStream, int n) {
    if (!pIStream) return E_POINTER;
    char text[16];
    // The sign counts within the eleven places: 42 gives "00000000042 " and -5 gives "-0000000005
    // ". The lowest int fills them exactly.
    std::snprintf(text, sizeof text, "%011d ", n);
    WCHAR wide[12];
    for (int i = 0; i < 12; ++i) wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    ULONG written = 0;
    const HRESULT hr = pIStream->Write(wide, sizeof wide, &written);
    if (FAILED(hr)) return hr;
    return written == sizeof wide ? S_OK : STG_E_MEDIUMFULL;
}

int ReadInt(IStream* pIStream, HRESULT& hr) {
    if (!pIStream) {
        hr = E_POINTER;
        return 0;
    }
    WCHAR wide[12];
    ULONG read = 0;
    hr = pIStream->Read(wide, sizeof wide, &read);
    if (FAILED(hr)) return 0;
    if (read != sizeof wide) {
        hr = VFW_E_FILE_TOO_SHORT;
        return 0;
    }
    // Eleven characters of an optionally negative decimal number, then one blank.
    int i = 0;
    bool negative = false;
    if (wide[0] == u'-') {
        negative = true;
        i = 1;
    }
    // Eleven digits can exceed 32 bits, so the range is tested after the loop.
    int64_t value = 0;
    for (; i < 11; ++i) {
        if (wide[i] < u'0' || wide[i] > u'9') {
            hr = VFW_E_INVALID_FILE_FORMAT;
            return 0;
        }
        value = value * 10 + (wide[i] - u'0');
    }
    // 2147483648 passes only with a minus sign, as the lowest int.
    if (wide[11] != u' ' || value > 0x80000000LL || (!negative && value > 0x7FFFFFFF)) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        return 0;
    }
    hr = S_OK;
    return static_cast<int>(negative ? -value : value);
}
