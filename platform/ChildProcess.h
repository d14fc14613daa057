#pragma once
// Running a helper program (systemctl...) without a shell: the arguments go to the program
// exactly as given, so no text in them can change what runs.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Result.h"

// Runs program (an absolute path: no PATH search) with arguments (argv[1]...), the environment
// and the standard streams of this process, and waits for it. Returns its exit status; a
// program ended by a signal gives 128 + the signal's number. Fails when it cannot be started.
Result<int> RunProgramAndWait(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments);
