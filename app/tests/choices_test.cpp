// The language table, the language identifier map, the information file reader and the two
// questions answered by scripted clicks.
#include "app/choices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "app/skin/artwork.h"
#include "app/skin/skin.h"
#include "platform/win32/clock.h"
#include "platform/win32/strings.h"
#include "testing/media.h"

namespace {

constexpr uint16_t C(const char* two) {
    return static_cast<uint16_t>((static_cast<unsigned char>(two[0]) << 8) | static_cast<unsigned char>(two[1]));
}

TEST(LanguageTable, RecordsAndLookup) {
    EXPECT_EQ(sizeof g_LanguageTable, 145u * 22u);
    // 144 named records, the last one ends the table.
    for (int i = 0; i < 144; ++i) EXPECT_NE(g_LanguageTable[i].name[0], 0) << i;
    EXPECT_EQ(g_LanguageTable[144].code, 0);
    EXPECT_EQ(g_LanguageTable[144].name[0], 0);
    EXPECT_EQ(g_LanguageTable[143].code, C("zu"));
    // Two-letter codes ascend after the two "Not Specified" records.
    for (int i = 3; i < 144; ++i) EXPECT_LT(g_LanguageTable[i - 1].code, g_LanguageTable[i].code) << i;
    // In memory the second letter comes first.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&g_LanguageTable[26]);
    EXPECT_EQ(bytes[0], 'n');
    EXPECT_EQ(bytes[1], 'e');
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 2), "English");

    struct Case {
        uint16_t code;
        const char* name;
    };
    const Case cases[] = {{0, "Not Specified"},  {0x2020, "Not Specified"}, {C("de"), "Deutsch"},
                          {C("en"), "English"},  {C("es"), "Espanol"},      {C("fi"), "*Finish"},
                          {C("iw"), "*Hebrew"},  {C("in"), "*Indonesian"},  {C("lv"), "*Latvian, Lettish"},
                          {C("zu"), "*Zulu"},    {C("xx"), ""},             {0x0101, ""}};
    for (const Case& c : cases) EXPECT_STREQ(LookupLanguageName(c.code), c.name) << c.code;
}

