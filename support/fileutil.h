// File utilities, the last-error slot and the four working directories.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>

enum FU_Flags { FU_READ = 1, FU_WRITE = 2, FU_APPEND = 4, FU_BINARY = 8 };

// Directory + "/" + name (the directory alone when name is empty).
std::string logPath(std::string_view name = {});
std::string configPath(std::string_view name = {});
std::string tracePath(std::string_view name = {});
std::string cachePath(std::string_view name = {});

void setLogDirectory(std::string_view dir);
void setConfigDirectory(std::string_view dir);
void setTraceDirectory(std::string_view dir);
void setCacheDirectory(std::string_view dir);

// Sets the four directories from an environment (ARBORMAP_HOME, else the XDG
// base directories under HOME). The programs call it once at start-up.
void setWorkingDirectories(const std::map<std::string, std::string>& environment);
// The process environment as a map, for the call above.
std::map<std::string, std::string> processEnvironment();

// Opens with a mode built from FU_Flags; none on failure (see FU_errorstr).
// Writing modes create the file's missing directories first.
FILE* FU_open(const char* path, int flags, int size = 0, int count = 0);
bool FU_close(FILE* file);
bool FU_printf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool FU_exist(const char* path);
int FU_error(FILE* file);
const char* FU_errorstr();

void SetErrorStr(FILE* file, const char* text = nullptr);
void ClearErrorStr();
// "'description' (n)" with line feeds made blanks and carriage returns removed.
std::string GetErrorStr(int number);

// The library error number every library function clears on return.
extern int libErrno;

void ST_searchreplace(std::string& text, std::string_view oldText, std::string_view newText);
void ST_remove(std::string& text, std::string_view part);

// Creates a directory and its parents; true when it exists afterwards.
bool makeDirectories(const std::string& dir);

// Writes text to a temporary file in path's folder, flushes and syncs it,
// then renames it over path, so that a failed write (a full disk, a quota)
// leaves the old file byte for byte and no temporary file behind. Keeps the
// old file's permission bits and, where allowed, its owner; a new file gets
// 0666 less the umask. Creates the missing folders only when asked. False,
// with errno telling why, when it fails.
bool replaceFileContents(const std::string& path, std::string_view text, bool createFolders = true);
// The same with the contents written by writeBody into the temporary file's
// descriptor, for texts too large to hold twice; writeBody returns false, with
// errno telling why, when a write failed.
bool replaceFileContentsWith(const std::string& path, const std::function<bool(int fd)>& writeBody,
                             bool createFolders = true);
// Writes all of text to fd, going on after interruptions.
bool writeAllTo(int fd, std::string_view text);
