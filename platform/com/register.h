// Registration of in-process servers and type libraries, and the registry writes they are made of.
#pragma once

#include <string>

#include "platform/com/dispatch.h"
#include "platform/win32/windows.h"

namespace com {

// Absolute path of the shared object (or program) that holds the given address; empty when unknown.
std::string ModulePathOf(const void* address);
// Absolute path of the module that compiles the call: what a server writes as its InprocServer32.
MIVO_MODULE_LOCAL inline std::string ThisModulePath() {
    static const char anchor = 0;
    return ModulePathOf(&anchor);
}

// Writes a string value (valueName null or "" = the key's default value), creating the key path.
HRESULT SetRegistryString(HKEY root, const std::string& keyPath, const char* valueName, const std::string& value);
// Removes a key with everything under it; S_OK when it was not there.
HRESULT DeleteRegistryTree(HKEY root, const std::string& keyPath);

// HKEY_CLASSES_ROOT\CLSID\{clsid}: default = name; InprocServer32: default = modulePath (made absolute),
// ThreadingModel = threadingModel (omitted when null).
HRESULT RegisterInprocServer(REFCLSID clsid, const char* name, const std::string& modulePath,
                             const char* threadingModel);
// Removes HKEY_CLASSES_ROOT\CLSID\{clsid}; the CLSID key itself stays.
HRESULT UnregisterInprocServer(REFCLSID clsid);

// HKEY_CLASSES_ROOT\TypeLib\{libid}\major.minor: default = help string; <lcid hex>\win32 = module path, FLAGS = "0",
// HELPDIR = the module's folder; and for each interface Interface\{iid}: default = its name,
// ProxyStubClsid32 = the automation marshaller, TypeLib = {libid} with Version "major.minor".
HRESULT RegisterTypeLibrary(const TypeLibraryInfo& lib, const DispatchInterface* const* interfaces, size_t count,
                            const std::string& modulePath);
// Removes the version key (and the library key when no other version is left) and the interface keys.
HRESULT UnregisterTypeLibrary(const TypeLibraryInfo& lib, const DispatchInterface* const* interfaces, size_t count);

}  // namespace com
