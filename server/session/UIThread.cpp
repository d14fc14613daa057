/*
 * Runs one control connection on its own thread. Create makes the stop token before the thread.
 * Run builds the CUser session in Start, fills it from the values the server thread set, then
 * sends the welcome and runs the event loop until it ends. Other threads reach the running session
 * only through the stop token, the atomic activity time, the user name under its own mutex, and
 * the watched socket duplicates under m_watchMutex, which Stop shuts down. Start always ends by
 * posting CRemoveUserMsg, and Cleanup then destroys the session.
 */
#include "server/session/UIThread.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "foundation/CommandQueue.h"
#include "foundation/IPAddress.h"
#include "foundation/Messages.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/Logging.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/ThreadName.h"
#include "server/session/SessionServices.h"
#include "server/session/User.h"

CUIThread::CUIThread(const CSessionServices& services)
    : m_services(services), m_lastActivityMs(SystemClock().MonotonicMs()) {}

CUIThread::~CUIThread() = default;

bool CUIThread::Create(int priority) {
    // A second Create keeps the token made the first time, so a thread already holding a reference
    // to it still sees the same object.
    if (!m_stop) {
        try {
            m_stop = std::make_unique<StopToken>();
        } catch (const std::system_error& error) {
            LOG_ERROR(ServerLogger(), "Unable to make the stop token of connection "
                                          << m_connectionId << ": " << error.what());
            return false;
        }
    }
    return CThreadBase::Create(priority);
}

void CUIThread::RequestStop() {
    // Before Create there is no token, so a stop request then does nothing.
    if (m_stop) m_stop->Set();
}

void CUIThread::Stop() {
    RequestStop();
    std::lock_guard lock(m_watchMutex);
    // Only the duplicates are shut down, never closed, so the session's own descriptors stay
    // valid; the lock keeps UnwatchSocket from closing a duplicate during the shutdown.
    for (const WatchedSocket& watched : m_watched) ShutdownIgnoringErrors(watched.duplicate.Get());
}

std::string CUIThread::GetUserName() const {
    std::lock_guard lock(m_userNameMutex);
    return m_userName;
}

void CUIThread::TouchActivity() { m_lastActivityMs.store(SystemClock().MonotonicMs()); }

void CUIThread::SetUserName(std::string name) {
    std::lock_guard lock(m_userNameMutex);
    m_userName = std::move(name);
}

int CUIThread::WatchSocket(int fd) {
    // When duplication fails the socket stays unwatched: Stop cannot shut it down, and only the
    // stop token reaches its waits.
    auto duplicate = DuplicateSocket(fd);
    if (!duplicate) {
        LOG_WARN(ServerLogger(), "Unable to watch the socket of connection "
                                     << m_connectionId << ": " << duplicate.Error().Describe());
        return -1;
    }
    std::lock_guard lock(m_watchMutex);
    // Keys count up from 0, so a key already removed is not handed out again.
    const int key = m_nextWatchKey++;
    m_watched.push_back({key, std::move(duplicate).Value()});
    return key;
}

void CUIThread::UnwatchSocket(int key) {
    std::lock_guard lock(m_watchMutex);
    // Erasing destroys the duplicate and closes it; an unknown key, such as the -1 of a failed
    // watch, removes nothing.
    std::erase_if(m_watched, [key](const WatchedSocket& watched) { return watched.key == key; });
}

void CUIThread::UnwatchAllSockets() {
    std::lock_guard lock(m_watchMutex);
    m_watched.clear();
}

int CUIThread::Run() {
    Start();
    return CThreadBase::Run();
}

int CUIThread::Cleanup() {
    // Reset before the base cleanup, so the control connection closes while this thread ends.
    m_session.reset();  // closes the control connection
    return CThreadBase::Cleanup();
}

void CUIThread::Start() {
    SetThreadName("User Thread");
    const ScopedLogContext context(m_connectionId);
    bool eventLoopEntered = false;
    // Nothing may leave the thread body; whatever happens, the server hears of the end.
    try {
        m_session = std::make_unique<CUser>(this, m_services);
        CUser& session = *m_session;
        if (!session.Attach(std::move(m_socket))) {
            LOG_ERROR(ServerLogger(),
                      "Error: Unable to Attach socket to thread. Terminating connection.");
            m_exitCode = kExitAttachFailed;
        } else {
            WatchSocket(session.GetHandle());
            // Must come before the setters below: Initialize resets the secure flags to false and
            // the passive address to 0, which would undo them.
            session.Initialize();
            session.SetConnectionId(m_connectionId);
            session.SetPASVAddress(CIPAddress(m_pasvAddress));
            session.SetInterfaceAddress(CIPAddress(m_interfaceAddress));
            session.SetRequiresSecureControl(m_requiresSecureControl);
            session.SetRequiresSecureData(m_requiresSecureData);
            session.SetDontUseExternalIPForLocal(m_dontUseExternalIPForLocal);
            if (!session.SendWelcomeMsg()) {
                LOG_ERROR(ServerLogger(),
                          "Error: Unable to send Welcome message. Terminating connection.");
                m_exitCode = kExitSessionFailed;
            } else {
                eventLoopEntered = true;
                if (!session.DispatchEvents()) {
                    LOG_ERROR(ServerLogger(), "Error: EventLoop. Terminating connection.");
                    m_exitCode = kExitSessionFailed;
                }
            }
        }
    } catch (const std::exception& error) {
        LOG_ERROR(ServerLogger(), "Error: " << error.what() << ". Terminating connection.");
        m_exitCode = kExitSessionFailed;
    }
    // The login is given back before the server hears of the end, so a client that reconnects
    // at once is not refused for a login it no longer holds.
    if (eventLoopEntered) {
        try {
            // A throwing logout is caught here, so the end is still reported below.
            m_session->Logout();
        } catch (const std::exception& error) {
            LOG_ERROR(ServerLogger(), "Unable to give back the login: " << error.what());
        }
    }
    // The duplicates are closed before the server hears of the end.
    UnwatchAllSockets();
    m_services.CommandQueue().Post(CRemoveUserMsg(static_cast<int>(m_connectionId), m_interfaceId));
}
