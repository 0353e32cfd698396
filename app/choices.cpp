// The TV-standard and audio-stream questions, the language table, the Windows language identifier
// map and the DVD title-set information file reader.
#include "app/choices.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/skin/skin.h"
#include "platform/win32/files.h"
#include "platform/win32/strings.h"

namespace {

// Packs two letters, the first in the high byte: "de" gives 0x64 and 0x65, so 0x6465. The array
// parameter of size 3 makes a literal of another length a compile error, and the unsigned casts
// keep a negative char from spreading its sign bits.
constexpr uint16_t Code(const char (&c)[3]) {
    return static_cast<uint16_t>((static_cast<unsigned char>(c[0]) << 8) | static_cast<unsigned char>(c[1]));
}

}  // namespace

#define L(c, n) {Code(c), n}
// The order matters at both ends. Code 0 has to match the first record, "Not Specified", before a
// search reaches the closing record, which also has code 0 but an empty name. Some languages stand
// under two codes, such as "he" and "iw" for Hebrew, so a file using either one gets a name.
const LanguageRecord g_LanguageTable[kLanguageRecords] = {
    {0, "Not Specified"},      {0x2020, "Not Specified"}, L("aa", "*Afar"),           L("ab", "*Abkhazian"),
    L("af", "*Afrikaans"),     L("am", "*Amharic"),       L("ar", "*Arabic"),         L("as", "*Assamese"),
    L("ay", "*Aymara"),        L("az", "*Azerbaijani"),   L("ba", "*Bashkir"),        L("be", "*Byelorussian"),
    L("bg", "*Bulgarian"),     L("bh", "*Bihari"),        L("bi", "*Bislama"),        L("bn", "*Bengali; Bangla"),
    L("bo", "*Tibetan"),       L("br", "*Breton"),        L("ca", "*Catalan"),        L("co", "*Corsican"),
    L("cs", "*Czech"),         L("cy", "*Welsh"),         L("da", "Dansk"),           L("de", "Deutsch"),
    L("dz", "*Bhutani"),       L("el", "*Greek"),         L("en", "English"),         L("eo", "*Esperanto"),
    L("es", "Espanol"),        L("et", "*Estonian"),      L("eu", "*Basque"),         L("fa", "*Persian"),
    L("fi", "*Finish"),        L("fj", "*Fiji"),          L("fo", "*Faroese"),        L("fr", "Francais"),
    L("fy", "*Frisian"),       L("ga", "*Irish"),         L("gd", "*Scots Gaelic"),   L("gl", "*Galician"),
    L("gn", "*Guarani"),       L("gu", "*Gujarati"),      L("ha", "*Hausa"),          L("he", "*Hebrew"),
    L("hi", "*Hindi"),         L("hr", "Hrvatski"),       L("hu", "*Hungarian"),      L("hy", "*Armenian"),
    L("ia", "*Interlingua"),   L("id", "*Indonesian"),    L("ie", "*Interlingue"),    L("ik", "*Inupiak"),
    L("in", "*Indonesian"),    L("is", "Islenska"),       L("it", "Italiano"),        L("iu", "*Inuktitut"),
    L("iw", "*Hebrew"),        L("ja", "*Japanese"),      L("ji", "*Yiddish"),        L("jw", "*Javanese"),
    L("ka", "*Georgian"),      L("kk", "*Kazakh"),        L("kl", "*Greenlandic"),    L("km", "*Cambodian"),
    L("kn", "*Kannada"),       L("ko", "*Korean"),        L("ks", "*Kashmiri"),       L("ku", "*Kurdish"),
    L("ky", "*Kirghiz"),       L("la", "*Latin"),         L("ln", "*Lingala"),        L("lo", "*Laothian"),
    L("lt", "*Lithuanian"),    L("lv", "*Latvian, Lettish"), L("mg", "*Malagasy"),    L("mi", "*Maori"),
    L("mk", "*Macedonian"),    L("ml", "*Malayalam"),     L("mn", "*Mongolian"),      L("mo", "*Moldavian"),
    L("mr", "*Marathi"),       L("ms", "*Malay"),         L("mt", "*Maltese"),        L("my", "*Burmese"),
    L("na", "*Nauru"),         L("ne", "*Nepali"),        L("nl", "Nederlands"),      L("no", "Norsk"),
    L("oc", "*Occitan"),       L("om", "*(Afan) Oromo"),  L("or", "*Oriya"),          L("pa", "*Punjabi"),
    L("pl", "*Polish"),        L("ps", "*Pashto, Pushto"), L("pt", "Portugues"),      L("qu", "*Quechua"),
    L("rm", "*Rhaeto-Romance"), L("rn", "*Kirundi"),      L("ro", "*Romanian"),       L("ru", "*Russian"),
    L("rw", "*Kinyarwanda"),   L("sa", "*Sanskrit"),      L("sd", "*Sindhi"),         L("sg", "*Sangho"),
    L("sh", "*Serbo-Croatian"), L("si", "*Sinhalese"),    L("sk", "*Slovak"),         L("sl", "*Slovenian"),
    L("sm", "*Samoan"),        L("sn", "*Shona"),         L("so", "*Somali"),         L("sq", "*Albanian"),
    L("sr", "*Serbian"),       L("ss", "*Siswati"),       L("st", "*Sesotho"),        L("su", "*Sundanese"),
    L("sv", "Svenska"),        L("sw", "*Swahili"),       L("ta", "*Tamil"),          L("te", "*Telugu"),
    L("tg", "*Tajik"),         L("th", "*Thai"),          L("ti", "*Tigrinya"),       L("tk", "*Turkmen"),
    L("tl", "*Tagalog"),       L("tn", "*Setswana"),      L("to", "*Tonga"),          L("tr", "*Turkish"),
    L("ts", "*Tsonga"),        L("tt", "*Tatar"),         L("tw", "*Twi"),            L("ug", "*Uighur"),
    L("uk", "*Ukrainian"),     L("ur", "*Urdu"),          L("uz", "*Uzbek"),          L("vi", "*Vietnamese"),
    L("vo", "*Volapuk"),       L("wo", "*Wolof"),         L("xh", "*Xhosa"),          L("yi", "*Yiddish"),
    L("yo", "*Yoruba"),        L("za", "*Zhuang"),        L("zh", "*Chinese"),        L("zu", "*Zulu"),
    {0, ""},
};
#undef L

