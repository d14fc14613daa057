#pragma once
// One running instance of the program per machine: a listening Unix socket in the abstract
// namespace. Binding its name is the lock (the kernel frees the name when the process ends,
// however it ends); connecting to it and sending the wake-up tells the running instance that
// the program was started again.
//
// SECURITY: abstract names carry no file permissions, so both sides check who is at the other
// end: the running instance hears only its own account and root, and a starting instance takes
// a name held by another account for a failure, not for a running copy of itself.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/Deadline.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"

class SingleInstanceGuard {
public:
    // How long the running instance waits for a connected peer to send its wake-up.
    static constexpr std::chrono::milliseconds kReceiveTimeout{1000};

    // Binds and listens on name (at most 100 bytes). Fails with EADDRINUSE while another
    // process holds the name.
    static Result<SingleInstanceGuard> Claim(const std::string& name);

    SingleInstanceGuard(SingleInstanceGuard&&) noexcept;
    SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
    // Stops serving (waits for the serving thread) and frees the name.
    ~SingleInstanceGuard();

    // Answers wake-ups on a thread of its own until destroyed: onWake runs on that thread for
    // each wake-up from an allowed peer, before the peer gets its answer, so it must return
    // quickly (post the work elsewhere). Call once, after the stop signals are blocked.
    void StartServing(std::function<void()> onWake);

private:
    struct Serving;
    explicit SingleInstanceGuard(UniqueFd listener);

    UniqueFd m_listener;
    std::unique_ptr<Serving> m_serving;
};

// Sends the wake-up to the process that holds name and waits for its answer until deadline.
// Failures: ECONNREFUSED when nobody holds the name (any more); EPERM when another account
// (not root) holds it; ETIMEDOUT when the holder does not answer in time; EPROTO when it
// answers with something else.
Result<void> WakeRunningInstance(const std::string& name, Deadline deadline);
