#pragma once
// Why a port cannot be listened on, in words an administrator can act on, for every listener
// of the program (the FTP interfaces, remote administration).

#include <string>

#include "platform/Result.h"

// The cause of a failed bind or listen: a taken port names the tool that shows who holds it
// (finding that program is the administrator's part); only a port refused for want of
// privileges speaks of root; anything else is the failure as it stands. error is the failed
// step ("bind 127.0.0.1:21: Address already in use").
std::string ListenFailureCause(const SysError& error);
