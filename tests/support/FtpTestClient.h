#pragma once
// The client end of a loopback TCP connection for session tests: sends raw bytes and reads
// whole FTP replies, every step with a deadline.

#include <chrono>
#include <string>
#include <utility>

#include "platform/UniqueFd.h"

// A connected pair of loopback TCP sockets: {client, server}.
std::pair<UniqueFd, UniqueFd> MakeLoopbackPair();

class FtpTestClient {
public:
    static constexpr std::chrono::milliseconds kTimeout{10000};

    explicit FtpTestClient(UniqueFd socket) : m_socket(std::move(socket)) {}

    // Sends the bytes as they are; false when they could not be sent.
    bool Send(const std::string& bytes);
    // The next complete reply, multi-line replies whole ("220-...\r\n220 ...\r\n"); "" when the
    // connection ended or the deadline passed first.
    std::string ReadReply();
    // True when the server ends the connection before sending anything more (unread replies
    // count as "more").
    bool SeesEndOfConnection();
    void Close() { m_socket.Reset(); }

private:
    // Reads more bytes into m_buffer; false at the end of the connection or the deadline.
    bool ReadMore();

    UniqueFd m_socket;
    std::string m_buffer;
};