// A linear search that stops at a match or at the record with the empty name. The result is thus
// never null and points into the constant table, so the caller must not free it.
LPCSTR LookupLanguageName(uint16_t code) {
    const LanguageRecord* r = g_LanguageTable;
    while (r->code != code && r->name[0]) ++r;
    return r->name;
}

// Compares the whole identifier, not just its primary language part: 0x041A is "hr" while 0x081A
// is "sr", though both share the primary language 0x1A. For example, 0x0C07 gives "de", 0x6465. An
// identifier that is not listed gives 0.
uint16_t LangIdToLanguageCode(WORD langId) {
    struct Map {
        uint16_t code;
        std::vector<WORD> ids;
    };
    // Built on the first call and kept, as the vectors would otherwise be allocated anew each
    // time.
    static const Map maps[] = {
        {Code("ar"), {0x0401, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001, 0x2401, 0x2801, 0x2C01, 0x3001,
                      0x3401, 0x3801, 0x3C01, 0x4001}},
        {Code("bg"), {0x0402}},
        {Code("ca"), {0x0403}},
        {Code("zh"), {0x0404, 0x0804, 0x0C04, 0x1004}},
        {Code("cs"), {0x0405}},
        {Code("da"), {0x0406}},
        {Code("de"), {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}},
        {Code("el"), {0x0408}},
        {Code("en"), {0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809, 0x1C09, 0x2009, 0x2409, 0x2809, 0x2C09}},
        {Code("es"), {0x040A, 0x042D, 0x080A, 0x0C0A, 0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A,
                      0x300A, 0x340A, 0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A}},
        {Code("fi"), {0x040B}},
        {Code("fr"), {0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C}},
        {Code("he"), {0x040D}},
        {Code("hu"), {0x040E}},
        {Code("is"), {0x040F}},
        {Code("it"), {0x0410, 0x0810}},
        {Code("ja"), {0x0411}},
        {Code("ko"), {0x0412, 0x0812}},
        {Code("nl"), {0x0413, 0x0813}},
        {Code("no"), {0x0414, 0x0814}},
        {Code("pl"), {0x0415}},
        {Code("pt"), {0x0416, 0x0816}},
        {Code("ro"), {0x0418}},
        {Code("ru"), {0x0419}},
        {Code("hr"), {0x041A}},
        {Code("sk"), {0x041B}},
        {Code("sq"), {0x041C}},
        {Code("sv"), {0x041D, 0x081D}},
        {Code("th"), {0x041E}},
        {Code("tr"), {0x041F}},
        {Code("in"), {0x0421}},
        {Code("uk"), {0x0422}},
        {Code("be"), {0x0423}},
        {Code("sl"), {0x0424}},
        {Code("et"), {0x0425}},
        {Code("lv"), {0x0426}},
        {Code("lt"), {0x0427}},
        {Code("af"), {0x0436}},
        {Code("fo"), {0x0438}},
        {Code("ml"), {0x043E, 0x083E}},
        {Code("sw"), {0x0441}},
        {Code("sr"), {0x081A, 0x0C1A}},
    };
    for (const Map& m : maps)
        for (WORD id : m.ids)
            if (id == langId) return m.code;
    return 0;
}

