/*
 * Picks the address a PASV reply announces, and caches the addresses of DNS names.
 * ChoosePassiveAddress works from an option set that ReadInterfacePassiveSource fills from the
 * interface registry under its lock. It takes a resolve function, so the address can come from
 * CPassiveDnsCache::Lookup. The cache's map, its count of running resolutions and its condition
 * variable are shared, under one mutex, by callers of Lookup and by the detached threads running
 * Resolve. The destructor waits on that condition until no resolution is left.
 */
#include "server/interfaces/PassiveAddress.h"

#include <sys/socket.h>

#include <thread>

#include "foundation/Messages.h"
#include "foundation/logging/Logging.h"
#include "platform/HostAddresses.h"
#include "server/interfaces/Interfaces.h"

CIPAddress ChoosePassiveAddress(const CPassiveAddressSource& source, const CIPAddress& client,
                                const std::function<CIPAddress(const std::string&)>& resolve) {
    CIPAddress external = source.pasvAddress;
    if (source.passiveMode == CInterfaceMsg::kPassiveDNS && !source.passiveDNS.empty()) {
        // A failed resolution leaves the PASV address in place, so a DNS-mode interface whose name
        // does not resolve still announces its configured address.
        if (CIPAddress resolved = resolve(source.passiveDNS); resolved.IsValid())
            external = resolved;
    }
    if (!external.IsValid()) return source.interfaceAddress;
    // A client on this host or its link cannot reach the WAN address's side either.
    if (source.dontUseExternalIPForLocal && client.IsLocal()) return source.interfaceAddress;
    return external;
}

bool ReadInterfacePassiveSource(const CInterfaceList& interfaces, int interfaceId,
                                CPassiveAddressSource& source) {
    auto lock = interfaces.Lock();
    CInterfaceRecord* record = nullptr;
    if (!interfaces.FindById(interfaceId, &record)) return false;
    source.pasvAddress = record->m_pasvAddress;
    source.passiveMode = record->m_passiveMode;
    source.passiveDNS = record->m_passiveDNS;
    return true;
}

CIPAddress CPassiveDnsCache::ResolveWithSystem(const std::string& name) {
    auto resolved = ResolveHostName(name, AF_INET, 0);
    if (!resolved || resolved.Value().empty()) {
        LOG_WARN(ServerLogger(),
                 "Unable to resolve the passive address "
                     << name << ": "
                     << (resolved ? "no IPv4 address" : resolved.Error().Describe()));
        return CIPAddress();
    }
    return CIPAddress(resolved.Value().front().AddressText());
}

CPassiveDnsCache::CPassiveDnsCache() : CPassiveDnsCache(&CPassiveDnsCache::ResolveWithSystem) {}

CPassiveDnsCache::CPassiveDnsCache(Resolver resolver) : m_resolver(std::move(resolver)) {}

CPassiveDnsCache::~CPassiveDnsCache() {
    std::unique_lock lock(m_mutex);
    m_resolved.wait(lock, [this] { return m_running == 0; });
}

CIPAddress CPassiveDnsCache::Lookup(const std::string& name, std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    Entry& entry = m_entries[name];
    // A new entry's validUntil is the clock's epoch, so a name seen for the first time is never
    // fresh and falls through to start a resolution.
    if (Clock::now() < entry.validUntil) return entry.address;
    if (!entry.resolving) {
        entry.resolving = true;
        ++m_running;
        try {
            // The name is copied into the thread, so the detached Resolve does not depend on the
            // caller's string. m_running keeps the destructor waiting until Resolve has finished.
            std::thread(&CPassiveDnsCache::Resolve, this, name).detach();
        } catch (const std::system_error& error) {
            entry.resolving = false;
            --m_running;
            LOG_ERROR(ServerLogger(), "Unable to resolve " << name << ": " << error.what());
        }
    }
    if (entry.address.IsSet()) return entry.address;
    // This is reached only while the name has no address yet. If the thread could not be started,
    // resolving is already false, so the wait ends at once and the empty address is returned.
    m_resolved.wait_for(lock, wait, [&] { return !entry.resolving; });
    return entry.address;
}

void CPassiveDnsCache::Resolve(const std::string& name) {
    CIPAddress address = m_resolver(name);
    std::lock_guard lock(m_mutex);
    Entry& entry = m_entries[name];
    entry.resolving = false;
    if (address.IsValid()) {
        entry.address = address;
        entry.validUntil = Clock::now() + kFreshFor;
    } else {
        // The last good address stays in use meanwhile.
        entry.validUntil = Clock::now() + kRetryAfter;
    }
    --m_running;
    m_resolved.notify_all();
}
