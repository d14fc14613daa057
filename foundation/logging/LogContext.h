#pragma once
// The context a log line carries (log4cxx's nested diagnostic context, "%x" in a layout): a
// connection's id on its own thread, "Server" on the server's threads. The log view files each
// line under the connection its context names (LogSetup.h).

#include <string>

// Tags the calling thread's log lines with one context while it lives, in place of the
// thread's own context, which comes back afterwards: a line logged for a connection on
// another thread then belongs to that connection alone. A thread body makes one for its whole
// run. Objects nest on one thread only in the order they were made.
class ScopedLogContext {
public:
    explicit ScopedLogContext(const std::string& context);
    // The connection's id, in decimal.
    explicit ScopedLogContext(unsigned connectionId);
    ~ScopedLogContext();
    ScopedLogContext(const ScopedLogContext&) = delete;
    ScopedLogContext& operator=(const ScopedLogContext&) = delete;

private:
    bool m_hadContext = false;
    std::string m_previous;
};
