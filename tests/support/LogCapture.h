#pragma once
// Collects what one logger logs while the object lives, for tests that check log lines.

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class LogCapture {
public:
    explicit LogCapture(log4cxx::LoggerPtr logger);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, each as "LEVEL message", one per line.
    std::string Text() const;
    // The same lines, one element each.
    std::vector<std::string> Lines() const;
    bool Contains(std::string_view text) const { return Text().find(text) != std::string::npos; }

private:
    class Appender : public log4cxx::AppenderSkeleton {
    public:
        void append(const log4cxx::spi::LoggingEventPtr& event,
                    log4cxx::helpers::Pool& pool) override;
        void close() override {}
        bool requiresLayout() const override { return false; }

        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

    log4cxx::LoggerPtr m_logger;
    log4cxx::LevelPtr m_oldLevel;
    std::shared_ptr<Appender> m_appender;
};
