// The filter library oxelCSC.so: its six classes registered and created through COM, the pages with the
// library's own dialogs, and the three filters in the maker's category.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/transform/csc/csc_filter.h"
#include "filters/transform/csc/csc_pages.h"
#include "filters/transform/csc/registration.h"
#include "filters/transform/csc/scale_interfaces.h"
#include "platform/com/objbase.h"
#include "platform/dshow/fmapper.h"
#include "platform/dshow/tests/test_filters.h"
#include "filters/transform/shared/tests/page_rig.h"
#include "platform/dshow/uuids.h"
#include "platform/ui/user.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "testing/media.h"

using namespace oxelcsc;
using pagerig::Regsvr;

namespace {

// One row for each filter, used twice: the registration test looks up both class IDs and the name,
// and FilterAndPage creates the pair through COM and compares the page with the remaining fields.
struct Class {
    CLSID filter;
    CLSID page;
    const char16_t* name;
    // For example, 194 x 125 units come to 194 * 6 / 4 = 291 by 125 * 13 / 8 = 203.1 pixels, held
    // as 291 x 203.
    SIZE pageSize;  // dialog units at 6 x 13 pixels per 4 x 8 units
    int control;    // a control of the page and its caption
    const char* caption;
};
const Class kClasses[] = {
    {CLSID_ColorSpaceConverter, CLSID_CSCPropertyPage, u"Ardentis CSC", {291, 203}, 114, "BottomUp instead of TopDown"},
    {CLSID_ImageScaler, CLSID_ISclPropertyPage, u"Ardentis Image Scaler", {268, 260}, 132, "activate LP filtering"},
    {CLSID_VideoDeinterlacer, CLSID_DeIntPropertyPage, u"Ardentis Video Deinterlacer", {165, 243}, 112, "Fair"},
};

// The category's entry among the categories, with its name; false when there is none.
bool CategoryEntry(std::string* name) {
    HKEY key = nullptr;
    // DirectShow keeps its categories as instances of the category of categories, each under a
    // subkey named by its own class ID, so the key's presence alone tells whether the category
    // exists.
    const std::string path = "CLSID\\" + win32::GuidToString(CLSID_ActiveMovieCategories) + "\\Instance\\" +
                             win32::GuidToString(CLSID_ArdentisAuxFilters);
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return false;
    // The query's result is not looked at. The zeroed buffer makes a missing FriendlyName come out
    // as an empty string, with the answer still true because the key was there.
    char text[256] = {};
    DWORD size = sizeof text;
    RegQueryValueExA(key, "FriendlyName", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    *name = text;
    return true;
}

// A filter mapper that records the calls and fails the ones it is told to.
class RecordingMapper final : public IFilterMapper2 {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the tests keep the mapper on the stack: no Release may ever
    // destroy it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override {
        // Logged before the failure is returned, so the category's call takes index 0 and the
        // filters follow from 1. Copying the UTF-16 text unit by unit into a narrow string holds
        // for plain ASCII names only.
        calls.push_back("category " + win32::GuidToString(category) + " " + std::to_string(merit) + " [" +
                        std::string(description, description + std::char_traits<char16_t>::length(description)) + "]");
        return E_FAIL;  // not looked at
    }
    STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
        return Record("unregister", category, instance, filter);
    }
    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                LPCOLESTR instance, const REGFILTER2* rf) override {
        EXPECT_EQ(moniker, nullptr);
        // The instance is the filter's own name. Unregistering has to pass the same string to find
        // the entry again, which is why Record logs the instance for both directions.
        EXPECT_EQ(std::u16string(name), std::u16string(instance));
        EXPECT_EQ(rf->dwVersion, 1u);
        EXPECT_EQ(rf->dwMerit, 0x200000u);
        EXPECT_EQ(rf->cPins, 2u);
        EXPECT_EQ(std::u16string(rf->rgPins[0].strName), u"I");
        EXPECT_TRUE(rf->rgPins[1].bOutput);
        // A null minor type stands for any subtype of the major type.
        EXPECT_EQ(*rf->rgPins[0].lpMediaType->clsMinorType, GUID_NULL);
        return Record("register", category, instance, filter);
    }
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
                                     const CLSID*, BOOL, BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
                                     const CLSID*) override {
        return E_NOTIMPL;
    }
    HRESULT Record(const char* what, const CLSID* category, LPCOLESTR instance, REFCLSID filter) {
        EXPECT_EQ(*category, CLSID_ArdentisAuxFilters);
        EXPECT_TRUE(filter == CLSID_ImageScaler || filter == CLSID_ColorSpaceConverter || filter == CLSID_VideoDeinterlacer);
        calls.push_back(std::string(what) + " " + std::string(instance, instance + std::char_traits<char16_t>::length(instance)));
        // The call has just been pushed, so its index is size - 1. With failing = 1 on
        // registering, the category is entry 0 and the scaler makes the size 2, so 2 - 1 matches
        // and the scaler fails. The default -1 matches nothing, since the size is at least 1 here.
        return failing == int(calls.size()) - 1 ? E_ACCESSDENIED : S_OK;
    }
    std::vector<std::string> calls;
    int failing = -1;  // the call (counted from the category's) that fails
};

