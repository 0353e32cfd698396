// The two questions the converter may ask once per run (TV standard, audio stream), the language
// table, the Windows language identifier map and the DVD title-set information file reader.
#pragma once

#include <cstdint>

#include "platform/ui/ui.h"

// A language code holds two lower-case letters, the first in the high byte (0x656E = "en"); 0 = none.
struct LanguageRecord {
    uint16_t code;  // little-endian in memory: the second letter comes first
    char name[20];  // zero padded
};
static_assert(sizeof(LanguageRecord) == 22);

constexpr int kLanguageRecords = 145;  // the last one (code 0, empty name) ends the table
extern const LanguageRecord g_LanguageTable[kLanguageRecords];

// The name of the first record whose code matches; "" for a code not in the table.
LPCSTR LookupLanguageName(uint16_t code);
uint16_t LangIdToLanguageCode(WORD langId);

// Reads the audio languages of a DVD title set from the information file beside the given video
// object file (VTS_01_1.VOB -> VTS_01_0.ifo). On S_OK the low 16 bits of entries[0..count-1] hold
// the codes; E_FAIL (entries untouched) when the file is missing or its stream count differs.
HRESULT ReadIfoAudioLanguages(LPCWSTR path, int count, DWORD* entries);

// The settings the questions answer live with the program's settings; the caller passes them in.
// `owner` is the main window: the dialog lies over its queue list. Each question is asked at most
// once per run; later calls keep the first answer.
int ChooseTvStandard(HWND owner, HINSTANCE instance, HFONT font, LONG* palNotNtsc);
// `language` (in and out) is the index of the chosen stream; an index outside 0..count-1 (a
// negative or too large stored value) is reset to 0 on every call.
int ChooseAudioLanguage(HWND owner, HINSTANCE instance, HFONT font, int count, const DWORD* codes, LONG* language);

INT_PTR TvStandardDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR AudioLanguageDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// Dialog template and control numbers.
constexpr int kChoiceDialogTemplate = 372;
constexpr int kChoiceOkButton = 11500, kChoicePalButton = 11502, kChoiceNtscButton = 11503,
              kChoicePicture = 11504, kChoiceFirstText = 11000, kChoiceFirstStream = 11250,
              kChoiceFirstStreamText = 11020;
// Streams beyond this many get no choice button.
constexpr int kChoiceMaxStreams = 6;
// A question nobody answers within this time (on the process's clock) ends as its OK button ends it, with the answer
// it came up with, and the log says so: a queue left to run alone does not wait for ever.
constexpr UINT kChoiceAnswerWaitMs = 30000;
constexpr UINT_PTR kChoiceAnswerTimer = 11600;

// While held, the question on the screen ends as its OK button ends it and no further one opens: each
// keeps its current answer and counts as not asked yet. The program holds them while a close or an abort
// waits for the graph being built.
void HoldQuestions(bool hold);

// Clears the "asked" flags (tests run several questions in one process).
void ResetChoicesForTesting();
