#pragma once
// The calling thread's use of the CPU: the time it ran, and the time it was ready to run but
// waited for a CPU that other work held. Their ratio tells how busy the machine is as this
// thread sees it: a piece of work of 1 ms keeps the thread from its other work for about
// (1 + waited / ran) ms.

#include <chrono>
#include <optional>

struct ThreadTimes {
    std::chrono::nanoseconds ran{0};
    std::chrono::nanoseconds waited{0};
};

// The CPU time of the calling thread so far (cheap enough to ask between pieces of work).
std::chrono::nanoseconds ThreadCpuTime();

// Both times of the calling thread so far; nothing where the kernel keeps no scheduler
// statistics.
std::optional<ThreadTimes> CurrentThreadTimes();
