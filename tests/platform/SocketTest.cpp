/*
 * Tests the socket helpers: numeric-only address parsing, loopback connect and accept, sending and
 * receiving under deadlines and stop tokens, a receive woken by shutdown, and the error codes for
 * refused, busy and empty cases. Most tests use LoopbackPair: a listener on a port the kernel
 * picks, a client connected to it, and the accepted server end. The last test checks that
 * IgnoreSigPipe turns a write to a closed peer into an error instead of a signal.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/Socket.h"
#include "platform/StopToken.h"

using namespace std::chrono_literals;

namespace {

// A listener on a free loopback port and one connection accepted from it.
struct LoopbackPair {
    // Port 0 lets the kernel choose a free port, which LocalOf reads back. The connection
    // completes into the listen queue before AcceptWithin takes it and fills peer.
    LoopbackPair() {
        auto listening = ListenTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value());
        EXPECT_TRUE(listening);
        listener = std::move(listening).Value();
        SocketAddress bound = SocketAddress::LocalOf(listener.Get()).Value();
        auto connected = ConnectTcp(bound, nullptr, nullptr, Deadline::In(5s));
        EXPECT_TRUE(connected);
        client = std::move(connected).Value();
        auto accepted = AcceptWithin(listener.Get(), &peer, nullptr, Deadline::In(5s));
        EXPECT_TRUE(accepted);
        server = std::move(accepted).Value();
    }
    UniqueFd listener, client, server;
    SocketAddress peer;
};

}  // namespace

TEST(SocketAddress, NumericOnly) {
    EXPECT_TRUE(SocketAddress::FromIPv4("127.0.0.1", 21));
    // Only numeric text is taken: a host name, and the short form 1.2.3, give EINVAL; FromIPv6
    // rejects IPv4 text.
    EXPECT_EQ(SocketAddress::FromIPv4("localhost", 21).ErrorCode(), EINVAL);
    EXPECT_EQ(SocketAddress::FromIPv4("1.2.3", 21).ErrorCode(), EINVAL);
    EXPECT_TRUE(SocketAddress::FromIPv6("::1", 21));
    EXPECT_FALSE(SocketAddress::FromIPv6("127.0.0.1", 21));
    auto address = SocketAddress::FromIPv4("10.1.2.3", 2121).Value();
    EXPECT_EQ(address.AddressText(), "10.1.2.3");
    EXPECT_EQ(address.Port(), 2121);
}

TEST(Socket, BytesCrossAndThePeerIsKnown) {
    LoopbackPair pair;
    EXPECT_EQ(pair.peer.AddressText(), "127.0.0.1");
    // The sender runs on its own thread so this thread can drain the receive side meanwhile;
    // otherwise SendAll would stall once the buffers fill.
    std::string big(1 << 20, 'x');  // larger than the socket buffers: SendAll must wait
    std::thread sender([&] {
        auto sent = SendAll(pair.client.Get(), big.data(), big.size(), nullptr, Deadline::In(10s));
        EXPECT_EQ(sent.Value(), big.size());
        // Closing the write side gives the receiver a 0-byte read, which ends the loop below.
        ShutdownIgnoringErrors(pair.client.Get(), SHUT_WR);
    });
    size_t total = 0;
    char buffer[65536];
    for (;;) {
        auto got =
            ReceiveSome(pair.server.Get(), buffer, sizeof buffer, nullptr, Deadline::In(10s));
        ASSERT_TRUE(got);
        if (got.Value() == 0) break;  // orderly close
        total += got.Value();
    }
    sender.join();
    EXPECT_EQ(total, big.size());
}

TEST(Socket, ReceiveEndsAtTheDeadlineOrWhenStopped) {
    LoopbackPair pair;
    char byte;
    auto timedOut = ReceiveSome(pair.server.Get(), &byte, 1, nullptr, Deadline::In(20ms));
    // With no stop token, the 20ms deadline alone ends the wait, with ETIMEDOUT.
    EXPECT_EQ(timedOut.ErrorCode(), ETIMEDOUT);

    StopToken stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.Set();
    });
    // No deadline here: only the stop token, set 20ms later from another thread, can end the wait,
    // and it does so with ECANCELED.
    auto stopped = ReceiveSome(pair.server.Get(), &byte, 1, &stop, Deadline::Never());
    stopper.join();
    EXPECT_EQ(stopped.ErrorCode(), ECANCELED);
}

TEST(Socket, ShutdownFromOutsideWakesABlockedReceive) {
    LoopbackPair pair;
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        ShutdownIgnoringErrors(pair.server.Get());
    });
    char byte;
    // The shutdown on the same socket from another thread ends the blocked receive as a success
    // with 0 bytes, like an orderly close.
    auto got = ReceiveSome(pair.server.Get(), &byte, 1, nullptr, Deadline::In(10s));
    waker.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Value(), 0u);
}

TEST(Socket, ConnectToAClosedPortFails) {
    auto listening = ListenTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value());
    SocketAddress bound = SocketAddress::LocalOf(listening.Value().Get()).Value();
    // Closing the listener frees the port, so the connect gets ECONNREFUSED.
    listening.Value().Reset();  // nothing listens there any more
    auto connected = ConnectTcp(bound, nullptr, nullptr, Deadline::In(5s));
    EXPECT_EQ(connected.ErrorCode(), ECONNREFUSED);
}

TEST(Socket, TryAcceptWithNothingQueued) {
    auto listening = ListenTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value());
    // TryAccept does not wait: with no connection queued it fails with EAGAIN.
    EXPECT_EQ(TryAccept(listening.Value().Get(), nullptr).ErrorCode(), EAGAIN);
}

TEST(Socket, BoundSocketListensOrConnectsFromItsAddress) {
    auto listening = BindTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value());
    ASSERT_TRUE(listening);
    ASSERT_TRUE(StartListening(listening.Value().Get()));
    SocketAddress target = SocketAddress::LocalOf(listening.Value().Get()).Value();

    auto local = BindTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value());
    ASSERT_TRUE(local);
    SocketAddress from = SocketAddress::LocalOf(local.Value().Get()).Value();
    // BindTcp only binds, so ConnectSocket connects from the bound address; the accepted peer's
    // port matching from.Port shows that.
    ASSERT_TRUE(ConnectSocket(local.Value().Get(), target, nullptr, Deadline::In(5s)));

    SocketAddress peer;
    auto accepted = AcceptWithin(listening.Value().Get(), &peer, nullptr, Deadline::In(5s));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(peer.Port(), from.Port());
}

TEST(Socket, BindingAnAddressInUseFails) {
    auto first = ListenTcp(SocketAddress::FromIPv4("127.0.0.1", 0).Value());
    ASSERT_TRUE(first);
    SocketAddress taken = SocketAddress::LocalOf(first.Value().Get()).Value();
    // The port is still held by the first listener, so binding it again gives EADDRINUSE.
    auto second = BindTcp(taken);
    EXPECT_EQ(second.ErrorCode(), EADDRINUSE);
}

TEST(Socket, SigPipeIgnoredSoASendToAClosedPeerOnlyFails) {
    IgnoreSigPipe();
    LoopbackPair pair;
    pair.server.Reset();
    std::string data(1 << 16, 'x');
    Result<size_t> sent =
        SendAll(pair.client.Get(), data.data(), data.size(), nullptr, Deadline::In(5s));
    // The first send may still be taken by the kernel; a write after the reset must fail.
    for (int i = 0; i < 100 && sent; ++i)
        sent = SendAll(pair.client.Get(), data.data(), data.size(), nullptr, Deadline::In(5s));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.ErrorCode() == EPIPE || sent.ErrorCode() == ECONNRESET) << sent.ErrorCode();
    // A raw write (as TLS does) would raise SIGPIPE and end the process unless ignored.
    EXPECT_EQ(::write(pair.client.Get(), "x", 1), -1);
}
