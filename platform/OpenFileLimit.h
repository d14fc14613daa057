#pragma once
// The process's limit on open descriptors (RLIMIT_NOFILE). Every connection holds several
// descriptors, so a server left at a service manager's usual soft limit of 1024 runs out long
// before its connection limits.

#include <cstdint>

#include "platform/Result.h"

struct OpenFileLimit {
    uint64_t soft = 0;  // what the process may open now
    uint64_t hard = 0;  // how far the soft limit may be raised
};

// The limit as it stands.
Result<OpenFileLimit> GetOpenFileLimit();

// Raises the soft limit to the hard limit and returns the limit as it stands afterwards
// (unchanged when the soft limit was there already). Fails with the errno of getrlimit or
// setrlimit; the limit is then unchanged.
Result<OpenFileLimit> RaiseOpenFileLimit();
