#pragma once
// The system log: one line per call, in the traditional syslog form
// "<priority>Mmm dd hh:mm:ss ident[pid]: text", facility daemon, sent as one datagram to the
// syslog socket. The socket is VINTRELL_SYSLOG_SOCKET when set (tests listen on their own),
// else /dev/log (journald or rsyslog). A line that cannot be delivered is lost, as with libc's
// syslog: the system log is never the only place a failure is reported.

#include <string>
#include <string_view>

#include "platform/Result.h"

enum class SystemLogSeverity { Error = 3, Warning = 4, Information = 6 };

// The path of the syslog socket (see above).
std::string SystemLogSocketPath();

// The datagram for one line; now is the wall-clock time in seconds since 1970 (local time
// is shown). Control characters of text become blanks, so one call is always one line.
std::string FormatSystemLogLine(std::string_view ident, SystemLogSeverity severity,
                                std::string_view text, long long now, int processId);

// Sends one line, stamped with the current time and this process's id.
Result<void> SendToSystemLog(std::string_view ident, SystemLogSeverity severity,
                             std::string_view text);
