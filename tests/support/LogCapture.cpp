/*
 * Captures a logger's events. The constructor raises the logger to trace level and attaches an
 * in-memory appender that stores each event as "LEVEL message". The destructor detaches the
 * appender and restores the old level. Lines are appended and read under the appender's mutex.
 */
#include "tests/support/LogCapture.h"

#include <log4cxx/helpers/transcoder.h>

#include "foundation/logging/XLevel.h"

LogCapture::LogCapture(log4cxx::LoggerPtr logger)
    : m_logger(std::move(logger)), m_appender(std::make_shared<Appender>()) {
    m_oldLevel = m_logger->getLevel();
    m_logger->setLevel(log4cxx::XLevel::getTrace());
    m_logger->addAppender(m_appender);
}

LogCapture::~LogCapture() {
    m_logger->removeAppender(m_appender);
    m_logger->setLevel(m_oldLevel);
}

std::string LogCapture::Text() const {
    std::lock_guard lock(m_appender->mutex);
    std::string text;
    for (const std::string& line : m_appender->lines) text += line + "\n";
    return text;
}

void LogCapture::Appender::append(const log4cxx::spi::LoggingEventPtr& event,
                                  log4cxx::helpers::Pool&) {
    // Both texts are converted before the lock is taken, so the lock guards only the push.
    LOG4CXX_ENCODE_CHAR(level, event->getLevel()->toString());
    LOG4CXX_ENCODE_CHAR(message, event->getRenderedMessage());
    std::lock_guard lock(mutex);
    lines.push_back(level + " " + message);
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard lock(m_appender->mutex);
    return m_appender->lines;
}
