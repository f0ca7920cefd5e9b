// runmeasure RESULT COMMAND [ARG...]: runs the command and writes to the file
// RESULT one line: wall seconds, peak resident memory in KiB, exit status.
//
// For scripts/bench-crawl. The clock runs from just before the fork to the
// end of the wait, so this program's own start and end stay outside it, and
// the child starts as a copy of this small process: its peak is its own
// rather than that of a large parent it was forked from.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: runmeasure RESULT COMMAND [ARG...]\n");
        return 2;
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("runmeasure: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("runmeasure: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("runmeasure: wait");
            return 2;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall =
        static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror("runmeasure: result file");
        return 2;
    }
    std::fprintf(out, "%.6f %ld %d\n", wall, usage.ru_maxrss, code);
    std::fclose(out);
    return 0;
}
