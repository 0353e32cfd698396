// Registration helpers.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>

#include "platform/com/register.h"

namespace com {
namespace {

std::string ClsidKey(REFCLSID clsid) { return "CLSID\\" + win32::GuidToString(clsid); }

std::string Absolute(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

HRESULT FromStatus(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// The automation marshaller that dual interfaces name as their proxy.
constexpr const char* kOleAutomationMarshaller = "{00020424-0000-0000-C000-000000000046}";

}  // namespace

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    return Absolute(info.dli_fname);
}

HRESULT SetRegistryString(HKEY root, const std::string& keyPath, const char* valueName, const std::string& value) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                  &key, nullptr);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    status = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return FromStatus(status);
}

HRESULT DeleteRegistryTree(HKEY root, const std::string& keyPath) {
    const LONG status = RegDeleteTreeA(root, keyPath.c_str());
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    return FromStatus(status);
}

HRESULT RegisterInprocServer(REFCLSID clsid, const char* name, const std::string& modulePath,
                             const char* threadingModel) {
    if (modulePath.empty()) return SELFREG_E_CLASS;
    const std::string key = ClsidKey(clsid);
    HRESULT hr = SetRegistryString(HKEY_CLASSES_ROOT, key, nullptr, name ? name : "");
    if (SUCCEEDED(hr)) hr = SetRegistryString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr, Absolute(modulePath));
    if (SUCCEEDED(hr) && threadingModel) {
        hr = SetRegistryString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel", threadingModel);
    }
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}

HRESULT UnregisterInprocServer(REFCLSID clsid) {
    return FAILED(DeleteRegistryTree(HKEY_CLASSES_ROOT, ClsidKey(clsid))) ? SELFREG_E_CLASS : S_OK;
}

HRESULT RegisterTypeLibrary(const TypeLibraryInfo& lib, const DispatchInterface* const* interfaces, size_t count,
                            const std::string& modulePath) {
    char version[32];
    std::snprintf(version, sizeof version, "%x.%x", lib.majorVersion, lib.minorVersion);
    char lcid[16];
    std::snprintf(lcid, sizeof lcid, "%x", lib.lcid);
    const std::string libid = win32::GuidToString(lib.libid);
    const std::string base = "TypeLib\\" + libid + "\\" + version;
    const std::string path = Absolute(modulePath);
    const std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    HRESULT hr = SetRegistryString(HKEY_CLASSES_ROOT, base, nullptr, lib.helpString ? lib.helpString : "");
    if (SUCCEEDED(hr)) hr = SetRegistryString(HKEY_CLASSES_ROOT, base + "\\" + lcid + "\\win32", nullptr, path);
    if (SUCCEEDED(hr)) hr = SetRegistryString(HKEY_CLASSES_ROOT, base + "\\FLAGS", nullptr, "0");
    if (SUCCEEDED(hr)) hr = SetRegistryString(HKEY_CLASSES_ROOT, base + "\\HELPDIR", nullptr, folder);
    for (size_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
        const std::string key = "Interface\\" + win32::GuidToString(interfaces[i]->iid);
        hr = SetRegistryString(HKEY_CLASSES_ROOT, key, nullptr, interfaces[i]->name);
        if (SUCCEEDED(hr)) hr = SetRegistryString(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid", nullptr, kOleAutomationMarshaller);
        if (SUCCEEDED(hr)) hr = SetRegistryString(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32", nullptr, kOleAutomationMarshaller);
        if (SUCCEEDED(hr)) hr = SetRegistryString(HKEY_CLASSES_ROOT, key + "\\TypeLib", nullptr, libid);
        if (SUCCEEDED(hr)) hr = SetRegistryString(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version", version);
    }
    return FAILED(hr) ? SELFREG_E_TYPELIB : S_OK;
}

HRESULT UnregisterTypeLibrary(const TypeLibraryInfo& lib, const DispatchInterface* const* interfaces, size_t count) {
    char version[32];
    std::snprintf(version, sizeof version, "%x.%x", lib.majorVersion, lib.minorVersion);
    const std::string libKey = "TypeLib\\" + win32::GuidToString(lib.libid);
    HRESULT hr = DeleteRegistryTree(HKEY_CLASSES_ROOT, libKey + "\\" + version);
    // Drop the library key when no other version remains under it.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD subkeys = 0;
        const LONG st = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
        RegCloseKey(key);
        if (st == ERROR_SUCCESS && subkeys == 0) RegDeleteKeyA(HKEY_CLASSES_ROOT, libKey.c_str());
    }
    for (size_t i = 0; i < count; ++i) {
        const HRESULT h = DeleteRegistryTree(HKEY_CLASSES_ROOT, "Interface\\" + win32::GuidToString(interfaces[i]->iid));
        if (FAILED(h)) hr = h;
    }
    return FAILED(hr) ? SELFREG_E_TYPELIB : S_OK;
}

}  // namespace com
