#pragma once
// The remote-administration endpoint's open connections. Each is served on a thread of its
// own, so reading one client's request never waits for another's; what keeps clients that
// take their time, or flood the port, from taking the endpoint away:
// - bounds: at most Limits::total connections at once, at most Limits::perAddress of them from
//   one client address; a connection over a bound is closed at once, unread, after the busy
//   answer (if any) is offered to it without waiting;
// - deadlines: each connection has until its deadline to send its request (set and moved as
//   the request is read, RequestLimits.h); past it the connection is shut down, which ends
//   whatever its thread waits in (a receive, a TLS record, the handshake);
// - such closures (and those its connections notice, a failed TLS handshake say) are logged
//   once per client address and minute, with the count since, not once per connection;
// - a connection whose answer is to wait (ContinueAt) holds no thread meanwhile: its thread
//   ends, and the endpoint's thread starts another for the rest at the time set.
// Memory and threads stay within the bounds and are given back as connections end.
//
// The endpoint's thread Admits and Starts connections and, whenever it wakes (WakeFd: a
// connection ended or its deadline moved), shuts down the overdue ones and Reaps the threads
// that ended. A connection's socket is closed only by its own end, under the lock that guards
// every shutdown from the endpoint's thread: a descriptor number is never shut down after it
// has been reused.
//
//     CSoapConnections connections(limits, busyAnswer);
//     auto* connection = connections.Admit(std::move(socket), peer, deadline);
//     if (connection) connections.Start(*connection, [](auto& c) { ... });
//     for (;;) { wait on WakeFd and the listener until NextDeadline(); Enforce(); }
//     connections.Stop(); then Enforce() until Empty()

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/Deadline.h"
#include "platform/UniqueFd.h"
#include "platform/WakeEvent.h"
#include "server/remote/NoticeThrottle.h"

class CSoapConnections {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t total = 128;
        size_t perAddress = 8;
    };

    // One admitted connection. Its thread sets and clears its deadline; the rest is read-only.
    class Connection {
    public:
        int Socket() const { return m_socketFd; }
        const std::string& Address() const { return m_address; }
        // The request must be in by at: past it the connection is shut down.
        void SetDeadline(Clock::time_point at);
        // The request has been read: its operation and answer are not timed here.
        void ClearDeadline();
        // True once the connection was shut down for its deadline (or the endpoint's stop).
        bool WasCut() const;
        // Called by the connection's body before it returns: the connection does not end with
        // it, but goes on with next on a new thread at (or at once when the endpoint stops).
        // Meanwhile it keeps its socket and its place, and no deadline runs (no thread waits).
        void ContinueAt(Clock::time_point at, std::function<void(Connection&)> next);
        // Logs that the connection is closed for why, as the endpoint's own closures are:
        // once per client address and minute, with the count since.
        void NoticeClosure(const std::string& why) const;

    private:
        friend class CSoapConnections;
        CSoapConnections* m_owner = nullptr;
        UniqueFd m_socket;    // under the owner's lock; closed by the connection's end
        int m_socketFd = -1;  // the number, for the connection's own thread
        std::string m_address;
        std::optional<Clock::time_point> m_deadline;
        bool m_cut = false;
        bool m_ended = false;
        std::thread m_thread;
        std::function<void(Connection&)> m_next;  // set by ContinueAt, until it starts
        Clock::time_point m_continueAt;
        bool m_waiting = false;  // its body returned, m_next is due at m_continueAt
    };
    using Body = std::function<void(Connection&)>;

    // busyAnswer: what a client refused for a bound is sent before its socket closes, in one
    // send that never waits (what the socket does not take at once is dropped, so a client
    // that does not read costs nothing); empty to close without a word. Throws
    // std::system_error when its wake-up cannot be made.
    explicit CSoapConnections(Limits limits, std::string busyAnswer = {});
    // Stops and waits for every connection's thread.
    ~CSoapConnections();
    CSoapConnections(const CSoapConnections&) = delete;
    CSoapConnections& operator=(const CSoapConnections&) = delete;

    // Takes on socket, accepted from address, with its first deadline. Null when a bound is
    // reached: the socket is offered the busy answer and closed, and the closure logged (once
    // per address and minute).
    Connection* Admit(UniqueFd socket, const std::string& address, Clock::time_point deadline);
    // Serves an admitted connection: body runs on a thread of its own, and the connection
    // ends (its socket closed, its place given back) when body returns. False when no thread
    // could be started: the connection has ended (logged).
    bool Start(Connection& connection, Body body);
    // Ends an admitted connection that is not started (closes its socket).
    void Abandon(Connection& connection);

    // Readable when the endpoint's thread should look again (Drain it first).
    int WakeFd() const { return m_wake.Fd(); }
    void Drain() { m_wake.Drain(); }
    // Shuts down every connection past its deadline, joins the threads of the connections
    // that ended, and starts the continuations that are due. Endpoint's thread.
    void Enforce();
    // The earliest deadline or continuation of a connection (Never when none has one).
    Deadline NextDeadline() const;

    // The endpoint stops: every connection still waiting for (or reading) its request is shut
    // down now; one whose request is being carried out finishes it and its answer (gSOAP's send
    // limits bound that) and then ends; a continuation still to come starts at once.
    void Stop();
    // True when no connection is left (ended and reaped).
    bool Empty() const;

private:
    using List = std::list<Connection>;

    void End(Connection& connection);
    void EndLocked(Connection& connection);
    // The body of connection returned: it ends, or waits for its continuation.
    void BodyReturned(Connection& connection);
    void Notice(const std::string& address, const std::string& why);
    void DeadlineChanged();

    const Limits m_limits;
    const std::string m_busyAnswer;
    WakeEvent m_wake;
    mutable std::mutex m_mutex;
    List m_connections;  // under m_mutex
    std::unordered_map<std::string, size_t> m_perAddress;
    NoticeThrottle m_notices;
    size_t m_live = 0;  // admitted and not ended
    bool m_stopping = false;
};
