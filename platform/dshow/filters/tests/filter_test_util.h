// Helpers shared by the filter tests: creating a filter object straight from its factory function.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dshow/amfilter.h"

namespace filter_test {

// The object made by `create`, asked for `iid`; the caller owns the one reference handed back.
template <class T>
T* Create(CUnknown* (*create)(LPUNKNOWN, HRESULT*), REFIID iid) {
    HRESULT hr = S_OK;
    CUnknown* obj = create(nullptr, &hr);
    EXPECT_NE(obj, nullptr);
    obj->NonDelegatingAddRef();
    T* p = nullptr;
    EXPECT_EQ(obj->NonDelegatingQueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    obj->NonDelegatingRelease();
    return p;
}

// ASCII text as a wide string.
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace filter_test
