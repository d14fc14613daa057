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
inline constexpr char kBareCarriageReturn[] =
    "500 Syntax error: CR without LF in the command line\r\n";
// The session ends after it: too many command lines without a login.
inline constexpr char kTooManyLinesBeforeLogin[] =
    "421 Too many commands without a login; closing the connection\r\n";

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

// Listings (LIST, NLST).
inline constexpr char kListFailed[] = "550 List command failed\r\n";
inline constexpr char kNlstFailed[] = "550 NLST command failed\r\n";

// Transfer parameters (TYPE, MODE, STRU); the TYPE refusal quotes the argument.
inline constexpr char kTypeAscii[] = "200 Type ASCII\r\n";
inline constexpr char kTypeAsciiByteSize[] = "200 Type ASCII Local Byte size 8\r\n";
inline constexpr char kTypeBinary[] = "200 Type Binary\r\n";
inline constexpr char kTypeUnknown[] = "500 Type %s unknown\r\n";
inline constexpr char kModeStream[] = "200 Mode is Stream\r\n";
inline constexpr char kModeZ[] = "200 MODE Z ok\r\n";
inline constexpr char kModeUnknown[] = "504 Mode not supported\r\n";
inline constexpr char kStructureFile[] = "200 File structure set\r\n";
inline constexpr char kStructureRecord[] = "500 Record structure not implimented\r\n";
inline constexpr char kStructurePage[] = "500 Page structure not implimented\r\n";
inline constexpr char kStructureUnknown[] = "500 Structure unknown\r\n";

// Features, options and languages (FEAT, OPTS, LANG). The MODE Z LEVEL reply takes the level.
// FEAT lists kFeaturesAuth only while the server can secure connections.
inline constexpr char kFeaturesStart[] =
    "211- Additional features supported include:\r\n MDTM\r\n SIZE\r\n REST STREAM\r\n";
inline constexpr char kFeaturesAuth[] = " AUTH TLS\r\n AUTH SSL\r\n";
inline constexpr char kFeaturesEnd[] =
    " PBSZ\r\n PROT\r\n LANG EN*\r\n MODE Z\r\n SITE CHMOD\r\n SITE PSWD\r\n211 End\r\n";
inline constexpr char kUnsupportedFeature[] = "501 Unsupported feature\r\n";
inline constexpr char kModeZLevelSet[] = "200 MODE Z LEVEL set to %s.\r\n";
inline constexpr char kModeZBlockSize[] = "501 MODE Z BLOCKSIZE is not available.\r\n";
inline constexpr char kLanguageEnglish[] = "200 EN\r\n";

// SITE PSWD and SITE CHMOD. Their refusals are permanent (550): lftp takes a 421 for the
// server closing the connection, and reconnects and repeats the command without end.
inline constexpr char kPasswordChanged[] = "200 Password changed\r\n";
inline constexpr char kPasswordNotChanged[] = "550 Password not changed\r\n";
inline constexpr char kPermissionsChanged[] = "200 Permissions changed\r\n";
inline constexpr char kPermissionsNotChanged[] = "550 Permissions not changed\r\n";
inline constexpr char kUnknownSiteCommand[] = "502 Unknown site command\r\n";
// Files and directories (RETR, STOR, STOU, APPE, REST, DELE, RMD, MKD, RNFR, RNTO, SIZE, MDTM).
inline constexpr char kNoDownloadPermission[] = "500 User does not have download permission\r\n";
inline constexpr char kNoUploadPermission[] = "500 User does not have upload permission\r\n";
inline constexpr char kReplaceNeedsDelete[] =
    "500 User requires delete permission to replace the file\r\n";
inline constexpr char kAppendNeedsDelete[] =
    "500 User requires delete permission to append to a file\r\n";
inline constexpr char kDownloadFailed[] = "550 File transfer failed\r\n";
inline constexpr char kUploadFailed[] = "500 File transfer failed\r\n";
// STOR after a REST beyond the file's end (the gap would be filled with zeros).
inline constexpr char kRestartBeyondEnd[] = "554 Restart offset is beyond the end of the file\r\n";
inline constexpr char kUniqueFileFailed[] = "400 Unable to create unique file\r\n";
inline constexpr char kUniqueFileOpening[] = "150 FILE: %s\r\n";
inline constexpr char kRestarting[] =
    "350 Restarting at byte offset %s. Send STOR or RETR to initiate transfer\r\n";
