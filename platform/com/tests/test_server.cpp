// A small in-process server for the activation tests: the aggregatable CTestValue class, registered with a
// type library for IValue.
#include "platform/com/register.h"
#include "platform/com/tests/test_objects.h"

namespace {

const com::ClassEntry kClasses[] = {{&CLSID_TestValue, &CTestValue::Create}};

const com::TypeLibraryInfo kLibrary = {
    {0x6a1f0c3e, 0x53b2, 0x4a8e, {0x9d, 0x41, 0x1e, 0x27, 0x80, 0x5c, 0x3a, 0x20}},
    1, 0, 0x409, "TestServerLib", "Test Server 1.0 Type Library"};
const com::DispatchInterface kValueInterface{IID_IValue, "IValue", "IValue Interface", {}};
const com::DispatchInterface* const kInterfaces[] = {&kValueInterface};

}  // namespace

MIVO_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return com::GetClassObjectFromTable(kClasses, 1, rclsid, riid, ppv);
}

MIVO_EXPORT HRESULT DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }

MIVO_EXPORT HRESULT DllRegisterServer() {
    HRESULT hr = com::RegisterInprocServer(CLSID_TestValue, "Test Value Class", com::ThisModulePath(), "Both");
    if (SUCCEEDED(hr)) hr = com::RegisterTypeLibrary(kLibrary, kInterfaces, 1, com::ThisModulePath());
    return hr;
}

MIVO_EXPORT HRESULT DllUnregisterServer() {
    HRESULT hr = com::UnregisterInprocServer(CLSID_TestValue);
    const HRESULT h2 = com::UnregisterTypeLibrary(kLibrary, kInterfaces, 1);
    return FAILED(hr) ? hr : h2;
}