// ---------------------------------------------------------------- information files

namespace {

// The platform's file names ignore case; a title set copied from a disc names its files in upper
// case. The exact name is tried first, then a name differing only in case in the same folder.
FILE* OpenIgnoringCase(const std::string& folder, const std::string& name) {
    // The two parts are joined as they are, so the folder must be empty or end with a separator.
    // The caller closes the returned file.
    std::string path = folder + name;
    if (FILE* f = fopen(path.c_str(), "rb")) return f;
    // An empty folder means the current directory, which opendir needs spelled out.
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return nullptr;
    FILE* f = nullptr;
    while (dirent* e = readdir(d)) {
        // The first match ends the search, even if it cannot be opened. With several names that
        // differ only in case, the order of the directory decides which one is taken.
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            f = fopen((folder + e->d_name).c_str(), "rb");
            break;
        }
    }
    closedir(d);
    return f;
}

}  // namespace

// Finds the sibling file by changing the last character of the video file's name to 0, checks the
// stream count stored there against the caller's, then picks the two language letters out of each
// 8-byte audio record. The count is compared with a single byte, so a value outside 0 to 255
// fails.
HRESULT ReadIfoAudioLanguages(LPCWSTR path, int count, DWORD* entries) {
    if (!path || (count > 0 && !entries)) return E_FAIL;
    char narrow[264];
    // A path that does not fit the converter's 264-byte buffer is not cut to another file's name.
    if (WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr) <= 0) return E_FAIL;
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(narrow, drive, dir, fname, ext);
    size_t n = strlen(fname);
    // An empty name has no last character to replace; the next line would write before the array.
    if (n == 0) return E_FAIL;
    fname[n - 1] = '0';
    char folder[_MAX_PATH];
    // With an empty name and extension this yields just the drive and directory, which
    // OpenIgnoringCase puts in front of the file name.
    if (_makepath_s(folder, sizeof folder, drive, dir, "", "") != 0) return E_FAIL;
    FILE* f = OpenIgnoringCase(folder, std::string(fname) + ".ifo");
    if (!f) return E_FAIL;
    // Holds the bytes at 0x200 to 0x203. The last one is the stream count, and the 8-byte records
    // follow directly at 0x204, so the loop below needs no further seek.
    unsigned char head[4];
    // A file too short to hold the attributes is no information file.
    if (fseek(f, 0x200, SEEK_SET) != 0 || fread(head, 1, 4, f) != 4 || head[3] != count) {
        fclose(f);
        return E_FAIL;
    }
    for (int i = 0; i < count; ++i) {
        unsigned char a[8];
        if (fread(a, 1, 8, f) < 8) break;
        // Bytes 2 and 3 hold the letters in reading order: 'e' and 'n' give 0x65 * 256 + 0x6E =
        // 0x656E, the same packing as Code, so LookupLanguageName can take the value.
        entries[i] = static_cast<DWORD>(a[2]) * 256 + a[3];
    }
    fclose(f);
    return S_OK;
}

