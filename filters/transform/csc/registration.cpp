/*
 * Adds the library's filters to their own category through the filter mapper and removes them
 * again. Both directions walk the same table, so each entry is removed under the class and name it
 * was added with.
 */
#include "filters/transform/csc/registration.h"

#include "filters/transform/csc/csc_filter.h"
#include "filters/transform/csc/scale_interfaces.h"
#include "platform/dshow/uuids.h"

namespace oxelcsc {

namespace {

const REGPINTYPES kAnyVideo = {&MEDIATYPE_Video, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {u"I", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyVideo},
    {u"O", FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAnyVideo},
};

struct Filter {
    const CLSID* clsid;
    const char16_t* name;
};
// The order in which they go into the category.
const Filter kFilters[] = {
    {&CLSID_ImageScaler, u"Ardentis Image Scaler"},
    {&CLSID_ColorSpaceConverter, u"Ardentis CSC"},
    {&CLSID_VideoDeinterlacer, u"Ardentis Video Deinterlacer"},
};

}  // namespace

HRESULT RegisterInCategory(IFilterMapper2* mapper) {
    mapper->CreateCategory(CLSID_ArdentisAuxFilters, kMeritDoNotUse, kAuxCategoryName);
    REGFILTER2 filter{};
    // Version 1 selects the REGFILTER2 form that describes pins with REGFILTERPINS, which is what
    // kPins holds.
    filter.dwVersion = 1;
    filter.dwMerit = kMeritDoNotUse;
    filter.cPins = 2;
    filter.rgPins = kPins;
    HRESULT result = S_OK;
    for (const Filter& f : kFilters) {
        const HRESULT hr = mapper->RegisterFilter(*f.clsid, f.name, nullptr, &CLSID_ArdentisAuxFilters, f.name, &filter);
        // Keeps the first error while the loop goes on: if the first and third filters fail, the
        // first one's code is returned.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT UnregisterFromCategory(IFilterMapper2* mapper) {
    HRESULT result = S_OK;
    for (const Filter& f : kFilters) {
        // The name doubles as the instance identifier, so it must equal the one given at
        // registration.
        const HRESULT hr = mapper->UnregisterFilter(&CLSID_ArdentisAuxFilters, f.name, *f.clsid);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

}  // namespace oxelcsc
