#pragma once
// A log4cxx appender that hands every event, unformatted, to a function: the on-screen log's
// feed (LogSetup.h installs LogEventCallback). Registered with log4cxx, so log4j.xml may name
// the class ("CallbackAppender"); one made that way has no callback and drops every event.

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/spi/loggingevent.h>

#include <atomic>
#include <functional>

namespace log4cxx {

class CallbackAppender : public AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(CallbackAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(CallbackAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    using Callback = std::function<void(const spi::LoggingEventPtr& event)>;

    CallbackAppender() = default;

    // Set before the appender is attached to a logger. The callback runs on the thread that
    // logged, one call at a time; it must not throw (anything it throws is dropped here).
    void setCallback(Callback callback) { m_callback = std::move(callback); }

    // After close, events are dropped: a closed feed never calls into a sink that may be gone.
    void close() override { m_closed = true; }
    bool isClosed() const { return m_closed; }
    bool requiresLayout() const override { return false; }

protected:
    void append(const spi::LoggingEventPtr& event, helpers::Pool& pool) override;

private:
    Callback m_callback;
    std::atomic<bool> m_closed{false};
};

LOG4CXX_PTR_DEF(CallbackAppender);

}  // namespace log4cxx
