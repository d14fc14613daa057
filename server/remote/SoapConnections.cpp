/*
 * Tracks the remote-administration endpoint's connections under one mutex: admission against total
 * and per-address bounds, one thread per connection, deadlines that shut sockets down, and
 * continuations that restart a connection on a new thread later. Connection threads change their
 * own state through Connection's methods and report back through BodyReturned or End. The
 * endpoint's thread calls Enforce on each wake-up. Enforce cuts overdue sockets, joins finished
 * threads, erases ended entries and starts due continuations. Stop sets every pending deadline to
 * now and then runs Enforce. Closure notices go through a per-address throttle.
 */
#include "server/remote/SoapConnections.h"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/logging/Logging.h"
#include "platform/Socket.h"
#include "platform/ThreadName.h"

// A connection already cut keeps no deadline, so a late SetDeadline cannot re-arm it. The wake-up
// is signalled after the lock is released, so the endpoint's thread recomputes NextDeadline.
void CSoapConnections::Connection::SetDeadline(Clock::time_point at) {
    {
        std::lock_guard lock(m_owner->m_mutex);
        if (m_cut) return;
        // Once the endpoint stops, no new request is waited for.
        m_deadline = m_owner->m_stopping ? Clock::now() : at;
    }
    m_owner->DeadlineChanged();
}

// No wake-up is needed: if the endpoint's thread wakes for the removed deadline, Enforce finds
// nothing due.
void CSoapConnections::Connection::ClearDeadline() {
    std::lock_guard lock(m_owner->m_mutex);
    m_deadline.reset();
}

bool CSoapConnections::Connection::WasCut() const {
    std::lock_guard lock(m_owner->m_mutex);
    return m_cut;
}

// Only records the continuation; BodyReturned sees m_next and keeps the connection waiting instead
// of ending it.
void CSoapConnections::Connection::ContinueAt(Clock::time_point at,
                                              std::function<void(Connection&)> next) {
    std::lock_guard lock(m_owner->m_mutex);
    m_next = std::move(next);
    m_continueAt = at;
}

void CSoapConnections::Connection::NoticeClosure(const std::string& why) const {
    m_owner->Notice(m_address, why);
}

CSoapConnections::CSoapConnections(Limits limits, std::string busyAnswer)
    : m_limits(limits), m_busyAnswer(std::move(busyAnswer)) {}

// Threads are moved out under the lock and joined outside it, because a body finishing takes
// m_mutex in BodyReturned or End.
CSoapConnections::~CSoapConnections() {
    Stop();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        for (Connection& connection : m_connections)
            if (connection.m_thread.joinable()) threads.push_back(std::move(connection.m_thread));
    }
    for (std::thread& thread : threads) thread.join();
}

CSoapConnections::Connection* CSoapConnections::Admit(UniqueFd socket, const std::string& address,
                                                      Clock::time_point deadline) {
    std::string refusal;
    {
        std::lock_guard lock(m_mutex);
        // operator[] adds a zero entry for a new address. It is erased below when the connection
        // is refused, so the map holds only addresses with live connections.
        size_t& fromAddress = m_perAddress[address];
        if (m_stopping) {
            refusal = "the endpoint is stopping";
        } else if (m_live >= m_limits.total) {
            refusal = std::to_string(m_limits.total) + " connections are open already";
        } else if (fromAddress >= m_limits.perAddress) {
            refusal = std::to_string(m_limits.perAddress) +
                      " connections from that address are open already";
        } else {
            ++fromAddress;
            ++m_live;
            Connection& connection = m_connections.emplace_back();
            connection.m_owner = this;
            // The descriptor number is copied before the move, so the connection's thread can use
            // it without the lock while End may reset m_socket.
            connection.m_socketFd = socket.Get();
            connection.m_socket = std::move(socket);
            connection.m_address = address;
            connection.m_deadline = deadline;
            // std::list never moves its elements, so this pointer stays valid until Enforce erases
            // the entry.
            return &connection;
        }
        if (fromAddress == 0) m_perAddress.erase(address);
    }
    // SECURITY: refused before a byte is parsed, and told why only if the socket takes the
    // answer at once; the socket closes as it goes out of scope.
    if (!m_busyAnswer.empty()) {
        (void)TrySend(socket.Get(), m_busyAnswer.data(), m_busyAnswer.size());
        // A close with the request still unread would reset the connection, and a client may
        // drop the answer with it: what has come already is taken and dropped, without a wait.
        char dropped[4096];
        (void)TryReceive(socket.Get(), dropped, sizeof dropped);
    }
    // Called after the lock is released, because Notice takes m_mutex itself.
    Notice(address, refusal);
    return nullptr;
}

// m_thread is assigned under m_mutex, and the new thread's BodyReturned needs the same lock. So
// the thread cannot mark the connection ended before m_thread is set for Enforce to join.
bool CSoapConnections::Start(Connection& connection, Body body) {
    try {
        std::lock_guard lock(m_mutex);
        connection.m_thread = std::thread([this, &connection, body = std::move(body)] {
            SetThreadName("SOAP Connection");
            body(connection);
            BodyReturned(connection);
        });
        return true;
    } catch (const std::system_error& error) {
        LOG_ERROR(ServerLogger(), "Unable to serve a remote administration connection from "
                                      << connection.m_address << ": " << error.what());
    }
    // No thread started, so the place is given back here; BodyReturned will never run.
    End(connection);
    return false;
}

