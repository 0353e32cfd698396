// Storage, persistence, moniker and property-bag interfaces, in the platform's method order.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/win32/windows.h"

// ---- streams ----

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };
enum STGC : DWORD { STGC_DEFAULT = 0 };
constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_CREATE = 0x1000;
constexpr DWORD STGM_FAILIFTHERE = 0x0;

MIVO_HR(STG_E_FILENOTFOUND, 0x80030002);
MIVO_HR(STG_E_PATHNOTFOUND, 0x80030003);
MIVO_HR(STG_E_FILEALREADYEXISTS, 0x80030050);
MIVO_HR(STG_E_INVALIDPARAMETER, 0x80030057);
MIVO_HR(STG_E_INSUFFICIENTMEMORY, 0x80030008);
MIVO_HR(STG_E_SEEKERROR, 0x80030019);
MIVO_HR(STG_E_INVALIDFLAG, 0x800300FF);

struct STATSTG {
    LPOLESTR pwcsName;  // task memory, freed by the caller; null with STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

class ISequentialStream : public IUnknown {
public:
    // Reads up to cb bytes; at the end of the data fewer (or none) are read and the result is still S_OK.
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;

protected:
    ~ISequentialStream() = default;
};

class IStream : public ISequentialStream {
public:
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
    STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
    STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
    STDMETHOD(Revert)() PURE;
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
    STDMETHOD(Clone)(IStream** ppstm) PURE;

protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;

// ---- persistence ----

class IPersist : public IUnknown {
public:
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;

protected:
    ~IPersist() = default;
};

class IPersistStream : public IPersist {
public:
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream* pStm) PURE;
    STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;

protected:
    ~IPersistStream() = default;
};

// ---- property bags ----

class IErrorLog : public IUnknown {
public:
    STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) PURE;

protected:
    ~IErrorLog() = default;
};

class IPropertyBag : public IUnknown {
public:
    // pVar->vt chooses the type wanted (VT_EMPTY: the stored type); the caller clears the result.
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;

protected:
    ~IPropertyBag() = default;
};

// ---- monikers ----

class IMoniker;
class IEnumMoniker;
class IRunningObjectTable;

// Bind contexts are accepted and not used by the monikers here; callers pass null.
class IBindCtx : public IUnknown {
protected:
    ~IBindCtx() = default;
};

class IEnumMoniker : public IUnknown {
public:
    // Returns S_FALSE when fewer than celt monikers were left.
    STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;

protected:
    ~IEnumMoniker() = default;
};

class IMoniker : public IPersistStream {
public:
    STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
    STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
    STDMETHOD(Reduce)(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) PURE;
    STDMETHOD(ComposeWith)(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) PURE;
    STDMETHOD(Enum)(BOOL fForward, IEnumMoniker** ppenumMoniker) PURE;
    STDMETHOD(IsEqual)(IMoniker* pmkOtherMoniker) PURE;
    STDMETHOD(Hash)(DWORD* pdwHash) PURE;
    STDMETHOD(IsRunning)(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) PURE;
    STDMETHOD(GetTimeOfLastChange)(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) PURE;
    STDMETHOD(Inverse)(IMoniker** ppmk) PURE;
    STDMETHOD(CommonPrefixWith)(IMoniker* pmkOther, IMoniker** ppmkPrefix) PURE;
    STDMETHOD(RelativePathTo)(IMoniker* pmkOther, IMoniker** ppmkRelPath) PURE;
    STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
    STDMETHOD(ParseDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName, ULONG* pchEaten,
                                IMoniker** ppmkOut) PURE;
    STDMETHOD(IsSystemMoniker)(DWORD* pdwMksys) PURE;

protected:
    ~IMoniker() = default;
};
using LPMONIKER = IMoniker*;

class IRunningObjectTable : public IUnknown {
public:
    STDMETHOD(Register)(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) PURE;
    STDMETHOD(Revoke)(DWORD dwRegister) PURE;
    STDMETHOD(IsRunning)(IMoniker* pmkObjectName) PURE;
    STDMETHOD(GetObject)(IMoniker* pmkObjectName, IUnknown** ppunkObject) PURE;
    STDMETHOD(NoteChangeTime)(DWORD dwRegister, FILETIME* pfiletime) PURE;
    STDMETHOD(GetTimeOfLastChange)(IMoniker* pmkObjectName, FILETIME* pfiletime) PURE;
    STDMETHOD(EnumRunning)(IEnumMoniker** ppenumMoniker) PURE;

protected:
    ~IRunningObjectTable() = default;
};
using LPRUNNINGOBJECTTABLE = IRunningObjectTable*;

constexpr DWORD MKSYS_NONE = 0;
constexpr DWORD MKSYS_ITEMMONIKER = 4;
constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

MIVO_GUID(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);
MIVO_GUID(IID_IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MIVO_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MIVO_GUID(IID_IPersistStream, 0x00000109, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MIVO_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
MIVO_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
MIVO_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MIVO_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MIVO_GUID(IID_IBindCtx, 0x0000000E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MIVO_GUID(IID_IRunningObjectTable, 0x00000010, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
MIVO_INTERFACE_ID(ISequentialStream, IID_ISequentialStream);
MIVO_INTERFACE_ID(IStream, IID_IStream);
MIVO_INTERFACE_ID(IPersist, IID_IPersist);
MIVO_INTERFACE_ID(IPersistStream, IID_IPersistStream);
MIVO_INTERFACE_ID(IPropertyBag, IID_IPropertyBag);
MIVO_INTERFACE_ID(IErrorLog, IID_IErrorLog);
MIVO_INTERFACE_ID(IMoniker, IID_IMoniker);
MIVO_INTERFACE_ID(IEnumMoniker, IID_IEnumMoniker);
MIVO_INTERFACE_ID(IBindCtx, IID_IBindCtx);
MIVO_INTERFACE_ID(IRunningObjectTable, IID_IRunningObjectTable);

// The running object table as the system finds it: present, but registrations are refused with E_FAIL.
HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* pprot);
// An item moniker: its display name is the delimiter followed by the item name. It binds to nothing.
HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk);

namespace com {
// A growable stream in memory, positioned at 0 (the platform's stream on a fresh global memory block).
HRESULT CreateMemoryStream(IStream** ppstm);
// A stream on a file. grfMode: STGM_READ, STGM_WRITE or STGM_READWRITE, with STGM_CREATE to create or
// truncate the file; without it the file must exist.
HRESULT CreateFileStream(const char* path, DWORD grfMode, IStream** ppstm);
// An enumerator over the given monikers (each AddRef'd here; the enumerator releases them).
HRESULT CreateMonikerEnumerator(IMoniker* const* monikers, size_t count, IEnumMoniker** ppenum);
}  // namespace com
