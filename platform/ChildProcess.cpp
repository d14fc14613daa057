/*
 * Starts a program with posix_spawn, passing its path as argv[0] before the given arguments, then
 * waits for it and turns its status into one exit code.
 */
#include "platform/ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

Result<int> RunProgramAndWait(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments) {
    const std::string path = program.string();
    // words owns the strings whose buffers argv points into, so it must outlive the spawn; argv
    // ends with the null entry exec requires.
    std::vector<std::string> words;
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    if (int error = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ))
        return SysError{error, "start " + path};
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return LastSysError("wait for " + path);
    // A child killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
