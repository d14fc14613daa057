#pragma once
// A web service on a free loopback port that serves one request: it reads the request up to
// its empty line, then sends the answer in pieces and closes, or (silent) sends nothing and
// holds the connection until the client gives up or the object goes.

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/StopToken.h"
#include "platform/UniqueFd.h"

class FakeWebService {
public:
    explicit FakeWebService(std::vector<std::string> pieces, bool silent = false);
    ~FakeWebService();
    FakeWebService(const FakeWebService&) = delete;
    FakeWebService& operator=(const FakeWebService&) = delete;

    // "127.0.0.1:<port>", as a service host setting names it.
    std::string HostSetting() const;
    // The request as received; waits (bounded) until it is complete.
    std::string Request();
    // Silent: whether the client hung up within that time (waits for it).
    bool WaitForHangUp(std::chrono::milliseconds within);

private:
    void Serve(const std::vector<std::string>& pieces, bool silent);

    UniqueFd m_listener;
    StopToken m_stop;
    std::promise<std::string> m_request;
    std::promise<void> m_hungUp;
    std::future<void> m_hungUpSeen = m_hungUp.get_future();
    std::thread m_thread;
};
