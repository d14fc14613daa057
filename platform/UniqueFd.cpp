#include "platform/UniqueFd.h"

#include <unistd.h>

void UniqueFd::Reset(int fd) {
    if (m_fd >= 0) {
        // Linux releases the descriptor even when close reports EINTR, so never retry.
        ::close(m_fd);
    }
    m_fd = fd;
}
