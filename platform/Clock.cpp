/*
 * Implements Clock with std::chrono, using steady_clock for monotonic milliseconds and
 * system_clock for wall seconds, through one process-wide instance.
 */
#include "platform/Clock.h"

#include <chrono>

namespace {

class RealClock final : public Clock {
public:
    int64_t MonotonicMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    int64_t WallSeconds() const override {
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

const Clock& SystemClock() {
    static const RealClock clock;
    return clock;
}
