#include "base/errors/Logger.h"

#include <gtest/gtest.h>

namespace
{

TEST(Logger, WritesNothingAndKeepsNoPath)
{
    EXPECT_EQ(qs::Logger::logPath(), "");
    qs::Logger::setLogPath(std::string("/tmp/logs/core") + qs::LOG_EXTENSION);
    EXPECT_EQ(qs::Logger::logPath(), "");

    const qs::Logger logger("Class::method");
    logger.result("r");
    logger.debug("d");
    logger.info("i");
    logger.warning("w");
    logger.error("e");
    logger.fatal("f");
    EXPECT_STREQ(qs::LOG_EXTENSION, ".log");
}

} // namespace
