#include "platform/StopToken.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

StopToken::StopToken() : m_eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_eventFd) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void StopToken::Set() {
    if (m_set.exchange(true, std::memory_order_acq_rel)) return;
    // The counter is never read, so the fd stays readable for every later wait.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_eventFd.Get(), &one, sizeof one);
}
