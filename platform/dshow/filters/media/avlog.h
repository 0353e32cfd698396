// The container and codec libraries' own messages: they go to the debug output (on stderr only with MIVO_DEBUG),
// never straight to the terminal, and each thread keeps the last error among them, so a filter that fails can
// give it as its reason. One shared library holds the route for the whole process; it is set when the library
// loads and taken back when it unloads.
#pragma once

#include <string>

// The last message of error level or worse the libraries gave on this thread ("" for none), without its
// line end.
std::string LastAvError();
// Forgets it (before a step whose errors are to be told apart).
void ClearAvError();