// ---------------------------------------------------------------- the two dialogs

namespace {

// Shared by both questions, since the dialog procedures get no pointer of their own. It serves one
// question at a time: the Choose functions fill it, SetUp adds the window's objects and RunDialog
// releases them.
struct DialogState {
    bool tvAsked = false, audioAsked = false;
    // The full number of streams, which may be more than the dialog has buttons for.
    int count = 0;  // the pending audio question
    std::vector<DWORD> codes;
    // Created in SetUp and deleted in RunDialog. While it is null the procedures ignore
    // WM_DRAWITEM and WM_COMMAND.
    SkinManager* skin = nullptr;
    HBRUSH brush = nullptr;
    bool drawing = false;  // WM_DRAWITEM re-entry guard
    HWND owner = nullptr;
    HINSTANCE instance = nullptr;
    HFONT font = nullptr;
    // Belongs to the caller: nonzero for PAL, 0 for NTSC. A click writes it at once, without
    // waiting for OK.
    LONG* palNotNtsc = nullptr;
    // Belongs to the caller as well: the stream's index counted from 0, also written at each
    // click.
    LONG* language = nullptr;
    LONG opening = 0;  // the answer the question came up with, which Escape keeps
    HWND dialog = nullptr;  // the question on the screen
    bool held = false;      // HoldQuestions
    bool audio = false;     // the question on the screen is the sound's, not the TV standard's
};
DialogState g_state;

constexpr COLORREF kDialogColour = 0xA58C84;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW | BS_BITMAP;
// Lacks WS_TABSTOP, so the Tab key passes over the picture.
constexpr DWORD kPictureStyle = WS_CHILD | WS_VISIBLE | BS_OWNERDRAW | BS_BITMAP;
constexpr DWORD kTextStyle = WS_CHILD | WS_VISIBLE | SS_OWNERDRAW;
// The picture's place. The text lines reach up to it and each stream's name up to the next column's button:
// in the UI font the longest line ("LANGUAGE automatically. Please choose") and the longest name
// ("*Rhaeto-Romance") are wider than the 200 and 80 pixels a narrower face would need, and a static shortens
// a text that does not fit.
constexpr int kPictureX = 250, kPictureY = 10;
// A stream's name gets 120 - (60 - 36) = 96 pixels. In the first column it runs from 60 to 156,
// which is where the second column's button starts.
constexpr int kColumnWidth = 120, kStreamButtonX = 36, kStreamTextX = 60;

// The comma expression in the static's initialiser registers the template on the first call only.
// The template lists no controls because the dialog procedures create them in WM_INITDIALOG.
void RegisterTemplate() {
    static const DialogTemplate tmpl{WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER | DS_SETFONT,
                                     0,
                                     0,
                                     200,
                                     111,
                                     "",
                                     nullptr,
                                     "MS Sans Serif",
                                     8,
                                     {}};
    static bool done = (ui::RegisterDialogTemplate(kChoiceDialogTemplate, &tmpl), true);
    (void)done;
}

// Both procedures call this first in WM_INITDIALOG, because the controls are made through the skin
// manager created here. It also records the window, which lets HoldQuestions end the question from
// then on.
void SetUp(HWND dialog) {
    Trace("Settings initialized");
    g_state.dialog = dialog;
    g_state.skin = new SkinManager(dialog, g_state.instance, g_state.font);
    if (g_state.brush) DeleteObject(g_state.brush);
    g_state.brush = CreateSolidBrush(kDialogColour);
    // Exactly over the main window's queue list.
    RECT r{0, 0, 0, 0};
    // Without an owner the rectangle stays zero and the dialog opens at 20, 46 on the screen. A
    // popup is placed in screen coordinates, hence the owner's window rectangle.
    if (g_state.owner) GetWindowRect(g_state.owner, &r);
    SetWindowPos(dialog, nullptr, r.left + 20, r.top + 46, 300, 178, SWP_NOZORDER);
    // The template has no WS_VISIBLE, so the dialog is shown here, already in its place.
    ShowWindow(dialog, SW_SHOW);
    if (g_state.font) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(g_state.font), FALSE);
    SetTimer(dialog, kChoiceAnswerTimer, kChoiceAnswerWaitMs, nullptr);
}

