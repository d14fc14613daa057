#pragma once
// On-screen log lines on their way from the threads that log to the server thread: held in
// order until the server thread takes them all at once, so a burst costs one turn of its loop
// and one place in its queue, not one per line.
//
// SECURITY: at most kMaxLines are held; beyond that the oldest go. The window keeps far fewer
// lines on screen, and a server thread held up (a stop that waits for its connections) must
// not let a flood of lines fill the memory meanwhile.
//
//     if (backlog->Add(std::move(line))) loop.PostLowPriority([backlog] { Show(backlog->Take());
//     });

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Messages.h"

class CLogLineBacklog {
public:
    static constexpr size_t kMaxLines = 65536;

    // Holds line; true when the backlog was empty, so that the caller asks the server thread
    // to take it. Any thread.
    bool Add(std::unique_ptr<CLogInfoMsg> line);
    // Every line held, oldest first; the backlog is empty afterwards. Any thread.
    std::vector<std::unique_ptr<CLogInfoMsg>> Take();

private:
    std::mutex m_mutex;
    std::deque<std::unique_ptr<CLogInfoMsg>> m_lines;
};
