// The property pages of the converter, the scaler and the deinterlacer, driven through the UI layer's
// messages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "filters/transform/csc/csc_filter.h"
#include "filters/transform/csc/csc_pages.h"
#include "filters/transform/csc/deinterlacer_filter.h"
#include "filters/transform/csc/scaler_filter.h"
#include "filters/transform/csc/tests/csc_test_rig.h"
#include "filters/transform/shared/tests/page_rig.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/ui/gdi.h"
#include "platform/ui/user.h"
#include "testing/media.h"

using namespace oxelcsc;
using pagerig::Framed;
using pagerig::New;

namespace {

// Reads one setting through the interface. The start value -12345 matches no expected value here,
// so a GetValue that fails or leaves its output alone also fails the caller's comparison.
LONG Value(IVideoFilterSettings* s, LONG id) {
    LONG v = -12345;
    EXPECT_EQ(s->GetValue(id, &v), S_OK) << id;
    return v;
}

using Csc = CCSCPropertyPage;
// CheckedOf is asked about the whole group, so comparing its answer with a one-element vector also
// proves that no second format radio is checked.
constexpr std::initializer_list<int> kFormatRadios = {Csc::kYuy2,    Csc::kUyvy,     Csc::kRgb24,
                                                      Csc::kRgb32,   Csc::kArgb,     Csc::kYuv422P,
                                                      Csc::kYuv420P, Csc::kYuv411P,  Csc::kYuv32};

// Takes the converter's page from stored settings to controls and back: values set on the filter
// show after activation, clicks mark the page dirty, and Apply writes them to the filter, where
// they are read again through Value.
TEST(CscPages, ConverterPage) {
    auto* csc = New<CColorSpaceConverterFilter>();
    ASSERT_NE(csc, nullptr);
    IVideoFilterSettings* s = csc;
    // Entry 7 has no code: the page keeps its preset, "YUY2".
    ASSERT_EQ(s->SetValue(1001, 7), S_OK);
    // Setting 3 is the flag behind the Exclusive box. It is switched on here so that the page has
    // one checked and one clear box to show.
    ASSERT_EQ(s->SetValue(3, 1), S_OK);
    {
        // The inner block ends the page's frame before the test gives up its reference to the
        // filter at the end.
        Framed<Csc> f(static_cast<IBaseFilter*>(csc));
        EXPECT_EQ(f.page->OnReceiveMessage(nullptr, WM_COMMAND, MAKEWPARAM(Csc::kRgb24, BN_CLICKED), 0), TRUE);
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE) << "a click before activation is no change";
        ASSERT_TRUE(f.Activate());
        EXPECT_EQ(f.CheckedOf(kFormatRadios), std::vector<int>{Csc::kYuy2});
        EXPECT_EQ(f.CheckedOf({Csc::kExclusive, Csc::kBottomUp}), std::vector<int>{Csc::kExclusive});
        EXPECT_EQ(f.Text(Csc::kYuv32), "YUV32");
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);
        EXPECT_GT(f.Snapshot("csc_page.png"), 3u) << "the page shows its controls";

