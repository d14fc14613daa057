#pragma once
// The listening socket of one interface. Its accept handler decides, connection by connection,
// whether the client may stay: clients are refused while logins are disabled on the interface,
// while the interface is full, or when the block list refuses their address. An admitted
// connection is counted on its interface here, at once (its CConnectionSlot), and leaves the
// listener thread in a CInsertUserMsg to the server thread, which owns the socket and the slot
// from then on.
//
// When the process runs out of descriptors, accepting pauses for kDescriptorPause at a time
// (the clients wait in the kernel's queue) instead of finding the same queued connection again
// at once, and the condition is logged at most once per kDescriptorReportInterval.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/IPAddress.h"
#include "foundation/Settings.h"
#include "foundation/net/WinsockBase.h"

class CCommandQueue;
class CInterfaceList;

// What the listener thread and its listeners need from the server; set before the thread
// starts and left alone while it runs. The functions are called on the listener thread.
struct CListenerServices {
    CInterfaceList* interfaces = nullptr;   // the registry the listener thread keeps
    CCommandQueue* commandQueue = nullptr;  // accepted connections and interface reports
    CSettings* settings = nullptr;          // the live settings, read under SettingsLock()
    // The block list's verdict on a client's address: true admits it. Empty admits everyone.
    std::function<bool(const CIPAddress&)> isAllowed;
    // The id of a newly accepted connection: 1 and up; 0 when none can be given (the client
    // is then refused as at the connection limit). Empty gives none.
    std::function<unsigned int()> nextConnectionId;
};

class CListener : public CWinsockBase {
public:
    static constexpr std::chrono::milliseconds kDescriptorPause{250};
    static constexpr std::chrono::seconds kDescriptorReportInterval{60};

    // services must outlive the listener (the listener thread keeps them).
    CListener(int interfaceId, const CListenerServices& services);

    int GetInterfaceId() const { return m_interfaceId; }

protected:
    // Accepts every connection queued now (at most one backlog's worth per call) and decides
    // on each. Refusals are logged at CONNECT on the Server logger; the listener stays open.
    void OnAccept(int error) override;
    // The listening socket failed: it is closed.
    void OnClose(int error) override;
    // Only logged: the server's interface refresh follows the host's addresses.
    void OnAddressListChanged(int error) override;

private:
    // False when no connection was waiting (or accepting failed).
    bool AcceptNext();
    // Accepting failed for want of descriptors (or memory): pauses it, and logs failure when
    // the last report is kDescriptorReportInterval old.
    void PauseForResources(const SysError& failure);
    void Decide(CWinsockBase& connection, unsigned int connectionId);
    // Sends the text of setting in one send and logs why the connection is closed.
    void Refuse(CWinsockBase& connection, TextSetting setting, const char* reason);

    int m_interfaceId;
    const CListenerServices& m_services;
    // When the lack of descriptors was last logged, and how often it recurred since.
    std::optional<std::chrono::steady_clock::time_point> m_resourcesReported;
    uint64_t m_resourceFailuresSinceReport = 0;
};
