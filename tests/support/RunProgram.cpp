/*
 * Starts helper programs with posix_spawnp and waits for their exit status, and on top of that
 * runs the test binary again inside a throwaway network namespace. The inner copy learns where it
 * is from an environment variable set through env, which InsideTestNetworkNamespace reads back.
 * RunInOwnNetworkNamespace uses that to either run the test body or launch the copy and check its
 * status.
 */
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace {

constexpr char kInsideVariable[] = "VINTRELL_INSIDE_TEST_NAMESPACE";

}  // namespace

int RunProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    // The pointers point into the by-value arguments vector, which outlives the spawn call.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool InsideTestNetworkNamespace() { return std::getenv(kInsideVariable) != nullptr; }

std::optional<int> RunSelfInNetworkNamespace(const std::string& gtestFilter) {
    // The pid keeps apart the namespaces of test processes running at the same time.
    const std::string space = "vintrell-test-" + std::to_string(getpid());
    if (geteuid() != 0 || RunProgram({"ip", "netns", "add", space}) != 0) return std::nullopt;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    int status =
        RunProgram({"ip", "netns", "exec", space, "env", std::string(kInsideVariable) + "=1", self,
                    "--gtest_filter=" + gtestFilter});
    RunProgram({"ip", "netns", "delete", space});
    return status;
}

void RunInOwnNetworkNamespace(const std::string& gtestFilter, const std::function<void()>& inside) {
    if (InsideTestNetworkNamespace()) return inside();
    const std::optional<int> status = RunSelfInNetworkNamespace(gtestFilter);
    if (!status) {
        GTEST_SKIP() << "This test needs a network namespace of its own, and \"ip netns add\" is "
                        "not allowed here (run as root with iproute2 installed)";
    }
    EXPECT_EQ(*status, 0) << "the part run inside the namespace failed; see its output above";
}
