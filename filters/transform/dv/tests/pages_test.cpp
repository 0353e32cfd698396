// The DV filters' property pages, driven through the UI layer's messages, and the library's
// registration.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "filters/transform/dv/dv_pages.h"
#include "filters/transform/dv/tests/dv_test_graph.h"
#include "filters/transform/shared/tests/page_rig.h"
#include "platform/com/objbase.h"
#include "platform/dshow/fmapper.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/dshow/uuids.h"
#include "platform/ui/gdi.h"
#include "platform/ui/user.h"
#include "platform/win32/registry.h"
#include "testing/media.h"

using namespace dvbox;
using pagerig::Framed;
using pagerig::New;

namespace {

using Dec = CDVDecoderPropertyPage;
using Enc = CDVEncoderPropertyPage;

// The page runs inside its own block so that it is gone before the filter's last reference is
// dropped at the end. Each stage compares what the page shows with what the filter returns through
// GetValue, so both directions are tested: filter to page on activation, page to filter on Apply.
TEST(DvPages, DecoderPage) {
    auto* dec = New<CDVDecoderFilter>();
    // Set before the page exists, so the ARGB button found checked after activation must have been
    // read from the filter.
    ASSERT_EQ(dec->SetValue(DVDecDefaultOutput, 25), S_OK);
    {
        Framed<Dec> f(static_cast<IBaseFilter*>(dec));
        // Messages before activation are no user's change.
        EXPECT_EQ(f.page->OnReceiveMessage(nullptr, WM_COMMAND, MAKEWPARAM(Dec::kNative, BN_CLICKED), 0), TRUE);
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);
        ASSERT_TRUE(f.Activate());
        // CheckedOf returns the checked ids out of those asked for, so comparing with a
        // one-element list also proves that the other six buttons are off.
        EXPECT_EQ(f.CheckedOf({Dec::kYuy2, Dec::kUyvy, Dec::kRgb24, Dec::kRgb32, Dec::kArgb, Dec::kNative, Dec::kYuva}),
                  std::vector<int>{Dec::kArgb});
        EXPECT_EQ(f.CheckedOf({Dec::kFull, Dec::kHalf, Dec::kQuarter, Dec::kDcOnly, Dec::kBottomUp}),
                  std::vector<int>{Dec::kFull});
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);
        EXPECT_GT(f.Snapshot("dv_decoder_page.png", 200), 3u) << "the page shows its controls";

        // "Nativ", half size and bottom-up chosen and applied.
        f.Click(Dec::kNative);
        EXPECT_EQ(f.page->IsPageDirty(), S_OK);
        // A fatal check, because calling back() on an empty vector is undefined.
        ASSERT_FALSE(f.site.status.empty());
        EXPECT_EQ(f.site.status.back(), PROPPAGESTATUS_DIRTY);
        f.Click(Dec::kHalf);
        f.Click(Dec::kBottomUp);
        ASSERT_EQ(f.page->Apply(), S_OK);
        LONG v = 0;
        dec->GetValue(DVDecDefaultOutput, &v);
        // The button stores no fixed code: what reads back is the format the filter resolved it
        // to. The cast is needed because settings travel as LONG.
        EXPECT_EQ(v, LONG(kFourccP411)) << "the native entry of an unconnected dvsd decoder";
        dec->GetValue(DVDecResolution, &v);
        EXPECT_EQ(v, 1001);
        dec->GetValue(DVDecBottomUp, &v);
        EXPECT_EQ(v, 1);
        EXPECT_TRUE(f.Checked(Dec::kNative));
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);

        // While streaming nothing changes, and the page shows the filter's values again.
        dec->StartStreaming();
        // The clicks are accepted and Apply still returns S_OK although the filter refuses the
        // values. The refusal shows only in the unchanged 1001 and in the buttons, which go back
        // to native and half size.
        f.Click(Dec::kYuy2);
        f.Click(Dec::kFull);
        f.Click(Dec::kBottomUp);
        ASSERT_EQ(f.page->Apply(), S_OK);
        dec->GetValue(DVDecResolution, &v);
        EXPECT_EQ(v, 1001);
        EXPECT_EQ(f.CheckedOf({Dec::kYuy2, Dec::kNative, Dec::kFull, Dec::kHalf, Dec::kBottomUp}),
                  (std::vector<int>{Dec::kNative, Dec::kHalf, Dec::kBottomUp}));
        dec->StopStreaming();
    }
    dec->NonDelegatingRelease();
}

