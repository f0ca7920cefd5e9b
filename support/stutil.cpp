/*
 * Edits the caller's string in place through replaceAll, sets libErrno to 0 afterwards and
 * announces entry and exit to the trace.
 */
#include "support/stutil.h"

#include "support/errorslot.h"
#include "support/message.h"
#include "support/trace.h"

void ST_searchreplace(std::string& text, std::string_view oldText, std::string_view newText) {
    // Announced before the edit, so the trace shows the text as it came in.
    traceEnter("lib", "st", "ST_searchreplace", "$s,-,-", text.c_str());
    replaceAll(text, oldText, newText);
    libErrno = 0;
    traceExit("lib", "st", "");
}

void ST_remove(std::string& text, std::string_view part) {
    traceEnter("lib", "st", "ST_remove", "$s,-", text.c_str());
    replaceAll(text, part, "");
    libErrno = 0;
    traceExit("lib", "st", "");
}
