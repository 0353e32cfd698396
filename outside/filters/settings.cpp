/*
 * Looks up one settings call among the comma-separated faults of an environment variable by exact
 * text, so a space after a comma defeats the match.
 */
#include "outside/filters/settings.h"

#include <cstdlib>
#include <sstream>
#include <string>

bool SettingFails(const char* filter, LONG id) {
    const char* list = std::getenv("MIVO_OUTSIDE_FAIL");
    if (!list) return false;
    const std::string wanted = std::string(filter) + ":" + std::to_string(id);
    std::istringstream in(list);
    std::string entry;
    while (std::getline(in, entry, ',')) {
        if (entry == wanted) return true;
    }
    return false;
}
