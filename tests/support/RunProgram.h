#pragma once
// Runs a helper program (ip, ...) for tests that change the system around them.

#include <string>
#include <vector>

// Runs arguments[0] (looked up in PATH) with the rest as its arguments and waits for it.
// Its exit status, or -1 when it could not be started or did not exit normally.
int RunProgram(std::vector<std::string> arguments);
