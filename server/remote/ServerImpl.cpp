/*
 * Gives the users-change operations a default answer that reports nothing written, turns a
 * callback-style users change into a blocking wait, and keeps the remote-administration endpoint's
 * settings. AwaitVerdict hands a change a callback that fills a promise, then waits on the
 * matching future, optionally giving up the caller's OperationTurn meanwhile. The settings
 * accessors each take m_remoteMutex, so the server can set values while the endpoint's threads
 * read whole copies.
 */
#include "server/remote/ServerImpl.h"

#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "foundation/logging/Logging.h"

namespace {

// The answer of a server that keeps no users.
void KeepsNoUsers(CServerImpl::UsersDone done) {
    // The callback is taken over here and called once, on the caller's thread, before the
    // operation returns: the "refused at once" path of the users-change contract.
    const CServerImpl::UsersDone answer = std::move(done);
    answer(UsersVerdict::NotWritten("This server keeps no users"));
}

}  // namespace

// Each of the six users changes ignores its arguments and goes to KeepsNoUsers, so a caller
// waiting with AwaitVerdict gets NotWritten without blocking.
void CServerImpl::AddUser(const CProfileRecord& /*user*/, UsersDone done) {
    KeepsNoUsers(std::move(done));
}

void CServerImpl::DeleteUser(const std::string& /*name*/, UsersDone done) {
    KeepsNoUsers(std::move(done));
}

void CServerImpl::AddRoot(const std::string& /*user*/, const std::string& /*rootName*/,
                          const std::string& /*physicalPath*/, unsigned /*permissions*/,
                          UsersDone done) {
    KeepsNoUsers(std::move(done));
}

void CServerImpl::DeleteRoot(const std::string& /*user*/, const std::string& /*rootName*/,
                             UsersDone done) {
    KeepsNoUsers(std::move(done));
}

void CServerImpl::ChangePassword(const std::string& /*name*/, const std::string& /*oldPassword*/,
                                 const std::string& /*newPassword*/, UsersDone done) {
    KeepsNoUsers(std::move(done));
}

void CServerImpl::RenameUser(const std::string& /*name*/, const std::string& /*newName*/,
                             UsersDone done) {
    KeepsNoUsers(std::move(done));
}

// The verdict travels through a promise: start passes the callback to the users change, the
// callback sets the value on whichever thread gives the verdict, and this thread waits on the
// future.
UsersVerdict CServerImpl::AwaitVerdict(const std::function<void(UsersDone)>& start,
                                       OperationTurn* turn) {
    try {
        // Shared: the writer may still be inside set_value when the wait below returns.
        auto verdict = std::make_shared<std::promise<UsersVerdict>>();
        std::future<UsersVerdict> answered = verdict->get_future();
        // The lambda holds its own copy of the shared pointer, so the promise outlives this frame
        // for as long as any copy of the callback does.
        start([verdict](const UsersVerdict& given) { verdict->set_value(given); });
        // Queued in its turn; the next operations queue theirs meanwhile and share the write.
        if (turn)
            turn->GiveUpWhile([&] { answered.wait(); });
        else
            answered.wait();
        // An exception thrown by start, by make_shared or from the future is caught below and
        // reported as NotWritten with its message.
        return answered.get();
    } catch (const std::exception& error) {
        LOG_ERROR(ServerLogger(), "Unable to change the users: " << error.what());
        return UsersVerdict::NotWritten(error.what());
    }
}

// After unlock the unique_lock no longer owns the mutex. Relocking on both paths means the caller
// holds its turn again, whether wait returns or throws, and the OperationTurn destructor releases
// it as usual.
void CServerImpl::OperationTurn::GiveUpWhile(const std::function<void()>& wait) {
    m_lock.unlock();
    try {
        wait();
    } catch (...) {
        m_lock.lock();
        throw;
    }
    m_lock.lock();
}

// Each accessor copies under m_remoteMutex, so a reader never sees a string or digest half set by
// the server thread.
std::string CServerImpl::GetWebDirectory() const {
    std::lock_guard lock(m_remoteMutex);
    return m_webDirectory;
}

void CServerImpl::SetWebDirectory(const std::string& directory) {
    std::lock_guard lock(m_remoteMutex);
    m_webDirectory = directory;
}

std::string CServerImpl::GetWebUser() const {
    std::lock_guard lock(m_remoteMutex);
    return m_webUser;
}

void CServerImpl::SetWebUser(const std::string& user) {
    std::lock_guard lock(m_remoteMutex);
    m_webUser = user;
}

Sha1Digest CServerImpl::GetPasswordDigest() const {
    std::lock_guard lock(m_remoteMutex);
    return m_passwordDigest;
}

void CServerImpl::SetPasswordDigest(const Sha1Digest& digest) {
    std::lock_guard lock(m_remoteMutex);
    m_passwordDigest = digest;
}

bool CServerImpl::GetSecureAccess() const {
    std::lock_guard lock(m_remoteMutex);
    return m_secureAccess;
}

void CServerImpl::SetSecureAccess(bool secure) {
    std::lock_guard lock(m_remoteMutex);
    m_secureAccess = secure;
}

bool CServerImpl::GetWebAccess() const {
    std::lock_guard lock(m_remoteMutex);
    return m_webAccess;
}

void CServerImpl::SetWebAccess(bool enabled) {
    std::lock_guard lock(m_remoteMutex);
    m_webAccess = enabled;
}

RequestTimes CServerImpl::GetRequestTimes() const {
    std::lock_guard lock(m_remoteMutex);
    return m_requestTimes;
}

void CServerImpl::SetRequestTimes(const RequestTimes& times) {
    std::lock_guard lock(m_remoteMutex);
    m_requestTimes = times;
}

CSoapConnections::Limits CServerImpl::GetConnectionLimits() const {
    std::lock_guard lock(m_remoteMutex);
    return m_connectionLimits;
}

void CServerImpl::SetConnectionLimits(const CSoapConnections::Limits& limits) {
    std::lock_guard lock(m_remoteMutex);
    m_connectionLimits = limits;
}

std::chrono::milliseconds CServerImpl::GetFailedLoginDelay() const {
    std::lock_guard lock(m_remoteMutex);
    return m_failedLoginDelay;
}

void CServerImpl::SetFailedLoginDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_remoteMutex);
    m_failedLoginDelay = delay;
}