// Follows the same pattern as the decoder's page: filter values in, clicks and Apply out. It ends
// by reconnecting the page to pick up values that were set behind its back.
TEST(DvPages, EncoderPage) {
    auto* enc = New<CDVEncoderFilter>();
    // 50 is neither of the two values the page writes, 63 and 44, so the later change to 63 can
    // only come from Apply.
    ASSERT_EQ(enc->SetValue(DVEncQuality, 50), S_OK);
    {
        Framed<Enc> f(static_cast<IBaseFilter*>(enc));
        ASSERT_TRUE(f.Activate());
        EXPECT_EQ(f.CheckedOf({Enc::kBest, Enc::kFast, Enc::kPal, Enc::kNtsc, Enc::kDvcam, Enc::kDvPro25,
                               Enc::kDvPro50, Enc::kBottomUp, Enc::kFieldOrder}),
                  (std::vector<int>{Enc::kBest, Enc::kPal, Enc::kDvcam}));
        EXPECT_GT(f.Snapshot("dv_encoder_page.png", 200), 3u);
        // "Best" as it stands, applied: quality 63.
        f.Click(Enc::kBest);
        ASSERT_EQ(f.page->Apply(), S_OK);
        LONG v = 0;
        enc->GetValue(DVEncQuality, &v);
        EXPECT_EQ(v, 63);
        // Every other choice.
        for (int id : {int(Enc::kFast), int(Enc::kNtsc), int(Enc::kDvPro50), int(Enc::kBottomUp), int(Enc::kFieldOrder)})
            f.Click(id);
        ASSERT_EQ(f.page->Apply(), S_OK);
        // The quality row shows that "Fast" writes 44. It is also the highest value still
        // displayed as "Fast", as the checks after this loop and the later step with 45 show
        // together.
        struct Want {
            LONG id, value;
        } wants[] = {{DVEncQuality, 44}, {DVEncVideoStandard, 2000}, {DVEncFourcc, LONG(kFourccDv50)},
                     {DVEncBottomUp, 1}, {DVEncFieldOrderChange, 1}};
        for (const Want& w : wants) {
            enc->GetValue(w.id, &v);
            EXPECT_EQ(v, w.value) << w.id;
        }
        EXPECT_TRUE(f.Checked(Enc::kFast));
        EXPECT_TRUE(f.Checked(Enc::kDvPro50));
        // Quality 45 and above shows "Best"; DVCPRO25.
        enc->SetValue(DVEncQuality, 45);
        enc->SetValue(DVEncFourcc, LONG(kFourccDv25));
        // Values set directly on the filter are picked up by a full cycle: deactivate, drop the
        // object, hand it over again, activate. The filter pointer stays valid throughout because
        // the test holds its own reference.
        f.page->Deactivate();
        f.page->SetObjects(0, nullptr);
        IUnknown* objects[] = {static_cast<IBaseFilter*>(enc)};
        f.page->SetObjects(1, objects);
        ASSERT_TRUE(f.Activate());
        EXPECT_TRUE(f.Checked(Enc::kBest));
        EXPECT_TRUE(f.Checked(Enc::kDvPro25));
    }
    enc->NonDelegatingRelease();
}

// The page must reject a filter that lacks the settings interface, and a null object gets the same
// E_NOINTERFACE rather than a crash or a pointer error.
TEST(DvPages, AnObjectWithoutSettingsIsRefused) {
    HRESULT hr = S_OK;
    auto* page = static_cast<Dec*>(Dec::CreateInstance(nullptr, &hr));
    // The reference taken here is the one given back at the end of the test, as for the source
    // below.
    page->NonDelegatingAddRef();
    auto* source = new dvtest::FrameSource(dvtest::DvInfoType(true), 10);
    source->NonDelegatingAddRef();
    EXPECT_EQ(page->OnConnect(static_cast<IBaseFilter*>(source)), E_NOINTERFACE);
    EXPECT_EQ(page->OnConnect(nullptr), E_NOINTERFACE);
    source->NonDelegatingRelease();
    page->NonDelegatingRelease();
}

