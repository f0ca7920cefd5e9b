// The four working directories of the library (log, configuration, trace,
// cache): empty unless set, as the library always had them; the programs set
// them at start-up.
#pragma once

#include <map>
#include <string>
#include <string_view>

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

// Creates a directory and its parents; true when it exists afterwards.
bool makeDirectories(const std::string& dir);
// Creates path's folder when that folder is one of the working directories.
void ensureWorkingDirectoryOf(const char* path);
