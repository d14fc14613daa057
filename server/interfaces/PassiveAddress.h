#pragma once
// The address a PASV reply announces, and the cache of passive addresses given as DNS names.
//
// An interface announces its PASV address (the WAN address in automatic mode, the configured
// one in PASV-address mode, the resolved PassiveDNS name in DNS mode), or its own address when
// it has none; local clients (private network, loopback, link-local) may be told the
// interface's own address instead.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/IPAddress.h"
#include "foundation/ProcessSingleton.h"

class CInterfaceList;

// An interface's passive-address options.
struct CPassiveAddressSource {
    CIPAddress interfaceAddress;
    CIPAddress pasvAddress;
    int passiveMode = 0;     // CInterfaceMsg::kPassiveAuto, kPassiveAddress, kPassiveDNS
    std::string passiveDNS;  // the name resolved in DNS mode
    bool dontUseExternalIPForLocal = true;
};

// The address announced to client: in DNS mode the name's address (resolve may give an empty
// address, which falls back to the PASV address); otherwise the PASV address; the interface
// address when that is not a dotted IPv4 address, or when dontUseExternalIPForLocal is set and
// the client is local (CIPAddress::IsLocal).
CIPAddress ChoosePassiveAddress(const CPassiveAddressSource& source, const CIPAddress& client,
                                const std::function<CIPAddress(const std::string&)>& resolve);

// The current passive options of interface interfaceId from the interface registry (they
// follow WAN-address and DNS changes while the connection runs; taken under its lock). False,
// source untouched, when the registry has no such interface.
bool ReadInterfacePassiveSource(const CInterfaceList& interfaces, int interfaceId,
                                CPassiveAddressSource& source);

// IPv4 addresses of DNS names, resolved off the caller's thread. A lookup answers from the
// cache at once while the address is fresh; otherwise it starts one resolution of the name in
// the background (never two at a time) and answers with the old address at once, or, when it
// has none, waits at most the given time for the new one. So a session never waits long for a
// slow or dead name server.
//
// The process's cache is GetInstance() (ProcessSingleton); it lasts until the process ends.
class CPassiveDnsCache : public ProcessSingleton<CPassiveDnsCache> {
public:
    // Resolves a name to its first IPv4 address; empty when it has none. Runs on a thread of
    // its own.
    using Resolver = std::function<CIPAddress(const std::string& name)>;

    static constexpr std::chrono::seconds kFreshFor{300};
    // How soon a name that did not resolve is tried again.
    static constexpr std::chrono::seconds kRetryAfter{30};
    static constexpr std::chrono::milliseconds kDefaultWait{2000};

    // A cache on the system resolver.
    CPassiveDnsCache();
    explicit CPassiveDnsCache(Resolver resolver);
    // Waits for the resolutions still running.
    ~CPassiveDnsCache();
    CPassiveDnsCache(const CPassiveDnsCache&) = delete;
    CPassiveDnsCache& operator=(const CPassiveDnsCache&) = delete;

    // name's address, as described above; empty when none is known yet.
    CIPAddress Lookup(const std::string& name, std::chrono::milliseconds wait = kDefaultWait);

    // The system resolver: the first IPv4 address of name.
    static CIPAddress ResolveWithSystem(const std::string& name);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        CIPAddress address;
        Clock::time_point validUntil;  // then the name is resolved again
        bool resolving = false;
    };

    void Resolve(const std::string& name);

    Resolver m_resolver;
    std::mutex m_mutex;
    std::condition_variable m_resolved;
    std::map<std::string, Entry> m_entries;
    int m_running = 0;  // resolutions in flight
};
