/*
 * Builds one syslog datagram per call and sends it to the Unix datagram socket named by
 * SystemLogSocketPath, opening a fresh socket each time. SendToSystemLog stamps the line with the
 * current time and process id, while FormatSystemLogLine takes both as arguments so tests can pass
 * fixed values.
 */
#include "platform/SystemLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/UniqueFd.h"

namespace {

// The syslog priority is facility times eight plus severity, so Warning (4) gives <28>.
constexpr int kFacilityDaemon = 3 << 3;
constexpr char kDefaultSocket[] = "/dev/log";
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string SystemLogSocketPath() {
    const char* path = std::getenv("VINTRELL_SYSLOG_SOCKET");
    // An empty variable counts as unset.
    return path && *path ? path : kDefaultSocket;
}

std::string FormatSystemLogLine(std::string_view ident, SystemLogSeverity severity,
                                std::string_view text, long long now, int processId) {
    const time_t seconds = static_cast<time_t>(now);
    tm local{};
    localtime_r(&seconds, &local);
    // The month names of the syslog form are English whatever the locale.
    char stamp[64];
    // %2d pads the day with a blank, as in "Mar  5", and % 12 keeps the month index inside
    // kMonths.
    std::snprintf(stamp, sizeof stamp, "<%d>%s %2d %02d:%02d:%02d ",
                  kFacilityDaemon + static_cast<int>(severity), kMonths[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line = stamp;
    line.append(ident);
    line += "[" + std::to_string(processId) + "]: ";
    // Bytes of 0x80 and above pass unchanged, so UTF-8 text survives.
    for (char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    return line;
}

Result<void> SendToSystemLog(std::string_view ident, SystemLogSeverity severity,
                             std::string_view text) {
    const std::string path = SystemLogSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed, and >= leaves room for the closing zero byte that sun_path needs.
    if (path.size() >= sizeof address.sun_path)
        return SysError{ENAMETOOLONG, "name the syslog socket " + path};
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return LastSysError("socket AF_UNIX");
    const std::string line =
        FormatSystemLogLine(ident, severity, text, static_cast<long long>(std::time(nullptr)),
                            static_cast<int>(getpid()));
    for (;;) {
        if (sendto(fd.Get(), line.data(), line.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0)
            return {};
        // Only an interrupted send is retried; any other error returns at once, and the line is
        // lost.
        if (errno != EINTR) return LastSysError("send to the syslog socket " + path);
    }
}
