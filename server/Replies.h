/*
 * Holds the fixed replies the FTP session sends. Each is one complete reply line: a three-digit
 * status code, a space, the text and CR LF. They are inline constexpr char arrays, so every file
 * that includes the header shares one definition and can pass them wherever a C string is taken.
 * sizeof of any of them also counts the closing NUL, so the bytes to send are sizeof minus one.
 */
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
// L8 is the standard SYST type for a system with eight-bit bytes.
inline constexpr char kSystem[] = "215 UNIX Type: L8\r\n";

// Data connections and TLS.
inline constexpr char kPortOkay[] = "200 Port command received\r\n";
inline constexpr char kPortInvalid[] = "500 Port command invalid\r\n";
inline constexpr char kEprtOkay[] = "200 EPRT command okay\r\n";
inline constexpr char kEprtSyntax[] = "501 Syntax error in parameters or arguments\r\n";
// The parenthesized list names the network protocols EPRT accepts, 1 for IPv4 and 2 for IPv6, in
// the form EPRT defines for this reply.
inline constexpr char kEprtProtocol[] = "522 Network protocol is unsupported (1,2)\r\n";
inline constexpr char kEprtRefused[] = "501 Requested endpoint failed security check\r\n";
inline constexpr char kPasvFailed[] = "421 PASV command failed\r\n";
inline constexpr char kAuthAccepted[] = "234 Authentication method accepted\r\n";
inline constexpr char kAuthUnsupported[] = "532 Authentication protocol unsupported\r\n";
inline constexpr char kAuthUnavailable[] =
    "421 The server is currently not accepting secure connections\r\n";
inline constexpr char kAuthFailed[] = "421 Unable to negotiate secure connection\r\n";
inline constexpr char kAuthAlreadySecure[] = "503 The control connection is secured already\r\n";
// The fixed text states a protection buffer size of 0, the only value FTP over TLS uses for a
// stream connection.
inline constexpr char kPbsz[] = "200 PBSZ=0\r\n";
inline constexpr char kProtClear[] = "200 Clearing data channel\r\n";
inline constexpr char kProtPrivate[] = "200 PROT P OK, data channel will be secured\r\n";
inline constexpr char kProtUnknown[] = "504 PROT setting not recognized\r\n";
inline constexpr char kSecureDataRequired[] =
    "521 data connection cannot be opened with this PROT setting\r\n";
inline constexpr char kDataConnectionFailed[] = "425 Unable to open the data connection\r\n";
inline constexpr char kDataSecureFailed[] = "522 Unable to secure data connection\r\n";
inline constexpr char kOpeningDataConnection[] = "150 Opening data connection\r\n";
inline constexpr char kTransferComplete[] = "226 Transfer complete\r\n";
// Failed uploads, by cause.
inline constexpr char kTransferAborted[] = "426 Connection closed; transfer aborted\r\n";
// The 4xx replies (451, 452) are transient failures a client may retry, while 552 is a permanent
// one under the FTP reply code rules.
inline constexpr char kLocalError[] = "451 Transfer aborted: local error in processing\r\n";
inline constexpr char kDiskFull[] = "452 Transfer aborted: insufficient storage space\r\n";
inline constexpr char kStorageExceeded[] = "552 Transfer aborted: exceeded storage allocation\r\n";
// OPTS MODE Z LEVEL with a level deflate does not take.
inline constexpr char kModeZLevelInvalid[] = "501 MODE Z LEVEL must be -1 to 9.\r\n";

}  // namespace Reply