TEST(LanguageTable, LanguageIdentifiers) {
    struct Case {
        WORD id;
        const char* code;
    };
    const Case cases[] = {{0x0401, "ar"}, {0x4001, "ar"}, {0x0407, "de"}, {0x1407, "de"}, {0x0409, "en"},
                          {0x2C09, "en"}, {0x042D, "es"}, {0x500A, "es"}, {0x0421, "in"}, {0x043E, "ml"},
                          {0x083E, "ml"}, {0x081A, "sr"}, {0x0C1A, "sr"}, {0x041A, "hr"}, {0x0441, "sw"},
                          {0x0804, "zh"}, {0x0417, nullptr}, {0x0000, nullptr}, {0x3009, nullptr}, {0x0420, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(LangIdToLanguageCode(c.id), c.code ? C(c.code) : 0) << std::hex << c.id;
}

// ---------------------------------------------------------------- information files

// A title-set information file: stream count at 0x203, 8-byte attributes from 0x204 with the
// language in bytes 2 and 3.
std::vector<uint8_t> Ifo(int countByte, const std::vector<const char*>& langs, size_t cutAt = 0) {
    std::vector<uint8_t> f(0x204 + 8 * langs.size() + 64, 0);
    f[0x200] = 0x55;
    f[0x201] = 0xAA;
    f[0x202] = 0x7E;  // high byte of the count: not compared
    f[0x203] = static_cast<uint8_t>(countByte);
    for (size_t i = 0; i < langs.size(); ++i) {
        uint8_t* a = &f[0x204 + 8 * i];
        a[0] = 0x40;
        a[1] = 0x11;
        a[2] = static_cast<uint8_t>(langs[i][0]);
        a[3] = static_cast<uint8_t>(langs[i][1]);
        a[4] = 0xFF;
    }
    if (cutAt) f.resize(cutAt);
    return f;
}

std::u16string Wide(const std::string& s) { return win32::Utf8ToWide(s); }

TEST(IfoReader, HandBuiltTitleSets) {
    namespace fs = std::filesystem;
    const std::string dir = mivo::testing::ScratchPath("dvd/VIDEO_TS");
    fs::create_directories(dir);
    mivo::testing::WriteFileBytes(dir + "/VTS_02_0.ifo", Ifo(2, {"de", "en"}));
    mivo::testing::WriteFileBytes(dir + "/VTS_03_0.ifo", Ifo(3, {"de", "en", "fr"}));
    mivo::testing::WriteFileBytes(dir + "/VTS_04_0.IFO", Ifo(2, {"it", "es"}));  // as copied from a disc
    mivo::testing::WriteFileBytes(dir + "/VTS_05_0.ifo", Ifo(3, {"nl", "sv", "ja"}, 0x204 + 8 + 5));
    mivo::testing::WriteFileBytes(dir + "/VTS_06_0.ifo", Ifo(2, {}, 0x202));

    struct Case {
        const char* video;
        int count;
        HRESULT hr;
        std::vector<DWORD> entries;  // expected afterwards (0xDEAD: untouched)
    };
    const Case cases[] = {
        {"VTS_02_1.VOB", 2, S_OK, {C("de"), C("en"), 0xDEAD}},
        {"VTS_02_3.VOB", 2, S_OK, {C("de"), C("en"), 0xDEAD}},  // any part of the title set
        {"VTS_03_1.VOB", 2, E_FAIL, {0xDEAD, 0xDEAD, 0xDEAD}},  // the file says three streams
        {"VTS_03_1.VOB", 3, S_OK, {C("de"), C("en"), C("fr")}},
        {"VTS_04_1.VOB", 2, S_OK, {C("it"), C("es"), 0xDEAD}},
        {"VTS_05_1.VOB", 3, S_OK, {C("nl"), 0xDEAD, 0xDEAD}},  // cut short: what was there
        {"VTS_06_1.VOB", 2, E_FAIL, {0xDEAD, 0xDEAD, 0xDEAD}},  // too short for the count
        {"VTS_07_1.VOB", 1, E_FAIL, {0xDEAD, 0xDEAD, 0xDEAD}},  // no information file
        {".VOB", 1, E_FAIL, {0xDEAD, 0xDEAD, 0xDEAD}},          // no base name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.video) + " count " + std::to_string(c.count));
        std::vector<DWORD> entries(3, 0xDEAD);
        EXPECT_EQ(ReadIfoAudioLanguages(Wide(dir + "/" + c.video).c_str(), c.count, entries.data()), c.hr);
        EXPECT_EQ(entries, c.entries);
    }
    // A folder path ending in a separator has no base name; an over-long path is refused whole.
    DWORD e = 0xDEAD;
    EXPECT_EQ(ReadIfoAudioLanguages(Wide(dir + "/").c_str(), 1, &e), E_FAIL);
    EXPECT_EQ(ReadIfoAudioLanguages(Wide(dir + "/" + std::string(400, 'x') + "1.VOB").c_str(), 1, &e), E_FAIL);
    EXPECT_EQ(ReadIfoAudioLanguages(nullptr, 1, &e), E_FAIL);
    EXPECT_EQ(e, 0xDEADu);
}

// ---------------------------------------------------------------- the dialogs

// The main window the questions lie over, and a responder that scripts the dialog.
class ChoiceDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterSkinArtwork();
        ResetChoicesForTesting();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "ChoiceTestMain";
        RegisterClassA(&wc);
        main = CreateWindowExA(0, "ChoiceTestMain", "Mivo", WS_POPUP | WS_VISIBLE, 200, 120, 525, 346, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(main, nullptr);
        font = CreateFontA(-11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
        ClearLog();
    }
    void TearDown() override {
        ui::SetModalResponder({});
        ui::DestroyAllWindows();
        DeleteObject(font);
    }

    // Runs `script` on each dialog shown; returns how many were shown.
    template <typename F>
    void Script(F script) {
        shown = 0;
        ui::SetModalResponder([this, script](const ui::ModalRequest& r) {
            if (r.kind == "dialog") {
                ++shown;
                script(r.window);
            }
            return ui::ModalAnswer{};
        });
    }

    static void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
    static DWORD State(HWND dialog, int id) {
        SkinControl* r = nullptr;
        HWND b = GetDlgItem(dialog, id);
        auto* m = reinterpret_cast<SkinManager*>(GetWindowLongPtrA(b, GWLP_USERDATA));
        if (m) r = m->FindById(static_cast<DWORD>(id));
        return r ? r->state : 0xFFFF;
    }
    static std::string Text(HWND dialog, int id) {
        char b[300] = {};
        GetDlgItemTextA(dialog, id, b, sizeof b);
        return b;
    }
    // Whether the dialog shows exactly the resource bitmap where the control stands.
    static bool Shows(HWND dialog, int id, int bitmap) {
        // The whole dialog redrawn, children after their parent (the window layer does not clip a
        // parent's painting to leave its children out).
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        HWND c = GetDlgItem(dialog, id);
        RECT cr, dr;
        GetWindowRect(c, &cr);
        GetWindowRect(dialog, &dr);
        int w = 0, h = 0;
        std::vector<uint32_t> px = ui::WindowPixels(dialog, &w, &h);
        HBITMAP b = LoadBitmapA(nullptr, MAKEINTRESOURCEA(bitmap));
        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, b);
        bool same = true;
        for (int y = 0; y < cr.bottom - cr.top && same; ++y)
            for (int x = 0; x < cr.right - cr.left && same; ++x) {
                COLORREF want = GetPixel(mem, x, y);
                uint32_t got = px[static_cast<size_t>(cr.top - dr.top + y) * w + (cr.left - dr.left + x)];
                same = RGB((got >> 16) & 0xFF, (got >> 8) & 0xFF, got & 0xFF) == want;
            }
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(b);
        return same;
    }

    HWND main = nullptr;
    HFONT font = nullptr;
    int shown = 0;
};

TEST_F(ChoiceDialogs, TvStandardByClicks) {
    LONG pal = 1;
    Script([&](HWND d) {
        RECT r, m;
        GetWindowRect(d, &r);
        GetWindowRect(main, &m);
        // Over the queue list: the main window's position plus (20, 46), 300 x 178.
        EXPECT_EQ(r.left, m.left + 20);
        EXPECT_EQ(r.top, m.top + 46);
        EXPECT_EQ(r.right - r.left, 300);
        EXPECT_EQ(r.bottom - r.top, 178);
        EXPECT_EQ(Text(d, 11000), "For the current file the application");
        EXPECT_EQ(Text(d, 11003), "the standard you would prefere.");
        EXPECT_EQ(Text(d, 11019), "");
        // The keyboard starts on the first choice; its pictures are looked at without the focus mark.
        EXPECT_EQ(GetFocus(), GetDlgItem(d, kChoicePalButton));
        SetFocus(nullptr);
        // The stored answer is preselected and drawn pressed.
        EXPECT_EQ(State(d, kChoicePalButton), 1u);
        EXPECT_EQ(State(d, kChoiceNtscButton), 0u);
        EXPECT_TRUE(Shows(d, kChoicePalButton, 376));
        EXPECT_TRUE(Shows(d, kChoiceNtscButton, 382));
        EXPECT_TRUE(Shows(d, kChoicePicture, 381));
        // The face is the dialog colour.
        int w = 0, h = 0;
        std::vector<uint32_t> px = ui::WindowPixels(d, &w, &h);
        EXPECT_EQ(px[static_cast<size_t>(170) * w + 5] & 0xFFFFFF, 0x848CA5u);

        Click(d, kChoiceNtscButton);
        EXPECT_EQ(pal, 0);
        EXPECT_EQ(State(d, kChoicePalButton), 0u);
        EXPECT_EQ(State(d, kChoiceNtscButton), 1u);
        EXPECT_TRUE(Shows(d, kChoiceNtscButton, 383));
        EXPECT_TRUE(Shows(d, kChoicePalButton, 384));
        Click(d, kChoiceNtscButton);  // clicking the chosen one keeps it
        EXPECT_EQ(State(d, kChoiceNtscButton), 1u);
        EXPECT_EQ(pal, 0);
        Click(d, kChoicePicture);  // the picture does nothing
        EXPECT_TRUE(IsWindow(d));
        Click(d, kChoiceOkButton);
    });
    EXPECT_EQ(ChooseTvStandard(main, nullptr, font, &pal), 0);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(pal, 0);
    EXPECT_NE(LogText().find("Settings initialized"), std::string::npos);

    // A second source in the same run gets the first answer without a dialog.
    pal = 1;
    EXPECT_EQ(ChooseTvStandard(main, nullptr, font, &pal), 0);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(pal, 1);

    // A new run, NTSC stored, PAL clicked.
    ResetChoicesForTesting();
    pal = 0;
    Script([&](HWND d) {
        EXPECT_EQ(State(d, kChoiceNtscButton), 1u);
        Click(d, kChoicePalButton);
        Click(d, kChoiceOkButton);
    });
    ChooseTvStandard(main, nullptr, font, &pal);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(pal, 1);
}

TEST_F(ChoiceDialogs, AudioStreamByClicks) {
    const DWORD codes[] = {C("de"), C("en")};
    LONG language = 3;  // stored from a source with more streams
    Script([&](HWND d) {
        EXPECT_EQ(Text(d, 11002), "LANGUAGE automatically. Please choose");
        // One column: the two languages under each other.
        EXPECT_EQ(Text(d, 11020), "Deutsch");
        EXPECT_EQ(Text(d, 11021), "English");
        RECT a, b, dr;
        GetWindowRect(d, &dr);
        GetWindowRect(GetDlgItem(d, 11020), &a);
        GetWindowRect(GetDlgItem(d, 11021), &b);
        EXPECT_EQ(a.left - dr.left, 60);
        EXPECT_EQ(a.top - dr.top, 75);
        EXPECT_EQ(b.left - dr.left, 60);
        EXPECT_EQ(b.top - dr.top, 88);
        EXPECT_EQ(GetDlgItem(d, 11252), nullptr);
        EXPECT_EQ(language, 0);  // reset before the dialog shows
        EXPECT_EQ(State(d, 11250), 1u);
        EXPECT_TRUE(Shows(d, 11250, 377));
        EXPECT_TRUE(Shows(d, 11251, 385));
        Click(d, 11251);
        EXPECT_EQ(language, 1);
        EXPECT_EQ(State(d, 11250), 0u);
        EXPECT_EQ(State(d, 11251), 1u);
        EXPECT_TRUE(Shows(d, 11251, 377));
        EXPECT_TRUE(Shows(d, 11250, 385));
        Click(d, kChoiceOkButton);
    });
    EXPECT_EQ(ChooseAudioLanguage(main, nullptr, font, 2, codes, &language), 0);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(language, 1);

    // Asked once per run; the index is still kept inside the streams on every call.
    EXPECT_EQ(ChooseAudioLanguage(main, nullptr, font, 2, codes, &language), 0);
    EXPECT_EQ(language, 1);
    language = 2;
    ChooseAudioLanguage(main, nullptr, font, 2, codes, &language);
    EXPECT_EQ(language, 0);
    EXPECT_EQ(shown, 1);
}

// A question nobody answers (a queue left to run alone, a damaged VOB that shows two sound streams) ends once its
// time has passed, with the answer it came up with, and the log says so. On virtual time, which another thread moves
// on while the question waits.
TEST_F(ChoiceDialogs, UnansweredQuestionsEndWithTheirAnswerAfterTheirTime) {
    win32::UseVirtualClock(0);
    std::thread clock;
    Script([&](HWND) {
        clock = std::thread([] {
            Sleep(0);
            win32::AdvanceClock(kChoiceAnswerWaitMs);
        });
    });
    const DWORD codes[] = {C("de"), C("en")};
    LONG language = 1, pal = 0;
    EXPECT_EQ(ChooseAudioLanguage(main, nullptr, font, 2, codes, &language), 0);
    clock.join();
    EXPECT_EQ(ChooseTvStandard(main, nullptr, font, &pal), 0);
    clock.join();
    win32::UseRealClock();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(language, 1);
    EXPECT_EQ(pal, 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("MIVO: No answer to the question of the sound's language within 30 s: stream 2 is taken.\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("MIVO: No answer to the question of the TV standard within 30 s: NTSC is taken.\r\n"),
              std::string::npos)
        << log;
}

// Drawn in the UI font, the longest line and the longest language name stay whole: a static shortens a text
// that does not fit it ("LAN... automatically").
TEST_F(ChoiceDialogs, LongestTextsFitTheirStatics) {
    const DWORD codes[] = {C("rm"), C("lv")};  // "*Rhaeto-Romance", "*Latvian, Lettish"
    LONG language = 0;
    Script([&](HWND d) {
        RedrawWindow(d, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        EXPECT_EQ(Text(d, 11002), "LANGUAGE automatically. Please choose");
        EXPECT_EQ(Text(d, 11020), "*Rhaeto-Romance");
        EXPECT_EQ(Text(d, 11021), "*Latvian, Lettish");
        // The lines end before the picture; a name ends before the next column's button.
        RECT line, picture;
        GetWindowRect(GetDlgItem(d, 11002), &line);
        GetWindowRect(GetDlgItem(d, kChoicePicture), &picture);
        EXPECT_LE(line.right, picture.left);
        RECT name, button;
        GetWindowRect(GetDlgItem(d, 11020), &name);
        GetWindowRect(GetDlgItem(d, 11250), &button);
        EXPECT_LE(name.right, button.left + 120);
        Click(d, kChoiceOkButton);
    });
    ChooseAudioLanguage(main, nullptr, font, 2, codes, &language);
    EXPECT_EQ(shown, 1);
}

// Layouts for more streams, and a damaged stored index that must not become a control number.
TEST_F(ChoiceDialogs, AudioStreamLayouts) {
    const DWORD codes[] = {C("de"), C("en"), C("fr"), C("it"), C("es"), C("nl"), C("sv"), 0};
    struct Case {
        int count;
        LONG stored;
        int buttons;
        int chosen;  // clicked
    };
    const Case cases[] = {{4, 2, 4, 3}, {6, -5, 6, 5}, {7, 6, 6, 4}, {8, -1, 6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ResetChoicesForTesting();
        LONG language = c.stored;
        Script([&](HWND d) {
            for (int k = 0; k < 8; ++k) EXPECT_EQ(GetDlgItem(d, 11250 + k) != nullptr, k < c.buttons) << k;
            // Second column 120 pixels to the right, three rows per column.
            RECT dr, r;
            GetWindowRect(d, &dr);
            GetWindowRect(GetDlgItem(d, 11253), &r);
            EXPECT_EQ(r.left - dr.left, 156);
            EXPECT_EQ(r.top - dr.top, 76);
            EXPECT_EQ(Text(d, 11023), "Italiano");
            if (c.stored < 0) {
                EXPECT_EQ(State(d, 11250), 1u);
            }
            Click(d, 11250 + c.chosen);
            Click(d, kChoiceOkButton);
        });
        ChooseAudioLanguage(main, nullptr, font, c.count, codes, &language);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(language, c.chosen);
    }
}

}  // namespace