inline constexpr char kRestartInvalid[] = "500 Invalid parameter passed to REST\r\n";
inline constexpr char kNoPermission[] = "500 User does not have permission\r\n";
inline constexpr char kFileDeleted[] = "250 File successfully deleted\r\n";
inline constexpr char kDirectoryRemoved[] = "250 Directory successfully removed\r\n";
inline constexpr char kAccessDenied[] = "500 Access denied\r\n";
// Takes the path already in quotes.
inline constexpr char kDirectoryCreated[] = "257 %sdirectory created\r\n";
inline constexpr char kMakeDirectoryFailed[] = "521 Access denied\r\n";
inline constexpr char kNoRenamePermission[] = "550 User does not have permission\r\n";
inline constexpr char kRenameFromAccepted[] = "350 Rename from accepted. Waiting for RNTO\r\n";
inline constexpr char kRenameWithoutSource[] = "400 RNTO requires a valid previous RNFR\r\n";
inline constexpr char kRenamed[] = "250 file renamed\r\n";
inline constexpr char kRenameFailed[] = "550 access denied\r\n";
// The size or modification time of a file.
inline constexpr char kFileStatus[] = "213 %s\r\n";
inline constexpr char kSizeFailed[] = "550 Size failed: Invalid path\r\n";
inline constexpr char kMdtmInvalidPath[] = "550 MDTM failed: Invalid path\r\n";
inline constexpr char kMdtmRootNotSettable[] =
    "553 Setting the date/time on the root not allowed\r\n";
inline constexpr char kMdtmRootTime[] = "213 19790101000000\r\n";
inline constexpr char kMdtmNoTime[] = "550 MDTM failed: Unable to retrieve date/time\r\n";
inline constexpr char kMdtmSet[] = "213 Date/Time set\r\n";
inline constexpr char kMdtmFailed[] = "421 MDTM failed: %s\r\n";
// Setting a time changes the file: it takes the upload permission.
inline constexpr char kMdtmNoPermission[] =
    "550 MDTM failed: User does not have upload permission\r\n";

// format with its one "%s" replaced by text, whole: client text is never cut.
inline std::string Format(std::string_view format, std::string_view text) {
    const size_t at = format.find("%s");
    if (at == std::string_view::npos) return std::string(format);
    std::string reply(format.substr(0, at));
    reply.append(text).append(format.substr(at + 2));
    return reply;
}
// Data connections and TLS.
inline constexpr char kPortOkay[] = "200 Port command received\r\n";
inline constexpr char kPortInvalid[] = "500 Port command invalid\r\n";
inline constexpr char kEprtOkay[] = "200 EPRT command okay\r\n";
inline constexpr char kEprtSyntax[] = "501 Syntax error in parameters or arguments\r\n";
inline constexpr char kEprtProtocol[] = "522 Network protocol is unsupported (1,2)\r\n";
inline constexpr char kEprtRefused[] = "501 Requested endpoint failed security check\r\n";
inline constexpr char kPasvFailed[] = "421 PASV command failed\r\n";
inline constexpr char kAuthAccepted[] = "234 Authentication method accepted\r\n";
inline constexpr char kAuthUnsupported[] = "532 Authentication protocol unsupported\r\n";
// A permanent refusal (534, RFC 2228): with a 4xx code lftp reconnects and asks again forever
// instead of going on without TLS.
inline constexpr char kAuthUnavailable[] =
    "534 The server is currently not accepting secure connections\r\n";
inline constexpr char kAuthFailed[] = "421 Unable to negotiate secure connection\r\n";
inline constexpr char kAuthAlreadySecure[] = "503 The control connection is secured already\r\n";
// PBSZ and PROT before a successful AUTH (RFC 4217: they follow the security exchange).
inline constexpr char kSecureControlFirst[] =
    "503 Secure the control connection with AUTH first\r\n";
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
inline constexpr char kLocalError[] = "451 Transfer aborted: local error in processing\r\n";
inline constexpr char kDiskFull[] = "452 Transfer aborted: insufficient storage space\r\n";
inline constexpr char kStorageExceeded[] = "552 Transfer aborted: exceeded storage allocation\r\n";
// OPTS MODE Z LEVEL with a level deflate does not take.
inline constexpr char kModeZLevelInvalid[] = "501 MODE Z LEVEL must be -1 to 9.\r\n";

}  // namespace Reply