// A filter created through COM names its page; the page, created through COM too, shows the library's
// dialog for it.
void FilterAndPage(const Class& c) {
    IBaseFilter* filter = nullptr;
    // The ASSERT macros return from this function only, so a filter that fails here does not keep
    // the caller's loop from trying the next one.
    ASSERT_EQ(CoCreateInstance(c.filter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    // The server loaded through COM answers to its platform name, under which it finds its own folder.
    EXPECT_NE(GetModuleHandleA("oxelCSC.ax"), nullptr);
    // A graph's first look at the filter makes its pins (the scaler's page reads its input pin).
    IEnumPins* pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    pins->Release();
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    specify->Release();
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], c.page);
    // The array of page IDs was allocated for the caller by GetPages and is the caller's to free,
    // like the title string from GetPageInfo further down.
    CoTaskMemFree(pages.pElems);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(c.page, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, reinterpret_cast<void**>(&page)),
              S_OK);
    dstest::PageSite site;
    page->SetPageSite(&site);
    IUnknown* objects[] = {filter};
    // The page gets its site and its filter before it is activated, so that the dialog has an
    // object to show when it is made.
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Settings");
    EXPECT_EQ(info.size.cx, c.pageSize.cx);
    EXPECT_EQ(info.size.cy, c.pageSize.cy);
    CoTaskMemFree(info.pszTitle);
    // A frame that is never shown, only there as a parent; 400 x 400 holds the largest page in
    // either direction (291 wide, 260 high).
    HWND frame = CreateWindowExA(0, WC_STATICA, "", WS_POPUP, 0, 0, 400, 400, nullptr, nullptr, nullptr, nullptr);
    RECT area{0, 0, info.size.cx, info.size.cy};
    ASSERT_EQ(page->Activate(frame, &area, FALSE), S_OK);
    // Activate makes the dialog as a child of the frame, which had no other children, so the first
    // child is the page's dialog.
    HWND dlg = GetWindow(frame, GW_CHILD);
    ASSERT_TRUE(dlg);
    char text[64] = {};
    GetDlgItemTextA(dlg, c.control, text, sizeof text);
    EXPECT_STREQ(text, c.caption);
    page->Deactivate();
    DestroyWindow(frame);
    // The page lets go of the filter and of the site, which lives on this stack, before its last
    // reference goes. The count of 0 on Release then shows that nothing else still holds the page.
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    EXPECT_EQ(page->Release(), 0u);
    filter->Release();
}

