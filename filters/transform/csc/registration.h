// The library's filters in the maker's own filter category, beside their standard registration.
#pragma once

#include "platform/dshow/fmapper.h"

MIVO_GUID(CLSID_ArdentisAuxFilters, 0x5F710207, 0xCF33, 0x40FA, 0xB8, 0x19, 0xE3, 0xAE, 0xE4, 0x7E, 0xD0, 0xB7);

namespace oxelcsc {

inline constexpr DWORD kMeritDoNotUse = 0x200000;
// The category's description begins with a blank.
inline constexpr const char16_t* kAuxCategoryName = u" Ardentis Auxiliary Filters";

// The category (its creation's answer is not used), then the scaler, the converter and the deinterlacer in
// it, each under its name. Every filter is tried; the first failure is the answer.
HRESULT RegisterInCategory(IFilterMapper2* mapper);
// The three filters out of the category, which itself stays; the first failure is the answer.
HRESULT UnregisterFromCategory(IFilterMapper2* mapper);

}  // namespace oxelcsc
