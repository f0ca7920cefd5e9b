/*
 * Holds two plain, unlocked booleans, false at start; changing one never resets the other.
 */
#include "control/scanflags.h"

namespace {
bool inProgress = false;
bool cancelFlag = false;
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
