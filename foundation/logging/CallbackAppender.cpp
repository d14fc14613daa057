#include "foundation/logging/CallbackAppender.h"

using namespace log4cxx;

IMPLEMENT_LOG4CXX_OBJECT(CallbackAppender)

namespace log4cxx {

void CallbackAppender::append(const spi::LoggingEventPtr& event, helpers::Pool&) {
    if (m_closed || !m_callback) return;
    try {
        m_callback(event);
    } catch (...) {
        // An event the feed cannot take (no memory) is dropped; log4cxx must go on.
    }
}

}  // namespace log4cxx

namespace {
// Lets log4j.xml name the class before any appender is made.
const auto& callbackAppenderRegistration = log4cxx::CallbackAppender::registerClass();
}  // namespace
