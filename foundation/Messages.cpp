/*
 * Implements the message constructors and the interface-list helpers. Each message stamps its
 * creation time when built, and the copy constructors keep that time, so a queued copy reports
 * when the original was made. CInsertUserMsg holds its socket and slot through shared_ptrs, so
 * every copy the command queue makes points at the same objects. The first Take call moves the
 * value out of that shared object for all copies. The list helpers copy elements into and out of
 * the vector.
 */
#include "foundation/Messages.h"

#include <ctime>

// std::time gives seconds since 1970, truncated to nothing since int64_t holds it whole.
CComMsg::CComMsg(int targetId, int code)
    : m_targetId(targetId), m_code(code), m_created(static_cast<int64_t>(std::time(nullptr))) {}

// Pure, but every subclass destructor calls it.
CComMsg::~CComMsg() = default;

CInsertUserMsg::CInsertUserMsg(int connectionId, int interfaceId, CIPAddress clientAddress,
                               CIPAddress pasvAddress, CIPAddress interfaceAddress, UniqueFd socket,
                               CConnectionSlot slot)
    : CQueuedMsg(connectionId, MsgCode::InsertUser),
      m_interfaceId(interfaceId),
      m_clientAddress(std::move(clientAddress)),
      m_pasvAddress(std::move(pasvAddress)),
      m_interfaceAddress(std::move(interfaceAddress)),
      m_socket(std::make_shared<UniqueFd>(std::move(socket))),
      m_slot(std::make_shared<CConnectionSlot>(std::move(slot))) {}

// Moves out of the UniqueFd that all copies share, so a later taker gets only what the move leaves
// behind.
UniqueFd CInsertUserMsg::TakeSocket() { return std::move(*m_socket); }

CConnectionSlot CInsertUserMsg::TakeSlot() { return std::move(*m_slot); }

CInterfaceMsg::CInterfaceMsg(unsigned int id, CIPAddress address, int interfaceActive)
    : CQueuedMsg(0, MsgCode::Interface),
      m_interfaceId(static_cast<int>(id)),
      m_address(std::move(address)),
      m_passiveMode(kPassiveAddress),
      m_interfaceActive(interfaceActive) {}

// Delegates to the copy constructor, which also copies the source's code and time, then overrides
// only the code.
CInterfaceMsg::CInterfaceMsg(const CInterfaceMsg& source, int code) : CInterfaceMsg(source) {
    SetCode(code);
}

bool CInterfaceMsg::operator==(const CInterfaceMsg& other) const {
    // Comparing a message with itself answers at once without walking the fields.
    if (this == &other) return true;
    // m_status is left out, so two records that differ only by listening state compare equal.
    return m_interfaceId == other.m_interfaceId && m_address == other.m_address &&
           m_pasvAddress == other.m_pasvAddress && m_passiveMode == other.m_passiveMode &&
           m_interfaceActive == other.m_interfaceActive &&
           m_requiresSecureControl == other.m_requiresSecureControl &&
           m_requiresSecureData == other.m_requiresSecureData &&
           m_isUserSpecified == other.m_isUserSpecified && m_allowLogin == other.m_allowLogin &&
           m_dontUseExternalIPForLocal == other.m_dontUseExternalIPForLocal &&
           m_listenPort == other.m_listenPort && m_connectionLimit == other.m_connectionLimit &&
           m_connectionCount == other.m_connectionCount && m_passiveDNS == other.m_passiveDNS;
}

int FindInterfaceIndex(const CIPAddress& address, const std::vector<CInterfaceMsg>& list) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].GetAddress() == address) return static_cast<int>(i);
    return -1;
}

bool FindInterfaceById(unsigned int id, CInterfaceMsg& out,
                       const std::vector<CInterfaceMsg>& list) {
    for (const CInterfaceMsg& item : list) {
        if (item.GetInterfaceId() == static_cast<int>(id)) {
            out = item;
            return true;
        }
    }
    return false;
}

void EraseInterface(const CInterfaceMsg* element, std::vector<CInterfaceMsg>& list) {
    // A pointer outside the vector's storage, or an empty list, leaves the list unchanged.
    // Otherwise the offset from data() gives the index, so data()+2 erases the third element, and
    // pointers at or after it become invalid.
    if (list.empty() || element < list.data() || element >= list.data() + list.size()) return;
    list.erase(list.begin() + (element - list.data()));
}

void AppendInterfaceMsg(const CInterfaceMsg& message, std::vector<CInterfaceMsg>& list) {
    list.push_back(message);
}
