// Whether file permissions bind this process: false for root with its
// capabilities, true for a user or for root with CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH dropped (scripts/test reruns the suite that way).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

inline bool permissionsBindUs() {
    char name[] = "/tmp/arbormap-perm-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) return false;
    ::close(fd);
    ::chmod(name, 0);
    int probe = ::open(name, O_RDONLY);
    if (probe >= 0) ::close(probe);
    ::unlink(name);
    return probe < 0;
}
