/*
 * Attaches an appender of its own to the given logger for the object's lifetime and records each
 * event as its level name, a space and the rendered message. Appends and reads share the
 * appender's mutex, so Lines hands back a copy taken under it and Text joins that copy with
 * newlines.
 */
#pragma once
// Collects what a logger logs while the object lives: "LEVEL message" per line.

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    explicit LogCapture(log4cxx::LoggerPtr logger)
        : m_logger(std::move(logger)), m_appender(std::make_shared<Appender>()) {
        m_logger->addAppender(m_appender);
    }
    ~LogCapture() { m_logger->removeAppender(m_appender); }
    // Copying is refused so the same appender is never removed from the logger by two owners.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_appender->mutex);
        return m_appender->lines;
    }
    // All lines in one text, for "never appears" checks.
    std::string Text() const {
        std::string text;
        for (const std::string& line : Lines()) text += line + "\n";
        return text;
    }

private:
    struct Appender : log4cxx::AppenderSkeleton {
        void close() override {}
        // No layout is used: append builds each line itself from the event's level and rendered
        // message.
        bool requiresLayout() const override { return false; }
        void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
            std::string level, message;
            log4cxx::helpers::Transcoder::encode(event->getLevel()->toString(), level);
            log4cxx::helpers::Transcoder::encode(event->getRenderedMessage(), message);
            std::lock_guard lock(mutex);
            lines.push_back(level + " " + message);
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

    log4cxx::LoggerPtr m_logger;
    std::shared_ptr<Appender> m_appender;
};
