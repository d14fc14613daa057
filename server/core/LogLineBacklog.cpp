/*
 * A mutex-guarded deque: Add drops the oldest line when full and says whether it was empty, and
 * Take swaps the whole deque out.
 */
#include "server/core/LogLineBacklog.h"

#include <iterator>

bool CLogLineBacklog::Add(std::unique_ptr<CLogInfoMsg> line) {
    std::lock_guard lock(m_mutex);
    const bool wasEmpty = m_lines.empty();
    if (m_lines.size() >= kMaxLines) m_lines.pop_front();
    m_lines.push_back(std::move(line));
    return wasEmpty;
}

std::vector<std::unique_ptr<CLogInfoMsg>> CLogLineBacklog::Take() {
    std::deque<std::unique_ptr<CLogInfoMsg>> taken;
    {
        std::lock_guard lock(m_mutex);
        // The lock is held only for the swap; the lines are moved into the vector after it is
        // released.
        taken.swap(m_lines);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}
