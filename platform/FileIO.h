#pragma once
// Whole-file reads and crash-safe replacement of the files that hold state (registry files,
// users file, block list, keys): a crash at any moment leaves either the old file or the new
// one, never a mixture.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "Result.h"

// Reads fd from its current offset to the end. Absorbs EINTR and short reads.
Result<std::string> ReadAll(int fd);

// The whole content of file; ENOENT when it does not exist.
Result<std::string> ReadWholeFile(const std::filesystem::path& file);

// Writes all of data to fd. Absorbs EINTR and short writes.
Result<void> WriteAll(int fd, std::string_view data);

// Replaces file with contents: a temporary file "<name>.tmp.XXXXXX" in the same folder, made
// with mode, written, flushed to disk, renamed over file, then the folder flushed. The folder
// must exist. On failure the temporary file is removed, file is untouched, and the error names
// the step that failed.
Result<void> ReplaceFileAtomically(const std::filesystem::path& file, std::string_view contents,
                                   mode_t mode);