// Messages both dialogs answer alike; true when handled (result in *result).
bool CommonMessage(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
    switch (msg) {
        // The dialog manager takes the procedure's own return value as the brush for this message,
        // so DWLP_MSGRESULT is not set here as it is in the cases below.
        case WM_CTLCOLORDLG:
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            *result = reinterpret_cast<INT_PTR>(g_state.brush);
            return true;
        case WM_ERASEBKGND: {
            // The background is the brush WM_CTLCOLORDLG gives.
            HDC dc = reinterpret_cast<HDC>(wParam);
            auto brush = reinterpret_cast<HBRUSH>(SendMessageA(dialog, WM_CTLCOLORDLG, wParam,
                                                               reinterpret_cast<LPARAM>(dialog)));
            RECT r;
            GetClientRect(dialog, &r);
            if (brush) FillRect(dc, &r, brush);
            // Tells Windows the background is erased. The TRUE returned by the procedure only says
            // that the message was handled.
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 1);
            *result = TRUE;
            return true;
        }
        case WM_TIMER: {
            if (wParam != kChoiceAnswerTimer) return false;
            // The timer would otherwise fire again, as Win32 timers repeat.
            KillTimer(dialog, kChoiceAnswerTimer);
            // The log names what the setting holds at this moment, and the stream is counted from
            // 1 there: index 0 is logged as stream 1.
            if (g_state.audio) {
                AppendLog("No answer to the question of the sound's language within %d s: stream %d is taken.",
                          static_cast<int>(kChoiceAnswerWaitMs / 1000), static_cast<int>(*g_state.language + 1));
            } else {
                AppendLog("No answer to the question of the TV standard within %d s: %s is taken.",
                          static_cast<int>(kChoiceAnswerWaitMs / 1000), *g_state.palNotNtsc ? "PAL" : "NTSC");
            }
            // Sent to the dialog as an ordinary message, so it goes to the WM_QUIT case below and
            // does not end the program's message loop. OK, Escape and HoldQuestions use the same
            // way out.
            SendMessageA(dialog, WM_QUIT, 0, 0);
            *result = TRUE;
            return true;
        }
        case WM_DRAWITEM: {
            if (g_state.drawing || !g_state.skin) return false;
            // Down again however the drawing ends (a failed allocation ends it early).
            struct Drawing {
                Drawing() { g_state.drawing = true; }
                ~Drawing() { g_state.drawing = false; }
            } drawing;
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            DWORD state = 0;
            // The state stays 0 if the skin manager does not set it, and the control is then drawn
            // as not chosen.
            g_state.skin->GetState(di->CtlID, &state);
            // Drawn pressed while the mouse holds it down and also while it is the chosen answer.
            BOOL pressed = (di->itemState & ODS_SELECTED) || state;
            BOOL disabled = (di->itemState & ODS_DISABLED) != 0;
            g_state.skin->DrawControl(di->CtlID, FALSE, pressed, disabled, FALSE);
            // A control may name a linked one, which is redrawn with the same look so that the
            // pair stays in step.
            if (SkinControl* r = g_state.skin->FindById(di->CtlID); r && r->linked)
                g_state.skin->DrawControl(r->linked, FALSE, pressed, disabled, FALSE);
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
            *result = TRUE;
            return true;
        }
        case WM_QUIT:
            // EndDialog only marks the dialog as finished; the window goes away after this message
            // returns. RunDialog ignores the result 0, as the answer is already in the caller's
            // setting.
            EndDialog(dialog, 0);
            *result = TRUE;
            return true;
        case DM_GETDEFID:
            // Enter answers as the OK button does.
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, MAKELONG(kChoiceOkButton, DC_HASDEFID));
            *result = TRUE;
            return true;
    }
    (void)lParam;
    return false;
}