        // Each radio applied writes its code; the check boxes their flags.
        struct Case {
            // One radio with the two results of applying it: the code stored in setting 1001 and
            // the index DefaultEntry() then reports. For example kRgb24 stores 24 and selects
            // entry 4.
            int radio;
            LONG code;
            int32_t entry;
        } cases[] = {{Csc::kYuy2, LONG(kFourccYUY2), 2},  {Csc::kUyvy, LONG(kFourccUYVY), 0},
                     {Csc::kRgb24, 24, 4},                {Csc::kRgb32, 32, 6},
                     {Csc::kArgb, 25, 8},                 {Csc::kYuv422P, LONG(kFourccP422), 14},
                     {Csc::kYuv420P, LONG(kFourccP420), 10}, {Csc::kYuv411P, LONG(kFourccP411), 12},
                     {Csc::kYuv32, LONG(kFourccYUVA), 18}};
        // Bottom-up starts clear and Exclusive starts checked, so one click on each turns them
        // round: setting 0 becomes 1 and setting 3 becomes 0. Both stay that way through the loop,
        // since no case clicks them again.
        f.Click(Csc::kBottomUp);
        f.Click(Csc::kExclusive);
        EXPECT_EQ(f.page->IsPageDirty(), S_OK);
        ASSERT_FALSE(f.site.status.empty());
        EXPECT_EQ(f.site.status.back(), PROPPAGESTATUS_DIRTY);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.radio);
            f.Click(c.radio);
            // The first case clicks the radio already shown, YUY2. The page is dirty from the
            // check boxes, and applying replaces the unknown code 7 by the YUY2 code.
            ASSERT_EQ(f.page->Apply(), S_OK);
            EXPECT_EQ(Value(s, 1001), c.code);
            EXPECT_EQ(csc->DefaultEntry(), c.entry);
            EXPECT_EQ(Value(s, 0), 1);
            EXPECT_EQ(Value(s, 3), 0);
            EXPECT_EQ(f.CheckedOf(kFormatRadios), std::vector<int>{c.radio}) << "the page shows the filter again";
            EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);
        }
    }
    csc->NonDelegatingRelease();
}

using Iscl = CISclPropertyPage;
using DeInt = CDeIntPropertyPage;
// Also used for the deinterlacer's page below, which works because both page classes give their
// quality radios the same control ids.
constexpr std::initializer_list<int> kQualityRadios = {Iscl::kBest, Iscl::kGood, Iscl::kFair, Iscl::kFast};