// Goes through the whole life of the library: register, inspect the registry entries, create the
// classes through COM, then unregister and see that nothing is left. The steps depend on one
// another, since CoCreateInstance finds the classes only while they are registered.
TEST(DvLibrary, RegistersAndUnregistersItsFourClasses) {
    CoInitialize(nullptr);
    pagerig::Regsvr("OXELDVBox.so", false);
    const CLSID classes[] = {CLSID_DVDecoderFilter, CLSID_DVDecoderPropertyPage, CLSID_DVEncoderFilter,
                             CLSID_DVEncoderPropertyPage};
    for (const CLSID& c : classes) EXPECT_TRUE(pagerig::ClassRegistered(c, "OXELDVBox.so")) << win32::GuidToString(c);

    struct Want {
        CLSID clsid;
        const char16_t* name;
        GUID inputMinor, outputMinor;
    } wants[] = {{CLSID_DVDecoderFilter, u"Ardentis DV Decoder", MEDIASUBTYPE_dvsd, GUID_NULL},
                 {CLSID_DVEncoderFilter, u"Ardentis DV Encoder", GUID_NULL, MEDIASUBTYPE_dvsd}};
    // Held in a named variable because the pointer "found" below refers to elements inside it.
    const auto filters = dshow::FiltersInCategory(CLSID_LegacyAmFilterCategory);
    for (const Want& w : wants) {
        // Copies each UTF-16 unit into a char, which is enough for these plain ASCII names.
        SCOPED_TRACE(std::string(w.name, w.name + std::char_traits<char16_t>::length(w.name)));
        const dshow::RegisteredFilter* found = nullptr;
        for (const auto& f : filters)
            if (f.clsid == w.clsid) found = &f;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->name, w.name);
        EXPECT_EQ(found->merit, 0x200000u);
        ASSERT_EQ(found->pins.size(), 2u);
        EXPECT_EQ(found->pins[0].flags, 0u) << "input: not rendered, optional or many";
        EXPECT_EQ(found->pins[1].flags, DWORD(REG_PINFLAG_B_OUTPUT));
        ASSERT_EQ(found->pins[0].types.size(), 1u);
        ASSERT_EQ(found->pins[1].types.size(), 1u);
        EXPECT_EQ(found->pins[0].types[0].major, MEDIATYPE_Video);
        // Only the DV side is registered with a definite subtype. The uncompressed side carries
        // GUID_NULL: the decoder's output and the encoder's input.
        EXPECT_EQ(found->pins[0].types[0].minor, w.inputMinor);
        EXPECT_EQ(found->pins[1].types[0].major, MEDIATYPE_Video);
        EXPECT_EQ(found->pins[1].types[0].minor, w.outputMinor);
    }

    // Created through COM from the library: the filters, and the pages with the library's own dialogs.
    for (const CLSID& c : {CLSID_DVDecoderFilter, CLSID_DVEncoderFilter}) {
        IBaseFilter* filter = nullptr;
        ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
                  S_OK);
        ISpecifyPropertyPages* specify = nullptr;
        ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
        CAUUID pages{};
        ASSERT_EQ(specify->GetPages(&pages), S_OK);
        specify->Release();
        ASSERT_EQ(pages.cElems, 1u);
        EXPECT_EQ(pages.pElems[0], c == CLSID_DVDecoderFilter ? CLSID_DVDecoderPropertyPage : CLSID_DVEncoderPropertyPage);
        IPropertyPage* page = nullptr;
        ASSERT_EQ(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)),
                  S_OK);
        // GetPages allocates the array and the caller frees it, so this has to come after the last
        // use of pElems.
        CoTaskMemFree(pages.pElems);
        // The site lives on the stack of this loop pass, so the page must be told to forget it
        // before the pass ends.
        dstest::PageSite site;
        page->SetPageSite(&site);
        IUnknown* objects[] = {filter};
        ASSERT_EQ(page->SetObjects(1, objects), S_OK);
        PROPPAGEINFO info{};
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_EQ(std::u16string(info.pszTitle), u"Settings");
        // 194 x 190 or 164 x 135 dialog units at 6 x 13 pixels per 4 x 8 units.
        EXPECT_EQ(info.size.cx, c == CLSID_DVDecoderFilter ? 291 : 246);
        EXPECT_EQ(info.size.cy, c == CLSID_DVDecoderFilter ? 308 : 219);
        CoTaskMemFree(info.pszTitle);
        HWND frame = CreateWindowExA(0, WC_STATICA, "", WS_POPUP, 0, 0, 400, 400, nullptr, nullptr, nullptr, nullptr);
        RECT area{0, 0, info.size.cx, info.size.cy};
        ASSERT_EQ(page->Activate(frame, &area, FALSE), S_OK);
        // The frame was created empty, so its first child is the dialog that Activate made.
        HWND dlg = GetWindow(frame, GW_CHILD);
        ASSERT_TRUE(dlg);
        char text[64] = {};
        // The buffer starts zeroed, so a missing control would show up as a text mismatch. Both
        // pages use id 114 for this label.
        GetDlgItemTextA(dlg, 114, text, sizeof text);
        EXPECT_STREQ(text, "BottomUp instead of TopDown");
        // Taken down in the reverse order of set-up. The page lets go of its dialog, the filter
        // and the site first, so that the Release below can reach zero; any other count would mean
        // that something still holds the page.
        page->Deactivate();
        DestroyWindow(frame);
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        EXPECT_EQ(page->Release(), 0u);
        filter->Release();
    }

    pagerig::Regsvr("OXELDVBox.so", true);
    for (const CLSID& c : classes) EXPECT_FALSE(pagerig::ClassRegistered(c, "OXELDVBox.so")) << win32::GuidToString(c);
    // The category is listed afresh, since the earlier list is a snapshot taken while the filters
    // were registered.
    for (const auto& f : dshow::FiltersInCategory(CLSID_LegacyAmFilterCategory)) {
        EXPECT_NE(f.clsid, CLSID_DVDecoderFilter);
        EXPECT_NE(f.clsid, CLSID_DVEncoderFilter);
    }
    CoUninitialize();
}

}  // namespace
