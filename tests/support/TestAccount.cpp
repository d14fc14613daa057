#include "tests/support/TestAccount.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

int RunWithInput(std::vector<std::string> arguments, const std::string& input) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (spawned == 0 && !input.empty()) {
        [[maybe_unused]] auto written = write(pipeFds[1], input.data(), input.size());
    }
    close(pipeFds[1]);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool RunAccountTool(const std::vector<std::string>& arguments, const std::string& input) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (RunWithInput(arguments, input) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TestAccount::TestAccount()
    : m_user("vtu" + std::to_string(getpid())), m_group("vtg" + std::to_string(getpid())) {
    m_made = RunAccountTool({"groupadd", m_group}) &&
             RunAccountTool({"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin",
                             "--groups", m_group, m_user}) &&
             RunAccountTool({"chpasswd"}, m_user + ":" + Password() + "\n");
}

TestAccount::~TestAccount() {
    RunAccountTool({"userdel", m_user});
    RunAccountTool({"groupdel", m_group});
}
