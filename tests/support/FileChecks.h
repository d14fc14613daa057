#pragma once
// Checks on files and folders, and a failing write, for tests of code that saves state files.

#include <cstddef>
#include <filesystem>

#include "platform/Result.h"

// The permission bits of path (07777); 0 when it cannot be read.
unsigned FileModeOf(const std::filesystem::path& path);

// How many names folder holds.
size_t EntriesIn(const std::filesystem::path& folder);

// An AtomicFileWriter write function that stores half of what it is given, then fails with
// ENOSPC as a full disk would.
Result<size_t> WriteHalfThenFail(int fd, const void* data, size_t size);
