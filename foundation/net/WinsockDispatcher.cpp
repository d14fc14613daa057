/*
 * Implements the per-thread registry and wait behind CWinsockBase. Run rebuilds a poll set every
 * round from the stop descriptor, the work queue, the optional address-change socket and each
 * registered socket's wanted events; it then waits, runs queued tasks, and hands ready sockets to
 * DeliverSocketEvents or change messages to DeliverNetworkChanges. Sockets are reached only
 * through the serial that Register returned, and are looked up again before each handler, so a
 * handler may close or delete any socket. Only BindToCurrentThread, Retire and IsServingThread
 * touch the binding, under m_bindMutex, because other threads call them; the socket map and change
 * socket are used on the serving thread alone.
 */
#include "foundation/net/WinsockDispatcher.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "foundation/logging/Logging.h"
#include "foundation/net/WinsockBase.h"
#include "platform/NetworkChanges.h"
#include "platform/PollSet.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "platform/SystemError.h"

CWinsockDispatcher::CWinsockDispatcher() {
    // A queued task that fails is reported through the socket log by the work queue's reporter.
    m_work.SetErrorReporter([](const char* what) {
        LOG_ERROR(SocketLogger(), "A queued socket task failed: " << what);
    });
}

CWinsockDispatcher::~CWinsockDispatcher() = default;

bool CWinsockDispatcher::Post(Task task) { return m_work.Post(std::move(task)); }

bool CWinsockDispatcher::IsServingThread() const {
    std::lock_guard lock(m_bindMutex);
    // After Retire this is false even on the thread that served.
    return !m_retired && m_servingThread == std::this_thread::get_id();
}

bool CWinsockDispatcher::BindToCurrentThread() {
    std::lock_guard lock(m_bindMutex);
    // A dispatcher binds at most once: one already bound to any thread, or retired, refuses, so it
    // never serves a second thread.
    if (m_retired || m_servingThread != std::thread::id()) return false;
    m_servingThread = std::this_thread::get_id();
    m_work.AttachToCurrentThread();
    return true;
}

void CWinsockDispatcher::Retire() {
    {
        std::lock_guard lock(m_bindMutex);
        // The flag is set under the lock before the queue shuts down, so IsServingThread and
        // BindToCurrentThread already see the dispatcher as retired.
        m_retired = true;
    }
    m_work.Shutdown();
}

uint64_t CWinsockDispatcher::Register(CWinsockBase* socket) {
    // Serials start at 1 and only grow, so 0 (CWinsockBase's 'not registered') is never handed out
    // and a stale serial finds nothing.
    uint64_t serial = m_nextSerial++;
    m_sockets.emplace(serial, socket);
    return serial;
}

// Erasing a serial that is not present does nothing.
void CWinsockDispatcher::Unregister(uint64_t serial) { m_sockets.erase(serial); }

CWinsockBase* CWinsockDispatcher::Find(uint64_t serial) const {
    auto found = m_sockets.find(serial);
    return found == m_sockets.end() ? nullptr : found->second;
}

bool CWinsockDispatcher::WatchNetworkChanges() {
    if (m_networkChanges) return true;
    // A failed open is remembered: later calls return false without trying or logging again.
    if (m_networkChangesFailed) return false;
    auto opened = OpenNetworkChangeSocket();
    if (!opened) {
        // Said once: the sockets still serve, only address changes go unnoticed.
        m_networkChangesFailed = true;
        LOG_WARN(SocketLogger(),
                 "Address changes will not be noticed: " << opened.Error().Describe());
        return false;
    }
    m_networkChanges = std::move(opened).Value();
    return true;
}