// Creates the given number of text rows, 13 pixels apart, but fills just the first four, so the
// array needs four entries when there are that many rows. With 20 rows the identifiers run from
// 11000 to 11019 and end right before kChoiceFirstStreamText, 11020; more rows would collide with
// the stream names.
void AddTexts(HWND dialog, int x, int lines, const char* const* texts) {
    for (int i = 0; i < lines; ++i) {
        g_state.skin->CreateStatic(x, 10 + 13 * i, kPictureX - x, 13, dialog, kTextStyle, SKIN_STATIC,
                                   kChoiceFirstText + i, 0);
        if (i < 4) SetDlgItemTextA(dialog, kChoiceFirstText + i, texts[i]);
    }
}

// Blocks until the dialog has ended, then releases what SetUp made. The Choose functions must have
// filled g_state before, since the procedures read the settings through it.
int RunDialog(HWND owner, DLGPROC proc, bool restore) {
    RegisterTemplate();
    if (restore && owner) ShowWindow(owner, SW_RESTORE);
    DialogBoxParamA(g_state.instance, MAKEINTRESOURCEA(kChoiceDialogTemplate), owner, proc, 0);
    // Cleared once the window is gone, so HoldQuestions does not send to an old handle.
    g_state.dialog = nullptr;
    // Deleted only after the modal loop has returned, because drawing uses it for as long as the
    // dialog lives.
    delete g_state.skin;
    g_state.skin = nullptr;
    if (g_state.brush) DeleteObject(g_state.brush);
    g_state.brush = nullptr;
    if (owner) {
        InvalidateRect(owner, nullptr, TRUE);
        UpdateWindow(owner);
    }
    return 0;
}

}  // namespace

