// Linked into every test program: the working directories come from
// ARBORMAP_HOME (set by ctest), so a test that logs or caches without choosing
// its own folder never writes into the root directory or the user's home.
#include <cstdlib>

#include "support/workdirs.h"

namespace {

const bool directoriesSet = [] {
    if (const char* home = std::getenv("ARBORMAP_HOME"); home && *home)
        setWorkingDirectories({{"ARBORMAP_HOME", home}});
    return true;
}();

}  // namespace
