/*
 * Keeps each thread's last error text; the pointer FU_errorstr lends out holds only until that
 * thread next sets or clears it.
 */
#include "support/errorslot.h"

#include <cerrno>
#include <cstring>

thread_local int libErrno = 0;

namespace {

std::string& errorSlot() {
    thread_local std::string s;
    return s;
}

}  // namespace

std::string GetErrorStr(int number) {
    char buf[256];
    // GNU strerror_r may return a fixed string and leave buf unwritten, so only desc is read.
    const char* desc = strerror_r(number, buf, sizeof buf);
    std::string s = "'" + std::string(desc ? desc : "") + "' (" + std::to_string(number) + ")";
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += ' ';
        else if (c != '\r')
            out += c;
    }
    return out;
}

void SetErrorStr(FILE*, const char* text) {
    // With null text, errno must still be the failed call's.
    errorSlot() = text ? std::string(text) : GetErrorStr(errno);
}

void ClearErrorStr() {
    errorSlot().clear();
}

const char* FU_errorstr() {
    return errorSlot().c_str();
}
