/*
 * Swaps the calling thread's top log4cxx NDC entry for one context while the object lives; the
 * destructor pops that context and pushes the saved entry back.
 */
#include "foundation/logging/LogContext.h"

#include <log4cxx/ndc.h>

ScopedLogContext::ScopedLogContext(const std::string& context) {
    m_hadContext = !log4cxx::NDC::empty();
    // Only the top entry is taken off; any entries below it stay under the new context.
    if (m_hadContext) m_previous = log4cxx::NDC::pop();
    log4cxx::NDC::push(context);
}

ScopedLogContext::ScopedLogContext(unsigned connectionId)
    : ScopedLogContext(std::to_string(connectionId)) {}

ScopedLogContext::~ScopedLogContext() {
    log4cxx::NDC::pop();
    if (m_hadContext)
        log4cxx::NDC::push(m_previous);
    else
        log4cxx::NDC::remove();  // the thread's context storage goes with its last entry
}
