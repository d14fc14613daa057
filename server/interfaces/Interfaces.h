#pragma once
// The registry of listening interfaces: one record per local address the server listens on,
// with its options, its listening socket object and the count of connections open on it.
//
// The listener thread is the only thread that makes, changes and deletes records, and it
// holds the registry's lock while it does. Every other thread holds the lock (Lock()) from a
// lookup until it has finished with the record it found. Two fields are exceptions: the
// connection count, which the listener raises at admission (ReserveConnection) and the
// connection's slot lowers when it goes, both atomically, and AllowLogin, which the status
// page may switch with one atomic store.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ConnectionSlot.h"
#include "foundation/IPAddress.h"
#include "foundation/Messages.h"
#include "foundation/ProcessSingleton.h"

class CListener;
struct CListenerServices;

class CInterfaceRecord {
public:
    // The defaults of a new interface and the next interface id of the process (ids start at 0
    // and are never reused, so -1 never names a record).
    CInterfaceRecord();
    // A listener still open is closed here; that must happen on the listener thread.
    ~CInterfaceRecord();
    CInterfaceRecord(const CInterfaceRecord&) = delete;
    CInterfaceRecord& operator=(const CInterfaceRecord&) = delete;

    int GetId() const { return m_id; }
    // Null leaves the text empty.
    void SetAddress(const char* text) { m_address = text ? text : ""; }
    void SetPassiveDNS(const char* text) { m_passiveDNS = text ? text : ""; }

    // Replaces the listener with a new one for this record's id; the socket itself is opened
    // by the listener thread. Listener thread only. False when none could be made.
    bool CreateListener(const CListenerServices& services);
    // Stops sending on the listener, closes and deletes it. Nothing without a listener.
    // Listener thread only.
    void ShutdownListener();
    CListener* GetListener() const { return m_listener.get(); }
    // Whether the listener listens: marked by the listener thread once it does, cleared when
    // the listener is replaced or closed. Any thread.
    void MarkListening() { m_listening.store(true); }
    bool IsListening() const { return m_listening.load(); }

    std::string m_address;     // dotted IPv4 text: the interface's name and registry subkey
    CIPAddress m_pasvAddress;  // announced in PASV replies
    std::string m_passiveDNS;  // resolved for the PASV address when PassiveMode is 2
    int m_passiveMode = CInterfaceMsg::kPassiveAuto;
    int m_interfaceActive = 0;  // to listen; 1 once listening started, 0 when shut down
    int m_requiresSecureControl = 0;
    int m_requiresSecureData = 0;
    int m_isUserSpecified = 0;         // added by hand, not found among the host's addresses
    std::atomic<int> m_allowLogin{1};  // connections are accepted
    bool m_dontUseExternalIPForLocal = true;
    unsigned int m_listenPort = 0;
    unsigned int m_connectionLimit = 0;
    std::atomic<long> m_connectionCount{0};  // connections open on the interface
    int m_pendingDelete = 0;                 // removed while connections remained

private:
    int m_id;
    std::unique_ptr<CListener> m_listener;
    std::atomic<bool> m_listening{false};
};

// Fills message's address, id and options and the connection count from record. Status and
// the message's base fields are not touched.
void CopyInterfaceRecordToMsg(CInterfaceMsg& message, const CInterfaceRecord& record);

// The process's registry is GetInstance() (ProcessSingleton); DeleteInstance is the final
// clean-up's, after the listener thread has ended.
class CInterfaceList : public ProcessSingleton<CInterfaceList> {
public:
    CInterfaceList() = default;
    ~CInterfaceList();
    CInterfaceList(const CInterfaceList&) = delete;
    CInterfaceList& operator=(const CInterfaceList&) = delete;

    // The registry's lock, held for the returned object's life.
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(m_mutex); }

    // The calls below expect the caller to hold the lock (the listener thread needs it only
    // for the changing ones).

    // Appends record; the registry owns it from now on.
    void Add(std::unique_ptr<CInterfaceRecord> record);
    // The first record with that id, removed ones included (their connections still end on
    // them); *out is written only when one is found.
    bool FindById(int id, CInterfaceRecord** out) const;
    // The first record with that address text, ignoring letter case. A removed record that
    // waits for its connections to end is not found: the address may come back as a new
    // interface.
    bool FindByName(std::string_view address, CInterfaceRecord** out) const;
    // Removes record, at once when no connection is open on it; otherwise it is marked and
    // stays findable by id until the registry is next emptied. Its listener must already be
    // shut down.
    void Remove(CInterfaceRecord* record);
    // Deletes record at once; the records after it keep their order.
    void Delete(CInterfaceRecord* record);
    // Deletes every record (on the listener thread, or once it has ended).
    void DeleteAll();
    // Every record in insertion order, removed ones included.
    const std::vector<std::unique_ptr<CInterfaceRecord>>& Records() const { return m_records; }

    // These take the lock themselves.

    // A copy of every record not removed, in registry order (the server's interface list).
    std::vector<CInterfaceMsg> CopyInterfaces() const;
    // How many records not removed listen.
    int CountListening() const;
    // Adds delta to the connection count of the record with that id. False when there is none.
    bool AdjustConnectionCount(int id, long delta);
    // Admits one more connection on the record with that id: its count is checked against
    // its connection limit and raised in one step, so a burst of clients can never pass the
    // limit. The slot lowers the count again when it goes (the registry must outlive it; a
    // removed record stays findable while counted). Empty when no live record has the id or
    // the count has reached the limit.
    CConnectionSlot ReserveConnection(int id);

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<CInterfaceRecord>> m_records;
};
