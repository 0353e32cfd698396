// The container and codec libraries' own messages: they go to the debug output (on stderr only with MIVO_DEBUG),
// never straight to the terminal, and each thread keeps the last error of each object that gave one, so a filter
// that fails can give its own engine's as its reason. One shared library holds the route for the whole process;
// it is set when the library loads and taken back when it unloads.
#pragma once

#include <string>
#include <vector>

// The last message of error level or worse that one of `objects` (the contexts a filter's engine logs with) gave
// on this thread ("" for none), without its line end. Another engine's messages on the same thread (one splitter
// thread feeds every decoder of a graph) are not its reason.
std::string LastAvError(const std::vector<const void*>& objects);
// Forgets every error of this thread.
void ClearAvError();
