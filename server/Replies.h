#pragma once
// The session's fixed reply texts: complete FTP replies, CR LF included.

#include <string>
#include <string_view>

namespace Reply {

// Gates and refusals of the dispatcher.
inline constexpr char kSecureControlRequired[] =
    "521 Not logged in - Secure authentication required\r\n";
inline constexpr char kNotLoggedIn[] = "530 Not logged in\r\n";
inline constexpr char kUnrecognizedCommand[] = "502 Unrecognized or unsupported command\r\n";
inline constexpr char kLineTooLong[] = "500 Command line too long\r\n";

// Commands the dispatcher answers itself.
inline constexpr char kAbort[] = "226 Abort command received\r\n";
inline constexpr char kAccount[] = "526 Account command unsupported\r\n";
inline constexpr char kNoop[] = "200 NOOP command received\r\n";
inline constexpr char kSystem[] = "215 UNIX Type: L8\r\n";

// Login (USER, PASS, REIN).
inline constexpr char kUserPrompt[] = "331 User %s, password please\r\n";
inline constexpr char kLoggedIn[] = "230 Password Ok, User logged in\r\n";
inline constexpr char kLoginFailed[] =
    "530 Not logged in. Username/password incorrect, user disabled, or user logged in too many "
    "times\r\n";
inline constexpr char kLoginWithUserFirst[] = "503 Login with USER first\r\n";
inline constexpr char kReinitialized[] = "220 User information flushed\r\n";

// Directories (CWD, CDUP, PWD). The PWD reply takes the path already in quotes. CDUP's
// refusals are permanent (550): with a 4xx code clients take them for a passing failure
// (Python's ftplib raises its "temporary error" for cwd("..") at "/").
inline constexpr char kDirectoryChanged[] = "250 Change directory ok\r\n";
inline constexpr char kPathDoesNotExist[] = "550 Path does not exist\r\n";
inline constexpr char kPathNotDirectory[] = "550 Path is not a directory\r\n";
inline constexpr char kAlreadyAtRoot[] = "550 You are already at the root\r\n";
inline constexpr char kUnableToChangeDirectory[] = "550 Unable to change directory\r\n";
inline constexpr char kInvalidPath[] = "500 Invalid Path\r\n";
inline constexpr char kCurrentDirectory[] = "257 %s is the current directory\r\n";

// format with its one "%s" replaced by text, whole: client text is never cut.
inline std::string Format(std::string_view format, std::string_view text) {
    const size_t at = format.find("%s");
    if (at == std::string_view::npos) return std::string(format);
    std::string reply(format.substr(0, at));
    reply.append(text).append(format.substr(at + 2));
    return reply;
}

}  // namespace Reply
