#pragma once
// The FTP commands a session knows: one row per command, in UserCommands.cpp
// (CUser::FindCommand), next to the aliases (XCWD for CWD...) that share a row. A row whose
// handler is null is a command not served yet: it is answered as an unsupported command.

#include <string>

class CUser;

// How a command line is written to the log.
enum class CommandLogging {
    Plain,             // "WORD arguments"
    HideArguments,     // "WORD ***********": the arguments are a secret
    HideSitePassword,  // as Plain, unless the first argument is PSWD: then its passwords hide
};

struct CUserCommand {
    using Handler = void (CUser::*)(const std::string& arguments);

    const char* word;         // upper case; matched whole, never by its leading letters
    Handler handler;          // null: answered "502" until its handler exists
    bool needsLogin;          // refused before a successful login
    bool needsSecureControl;  // refused before AUTH on interfaces that require TLS
    CommandLogging logging;
};
