// Activation of in-process servers through HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/com/objbase.h"
#include "platform/win32/guard.h"
#include "platform/win32/windows.h"

namespace {

struct Server {
    HMODULE handle = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;  // null: the server stays loaded
};

// Servers by canonical path. Recursive: a server may activate other classes while it is asked for one.
std::recursive_mutex g_lock;
std::map<std::string, Server>& Servers() {
    static auto* servers = new std::map<std::string, Server>;  // outlives static destruction order
    return *servers;
}
thread_local std::string t_lastError;

// The default value of CLSID\{clsid}\InprocServer32; false when the class or its server entry is absent.
bool ReadServerPath(REFCLSID clsid, std::string* path) {
    const std::string keyPath = "CLSID\\" + win32::GuidToString(clsid) + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0;
    if (ok) {
        std::string value(size, '\0');
        ok = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
             ERROR_SUCCESS;
        value.resize(std::min<size_t>(size, value.size()));
        while (!value.empty() && value.back() == '\0') value.pop_back();
        *path = value;
        ok = ok && !value.empty();
    }
    RegCloseKey(key);
    return ok;
}

// Loads a server once; later calls find it in the table.
HRESULT LoadServer(const std::string& registered, Server** out) {
    char resolved[PATH_MAX];
    struct stat sb;
    if (!::realpath(registered.c_str(), resolved) || ::stat(resolved, &sb) != 0) {
        t_lastError = "server library not found: " + registered;
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    auto& servers = Servers();
    auto it = servers.find(resolved);
    if (it != servers.end()) {
        *out = &it->second;
        return S_OK;
    }
    Server server;
    server.handle = LoadLibraryA(resolved);
    if (!server.handle) {
        const bool noMemory = GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
        t_lastError = std::string("cannot load server library ") + resolved + ": " + win32::LastLoadError();
        return noMemory ? E_OUTOFMEMORY : CO_E_ERRORINDLL;
    }
    server.getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(server.handle, "DllGetClassObject"));
    server.canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(server.handle, "DllCanUnloadNow"));
    if (!server.getClassObject) {
        FreeLibrary(server.handle);
        t_lastError = std::string("no DllGetClassObject in ") + resolved;
        return CO_E_ERRORINDLL;
    }
    *out = &servers.emplace(resolved, server).first->second;
    return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD /*dwClsContext*/, LPVOID /*pvReserved*/, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    return win32::Guarded([&] {
        std::string path;
        if (!ReadServerPath(rclsid, &path)) {
            t_lastError = "class not registered: " + win32::GuidToString(rclsid);
            return REGDB_E_CLASSNOTREG;
        }
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        Server* server = nullptr;
        const HRESULT hr = LoadServer(path, &server);
        if (FAILED(hr)) return hr;
        // Held across the call so that CoFreeUnusedLibraries cannot unload the server underneath it.
        return server->getClassObject(rclsid, riid, ppv);
    });
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = win32::Guarded([&] { return factory->CreateInstance(pUnkOuter, riid, ppv); });
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    auto& servers = Servers();
    for (auto it = servers.begin(); it != servers.end();) {
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            FreeLibrary(it->second.handle);
            it = servers.erase(it);
        } else {
            ++it;
        }
    }
}

namespace com {

int LoadedServerCount() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return static_cast<int>(Servers().size());
}

std::string LastActivationError() { return t_lastError; }

}  // namespace com
