#pragma once
// Runs helper programs (ip, ...) for tests that change the system around them.

#include <optional>
#include <string>
#include <vector>

// Runs arguments[0] (looked up in PATH) with the rest as its arguments and waits for it.
// Its exit status, or -1 when it could not be started or did not exit normally.
int RunProgram(std::vector<std::string> arguments);

// For tests that change the host's addresses: true in the copy of the test binary that
// RunSelfInNetworkNamespace started.
bool InsideTestNetworkNamespace();
// Runs this test binary again, limited to gtestFilter, inside a network namespace of its own
// (made and deleted here), where changing addresses is harmless. Its exit status; nothing when
// no namespace can be made here (not root, or iproute2 missing).
std::optional<int> RunSelfInNetworkNamespace(const std::string& gtestFilter);

// What a test says when it skips for want of a namespace.
inline constexpr char kNoNetworkNamespace[] =
    "This test needs a network namespace of its own, and \"ip netns add\" is not allowed here "
    "(run as root with iproute2 installed)";
