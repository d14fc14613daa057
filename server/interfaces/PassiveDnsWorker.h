#pragma once
// Resolves the PassiveDNS names of interfaces away from the server thread, which must never
// wait for a resolver: the worker resolves every name it was given, then hands the answers to
// its deliver function (on the worker's thread) unless it was disconnected meanwhile.
//
//     auto worker = std::make_shared<CPassiveDnsWorker>(requests, resolver, deliver);
//     worker->Create();  worker->Resume();
//     ...
//     worker->Disconnect();  // answers are dropped from now on; the thread ends by itself

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/IPAddress.h"
#include "foundation/ThreadBase.h"

class CPassiveDnsWorker : public CThreadBase {
public:
    struct Request {
        int interfaceId = -1;
        std::string passiveDNS;
    };
    struct Answer {
        int interfaceId = -1;
        std::string passiveDNS;             // the name resolved
        std::vector<CIPAddress> addresses;  // in the resolver's order; empty when it failed
    };
    // Appends the addresses of name; false when it does not resolve. May wait.
    using Resolver = std::function<bool(const std::string& name, std::vector<CIPAddress>& out)>;
    using Deliver = std::function<void(std::vector<Answer> answers)>;

    CPassiveDnsWorker(std::vector<Request> requests, Resolver resolver, Deliver deliver);

    // From any thread: the answers are dropped from now on. When deliver is running, waits
    // for it to return.
    void Disconnect();

protected:
    int Run() override;

private:
    const std::vector<Request> m_requests;
    const Resolver m_resolver;
    std::mutex m_deliverMutex;
    Deliver m_deliver;
};