// Sets up an output and an input that differ, checks what the page shows for each, then applies
// twice: once with nothing really changed, to see which values are normalised, and once with new
// choices.
TEST(CscPages, ScalerPage) {
    auto* scaler = New<CImageScalerFilter>();
    ASSERT_NE(scaler, nullptr);
    IVideoFilterSettings* s = scaler;
    // The pins have to exist before GetSettings(1) can hand out the input's settings; without them
    // it fails.
    ASSERT_TRUE(scaler->GetPin(0));
    com::Ptr<IVideoFilterSettings> input;
    ASSERT_EQ(scaler->GetSettings(1, input.Put()), S_OK);
    for (const auto& [id, value] : std::vector<std::pair<LONG, LONG>>{{105, 720}, {106, 576}})
        ASSERT_EQ(input->SetValue(id, value), S_OK);
    // Here 103 and 104 describe the output picture, and the pair 7 and 1 is the one the scaler's
    // tests use for YUY2. The negative 106 asks for a bottom-up picture 576 lines high.
    for (const auto& [id, value] : std::vector<std::pair<LONG, LONG>>{
             {103, 7}, {104, 1}, {105, 352}, {106, -576}, {1, 45}, {112, 2}})
        ASSERT_EQ(s->SetValue(id, value), S_OK);
    {
        Framed<Iscl> f(static_cast<IBaseFilter*>(scaler));
        // Sent before activation, when the page has no controls yet: the message counts as handled
        // but must not make the page dirty.
        EXPECT_EQ(f.page->OnReceiveMessage(nullptr, WM_COMMAND, MAKEWPARAM(Iscl::kFast, BN_CLICKED), 0), TRUE);
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);
        ASSERT_TRUE(f.Activate());
        EXPECT_GT(f.Snapshot("iscl_page.png"), 3u);
        EXPECT_EQ(f.Text(Iscl::kOutWidth), "352");
        EXPECT_EQ(f.Text(Iscl::kOutHeight), "576") << "a bottom-up height shows its size";
        EXPECT_EQ(f.Text(Iscl::kInWidth), "720");
        EXPECT_EQ(f.Text(Iscl::kInHeight), "576");
        EXPECT_EQ(f.CheckedOf({Iscl::kBottomUp, Iscl::kLowPass}), std::vector<int>{Iscl::kBottomUp});
        EXPECT_EQ(f.CheckedOf(kQualityRadios), std::vector<int>{Iscl::kGood}) << "quality 45";
        EXPECT_EQ(f.CheckedOf({Iscl::kOutProgressive, Iscl::kOutBottomFirst, Iscl::kOutTopFirst}),
                  std::vector<int>{Iscl::kOutTopFirst});
        EXPECT_EQ(f.CheckedOf({Iscl::kInProgressive, Iscl::kInBottomFirst, Iscl::kInTopFirst}),
                  std::vector<int>{Iscl::kInBottomFirst})
            << "the input's field order 1 shows as BottomFirst";
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);

        // Applied as shown (a box clicked on and off makes the page dirty): quality "Good" is 44, the height
        // keeps its orientation, the input's field code is the one shown.
        f.Click(Iscl::kLowPass);
        // The second click puts the box back, so setting 2 is still 0 after Apply, while the page
        // stays dirty.
        f.Click(Iscl::kLowPass);
        ASSERT_EQ(f.page->IsPageDirty(), S_OK);
        ASSERT_EQ(f.page->Apply(), S_OK);
        struct Want {
            IVideoFilterSettings* on;
            // The setting ids are the same on both sides, so each entry names its object as well:
            // 112 on the scaler is the output's field order, 112 on the input is the source's.
            // There the stored 1 turns into 3, and quality 45 becomes 44.
            LONG id, value;
        } wants[] = {{s, 1, 44}, {s, 105, 352}, {s, 106, -576}, {s, 2, 0}, {s, 112, 2}, {input.Get(), 112, 3}};
        for (const Want& w : wants) EXPECT_EQ(Value(w.on, w.id), w.value) << w.id;

        // An odd width entered for a 4:2:2 output lands on the chroma grid; the other choices as clicked.
        f.SetText(Iscl::kOutWidth, "353");
        f.SetText(Iscl::kOutHeight, "288");
        // The box was checked, so this click clears it, and the entered 288 is stored as a
        // positive height.
        f.Click(Iscl::kBottomUp);
        EXPECT_EQ(f.page->IsPageDirty(), S_OK);
        f.Click(Iscl::kLowPass);
        f.Click(Iscl::kFast);
        f.Click(Iscl::kOutProgressive);
        f.Click(Iscl::kInTopFirst);
        ASSERT_EQ(f.page->Apply(), S_OK);
        // Width 353 has become 352. Fast stores quality 10, the progressive radio field order 0
        // and the input's TopFirst radio 2.
        const Want after[] = {{s, 1, 10},   {s, 105, 352}, {s, 106, 288},
                              {s, 2, 1},    {s, 112, 0},   {input.Get(), 112, 2}};
        for (const Want& w : after) EXPECT_EQ(Value(w.on, w.id), w.value) << w.id;
        EXPECT_EQ(f.page->IsPageDirty(), S_FALSE);
    }
    // The input's settings came from the scaler, so they are let go before the scaler itself.
    input.Reset();
    scaler->NonDelegatingRelease();

    // Widths are rounded down to whole chroma samples: to a multiple of 2 for 4:2:2 and 4:2:0 (351
    // gives 350), to a multiple of 4 for 4:1:1 (350 gives 348). YUVA and code 0 leave the width as
    // entered, and 0 stays 0.
    struct Grid {
        uint32_t fourcc;
        LONG entered, applied;
    } grids[] = {{kFourccYUY2, 353, 352}, {kFourccUYVY, 351, 350}, {kFourccP422, 353, 352}, {kFourccP420, 353, 352},
                 {kFourccP411, 353, 352}, {kFourccP411, 350, 348}, {kFourccYUVA, 353, 353}, {0, 353, 353},
                 {kFourccYUY2, 0, 0}};
    for (const Grid& g : grids)
        EXPECT_EQ(Iscl::ChromaGridWidth(LONG(g.fourcc), g.entered), g.applied) << g.fourcc << " " << g.entered;
}