void CSoapConnections::Abandon(Connection& connection) { End(connection); }

// The wake-up lets the endpoint's thread reap the entry in its next Enforce.
void CSoapConnections::End(Connection& connection) {
    {
        std::lock_guard lock(m_mutex);
        EndLocked(connection);
    }
    m_wake.Signal();
}

// Closing m_socket leaves m_socketFd unchanged. Example: with two connections from one address,
// the count goes 2 to 1; at the last one it reaches 0 and the address is erased.
void CSoapConnections::EndLocked(Connection& connection) {
    connection.m_socket.Reset();
    connection.m_deadline.reset();
    connection.m_next = nullptr;
    connection.m_ended = true;
    --m_live;
    if (--m_perAddress[connection.m_address] == 0) m_perAddress.erase(connection.m_address);
}

// With a continuation set, the connection keeps its socket and its place in the counts and waits
// for Enforce to start next.
void CSoapConnections::BodyReturned(Connection& connection) {
    {
        std::lock_guard lock(m_mutex);
        if (connection.m_next)
            connection.m_waiting = true;
        else
            EndLocked(connection);
    }
    m_wake.Signal();
}

// Work found under the lock is done after it is released: joining, Start and Notice all need
// m_mutex or wait for threads that take it.
void CSoapConnections::Enforce() {
    const Clock::time_point now = Clock::now();
    std::vector<std::string> overdue;
    std::vector<std::thread> ended;
    std::vector<std::pair<Connection*, Body>> due;
    {
        std::lock_guard lock(m_mutex);
        for (auto connection = m_connections.begin(); connection != m_connections.end();) {
            if (connection->m_ended) {
                // Its thread may still be returning from the body: joined outside the lock.
                if (connection->m_thread.joinable())
                    ended.push_back(std::move(connection->m_thread));
                connection = m_connections.erase(connection);
                continue;
            }
            // While stopping, a waiting continuation is due at once, whatever its time. Its
            // previous thread has already returned from the body, so joining it is brief.
            if (connection->m_waiting && (m_stopping || connection->m_continueAt <= now)) {
                // Its first thread has returned from the body: joined outside the lock.
                connection->m_waiting = false;
                ended.push_back(std::move(connection->m_thread));
                due.emplace_back(&*connection, std::move(connection->m_next));
                // A moved-from std::function is left in an unspecified state, so it is cleared
                // explicitly.
                connection->m_next = nullptr;
            }
            if (connection->m_deadline && *connection->m_deadline <= now) {
                // Shutdown, not close, ends the thread's blocking receive while the descriptor
                // number stays owned by m_socket until End. m_cut makes later SetDeadline calls
                // no-ops.
                ShutdownIgnoringErrors(connection->m_socket.Get());
                connection->m_deadline.reset();
                connection->m_cut = true;
                // During a stop, cuts are expected and not logged.
                if (!m_stopping) overdue.push_back(connection->m_address);
            }
            ++connection;
        }
    }
    for (std::thread& thread : ended) thread.join();
    // A failed Start has already ended and logged the connection.
    for (auto& [connection, next] : due) Start(*connection, std::move(next));
    for (const std::string& address : overdue)
        Notice(address, "its request did not arrive within its time");
}

// The earliest of all deadlines and waiting continuation times. Example: deadlines at 5 s and 3 s
// and a continuation at 2 s give At(2 s).
Deadline CSoapConnections::NextDeadline() const {
    std::lock_guard lock(m_mutex);
    std::optional<Clock::time_point> next;
    for (const Connection& connection : m_connections) {
        if (connection.m_deadline && (!next || *connection.m_deadline < *next))
            next = connection.m_deadline;
        if (connection.m_waiting && (!next || connection.m_continueAt < *next))
            next = connection.m_continueAt;
    }
    return next ? Deadline::At(*next) : Deadline::Never();
}

// Only connections with a deadline are cut; one carrying out a request has cleared its deadline
// and is left to finish.
void CSoapConnections::Stop() {
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (Connection& connection : m_connections)
            if (connection.m_deadline) connection.m_deadline = now;
    }
    Enforce();
}

bool CSoapConnections::Empty() const {
    std::lock_guard lock(m_mutex);
    return m_connections.empty();
}

// Take returns nullopt to suppress the line, or how many notices were held back since the last
// one. Example: 3 adds "; 3 more since the last line". The log call itself runs outside the lock.
void CSoapConnections::Notice(const std::string& address, const std::string& why) {
    std::optional<uint64_t> heldBack;
    {
        std::lock_guard lock(m_mutex);
        heldBack = m_notices.Take(address, Clock::now());
    }
    if (!heldBack) return;
    const std::string since =
        *heldBack == 0 ? "" : "; " + std::to_string(*heldBack) + " more since the last line";
    LOG_WARN(ServerLogger(), "Remote administration closed a connection from "
                                 << address << ": " << why
                                 << " (closures of its connections are logged once a minute"
                                 << since << ")");
}

void CSoapConnections::DeadlineChanged() { m_wake.Signal(); }
