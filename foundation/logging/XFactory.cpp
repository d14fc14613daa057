/*
 * Supplies the factory that makes each new logger an XLogger, shared as one process-wide instance,
 * and registers the class with log4cxx during static initialization.
 */
#include "foundation/logging/XFactory.h"

#include "foundation/logging/XLogger.h"

using namespace log4cxx;

IMPLEMENT_LOG4CXX_OBJECT(XFactory)

namespace log4cxx {

LoggerPtr XFactory::makeNewLoggerInstance(helpers::Pool& pool, const LogString& name) const {
    return std::make_shared<XLogger>(pool, name);
}

std::shared_ptr<XFactory> XFactory::getInstance() {
    static const std::shared_ptr<XFactory> factory = std::make_shared<XFactory>();
    return factory;
}

}  // namespace log4cxx

namespace {
const auto& xFactoryRegistration = log4cxx::XFactory::registerClass();
}  // namespace
