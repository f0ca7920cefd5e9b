#include "control/scanflags.h"

#include <atomic>

namespace {
// Atomic: the stop check reads the cancel from whichever thread waits.
std::atomic<bool> inProgress{false};
std::atomic<bool> cancelFlag{false};
}  // namespace

bool scanInProgress() {
    return inProgress;
}
void setScanInProgress(bool value) {
    inProgress = value;
}
bool cancelRequested() {
    return cancelFlag;
}
void setCancelRequested(bool value) {
    cancelFlag = value;
}
