#pragma once
// The session's fixed reply texts: complete FTP replies, CR LF included.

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

}  // namespace Reply
