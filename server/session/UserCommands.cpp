/*
 * Maps a command word from the control connection to its table row: handler, whether login is
 * needed, whether secure control is needed, and how the line is logged. It also holds the handlers
 * of commands that only send a fixed reply. FindCommand first rewrites an alias to its main word,
 * then scans the table, comparing without regard to case. The table is a function-local static,
 * built on the first call, so the row pointers it returns stay valid for the rest of the program.
 */
#include "server/session/UserCommands.h"

#include <utility>

#include "platform/AsciiText.h"
#include "server/session/Replies.h"
#include "server/session/User.h"

namespace {

// Shorthand that keeps the table's logging column narrow. Rows whose arguments must not reach the
// log spell out their CommandLogging value in full.
constexpr auto kPlain = CommandLogging::Plain;

// Other words for the same commands: they share the row (and the handler) of their command.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"XCUP", "CDUP"}, {"XCWD", "CWD"}, {"XMKD", "MKD"},
    {"XPWD", "PWD"},  {"XRMD", "RMD"}, {"P@SV", "PASV"},
};

}  // namespace

// Both passes ignore case, and an alias maps straight to a table word. For example, "xpwd" equals
// the XPWD alias, so word becomes "PWD", and the scan returns the PWD row.
const CUserCommand* CUser::FindCommand(std::string_view word) {
    // Before login only the TLS set-up, the login itself and QUIT are served; of those, only the
    // TLS set-up and QUIT are served before TLS on interfaces that require it.
    // clang-format off
    static const CUserCommand kCommands[] = {
        // word   handler                          login  TLS    logging
        {"ABOR", &CUser::HandleAbortCommand,       true,  true,  kPlain},
        {"ACCT", &CUser::HandleAccountCommand,     true,  true,  kPlain},
        {"APPE", &CUser::HandleAppendCommand,      true,  true,  kPlain},
        {"AUTH", &CUser::HandleAUTHCommand,        false, false, kPlain},
        {"CDUP", &CUser::HandleChangeToParentCommand, true,  true,  kPlain},
        {"CWD",  &CUser::HandleChangeDirectoryCommand, true,  true,  kPlain},
        {"DELE", &CUser::HandleDeleteCommand,      true,  true,  kPlain},
        {"EPRT", &CUser::HandleEPRTCommand,        true,  true,  kPlain},
        {"FEAT", &CUser::HandleFeaturesCommand, true,  true,  kPlain},
        {"LANG", &CUser::HandleLanguageCommand, true,  true,  kPlain},
        {"LIST", &CUser::HandleListCommand, true,  true,  kPlain},
        {"MDTM", &CUser::HandleModificationTimeCommand, true,  true,  kPlain},
        {"MKD",  &CUser::HandleMakeDirectoryCommand, true,  true,  kPlain},
        {"MODE", &CUser::HandleModeCommand, true,  true,  kPlain},
        {"NLST", &CUser::HandleNameListCommand, true,  true,  kPlain},
        {"NOOP", &CUser::HandleNoopCommand,        true,  true,  kPlain},
        {"OPTS", &CUser::HandleOptionsCommand, true,  true,  kPlain},
        {"PASS", &CUser::HandlePasswordCommand,    false, true,  CommandLogging::HideArguments},
        {"PASV", &CUser::HandlePASVCommand,        true,  true,  kPlain},
        {"PBSZ", &CUser::HandlePBSZCommand,        false, false, kPlain},
        {"PORT", &CUser::HandlePORTCommand,        true,  true,  kPlain},
        {"PROT", &CUser::HandlePROTCommand,        false, false, kPlain},
        {"PWD",  &CUser::HandlePrintDirectoryCommand, true,  true,  kPlain},
        {"QUIT", &CUser::HandleQuitCommand,        false, false, kPlain},
        {"REIN", &CUser::HandleReinitializeCommand, true,  true,  kPlain},
        {"REST", &CUser::HandleRestartCommand,     true,  true,  kPlain},
        {"RETR", &CUser::HandleRetrieveCommand,    true,  true,  kPlain},
        {"RMD",  &CUser::HandleRemoveDirectoryCommand, true,  true,  kPlain},
        {"RNFR", &CUser::HandleRenameFromCommand,  true,  true,  kPlain},
        {"RNTO", &CUser::HandleRenameToCommand,    true,  true,  kPlain},
        {"SITE", &CUser::HandleSiteCommand, true,  true,  CommandLogging::HideSitePassword},
        {"SIZE", &CUser::HandleSizeCommand,        true,  true,  kPlain},
        {"STOR", &CUser::HandleStoreCommand,       true,  true,  kPlain},
        {"STOU", &CUser::HandleStoreUniqueCommand, true,  true,  kPlain},
        {"STRU", &CUser::HandleStructureCommand, true,  true,  kPlain},
        {"SYST", &CUser::HandleSystemCommand,      true,  true,  kPlain},
        {"TYPE", &CUser::HandleTypeCommand, true,  true,  kPlain},
        {"USER", &CUser::HandleUserCommand,        false, true,  kPlain},
    };
    // clang-format on
    for (const auto& [alias, command] : kAliases)
        if (EqualsIgnoringCase(word, alias)) word = command;
    // A linear scan over rows whose words are all distinct, so the first row whose word equals the
    // input is the only match.
    for (const CUserCommand& command : kCommands)
        if (EqualsIgnoringCase(word, command.word)) return &command;
    // An unknown word, or an empty one, matches no row and gets null. Choosing the reply for that
    // case is left to the caller.
    return nullptr;
}

void CUser::HandleAbortCommand(const std::string& /*arguments*/) {
    // Commands are read only between transfers, so there is never anything to abort here.
    SendReply(Reply::kAbort);
}

// ACCT, NOOP and SYST below ignore their arguments, change no session state and send one fixed
// reply each.
void CUser::HandleAccountCommand(const std::string& /*arguments*/) { SendReply(Reply::kAccount); }

void CUser::HandleNoopCommand(const std::string& /*arguments*/) { SendReply(Reply::kNoop); }

void CUser::HandleSystemCommand(const std::string& /*arguments*/) { SendReply(Reply::kSystem); }
