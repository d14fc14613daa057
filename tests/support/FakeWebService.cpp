/*
 * Serves one HTTP-like connection on a loopback listener, from a thread started at construction.
 * It accepts once, reads up to the blank line that ends the headers, and hands the request text to
 * Request through a promise. Then it either sends the given pieces one by one or, when silent,
 * waits for the client to hang up and signals m_hungUp. The destructor sets m_stop, which ends any
 * accept, receive or wait early, and joins the thread.
 */
#include "tests/support/FakeWebService.h"

#include <chrono>

#include "platform/Socket.h"
#include "platform/Wait.h"

using namespace std::chrono_literals;

FakeWebService::FakeWebService(std::vector<std::string> pieces, bool silent)
    : m_listener(ListenTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value()).Value()),
      m_thread([this, pieces = std::move(pieces), silent] { Serve(pieces, silent); }) {}

FakeWebService::~FakeWebService() {
    m_stop.Set();
    m_thread.join();
}

std::string FakeWebService::HostSetting() const {
    return "127.0.0.1:" + std::to_string(SocketAddress::LocalOf(m_listener.Get()).Value().Port());
}

std::string FakeWebService::Request() {
    // A promise hands out its future only once, so Request can be called once.
    auto future = m_request.get_future();
    return future.wait_for(10s) == std::future_status::ready ? future.get() : "(none)";
}

bool FakeWebService::WaitForHangUp(std::chrono::milliseconds within) {
    return m_hungUpSeen.wait_for(within) == std::future_status::ready;
}

void FakeWebService::Serve(const std::vector<std::string>& pieces, bool silent) {
    auto accepted = AcceptWithin(m_listener.Get(), nullptr, &m_stop, Deadline::In(10s));
    // A failed accept still fulfils the promise, so Request gets an answer instead of waiting out
    // its time.
    if (!accepted) return m_request.set_value("(no connection)");
    const int fd = accepted.Value().Get();
    std::string request;
    char buffer[512];
    while (request.find("\r\n\r\n") == std::string::npos) {
        auto got = ReceiveSome(fd, buffer, sizeof buffer, &m_stop, Deadline::In(10s));
        if (!got || got.Value() == 0) break;
        request.append(buffer, got.Value());
    }
    // A request cut short by an error or by the client's end is published as it stands.
    m_request.set_value(request);
    if (silent) {
        // Until the client hangs up or the test ends.
        if (WaitForFd(fd, POLLIN, &m_stop, Deadline::In(600s)) != WaitResult::Ready) return;
        char byte;
        auto got = TryReceive(fd, &byte, 1);
        if (!got || got.Value() == 0) m_hungUp.set_value();
        return;
    }
    for (const std::string& piece : pieces) {
        // A failed send, or m_stop being set, drops the remaining pieces.
        if (!SendAll(fd, piece.data(), piece.size(), &m_stop, Deadline::In(10s))) return;
        // Paced, so that the pieces tend to arrive in receives of their own.
        std::this_thread::sleep_for(2ms);
    }
}
