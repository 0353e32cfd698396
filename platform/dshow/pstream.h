// Persistence of a filter's settings in a stream: a 24-byte version prefix (12 UTF-16 characters
// "%011d "), then the fields the filter writes itself.
#pragma once

#include "platform/com/objidl.h"
#include "platform/win32/types.h"

class CPersistStream : public IPersistStream {
public:
    CPersistStream(IUnknown* punk, HRESULT* phr);
    virtual ~CPersistStream() = default;

    // IPersistStream (the IUnknown methods come from the object that derives from this).
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* pStm) override;
    STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override;
    // 24 + SizeMax().
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    HRESULT SetDirty(BOOL fDirty) {
        m_fDirty = fDirty;
        return S_OK;
    }

    // What a filter supplies.
    virtual HRESULT WriteToStream(IStream* pStream);
    virtual HRESULT ReadFromStream(IStream* pStream);
    virtual int SizeMax() { return 0; }
    virtual DWORD GetSoftwareVersion() { return 0; }

protected:
    DWORD mPS_dwFileVersion = 0;  // the version read by the last Load
    BOOL m_fDirty = FALSE;
};

// Exactly n bytes to or from a stream: a short write fails with STG_E_MEDIUMFULL, a short read with
// VFW_E_FILE_TOO_SHORT (a filter's fields are only whole or absent).
HRESULT WriteBytes(IStream* pStream, const void* data, ULONG n);
HRESULT ReadBytes(IStream* pStream, void* data, ULONG n);

// A 32-bit number as 12 UTF-16 characters, "%011d " (the form of the version prefix).
HRESULT WriteInt(IStream* pIStream, int n);
// Reads one such number; a malformed one fails with VFW_E_INVALID_FILE_FORMAT.
int ReadInt(IStream* pIStream, HRESULT& hr);
