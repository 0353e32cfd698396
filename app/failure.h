// Why a file could not be converted, in the words the log gives the user. The graph layer notes the cause where it
// finds it out; the queue driver writes one line with the cause once the file has failed.
#pragma once

#include <string>

#include "platform/win32/types.h"

// Notes why the file under way cannot be converted; a later note replaces an earlier one.
void NoteFailureCause(const std::string& cause);
void ClearFailureCause();
// The cause noted since the last ClearFailureCause ("" when none).
const std::string& NotedFailureCause();

// The words for a failing result ("disk full", "folder not found" ...), or null for a result without them.
const char* ResultInWords(HRESULT hr);
// The words for a failing result, else its code: "error 80004005".
std::string ResultCause(HRESULT hr);

// The line that says why a file could not be converted: "File <file> could not be converted: <cause>.", written
// as a failure line (kept when the log is full).
void LogFailureCause(const std::string& file, const std::string& cause);
