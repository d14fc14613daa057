/*
 * Runs the remote-administration endpoint on a thread of its own. Start refuses an empty
 * administrator's password, then stores the parameters and a new stop token under m_mutex and
 * launches the thread. Run copies both out, records its thread id and calls CServerImpl::serve
 * until it returns. Stop sets the token and asks the server to stop serving.
 */
#include "server/remote/SoapThread.h"

#include <openssl/crypto.h>

#include <exception>

#include "foundation/Sha1.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/Logging.h"
#include "platform/StopToken.h"
#include "platform/ThreadName.h"
#include "server/remote/ServerImpl.h"

CSoapThread::CSoapThread(CServerImpl& server) : m_server(server) {}

bool CSoapThread::IsCurrentThread() const {
    // The endpoint thread is checked first and needs no lock; otherwise the id that Run records is
    // compared, and that id is the default one while no Run is in progress.
    if (m_server.IsEndpointThread()) return true;
    std::lock_guard lock(m_mutex);
    return m_threadId == std::this_thread::get_id();
}

bool CSoapThread::Start(const Parameters& parameters) {
    // SECURITY: the administrator's password guards the whole server; without one the
    // endpoint would let anybody in.
    if (IsEmptyPasswordDigest(m_server.GetPasswordDigest())) {
        LOG_ERROR(ServerLogger(),
                  "Remote administration is not started: the administrator's "
                  "password is empty; set one to allow remote access");
        return false;
    }
    // Made outside the lock: if it cannot be allocated, the failure is logged and the start
    // refused with nothing stored.
    std::shared_ptr<StopToken> stop;
    try {
        stop = std::make_shared<StopToken>();
    } catch (const std::exception& error) {
        LOG_ERROR(ServerLogger(), "Unable to start remote administration: " << error.what());
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        // While a thread runs, it keeps its parameters and token, so a second Start is refused.
        if (CThreadBase::IsRunning()) return false;
        m_parameters = parameters;
        m_stop = stop;
    }
    if (!Create(0)) return false;
    Resume();
    return true;
}

void CSoapThread::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) m_stop->Set();
    }
    m_server.StopServing();
}

int CSoapThread::Run() {
    SetThreadName("SOAP Thread");
    const ScopedLogContext context("Server");
    Parameters parameters;
    std::shared_ptr<StopToken> stop;
    {
        std::lock_guard lock(m_mutex);
        parameters = m_parameters;
        // From here on only the local copy holds the key password; the stored one is wiped so that
        // it does not stay in the object while the endpoint runs.
        OPENSSL_cleanse(m_parameters.keyPassword.data(), m_parameters.keyPassword.size());
        m_parameters.keyPassword.clear();
        // Run holds its own reference, so the token stays alive even when a later Start replaces
        // m_stop.
        stop = m_stop;
        m_threadId = std::this_thread::get_id();
    }
    try {
        m_server.serve(nullptr, parameters.port, parameters.certificateFile.c_str(),
                       parameters.keyFile.c_str(), parameters.keyPassword.c_str(), stop);
    } catch (...) {
        LOG_ERROR(ServerLogger(), "An Unexpected exception has terminated the SOAP Access thread.");
        Stop();
    }
    OPENSSL_cleanse(parameters.keyPassword.data(), parameters.keyPassword.size());
    {
        std::lock_guard lock(m_mutex);
        m_threadId = {};
    }
    return CThreadBase::Run();
}
