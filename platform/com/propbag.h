// Property bags over registry keys, and monikers that name registry keys (one per registered entry).
#pragma once

#include <string>

#include "platform/com/objidl.h"
#include "platform/win32/windows.h"

namespace com {

// A bag over root\keyPath: VT_I4 as REG_DWORD, VT_BSTR as REG_SZ. Reading an absent value gives
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). Writing creates the key when it is missing.
HRESULT CreateRegistryPropertyBag(HKEY root, const std::string& keyPath, IPropertyBag** ppBag);

// A moniker for root\keyPath. BindToStorage gives its IPropertyBag; BindToObject creates the class named by
// the key's "CLSID" string value through CoCreateInstance. The display name is the one given.
HRESULT CreateRegistryMoniker(HKEY root, const std::string& keyPath, const std::u16string& displayName,
                              IMoniker** ppmk);

// An enumerator of registry monikers, one per subkey of root\parentPath in the registry's key order; an
// absent parent gives an empty enumerator. displayPrefix + subkey name is each moniker's display name.
HRESULT EnumerateRegistryMonikers(HKEY root, const std::string& parentPath, const std::u16string& displayPrefix,
                                  IEnumMoniker** ppenum);

}  // namespace com
