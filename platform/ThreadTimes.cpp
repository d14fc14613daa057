#include "platform/ThreadTimes.h"

#include <ctime>
#include <fstream>

std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::optional<ThreadTimes> CurrentThreadTimes() {
    // "<time on the CPU> <time waiting on a run queue> <time slices>", in nanoseconds.
    std::ifstream stats("/proc/thread-self/schedstat");
    long long ran = 0;
    long long waited = 0;
    if (!(stats >> ran >> waited)) return std::nullopt;
    return ThreadTimes{std::chrono::nanoseconds(ran), std::chrono::nanoseconds(waited)};
}
