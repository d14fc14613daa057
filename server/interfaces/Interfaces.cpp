/*
 * Implements the interface registry. Each record takes the next process-wide id when built and
 * owns its listener, and the list owns the records in insertion order. Removing a record marks it;
 * it is deleted at once only when no connection is counted on it, otherwise it stays findable by
 * id until the list is emptied. ReserveConnection checks the count against the limit and raises it
 * in one step, and returns a slot whose release lowers the count through AdjustConnectionCount.
 */
#include "server/interfaces/Interfaces.h"

#include <algorithm>

#include "platform/AsciiText.h"
#include "server/interfaces/Listener.h"

namespace {

// The last interface id handed out; the first record of the process gets 0.
std::atomic<int> g_lastInterfaceId{-1};

}  // namespace

// fetch_add returns the previous value, so adding one yields the new id: starting from -1 the
// first record gets 0 and the next gets 1.
CInterfaceRecord::CInterfaceRecord() : m_id(g_lastInterfaceId.fetch_add(1) + 1) {}

CInterfaceRecord::~CInterfaceRecord() = default;

bool CInterfaceRecord::CreateListener(const CListenerServices& services) {
    // Cleared first so the new listener does not count as listening until the listener thread
    // marks it.
    m_listening = false;
    m_listener.reset();  // closed first: the new one may bind the same address and port
    m_listener = std::make_unique<CListener>(m_id, services);
    return true;
}

void CInterfaceRecord::ShutdownListener() {
    m_listening = false;
    // Without a listener, only the listening flag is cleared.
    if (!m_listener) return;
    m_listener->Close();
    m_listener.reset();
}

void CopyInterfaceRecordToMsg(CInterfaceMsg& message, const CInterfaceRecord& record) {
    message.SetAddress(CIPAddress(record.m_address));
    message.SetInterfaceId(record.GetId());
    // AllowLogin may be stored without the lock, so it is read atomically.
    message.SetAllowLogin(record.m_allowLogin.load());
    message.SetConnectionLimit(record.m_connectionLimit);
    message.SetInterfaceActive(record.m_interfaceActive);
    message.SetIsUserSpecified(record.m_isUserSpecified);
    message.SetRequiresSecureControl(record.m_requiresSecureControl);
    message.SetRequiresSecureData(record.m_requiresSecureData);
    message.SetListenPort(record.m_listenPort);
    // The long count is narrowed to the message's int.
    message.SetConnectionCount(static_cast<int>(record.m_connectionCount.load()));
    message.SetPassiveMode(record.m_passiveMode);
    message.SetPASVAddress(record.m_pasvAddress);
    message.SetPassiveDNS(record.m_passiveDNS);
    message.SetDontUseExternalIPForLocal(record.m_dontUseExternalIPForLocal);
}

CInterfaceList::~CInterfaceList() { DeleteAll(); }

void CInterfaceList::Add(std::unique_ptr<CInterfaceRecord> record) {
    if (record) m_records.push_back(std::move(record));
}

bool CInterfaceList::FindById(int id, CInterfaceRecord** out) const {
    for (const auto& record : m_records) {
        if (record->GetId() == id) {
            *out = record.get();
            return true;
        }
    }
    return false;
}

bool CInterfaceList::FindByName(std::string_view address, CInterfaceRecord** out) const {
    for (const auto& record : m_records) {
        if (!record->m_pendingDelete && EqualsIgnoringCase(record->m_address, address)) {
            *out = record.get();
            return true;
        }
    }
    return false;
}

void CInterfaceList::Remove(CInterfaceRecord* record) {
    // Marked first, so FindByName, CopyInterfaces and CountListening skip the record even while it
    // stays.
    record->m_pendingDelete = 1;
    // Connections still open keep finding it by id and end their count on it.
    if (record->m_connectionCount.load() > 0) return;
    Delete(record);
}

void CInterfaceList::Delete(CInterfaceRecord* record) {
    auto found = std::find_if(m_records.begin(), m_records.end(),
                              [&](const auto& held) { return held.get() == record; });
    // A pointer that is not in the list changes nothing; erase destroys the record and keeps the
    // order of the others.
    if (found != m_records.end()) m_records.erase(found);
}

void CInterfaceList::DeleteAll() { m_records.clear(); }

std::vector<CInterfaceMsg> CInterfaceList::CopyInterfaces() const {
    std::vector<CInterfaceMsg> copies;
    auto lock = Lock();
    for (const auto& record : m_records) {
        if (record->m_pendingDelete) continue;
        CInterfaceMsg& copy = copies.emplace_back();
        CopyInterfaceRecordToMsg(copy, *record);
    }
    return copies;
}

int CInterfaceList::CountListening() const {
    auto lock = Lock();
    return static_cast<int>(std::count_if(
        m_records.begin(), m_records.end(),
        [](const auto& record) { return !record->m_pendingDelete && record->IsListening(); }));
}

bool CInterfaceList::AdjustConnectionCount(int id, long delta) {
    auto lock = Lock();
    CInterfaceRecord* record = nullptr;
    if (!FindById(id, &record)) return false;
    // There is no limit check here; for example, a released slot passes -1.
    record->m_connectionCount.fetch_add(delta);
    return true;
}

CConnectionSlot CInterfaceList::ReserveConnection(int id) {
    auto lock = Lock();
    CInterfaceRecord* record = nullptr;
    // A removed record admits no new connection, even though FindById still finds it.
    if (!FindById(id, &record) || record->m_pendingDelete) return {};
    // Compared as signed numbers: a limit of 0 admits nobody.
    const long limit = static_cast<long>(record->m_connectionLimit);
    long count = record->m_connectionCount.load();
    // With limit 10 and count 9, the exchange from 9 to 10 succeeds and the next caller sees 10
    // and gets an empty slot. A failed exchange reloads count, and the check runs again.
    do {
        if (count >= limit) return {};
    } while (!record->m_connectionCount.compare_exchange_weak(count, count + 1));
    // The slot keeps the id, not the record, so a record deleted meanwhile only makes its release
    // find nothing.
    return CConnectionSlot([this, id] { AdjustConnectionCount(id, -1); });
}
