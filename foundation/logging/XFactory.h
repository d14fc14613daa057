#pragma once
// Makes every logger of the process an XLogger (also those that log4j.xml names first).

#include <log4cxx/spi/loggerfactory.h>

namespace log4cxx {

class XFactory : public virtual spi::LoggerFactory, public virtual helpers::Object {
public:
    DECLARE_LOG4CXX_OBJECT(XFactory)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(XFactory)
    LOG4CXX_CAST_ENTRY(spi::LoggerFactory)
    END_LOG4CXX_CAST_MAP()

    LoggerPtr makeNewLoggerInstance(helpers::Pool& pool, const LogString& name) const override;

    // The one process-wide factory.
    static std::shared_ptr<XFactory> getInstance();
};

}  // namespace log4cxx
