#pragma once
// The one process-wide object of a class that the server makes on first use and ends in its
// final clean-up. The class stays constructible on its own, so tests make their own objects.

#include <memory>
#include <mutex>

template <class T>
class ProcessSingleton {
public:
    static T* Get() {
        std::lock_guard lock(s_mutex);
        if (!s_instance) s_instance = std::make_unique<T>();
        return s_instance.get();
    }

    // Ends the object; the next Get makes a new one. No one may still use the old one.
    static void Destroy() {
        std::lock_guard lock(s_mutex);
        s_instance.reset();
    }

private:
    static inline std::mutex s_mutex;
    static inline std::unique_ptr<T> s_instance;
};