// CommonMessage gets the first look at each message; what remains here is building the controls
// and handling clicks. The setting follows the clicks directly, and the old value is kept aside
// for Escape.
INT_PTR TvStandardDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    INT_PTR result = FALSE;
    if (CommonMessage(dialog, msg, wParam, lParam, &result)) return result;
    if (msg == WM_INITDIALOG) {
        SetUp(dialog);
        SkinManager* s = g_state.skin;
        s->CreateButton(kPictureX, kPictureY, dialog, kPictureStyle, kChoicePicture, 381, 381, 381, 381, SKIN_PUSHBUTTON, 0);
        // The two standards form a group of their own for the arrow keys.
        s->CreateButton(60, 80, dialog, kButtonStyle | WS_GROUP, kChoicePalButton, 384, 376, 384, 384, SKIN_TOGGLEBUTTON, 0);
        s->CreateButton(160, 80, dialog, kButtonStyle, kChoiceNtscButton, 382, 383, 382, 382, SKIN_TOGGLEBUTTON, 0);
        // WS_GROUP on the OK button ends the group of the two standards, so the arrow keys stay
        // between them.
        s->CreateButton(76, 140, dialog, kButtonStyle | WS_GROUP, kChoiceOkButton, 387, 386, 387, 387, SKIN_PUSHBUTTON, 0);
        static const char* const texts[] = {"For the current file the application",
                                            "is unable to determine the destination",
                                            "FORMAT automatically. Please choose", "the standard you would prefere."};
        AddTexts(dialog, 20, 20, texts);
        // Comes after the buttons are made, as it marks one of them as chosen.
        s->SetState(*g_state.palNotNtsc ? kChoicePalButton : kChoiceNtscButton, 1);
        g_state.opening = *g_state.palNotNtsc;
        return TRUE;
    }
    if (msg == WM_COMMAND && g_state.skin) {
        SkinManager* s = g_state.skin;
        int id = LOWORD(wParam);
        if (id == kChoicePalButton || id == kChoiceNtscButton) {
            s->ToggleAndRedraw(dialog, s->FindById(id), id);
            // Whatever the toggle left behind, the clicked button ends up on and the other off. A
            // click on the standard already chosen therefore keeps it chosen.
            s->SetState(id, 1);
            s->SetState(id == kChoicePalButton ? kChoiceNtscButton : kChoicePalButton, 0);
            *g_state.palNotNtsc = id == kChoicePalButton ? 1 : 0;
        } else if (id == kChoiceOkButton) {
            SendMessageA(dialog, WM_QUIT, 0, 0);
        } else if (id == IDCANCEL) {
            // Escape (or the window manager's close) leaves the question with the answer it came up with.
            *g_state.palNotNtsc = g_state.opening;
            SendMessageA(dialog, WM_QUIT, 0, 0);
        }
        return TRUE;
    }
    return FALSE;
}

// Works like TvStandardDlgProc, but makes one button and one name for each stream, up to
// kChoiceMaxStreams. The identifiers follow the stream index, so a clicked button leads straight
// back to the index.
INT_PTR AudioLanguageDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    INT_PTR result = FALSE;
    if (CommonMessage(dialog, msg, wParam, lParam, &result)) return result;
    if (msg == WM_INITDIALOG) {
        SetUp(dialog);
        SkinManager* s = g_state.skin;
        s->CreateButton(kPictureX, kPictureY, dialog, kPictureStyle, kChoicePicture, 381, 381, 381, 381, SKIN_PUSHBUTTON, 0);
        s->CreateButton(72, 140, dialog, kButtonStyle, kChoiceOkButton, 387, 386, 387, 387, SKIN_PUSHBUTTON, 0);
        static const char* const texts[] = {"For the current file the application",
                                            "is unable to determine the destination",
                                            "LANGUAGE automatically. Please choose", "the one you would prefere."};
        AddTexts(dialog, 40, 4, texts);
        // Columns of three; six choices fill the 300-pixel dialog and the buttons 11250 to 11255.
        const int shown = std::min(g_state.count, kChoiceMaxStreams);
        // The bound gives enough columns for the buttons: 3 streams give 3 / 4 = 0, so one column,
        // and 5 streams give 1, so two columns with k from 0 to 4. Columns past the sixth stream
        // end at once in the check on k.
        for (int column = 0; column <= g_state.count / 4; ++column) {
            for (int row = 0; row < 3; ++row) {
                int k = 3 * column + row;
                if (k >= shown) break;
                // The streams form a group of their own for the arrow keys.
                s->CreateButton(kStreamButtonX + kColumnWidth * column, 76 + 13 * row, dialog,
                                kButtonStyle | (k == 0 ? WS_GROUP : 0), kChoiceFirstStream + k, 385, 377, 385, 385,
                                SKIN_TOGGLEBUTTON, 0);
                s->CreateStatic(kStreamTextX + kColumnWidth * column, 75 + 13 * row,
                                kColumnWidth - (kStreamTextX - kStreamButtonX), 13, dialog, kTextStyle, SKIN_STATIC,
                                kChoiceFirstStreamText + k, 0);
                // The low 16 bits hold the language code, and the rest is masked off. A code
                // missing from the table leaves the name blank, but the stream can still be
                // chosen.
                SetDlgItemTextA(dialog, kChoiceFirstStreamText + k,
                                LookupLanguageName(static_cast<uint16_t>(g_state.codes[k] & 0xFFFF)));
            }
        }
        s->SetState(kChoiceFirstStream + *g_state.language, 1);
        g_state.opening = *g_state.language;
        return TRUE;
    }
    if (msg == WM_COMMAND && g_state.skin) {
        SkinManager* s = g_state.skin;
        int id = LOWORD(wParam);
        if (id >= kChoiceFirstStream && id < kChoiceFirstStream + kChoiceMaxStreams) {
            s->ToggleAndRedraw(dialog, s->FindById(id), id);
            // Clears all six possible buttons, the clicked one included, so it is set again after
            // the loop. Clicking 11252 leaves that button on and stores 11252 - 11250 = 2.
            for (int other = kChoiceFirstStream; other < kChoiceFirstStream + kChoiceMaxStreams; ++other) {
                DWORD on = 0;
                if (s->GetState(other, &on) && on) s->SetState(other, 0);
            }
            s->SetState(id, 1);
            *g_state.language = id - kChoiceFirstStream;
        } else if (id == kChoiceOkButton) {
            SendMessageA(dialog, WM_QUIT, 0, 0);
        } else if (id == IDCANCEL) {
            *g_state.language = g_state.opening;
            SendMessageA(dialog, WM_QUIT, 0, 0);
        }
        return TRUE;
    }
    return FALSE;
}

