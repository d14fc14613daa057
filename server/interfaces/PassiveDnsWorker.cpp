/*
 * Resolves each requested name in order on its own thread, then passes all the answers to deliver
 * in one call. That call holds the mutex Disconnect takes, so once Disconnect returns, deliver is
 * neither running nor called again.
 */
#include "server/interfaces/PassiveDnsWorker.h"

#include <exception>

#include "foundation/logging/Logging.h"
#include "platform/ThreadName.h"

CPassiveDnsWorker::CPassiveDnsWorker(std::vector<Request> requests, Resolver resolver,
                                     Deliver deliver)
    : m_requests(std::move(requests)),
      m_resolver(std::move(resolver)),
      m_deliver(std::move(deliver)) {}

void CPassiveDnsWorker::Disconnect() {
    std::lock_guard lock(m_deliverMutex);
    m_deliver = nullptr;
}

int CPassiveDnsWorker::Run() {
    SetThreadName("Passive DNS");
    // Nothing may leave the thread body.
    try {
        std::vector<Answer> answers;
        for (const Request& request : m_requests) {
            Answer answer{request.interfaceId, request.passiveDNS, {}};
            // A failed resolution may already have appended some addresses; clearing them makes an
            // empty list the only sign of failure.
            if (!m_resolver(request.passiveDNS, answer.addresses)) answer.addresses.clear();
            answers.push_back(std::move(answer));
        }
        std::lock_guard lock(m_deliverMutex);
        if (m_deliver) m_deliver(std::move(answers));
    } catch (const std::exception& error) {
        LOG_ERROR(ServerLogger(), "Unable to resolve the passive addresses: " << error.what());
        m_exitCode = -1;
    }
    return CThreadBase::Run();
}
