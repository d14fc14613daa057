/*
 * Tests how syslog lines are formatted and how one is sent as a datagram to the socket path named
 * by VINTRELL_SYSLOG_SOCKET. InUtc sets TZ to UTC for each test and restores it afterwards, so
 * times format the same way on any machine.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/SystemLog.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace {

// Runs the test in UTC, so that the shown time is known.
class InUtc : public ::testing::Test {
protected:
    // The old TZ is saved first, and tzset makes the C time functions reread the variable.
    void SetUp() override {
        if (const char* zone = std::getenv("TZ")) m_oldZone = zone;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // An empty saved zone means TZ was unset, so it is removed again.
        if (m_oldZone.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_oldZone.c_str(), 1);
        tzset();
    }
    std::string m_oldZone;
};

}  // namespace

TEST_F(InUtc, LinesHaveTheTraditionalSyslogForm) {
    struct Case {
        SystemLogSeverity severity;
        long long time;
        const char* text;
        const char* line;
    };
    // Priority is facility × 8 + severity with the daemon facility 3: 24 + 6 = 30 for Information,
    // 28 for Warning, 27 for Error. A single-digit day is padded with a space, time 0 is the
    // epoch, and CR, LF and tab each become a space, so \r\n gives two spaces.
    const Case cases[] = {
        {SystemLogSeverity::Information, 1041476645,  // 2003-01-02 03:04:05
         "The service was started.", "<30>Jan  2 03:04:05 vintrell[42]: The service was started."},
        {SystemLogSeverity::Warning, 1703980799,  // 2023-12-30 23:59:59
         "Bad service request", "<28>Dec 30 23:59:59 vintrell[42]: Bad service request"},
        {SystemLogSeverity::Error, 0, "two\r\nlines\tand a tab",
         "<27>Jan  1 00:00:00 vintrell[42]: two  lines and a tab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FormatSystemLogLine("vintrell", c.severity, c.text, c.time, 42), c.line);
    }
}

TEST(SendToSystemLog, OneDatagramReachesTheConfiguredSocket) {
    TempDir temp;
    const std::string path = (temp.Path() / "log").string();
    UniqueFd listener(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The variable sends SendToSystemLog's datagram to this bound socket instead of the system's.
    setenv("VINTRELL_SYSLOG_SOCKET", path.c_str(), 1);

    auto sent = SendToSystemLog("vintrell", SystemLogSeverity::Error, "Handler not installed");
    ASSERT_TRUE(sent) << sent.Error().Describe();
    char datagram[512];
    // MSG_DONTWAIT: the datagram must already be queued by the time SendToSystemLog returns.
    ssize_t size = recv(listener.Get(), datagram, sizeof datagram, MSG_DONTWAIT);
    ASSERT_GT(size, 0);
    const std::string line(datagram, static_cast<size_t>(size));
    EXPECT_EQ(line.substr(0, 4), "<27>");
    const std::string tail = " vintrell[" + std::to_string(getpid()) + "]: Handler not installed";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);

    // Nobody listening: the line is lost and the caller is told.
    listener.Reset();
    // With the socket closed and its path removed, the send has nowhere to go, and SendToSystemLog
    // reports the failure.
    unlink(path.c_str());
    EXPECT_FALSE(SendToSystemLog("vintrell", SystemLogSeverity::Error, "lost"));
    unsetenv("VINTRELL_SYSLOG_SOCKET");
}