bool CWinsockDispatcher::Run(const StopToken& stop, long eventMask, Deadline deadline) {
    struct Watched {
        uint64_t serial;
        int fd;
        size_t index;
    };
    PollSet set;
    std::vector<Watched> watched;
    for (;;) {
        if (stop.IsSet()) return true;
        // Rebuilt for every wait: handlers and tasks may have added, closed or deleted sockets.
        set.Clear();
        watched.clear();
        // The stop descriptor is always watched, so setting stop wakes the wait.
        set.Add(stop.Fd(), POLLIN);
        const size_t workIndex = set.Add(m_work.PollFd(), POLLIN);
        // SIZE_MAX marks that no change socket is watched in this round.
        const size_t changesIndex =
            m_networkChanges ? set.Add(m_networkChanges.Get(), POLLIN) : SIZE_MAX;
        for (const auto& [serial, socket] : m_sockets) {
            short events = socket->PollEvents();
            // A socket wanting no events (nothing armed) is left out of the wait entirely.
            if (events != 0) {
                // The descriptor is kept so delivery can tell whether the serial's object now
                // holds a different one.
                int fd = socket->GetSocket();
                watched.push_back({serial, fd, set.Add(fd, events)});
            }
        }

        WaitResult waited = set.Wait(deadline);
        if (waited == WaitResult::TimedOut) return false;
        if (waited == WaitResult::Failed) {
            // errno is copied at once, before logging can change it.
            int error = errno;
            LOG_ERROR(SocketLogger(),
                      "poll over " << set.Size() << " descriptors failed: " << ErrnoText(error));
            return false;
        }
        // Checked again so that stop wins over events ready in the same round.
        if (stop.IsSet()) return true;

        // Queued tasks run before this round's socket events; sockets they close are skipped by
        // the lookup in delivery.
        if (set.Returned(workIndex) != 0) m_work.Dispatch();
        long delivered = 0;
        if (changesIndex != SIZE_MAX && set.Returned(changesIndex) != 0)
            delivered |= DeliverNetworkChanges();
        for (const Watched& entry : watched) {
            short returned = set.Returned(entry.index);
            if (returned != 0) delivered |= DeliverSocketEvents(entry.serial, entry.fd, returned);
        }
        // With eventMask kRead (0x01) and a round that delivered only kWrite (0x02), 0x02 & 0x01
        // is 0, so the loop waits again; a mask of 0 never matches.
        if ((delivered & eventMask) != 0) return true;
    }
}

long CWinsockDispatcher::DeliverNetworkChanges() {
    auto read = ReadNetworkChanges(m_networkChanges.Get());
    if (!read) {
        LOG_ERROR(SocketLogger(), "Reading address changes failed: " << read.Error().Describe());
        return 0;
    }
    long changed = 0;
    if (read.Value().addresses) changed |= CWinsockBase::kAddressListChange;
    if (read.Value().routes) changed |= CWinsockBase::kRoutingInterfaceChange;
    if (changed == 0) return 0;
    // Serials are gathered first because handlers may add or remove sockets; sockets added
    // meanwhile miss this change.
    std::vector<uint64_t> serials;
    for (const auto& [serial, socket] : m_sockets)
        if ((socket->m_eventMask & changed) != 0) serials.push_back(serial);
    long delivered = 0;
    // Address changes reach every selecting socket before route changes do.
    for (long event : {CWinsockBase::kAddressListChange, CWinsockBase::kRoutingInterfaceChange}) {
        if ((changed & event) == 0) continue;
        for (uint64_t serial : serials) {
            // Looked up again: an earlier handler may have closed or deleted it.
            CWinsockBase* socket = Find(serial);
            if (!socket || (socket->m_eventMask & event) == 0) continue;
            socket->CallHandler(event, 0);
            delivered |= event;
        }
    }
    return delivered;
}

long CWinsockDispatcher::DeliverSocketEvents(uint64_t serial, int fd, short returned) {
    // POLLERR or POLLHUP counts as failure, but the socket's pending error is taken only with
    // POLLERR.
    const bool failed = (returned & (POLLERR | POLLHUP)) != 0;
    int error = (returned & POLLERR) != 0 ? TakeSocketError(fd) : 0;
    long delivered = 0;
    // The order of a round: accept, read, write, close, so that a last connection or the last
    // data is handled before the close.
    for (long event :
         {CWinsockBase::kAccept, CWinsockBase::kRead, CWinsockBase::kWrite, CWinsockBase::kClose}) {
        // Looked up again for each handler: the one before may have closed, detached,
        // re-attached or deleted the socket.
        CWinsockBase* socket = Find(serial);
        // A different descriptor means the object detached and attached another socket, so the
        // rest of this stale round is dropped.
        if (!socket || socket->GetSocket() != fd) break;
        bool fire = false;
        switch (event) {
            case CWinsockBase::kAccept:
                fire = socket->m_listening && !socket->m_peerClosed &&
                       (returned & (POLLIN | POLLERR)) != 0;
                break;
            case CWinsockBase::kRead:
                // Read and write are one-shot: the armed flag clears when the event fires and is
                // armed again later. A failure fires them too, so the handler's call sees the
                // error.
                fire = socket->m_readArmed && ((returned & POLLIN) != 0 || failed);
                if (fire) socket->m_readArmed = false;
                break;
            case CWinsockBase::kWrite:
                fire = socket->m_writeArmed && ((returned & POLLOUT) != 0 || failed);
                if (fire) socket->m_writeArmed = false;
                break;
            case CWinsockBase::kClose:
                // Noted even when not selected: a socket that hung up is polled no more.
                if (!socket->m_peerClosed && ((returned & POLLRDHUP) != 0 || failed)) {
                    socket->m_peerClosed = true;
                    fire = true;
                }
                break;
        }
        // Armed flags and the close mark change even for unselected events; only the handler call
        // depends on m_eventMask.
        if (!fire || (socket->m_eventMask & event) == 0) continue;
        socket->CallHandler(event, error);
        delivered |= event;
    }
    return delivered;
}
