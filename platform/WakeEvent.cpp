#include "platform/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

WakeEvent::WakeEvent() : m_eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_eventFd) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void WakeEvent::Signal() {
    // A full counter (never, in practice) is readable already: nothing is lost.
    uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_eventFd.Get(), &one, sizeof one);
}

void WakeEvent::Drain() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_eventFd.Get(), &count, sizeof count);
}
