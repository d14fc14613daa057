#include "server/remote/ServerImpl.h"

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
