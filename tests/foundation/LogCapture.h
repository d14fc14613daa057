#pragma once
// Collects the messages one logger writes while the object lives, at every level.

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    explicit LogCapture(log4cxx::LoggerPtr logger)
        : m_logger(std::move(logger)),
          m_appender(std::make_shared<Appender>()),
          m_oldLevel(m_logger->getLevel()) {
        m_logger->setLevel(log4cxx::Level::getAll());
        m_logger->addAppender(m_appender);
    }
    ~LogCapture() {
        m_logger->removeAppender(m_appender);
        m_logger->setLevel(m_oldLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every message so far, one per line.
    std::string Text() const {
        std::lock_guard lock(m_appender->mutex);
        std::string text;
        for (const auto& line : m_appender->lines) text += line + "\n";
        return text;
    }

private:
    struct Appender : log4cxx::AppenderSkeleton {
        void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
            std::lock_guard lock(mutex);
            lines.push_back(event->getRenderedMessage());
        }
        void close() override {}
        bool requiresLayout() const override { return false; }

        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

    log4cxx::LoggerPtr m_logger;
    std::shared_ptr<Appender> m_appender;
    log4cxx::LevelPtr m_oldLevel;
};
