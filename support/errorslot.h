// The slot that keeps the text of the library's last failure, and the library
// error number. Both are the calling thread's own, as errno is: two crawls on
// two threads each read their own last failure.
#pragma once

#include <cstdio>
#include <string>

// The text of the last failure ("" when cleared).
const char* FU_errorstr();
// Stores text, or the description of errno when text is null.
void SetErrorStr(FILE* file, const char* text = nullptr);
void ClearErrorStr();
// "'description' (n)" with line feeds made blanks and carriage returns removed.
std::string GetErrorStr(int number);

// The library error number every library function clears on return.
extern thread_local int libErrno;