// The page shows the input's geometry and field order for information and lets the user change the
// quality. No field order is set here, so the one shown is the filter's own starting value.
TEST(CscPages, DeinterlacerPage) {
    auto* deint = New<CDeinterlacerFilter>();
    ASSERT_NE(deint, nullptr);
    IVideoFilterSettings* s = deint;
    for (const auto& [id, value] : std::vector<std::pair<LONG, LONG>>{{105, 720}, {106, 576}, {1, 19}})
        ASSERT_EQ(s->SetValue(id, value), S_OK);
    {
        Framed<DeInt> f(static_cast<IBaseFilter*>(deint));
        ASSERT_TRUE(f.Activate());
        EXPECT_GT(f.Snapshot("deint_page.png"), 3u);
        EXPECT_EQ(f.Text(DeInt::kInWidth), "720");
        EXPECT_EQ(f.Text(DeInt::kInHeight), "576");
        EXPECT_EQ(f.CheckedOf({DeInt::kInProgressive, DeInt::kInBottomFirst, DeInt::kInTopFirst}),
                  std::vector<int>{DeInt::kInBottomFirst})
            << "field code 1 shows as BottomFirst";
        // The radio that shows the field order is disabled, so the user cannot click it.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(f.page->Window(), DeInt::kInBottomFirst)));
        // Quality 19 shows "Fast", and each radio applies its value.
        EXPECT_EQ(f.CheckedOf(kQualityRadios), std::vector<int>{DeInt::kFast});
        // The loop starts with Best while Fast is shown and ends with Fast, so each click moves
        // the selection. The last one turns the odd 19 into Fast's own value, 10.
        const std::pair<int, LONG> radios[] = {{DeInt::kBest, 63}, {DeInt::kGood, 44}, {DeInt::kFair, 30},
                                               {DeInt::kFast, 10}};
        for (const auto& [radio, quality] : radios) {
            f.Click(radio);
            ASSERT_EQ(f.page->Apply(), S_OK);
            EXPECT_EQ(Value(s, 1), quality);
            EXPECT_EQ(f.CheckedOf(kQualityRadios), std::vector<int>{radio});
        }
        EXPECT_EQ(Value(s, 105), 720) << "the geometry is shown only";
    }
    deint->NonDelegatingRelease();
}

// A page accepts an object in OnConnect if it offers the interfaces the page needs, and answers
// E_NOINTERFACE otherwise, also for a null object.
TEST(CscPages, ObjectsWithoutTheInterfacesAreRefused) {
    auto* source = new csctest::Source(csctest::VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16, kFourccYUY2));
    // An object made with plain new carries no reference for its maker, so the test takes one and
    // gives it back in the last line.
    source->NonDelegatingAddRef();
    IUnknown* object = static_cast<IBaseFilter*>(source);
    auto* csc = New<Csc>();
    EXPECT_EQ(csc->OnConnect(object), E_NOINTERFACE);
    EXPECT_EQ(csc->OnConnect(nullptr), E_NOINTERFACE);
    csc->NonDelegatingRelease();
    auto* deint = New<DeInt>();
    EXPECT_EQ(deint->OnConnect(object), E_NOINTERFACE);
    deint->NonDelegatingRelease();
    // The scaler's page needs the scaler's direct interface too: the converter has settings but not that.
    auto* converter = New<CColorSpaceConverterFilter>();
    ASSERT_NE(converter, nullptr);
    auto* iscl = New<Iscl>();
    EXPECT_EQ(iscl->OnConnect(object), E_NOINTERFACE);
    EXPECT_EQ(iscl->OnConnect(static_cast<IBaseFilter*>(converter)), E_NOINTERFACE);
    // A scaler without pins yet has no input settings to show.
    auto* scaler = New<CImageScalerFilter>();
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(iscl->OnConnect(static_cast<IBaseFilter*>(scaler)), E_NOINTERFACE);
    ASSERT_TRUE(scaler->GetPin(0));
    // The same page object was refused three times before this, so a failed OnConnect must leave
    // it able to connect later.
    EXPECT_EQ(iscl->OnConnect(static_cast<IBaseFilter*>(scaler)), S_OK);
    // Disconnecting comes before the releases, so the page no longer holds on to the scaler when
    // both are given up.
    EXPECT_EQ(iscl->OnDisconnect(), S_OK);
    iscl->NonDelegatingRelease();
    scaler->NonDelegatingRelease();
    converter->NonDelegatingRelease();
    source->NonDelegatingRelease();
}

}  // namespace
