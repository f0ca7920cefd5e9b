// Opening, writing and closing files, and the safe replace of a whole file.
// Failures keep their text in the error slot (support/errorslot.h).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

enum FU_Flags { FU_READ = 1, FU_WRITE = 2, FU_APPEND = 4, FU_BINARY = 8 };

// Opens with a mode built from FU_Flags; none on failure (see FU_errorstr).
// Writing modes create the file's missing working directory first.
FILE* FU_open(const char* path, int flags, int size = 0, int count = 0);
bool FU_close(FILE* file);
bool FU_printf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool FU_exist(const char* path);
int FU_error(FILE* file);

// Writes text to a temporary file in path's folder, flushes and syncs it,
// then renames it over path, so that a failed write (a full disk, a quota)
// leaves the old file byte for byte and no temporary file behind. Keeps the
// old file's permission bits and, where allowed, its owner; a new file gets
// 0666 less the umask. Creates the missing folders only when asked. False,
// with errno telling why, when it fails.
// What path names decides how: a symbolic link (a chain too) is followed and
// the regular file at its end replaced that way, the link kept (a dangling
// link gets its file, in a folder that must exist); a character device or a
// FIFO is written into directly, and so is a standard stream named as a file
// (/dev/stdout, /dev/fd/N); anything else (a folder: EISDIR; a socket or a
// block device: ENOTSUP) is refused, never renamed over.
bool replaceFileContents(const std::string& path, std::string_view text, bool createFolders = true);
// The same with the contents written by writeBody into the temporary file's
// descriptor, for texts too large to hold twice; writeBody returns false, with
// errno telling why, when a write failed.
bool replaceFileContentsWith(const std::string& path, const std::function<bool(int fd)>& writeBody,
                             bool createFolders = true);
// Before a long job: 0 when path can be written as the above would write it
// (a stream; a regular or missing file in a folder that exists and may be
// written), else the error number the write would meet.
int outputPathError(const std::string& path);

// Whether the above would write into path directly (a device, a FIFO, a
// standard stream) rather than replace a file there.
bool isStreamOutput(const std::string& path);

// The path an output option names: "-" is standard output.
inline constexpr std::string_view kStandardOutputPath = "/dev/stdout";
std::string outputPathArgument(std::string_view argument);
// Writes all of text to fd, going on after interruptions.
bool writeAllTo(int fd, std::string_view text);

// The two above into a folder that must exist: 0 when written, else the
// error number (EIO when the failure left none).
int replaceFileContentsErrno(const std::string& path, std::string_view text);
int replaceFileContentsWithErrno(const std::string& path,
                                 const std::function<bool(int fd)>& writeBody);
