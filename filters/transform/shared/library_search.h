// Finding the shared libraries that a filter library loads at run time (the colour-conversion
// library, the image scaling library), and making a module's folder the current folder for a while.
//
// All strings are 8-bit; path buffers hold MAX_PATH (260) characters.
#pragma once

#include "platform/win32/module.h"
#include "platform/win32/types.h"

// Registry key (HKEY_LOCAL_MACHINE) and value naming the folder of the maker's shared libraries.
inline constexpr char kSharedFilesKey[] = "Software\\Ardentis Systems\\corvaVIDEO Settings";
inline constexpr char kSharedFilesValue[] = "SharedFiles";
// Key under which a product's sub-key holds its "Main Path".
inline constexpr char kMakerKey[] = "Software\\Ardentis Systems";
inline constexpr char kMainPathValue[] = "Main Path";

// Loads one library. A name with a folder part is loaded as given, without any registry read. A
// bare name is tried, in this order:
//   1. with `subKey`: in the folder named by "Main Path" under kMakerKey\subKey;
//   2. in the folder named by "SharedFiles";
//   3. in the folder of the library whose code calls this (the filter library that asks);
//   4. by the platform's own search without the current folder and PATH.
// The current folder is never searched (a library planted there would run in the host), and no
// step changes it. Null when every step failed.
HMODULE LoadSharedLibrary(const char* name, const char* subKey);

// The same search on behalf of `asking` (its folder is step 3); null: the program.
HMODULE LoadSharedLibraryFor(HMODULE asking, const char* name, const char* subKey);

// Saves the current folder in `saved` (MAX_PATH characters; left empty when it cannot be read) and
// makes the folder of the loaded module `moduleFileName` (for example "oxelCSC.ax") the current
// folder, with its trailing separator. A module that is not loaded leaves the current folder as it
// is. Returns `saved`. Pair every call with LeaveModuleFolder on all paths.
char* EnterModuleFolder(char* saved, const char* moduleFileName);
// Restores the folder saved by EnterModuleFolder; an empty buffer changes nothing.
void LeaveModuleFolder(const char* saved);
