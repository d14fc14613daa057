#include "tests/support/TestAccount.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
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
    argv.reserve(arguments.size() + 1);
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

// A name no other account has: the process id, and a random part, since the ids come round
// again on a busy machine and an account of a test that was killed is left behind.
std::string UniqueName(const char* prefix) {
    char random[16];
    std::snprintf(random, sizeof random, "r%06x", std::random_device()() & 0xFFFFFFu);
    return prefix + std::to_string(getpid()) + random;
}

}  // namespace

bool RunAccountTool(const std::vector<std::string>& arguments, const std::string& input) {
    // Other programs changing accounts hold the account files' locks for a moment each time;
    // under a steady stream of changes a tool may find them held many times in a row. The
    // shadow tools say so with 1 (the password files) or 10 (the group files); any other
    // failure (a name taken, an account missing) stays what it is.
    constexpr int kPasswordFilesBusy = 1, kGroupFilesBusy = 10;
    std::mt19937 random(std::random_device{}());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        const int status = RunWithInput(arguments, input);
        if (status == 0) return true;
        if (status != kPasswordFilesBusy && status != kGroupFilesBusy) return false;
        // Spread out, so that processes retrying side by side do not meet again.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 100)(random)));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

TestAccount::TestAccount() : m_user(UniqueName("vtu")), m_group(UniqueName("vtg")) {
    m_groupMade = RunAccountTool({"groupadd", m_group});
    m_userMade = m_groupMade && RunAccountTool({"useradd", "--no-create-home", "--shell",
                                                "/usr/sbin/nologin", "--groups", m_group, m_user});
    m_made = m_userMade && RunAccountTool({"chpasswd"}, m_user + ":" + Password() + "\n");
}

TestAccount::~TestAccount() {
    if (m_userMade) RunAccountTool({"userdel", m_user});
    if (m_groupMade) RunAccountTool({"groupdel", m_group});
}
