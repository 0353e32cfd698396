// The installed video compressors (listed by friendly name, created by position) and the file and
// folder dialogs through which the user adds input files and chooses the destination.
#pragma once

#include <string>

#include "platform/dshow/interfaces.h"
#include "platform/ui/ui.h"

constexpr int kMaxVideoCompressors = 128;
constexpr int kCompressorNameSize = 264;
// Friendly names in the system code page, filled from entry 0 upwards by EnumVideoCompressors.
extern char VideoCompressorNames[kMaxVideoCompressors][kCompressorNameSize];

// Fills VideoCompressorNames; *lastIndex ends as the last filled index (-1 when none, at most 127).
void EnumVideoCompressors(LONG* lastIndex);
// The compressor at `position` among those VideoCompressorNames lists (monikers without a readable
// name are not counted), so that a table index creates the compressor of that name; one reference for
// the caller.
HRESULT CreateVideoCompressor(IBaseFilter** filter, int position);

// Shows the folder browser opened on `folder` (at least 260 bytes, in and out); the buffer changes
// only when a folder was chosen. Always 1.
int BrowseForFolder(HWND owner, char* folder);
// The open-file dialog for several files. names: in the initial name, out the chosen names, each with its zero,
// however many were chosen (the dialog's buffer starts at kFileListSize bytes and grows while the user chooses);
// folder (260 bytes): in the initial folder, out the chosen files' folder (with a trailing separator for one file,
// without for several); *filterIndex (1-based, may be null) in and out; *length the bytes written to names. 1 when
// confirmed, 0 when cancelled (or when the choice could not be had, which the user is told). A chosen folder of
// 260 bytes or more leaves folder as it was; *wholeFolder (may be null) receives the chosen folder whatever its length.
constexpr int kFileListSize = 2048;
int OpenFileList(HWND owner, std::string* names, char* folder, LONG* filterIndex, LONG* length,
                 std::string* wholeFolder = nullptr);
// The same dialog for one file: path (260 bytes) in and out, folder out, *filterIndex in and out.
int ChooseDestinationFile(HWND owner, char* path, char* folder, LONG* filterIndex);