// The result is always 0; the answer comes back through palNotNtsc, which keeps its value when the
// question is skipped. Escape and the time limit count as asked too, so the question does not
// return in this run.
int ChooseTvStandard(HWND owner, HINSTANCE instance, HFONT font, LONG* palNotNtsc) {
    if (g_state.tvAsked || g_state.held || !palNotNtsc) return 0;
    g_state.owner = owner;
    g_state.instance = instance;
    g_state.font = font;
    g_state.palNotNtsc = palNotNtsc;
    g_state.audio = false;
    // The main window is restored first, as the dialog is placed by that window's rectangle.
    RunDialog(owner, TvStandardDlgProc, true);
    g_state.tvAsked = !g_state.held;  // a question cut short by a hold is asked again
    return 0;
}

int ChooseAudioLanguage(HWND owner, HINSTANCE instance, HFONT font, int count, const DWORD* codes, LONG* language) {
    // The order of the checks matters: the index is put right before the test for an earlier
    // question, so a caller gets a usable one even when nothing is asked. With no streams it
    // becomes 0.
    if (!language) return 0;
    // A stored index outside the streams (too large, or negative from a damaged setting) is never
    // used as an index.
    if (*language >= count || *language < 0) *language = 0;
    if (g_state.audioAsked || g_state.held || count < 1 || !codes) return 0;
    g_state.owner = owner;
    g_state.instance = instance;
    g_state.font = font;
    g_state.language = language;
    g_state.count = count;
    // Copied, so the dialog does not depend on the caller's array. The null and count checks above
    // make this range valid.
    g_state.codes.assign(codes, codes + count);
    g_state.audio = true;
    RunDialog(owner, AudioLanguageDlgProc, false);
    g_state.audioAsked = !g_state.held;
    return 0;
}

// The flag has to be set before the message is sent. The Choose function reads it once its dialog
// has ended and then leaves the question marked as not asked; the other way round, a question cut
// short could count as answered.
void HoldQuestions(bool hold) {
    g_state.held = hold;
    if (hold && g_state.dialog && IsWindow(g_state.dialog)) SendMessageA(g_state.dialog, WM_QUIT, 0, 0);
}

// Clears the hold as well, so a test that left it on does not silence the next one.
void ResetChoicesForTesting() {
    g_state.tvAsked = false;
    g_state.audioAsked = false;
    g_state.held = false;
}