TEST(CscLibrary, CategoryCallsInOrderAndEveryFailureAnswered) {
    const std::string scaler = "Ardentis Image Scaler", csc = "Ardentis CSC", deint = "Ardentis Video Deinterlacer";
    // 2097152 is the merit 0x200000 in decimal, and the space before the category's name belongs
    // to the name.
    const std::string category = "category " + win32::GuidToString(CLSID_ArdentisAuxFilters) + " 2097152 [ Ardentis Auxiliary Filters]";
    RecordingMapper all;
    EXPECT_EQ(RegisterInCategory(&all), S_OK) << "the category's answer is not looked at";
    EXPECT_EQ(all.calls, (std::vector<std::string>{category, "register " + scaler, "register " + csc, "register " + deint}));
    // A failure of the first filter is the answer, and the others are still registered.
    for (int failing : {1, 2, 3}) {
        // With failing = 1 or 2 later registrations succeed, and their S_OK must not replace the
        // error already met. The four calls show that none was skipped.
        RecordingMapper m;
        m.failing = failing;
        EXPECT_EQ(RegisterInCategory(&m), E_ACCESSDENIED) << failing;
        EXPECT_EQ(m.calls.size(), 4u);
    }
    RecordingMapper out;
    // Unregistering makes no category call, so index 0 is the scaler here, where it was 1 on
    // registering.
    out.failing = 0;
    EXPECT_EQ(UnregisterFromCategory(&out), E_ACCESSDENIED);
    EXPECT_EQ(out.calls, (std::vector<std::string>{"unregister " + scaler, "unregister " + csc, "unregister " + deint}));
}

TEST(CscLibrary, RegistersCreatesAndUnregisters) {
    CoInitialize(nullptr);
    // quartz.so comes first because the filters' registration goes through the filter mapper and
    // the standard categories.
    Regsvr("quartz.so", false);
    Regsvr("oxelCSC.so", false);
    for (const Class& c : kClasses) {
        EXPECT_TRUE(pagerig::ClassRegistered(c.filter, "oxelCSC.so")) << win32::GuidToString(c.filter);
        EXPECT_TRUE(pagerig::ClassRegistered(c.page, "oxelCSC.so")) << win32::GuidToString(c.page);
    }
    // The standard filter category and the maker's, where the filters are listed under their names.
    for (const CLSID* category : {&CLSID_LegacyAmFilterCategory, &CLSID_ArdentisAuxFilters}) {
        const auto listed = dshow::FiltersInCategory(*category);
        SCOPED_TRACE(win32::GuidToString(*category));
        for (const Class& c : kClasses) {
            // Points into `listed`, which outlives every use of it in this loop.
            const dshow::RegisteredFilter* found = nullptr;
            for (const auto& f : listed)
                if (f.clsid == c.filter) found = &f;
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->name, c.name);
            EXPECT_EQ(found->merit, 0x200000u);
            ASSERT_EQ(found->pins.size(), 2u);
            EXPECT_EQ(found->pins[0].flags, 0u);
            EXPECT_EQ(found->pins[1].flags, DWORD(REG_PINFLAG_B_OUTPUT));
            for (const auto& pin : found->pins) {
                ASSERT_EQ(pin.types.size(), 1u);
                EXPECT_EQ(pin.types[0].major, MEDIATYPE_Video);
                EXPECT_EQ(pin.types[0].minor, GUID_NULL);
            }
        }
    }
    // An exact count is possible only in the maker's category; the standard one may list other
    // filters too.
    EXPECT_EQ(dshow::FiltersInCategory(CLSID_ArdentisAuxFilters).size(), 3u);
    std::string name;
    ASSERT_TRUE(CategoryEntry(&name));
    EXPECT_EQ(name, " Ardentis Auxiliary Filters");
    // Has to come before the unregistering below, since CoCreateInstance finds the classes through
    // their registration.
    for (const Class& c : kClasses) FilterAndPage(c);

    Regsvr("oxelCSC.so", true);
    for (const Class& c : kClasses) {
        EXPECT_FALSE(pagerig::ClassRegistered(c.filter, "oxelCSC.so"));
        EXPECT_FALSE(pagerig::ClassRegistered(c.page, "oxelCSC.so"));
    }
    for (const auto& f : dshow::FiltersInCategory(CLSID_LegacyAmFilterCategory))
        for (const Class& c : kClasses) EXPECT_NE(f.clsid, c.filter);
    // The category stays, empty.
    EXPECT_TRUE(CategoryEntry(&name));
    EXPECT_TRUE(dshow::FiltersInCategory(CLSID_ArdentisAuxFilters).empty());
    CoUninitialize();
}

}  // namespace
