// The arbormap command.
#include <cstdio>
#include <cstring>

#include "support/fileutil.h"
#include "support/trace.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "  arbormap scan --site SITE --page-image IMG --folder-image IMG --output FILE\n"
    "                [--document DOC] [--control FILE] [--toggle-script vbscript|javascript]\n"
    "                [--trace SPEC] [--quiet]\n"
    "  arbormap --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
    setWorkingDirectories(processEnvironment());
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("arbormap %s\n", ARBORMAP_VERSION);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
