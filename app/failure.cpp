/*
 * Puts failed results into words for the user and holds one cause of failure until it is replaced
 * or cleared. ResultCause looks a result up through ResultInWords and falls back to the bare code.
 * The noted cause is a separate, process-wide string: neither the lookup nor LogFailureCause reads
 * it, so callers fetch it and pass on the text they want logged.
 */
#include "app/failure.h"

#include <cstdio>

#include "app/log.h"

namespace {

// Empty means that no cause is noted.
std::string g_cause;

struct Words {
    HRESULT hr;
    const char* words;
};

// Results a conversion fails with, as a user would say them.
const Words kWords[] = {
    {STG_E_MEDIUMFULL, "disk full"},
    {HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), "file too large"},
    {HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT), "read-only file system"},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "no permission"},
    {HRESULT_FROM_WIN32(ERROR_CANTWRITE), "write error"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "folder not found"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "file not found"},
    {STG_E_READFAULT, "read error"},
    {HRESULT_FROM_WIN32(ERROR_READ_FAULT), "read error"},
    {E_OUTOFMEMORY, "not enough memory"},
    {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), "not enough memory"},
    {HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES), "too many open files"},
    {HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), "write error"},
    {VFW_E_UNSUPPORTED_STREAM, "no reader for this file"},
    {VFW_E_UNKNOWN_FILE_TYPE, "no reader for this file"},
    {VFW_E_FILE_TOO_SHORT, "the file is cut short"},
    {VFW_E_INVALID_FILE_FORMAT, "the data cannot be decoded"},
    {VFW_E_UNSUPPORTED_AUDIO, "the decoder could not read the sound"},
    {VFW_E_UNSUPPORTED_VIDEO, "the decoder could not read the video"},
    {VFW_E_INVALIDMEDIATYPE, "a stream's data does not match its format"},
    {VFW_E_TYPE_NOT_ACCEPTED, "a stream's format is not accepted"},
    {VFW_E_CANNOT_CONNECT, "no filter takes a stream of this file"},
    {VFW_E_NO_DECOMPRESSOR, "no decoder for a stream of this file"},
    {REGDB_E_CLASSNOTREG, "a component is not registered"},
    {REGDB_E_READREGDB, "the registry cannot be read"},
    {CO_E_DLLNOTFOUND, "a component's library is missing"},
    {CO_E_ERRORINDLL, "a component's library cannot be loaded"},
};

}  // namespace

void NoteFailureCause(const std::string& cause) { g_cause = cause; }
void ClearFailureCause() { g_cause.clear(); }
// Returns a reference to the shared string, so the text changes with the next note or clear; copy
// it to keep it.
const std::string& NotedFailureCause() { return g_cause; }

// Gives nullptr for a result not in the table, S_OK included, so test it before use.
const char* ResultInWords(HRESULT hr) {
    for (const Words& w : kWords) {
        if (w.hr == hr) return w.words;
    }
    return nullptr;
}

std::string ResultCause(HRESULT hr) {
    if (const char* words = ResultInWords(hr)) return words;
    char code[32];
    // E_UNEXPECTED, for example, is not in the table and becomes "error 8000ffff".
    snprintf(code, sizeof code, "error %08x", static_cast<unsigned>(hr));
    return code;
}

// A line too long for the log loses its middle, so the cause at its end stays.
void LogFailureCause(const std::string& file, const std::string& cause) {
    // The format adds the full stop, so the cause comes without one: "File <a.avi> could not be
    // converted: disk full."
    AppendFailure("File <%s> could not be converted: %s.", file.c_str(), cause.c_str());
}
