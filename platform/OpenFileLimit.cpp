/*
 * Reads RLIMIT_NOFILE, and raises its soft limit to the hard one, giving back both values as an
 * OpenFileLimit.
 */
#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

Result<OpenFileLimit> GetOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return LastSysError("getrlimit RLIMIT_NOFILE");
    return OpenFileLimit{limit.rlim_cur, limit.rlim_max};
}

Result<OpenFileLimit> RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return LastSysError("getrlimit RLIMIT_NOFILE");
    // setrlimit runs only when the two differ; for example, soft 1024 and hard 4096 become 4096
    // and 4096.
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return LastSysError("setrlimit RLIMIT_NOFILE");
    }
    return OpenFileLimit{limit.rlim_cur, limit.rlim_max};
}
