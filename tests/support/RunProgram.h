#pragma once
// Runs helper programs (ip, ...) for tests that change the system around them.

#include <functional>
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

// The body of a test that changes the host's addresses: inside runs when this copy of the
// test binary is the one in the namespace; otherwise the binary runs again there, limited to
// gtestFilter, and must pass. Skips the test when no namespace can be made here.
void RunInOwnNetworkNamespace(const std::string& gtestFilter, const std::function<void()>& inside);
