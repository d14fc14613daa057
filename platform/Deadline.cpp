#include "platform/Deadline.h"

#include <climits>

int Deadline::PollTimeoutMs() const {
    using namespace std::chrono;
    if (IsNever()) return -1;
    auto left = m_at - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return 0;
    // Round up so that a wait never ends just before the deadline and spins.
    auto ms = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1)).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}
