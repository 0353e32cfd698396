// The COM runtime's API: initialisation, activation through the registry, task memory, GUID strings.
#pragma once

#include "platform/com/cunknown.h"

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum COINIT : DWORD {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

MIVO_HR(RPC_E_CHANGED_MODE, 0x80010106);
MIVO_HR(CO_E_CLASSSTRING, 0x800401F3);
MIVO_HR(REGDB_E_WRITEREGDB, 0x80040151);
MIVO_HR(REGDB_E_KEYMISSING, 0x80040152);
MIVO_HR(SELFREG_E_TYPELIB, 0x80040200);
MIVO_HR(MK_E_UNAVAILABLE, 0x800401E3);
MIVO_HR(MK_S_MONIKERALREADYREGISTERED, 0x000401E7);
MIVO_HR(MK_E_NOOBJECT, 0x800401E5);
MIVO_HR(MK_E_CONNECTMANUALLY, 0x800401E0);
MIVO_HR(MK_E_NOSTORAGE, 0x800401ED);
MIVO_HR(MK_E_NOTBINDABLE, 0x800401E8);
MIVO_HR(MK_S_REDUCED_TO_SELF, 0x000401E2);

// Entry points of an in-process server, exported with C linkage under these names.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();

// Initialisation is counted per thread; the runtime works the same initialised or not, but a balanced
// CoUninitialize is what lets it release its libraries at the end.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// Activation of in-process servers: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names the shared object,
// which is loaded once and asked through its DllGetClassObject. Every CLSCTX flag means the same here.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Unloads the loaded servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// Puts an object into its running state: in-process objects already are.
HRESULT OleRun(LPUNKNOWN pUnknown);

// Task memory: blocks that cross interfaces and are freed by the receiver.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into a caller buffer of cchMax characters; returns the
// characters written including the terminator, 0 when the buffer is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The same text in task memory, freed with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
#define StringFromIID StringFromCLSID
// Braced GUID text to a GUID; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
#define IIDFromString CLSIDFromString


namespace com {
// Server libraries currently loaded by the activation code.
int LoadedServerCount();
// Why the last activation on this thread failed (class not registered, library missing or not loadable...).
std::string LastActivationError();
}  // namespace com
