#pragma once
// Whether an engine lock is free while a box, a picker or a frame is open.

#include <future>

// Whether another thread could take mutex now. Asked from another thread: the engine's
// locks are recursive, so this thread would get one again even while it holds it.
template <class Mutex>
bool FreeForOthers(Mutex& mutex) {
    return std::async(std::launch::async,
                      [&] {
                          if (!mutex.try_lock()) return false;
                          mutex.unlock();
                          return true;
                      })
        .get();
}
