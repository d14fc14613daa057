/*
 * Connects loopback socket pairs and cuts FTP replies out of a socket. Received bytes collect in
 * m_buffer, and ReadReply removes one complete reply at a time. Bytes after that reply stay
 * buffered for the next call. Each socket step gets a fresh kTimeout deadline, so a silent peer
 * makes a call return empty or false rather than block.
 */
#include "tests/support/FtpTestClient.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/Deadline.h"
#include "platform/Socket.h"

std::pair<UniqueFd, UniqueFd> MakeLoopbackPair() {
    auto address = SocketAddress::FromIPv4("127.0.0.1", 0);
    auto listener = ListenTcp(address.Value(), 8);
    EXPECT_TRUE(listener) << listener.Error().Describe();
    // Port 0 let the system pick the port; LocalOf reads the bound port back so the client can
    // connect to it.
    auto bound = SocketAddress::LocalOf(listener.Value().Get());
    auto client =
        ConnectTcp(bound.Value(), nullptr, nullptr, Deadline::In(FtpTestClient::kTimeout));
    EXPECT_TRUE(client) << client.Error().Describe();
    // Connecting before accepting works on one thread because the kernel completes the loopback
    // handshake into the listen backlog.
    auto server = AcceptWithin(listener.Value().Get(), nullptr, nullptr,
                               Deadline::In(FtpTestClient::kTimeout));
    EXPECT_TRUE(server) << server.Error().Describe();
    // On any failure both ends come back empty; the listener closes on return in every case.
    if (!client || !server) return {};
    return {std::move(client).Value(), std::move(server).Value()};
}

bool FtpTestClient::Send(const std::string& bytes) {
    return static_cast<bool>(
        SendAll(m_socket.Get(), bytes.data(), bytes.size(), nullptr, Deadline::In(kTimeout)));
}

bool FtpTestClient::ReadMore() {
    char chunk[4096];
    auto received =
        ReceiveSome(m_socket.Get(), chunk, sizeof chunk, nullptr, Deadline::In(kTimeout));
    if (!received || received.Value() == 0) return false;
    m_buffer.append(chunk, received.Value());
    return true;
}

std::string FtpTestClient::ReadReply() {
    // A reply ends with the line that starts with its code and a blank.
    size_t lineStart = 0;
    for (;;) {
        size_t end = m_buffer.find("\r\n", lineStart);
        if (end == std::string::npos) {
            if (!ReadMore()) return "";
            continue;
        }
        // A line ends the reply when it has at least four characters, a digit first, a blank
        // fourth, and the same three-character code as the reply's first line. For "220-hi\r\n220
        // ok\r\n" the first line has '-' and the scan goes on; the second ends the reply.
        const bool lastLine = m_buffer.size() >= 4 && end - lineStart >= 4 &&
                              std::isdigit(static_cast<unsigned char>(m_buffer[lineStart])) &&
                              m_buffer[lineStart + 3] == ' ' &&
                              m_buffer.compare(lineStart, 3, m_buffer, 0, 3) == 0;
        lineStart = end + 2;
        if (!lastLine) continue;
        // The reply keeps its final CRLF. Only the reply is erased, so a following reply received
        // in the same read stays buffered.
        std::string reply = m_buffer.substr(0, lineStart);
        m_buffer.erase(0, lineStart);
        return reply;
    }
}

bool FtpTestClient::SeesEndOfConnection() {
    // Buffered unread bytes count as more, so this returns false without reading.
    if (!m_buffer.empty()) return false;
    char byte;
    auto received = ReceiveSome(m_socket.Get(), &byte, 1, nullptr, Deadline::In(kTimeout));
    // A reset is an end as well.
    return !received ? received.ErrorCode() == ECONNRESET : received.Value() == 0;
}
