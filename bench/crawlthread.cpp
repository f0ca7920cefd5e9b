// Loaded with LD_PRELOAD into `arbormap scan`: counts what the main thread,
// which runs the whole crawl, spends itself (user instructions and cycles,
// user and system CPU time), apart from the retrieval threads, and prints it
// at exit. Instructions are the same from run to run where time is not, so a
// change to the crawl thread's work shows in them on a busy machine.
//
//   export CRAWLTHREAD_OUT=counts.txt   (else standard error)
//   LD_PRELOAD=build-bench/bench/libcrawlthread.so build-bench/arbormap scan ...
#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int instructionsFd = -1;
int cyclesFd = -1;

int openCounter(unsigned long long config) {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = config;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    attr.inherit = 0;  // this thread only, not the threads it starts
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

long long readCounter(int fd) {
    long long value = -1;
    if (fd >= 0 && read(fd, &value, sizeof value) != sizeof value) value = -1;
    return value;
}

__attribute__((constructor)) void startCounting() {
    instructionsFd = openCounter(PERF_COUNT_HW_INSTRUCTIONS);
    cyclesFd = openCounter(PERF_COUNT_HW_CPU_CYCLES);
}

// exit() runs this on the thread that called it: the main one.
__attribute__((destructor)) void printCounts() {
    const long long instructions = readCounter(instructionsFd);
    const long long cycles = readCounter(cyclesFd);
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const char* path = std::getenv("CRAWLTHREAD_OUT");
    FILE* out = path ? std::fopen(path, "a") : stderr;
    if (!out) return;
    std::fprintf(out,
                 "crawl thread: %.1f M instructions, %.1f M cycles, user %.1f ms, "
                 "system %.1f ms\n",
                 instructions / 1e6, cycles / 1e6,
                 usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3,
                 usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3);
    if (out != stderr) std::fclose(out);
}

}  // namespace
