#pragma once
// The inter-thread messages. Worker threads never touch the GUI or the server's bookkeeping:
// they describe each event as a CComMsg and hand it to the command queue, the log sink, or
// (work for the listener thread) the listener's own queue.
//
// Messages own their payloads (texts are std::string), so a copy is independent of its
// source and keeps the source's creation time. Each class says whether the command queue
// copies it across threads (CopyForQueue) and whether it only tells what the window shows
// (OnlyForDisplay): the list of what crosses threads is the classes themselves.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ConnectionSlot.h"
#include "foundation/IPAddress.h"
#include "platform/UniqueFd.h"

class CListenerThread;

// Type codes, fixed by the message class.
namespace MsgCode {
constexpr int LogInfo = 0x8065;
constexpr int LastCommand = 0x8066;
constexpr int InsertUser = 0x8067;
constexpr int RemoveUser = 0x8068;
constexpr int ModifyUserName = 0x8069;
constexpr int ConnectionChange = 0x806A;
constexpr int CommandUpdate = 0x806B;
constexpr int LoginStatus = 0x806C;
constexpr int UpdateProgress = 0x806D;
constexpr int ModifyStat = 0x806E;
constexpr int NewHostname = 0x806F;
constexpr int NewWANAddress = 0x8070;
constexpr int Interface = 0x8071;
constexpr int ActivateInterface = 0x8072;
constexpr int ShutdownInterface = 0x8073;
constexpr int InterfaceDeleted = 0x8074;
constexpr int NewInterface = 0x8075;
constexpr int AddInterface = 0x8076;
constexpr int RemoveInterface = 0x8077;
constexpr int ListenerThread = 0x8078;
constexpr int NewTransfer = 0x8079;
constexpr int EndTransfer = 0x807A;
constexpr int Timer = 0x807B;
constexpr int InterfacesStarted = 0x807C;
}  // namespace MsgCode

// Log line categories; the LogLevel setting uses the same bits.
namespace LogCategory {
constexpr int System = 1;
constexpr int Command = 2;
constexpr int Error = 4;
constexpr int Connection = 8;
constexpr int Reply = 16;
}  // namespace LogCategory

class CComMsg {
public:
    virtual ~CComMsg() = 0;

    // The connection the message is about; 0 for none, -1 for "Server" log lines.
    int GetConnectionId() const { return m_targetId; }
    void SetConnectionId(int id) { m_targetId = id; }
    int GetCode() const { return m_code; }
    // Seconds since 1970 when the (original) message was made.
    int64_t GetTime() const { return m_created; }

    // The heap copy the command queue hands to the server thread; null for a message that
    // travels another road (log lines, WAN addresses, listener commands).
    virtual std::unique_ptr<CComMsg> CopyForQueue() const { return nullptr; }
    // Whether the message only tells what the window shows: the work the server needs (a new
    // connection, a connection's end, statistics) goes before it.
    virtual bool OnlyForDisplay() const { return false; }

protected:
    CComMsg(int targetId, int code);
    CComMsg(const CComMsg&) = default;
    CComMsg& operator=(const CComMsg&) = default;
    void SetCode(int code) { m_code = code; }

private:
    int m_targetId;
    int m_code;
    int64_t m_created;
};

// A message that the command queue copies to the server thread with Derived's copy
// constructor; Shown marks one that only tells what the window shows.
enum class Shown { ByServer, OnlyInWindow };
template <class Derived, Shown kShown = Shown::ByServer, class Base = CComMsg>
class CQueuedMsg : public Base {
public:
    std::unique_ptr<CComMsg> CopyForQueue() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    bool OnlyForDisplay() const override { return kShown == Shown::OnlyInWindow; }

protected:
    using Base::Base;
};

// One line for the on-screen log; built by the callback appender and filled afterwards.
class CLogInfoMsg : public CComMsg {
public:
    CLogInfoMsg() : CComMsg(0, MsgCode::LogInfo) {}
    const std::string& GetText() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }
    int GetCategory() const { return m_category; }  // a LogCategory bit
    void SetCategory(int category) { m_category = category; }

private:
    std::string m_text;
    int m_category = 0;
};

// The command word (upper case, no arguments) a connection received last.
class CLastCommandMsg : public CQueuedMsg<CLastCommandMsg, Shown::OnlyInWindow> {
public:
    CLastCommandMsg(int connectionId, std::string command)
        : CQueuedMsg(connectionId, MsgCode::LastCommand), m_command(std::move(command)) {}
    const std::string& GetCommand() const { return m_command; }

private:
    std::string m_command;
};

// A client accepted by the listener, for the server thread to give a connection thread.
// The message owns the accepted socket: copies share it, and unless one of them takes it,
// it is closed when the last copy goes (a message that was never handled leaks nothing).
class CInsertUserMsg : public CQueuedMsg<CInsertUserMsg> {
public:
    // slot: the connection's place in its interface's count, given back when the message and
    // every copy of it go without anyone taking it.
    CInsertUserMsg(int connectionId, int interfaceId, CIPAddress clientAddress,
                   CIPAddress pasvAddress, CIPAddress interfaceAddress, UniqueFd socket,
                   CConnectionSlot slot = {});
    int GetInterfaceId() const { return m_interfaceId; }
    const CIPAddress& GetClientAddress() const { return m_clientAddress; }
    const CIPAddress& GetPASVAddress() const { return m_pasvAddress; }
    const CIPAddress& GetInterfaceAddress() const { return m_interfaceAddress; }
    // Takes the socket out of every copy; an invalid fd when another copy took it already.
    UniqueFd TakeSocket();
    // Takes the slot out of every copy; an empty slot when another copy took it already or
    // none was given.
    CConnectionSlot TakeSlot();

    // The accepting interface's options, carried with the connection so that they still hold
    // when the interface is removed before the server handles the message.
    bool GetRequiresSecureControl() const { return m_requiresSecureControl; }
    bool GetRequiresSecureData() const { return m_requiresSecureData; }
    bool GetDontUseExternalIPForLocal() const { return m_dontUseExternalIPForLocal; }
    void SetInterfaceOptions(bool requiresSecureControl, bool requiresSecureData,
                             bool dontUseExternalIPForLocal) {
        m_requiresSecureControl = requiresSecureControl;
        m_requiresSecureData = requiresSecureData;
        m_dontUseExternalIPForLocal = dontUseExternalIPForLocal;
    }

private:
    int m_interfaceId;
    CIPAddress m_clientAddress;
    CIPAddress m_pasvAddress;
    CIPAddress m_interfaceAddress;
    std::shared_ptr<UniqueFd> m_socket;
    std::shared_ptr<CConnectionSlot> m_slot;
    bool m_requiresSecureControl = false;
    bool m_requiresSecureData = false;
    bool m_dontUseExternalIPForLocal = true;
};

// A connection ended (posted by its thread).
class CRemoveUserMsg : public CQueuedMsg<CRemoveUserMsg> {
public:
    CRemoveUserMsg(int connectionId, int interfaceId)
        : CQueuedMsg(connectionId, MsgCode::RemoveUser), m_interfaceId(interfaceId) {}
    int GetInterfaceId() const { return m_interfaceId; }

private:
    int m_interfaceId;
};

class CModifyUserNameMsg : public CQueuedMsg<CModifyUserNameMsg, Shown::OnlyInWindow> {
public:
    CModifyUserNameMsg(int connectionId, std::string userName)
        : CQueuedMsg(connectionId, MsgCode::ModifyUserName), m_userName(std::move(userName)) {}
    const std::string& GetUserName() const { return m_userName; }

private:
    std::string m_userName;
};

// The control connection became secure (after AUTH).
class CConnectionChangeMsg : public CQueuedMsg<CConnectionChangeMsg, Shown::OnlyInWindow> {
public:
    CConnectionChangeMsg(int connectionId, bool secure)
        : CQueuedMsg(connectionId, MsgCode::ConnectionChange), m_secure(secure) {}
    bool IsSecure() const { return m_secure; }

private:
    bool m_secure;
};

class CCommandUpdateMsg : public CQueuedMsg<CCommandUpdateMsg, Shown::OnlyInWindow> {
public:
    static constexpr int kCompleted = 1;
    CCommandUpdateMsg(int connectionId, int status)
        : CQueuedMsg(connectionId, MsgCode::CommandUpdate), m_status(status) {}
    int GetStatus() const { return m_status; }

private:
    int m_status;
};

class CLoginStatusMsg : public CQueuedMsg<CLoginStatusMsg, Shown::OnlyInWindow> {
public:
    CLoginStatusMsg(int connectionId, std::string userName, int loggedIn)
        : CQueuedMsg(connectionId, MsgCode::LoginStatus),
          m_userName(std::move(userName)),
          m_loggedIn(loggedIn) {}
    const std::string& GetUserName() const { return m_userName; }
    int GetLoggedIn() const { return m_loggedIn; }  // 1 success, 0 failure

private:
    std::string m_userName;
    int m_loggedIn;
};

// Position reached in the file: the start offset plus the bytes moved so far.
class CUpdateProgressMsg : public CQueuedMsg<CUpdateProgressMsg, Shown::OnlyInWindow> {
public:
    CUpdateProgressMsg(int connectionId, uint64_t position)
        : CQueuedMsg(connectionId, MsgCode::UpdateProgress), m_position(position) {}
    uint64_t GetPosition() const { return m_position; }

private:
    uint64_t m_position;
};

class CModifyStatMsg : public CQueuedMsg<CModifyStatMsg> {
public:
    CModifyStatMsg(int connectionId, int statType, int64_t amount)
        : CQueuedMsg(connectionId, MsgCode::ModifyStat), m_statType(statType), m_amount(amount) {}
    int GetStatType() const { return m_statType; }
    int64_t GetAmount() const { return m_amount; }

private:
    int m_statType;
    int64_t m_amount;
};

class CNewHostnameMsg : public CQueuedMsg<CNewHostnameMsg> {
public:
    explicit CNewHostnameMsg(std::string hostName)
        : CQueuedMsg(0, MsgCode::NewHostname), m_hostName(std::move(hostName)) {}
    const std::string& GetHostName() const { return m_hostName; }

private:
    std::string m_hostName;
};

// A WAN address for the listener thread; applyToAll makes every interface take it.
class CNewWANAddressMsg : public CComMsg {
public:
    explicit CNewWANAddressMsg(std::string address)
        : CComMsg(0, MsgCode::NewWANAddress), m_address(std::move(address)) {}
    const std::string& GetAddress() const { return m_address; }
    int GetApplyToAll() const { return m_applyToAll; }
    void SetApplyToAll(int applyToAll) { m_applyToAll = applyToAll; }

private:
    std::string m_address;
    int m_applyToAll = 0;
};

// The listener's start of every interface is over: how many interfaces listen, and why the
// first that could not listen failed (empty when none failed). startId is the id the start
// was asked with (CListenerThreadMsg::kStartAll).
class CInterfacesStartedMsg : public CQueuedMsg<CInterfacesStartedMsg> {
public:
    CInterfacesStartedMsg(int listening, std::string failure, int startId)
        : CQueuedMsg(0, MsgCode::InterfacesStarted),
          m_listening(listening),
          m_failure(std::move(failure)),
          m_startId(startId) {}
    int GetListening() const { return m_listening; }
    const std::string& GetFailure() const { return m_failure; }
    int GetStartId() const { return m_startId; }

private:
    int m_listening;
    std::string m_failure;
    int m_startId;
};

// One listening interface: the payload of the interface messages and a plain value type for
// interface lists.
class CInterfaceMsg : public CQueuedMsg<CInterfaceMsg> {
public:
    enum Status { kStatusNone = 0, kListening = 1, kStartFailed = 2, kShutDown = 3 };
    enum PassiveModeValue { kPassiveAuto = 0, kPassiveAddress = 1, kPassiveDNS = 2 };

    CInterfaceMsg() : CQueuedMsg(0, MsgCode::Interface) {}
    // A new interface record: PassiveMode 1; the caller sets IsUserSpecified, AllowLogin,
    // ListenPort, ConnectionLimit and the count before use.
    CInterfaceMsg(unsigned int id, CIPAddress address, int interfaceActive);
    CInterfaceMsg(const CInterfaceMsg&) = default;
    CInterfaceMsg& operator=(const CInterfaceMsg&) = default;

    int GetStatus() const { return m_status; }
    void SetStatus(int status) { m_status = status; }
    int GetInterfaceId() const { return m_interfaceId; }
    void SetInterfaceId(int id) { m_interfaceId = id; }
    CIPAddress GetAddress() const { return m_address; }
    void SetAddress(const CIPAddress& address) { m_address = address; }
    CIPAddress GetPASVAddress() const { return m_pasvAddress; }
    void SetPASVAddress(const CIPAddress& address) { m_pasvAddress = address; }
    int GetPassiveMode() const { return m_passiveMode; }
    void SetPassiveMode(int mode) { m_passiveMode = mode; }
    int GetInterfaceActive() const { return m_interfaceActive; }
    void SetInterfaceActive(int active) { m_interfaceActive = active; }
    int GetRequiresSecureControl() const { return m_requiresSecureControl; }
    void SetRequiresSecureControl(int value) { m_requiresSecureControl = value; }
    int GetRequiresSecureData() const { return m_requiresSecureData; }
    void SetRequiresSecureData(int value) { m_requiresSecureData = value; }
    int GetIsUserSpecified() const { return m_isUserSpecified; }
    void SetIsUserSpecified(int value) { m_isUserSpecified = value; }
    int GetAllowLogin() const { return m_allowLogin; }
    void SetAllowLogin(int value) { m_allowLogin = value; }
    bool GetDontUseExternalIPForLocal() const { return m_dontUseExternalIPForLocal; }
    void SetDontUseExternalIPForLocal(bool value) { m_dontUseExternalIPForLocal = value; }
    unsigned int GetListenPort() const { return m_listenPort; }
    void SetListenPort(unsigned int port) { m_listenPort = port; }
    unsigned int GetConnectionLimit() const { return m_connectionLimit; }
    void SetConnectionLimit(unsigned int limit) { m_connectionLimit = limit; }
    int GetConnectionCount() const { return m_connectionCount; }
    void SetConnectionCount(int count) { m_connectionCount = count; }
    std::string GetPassiveDNS() const { return m_passiveDNS; }
    void SetPassiveDNS(const std::string& name) { m_passiveDNS = name; }

    // Compares every setting and the count; status and the base fields do not count.
    bool operator==(const CInterfaceMsg& other) const;
    bool operator!=(const CInterfaceMsg& other) const { return !(*this == other); }

protected:
    // A copy of every field of source carrying another code.
    CInterfaceMsg(const CInterfaceMsg& source, int code);

private:
    int m_status = kStatusNone;
    int m_interfaceId = -1;
    CIPAddress m_address{"0.0.0.0"};
    CIPAddress m_pasvAddress;
    int m_passiveMode = kPassiveAuto;
    int m_interfaceActive = 1;
    int m_requiresSecureControl = 0;
    int m_requiresSecureData = 0;
    int m_isUserSpecified = 0;
    int m_allowLogin = 1;
    bool m_dontUseExternalIPForLocal = true;
    unsigned int m_listenPort = 0;
    unsigned int m_connectionLimit = 0;
    int m_connectionCount = 0;
    std::string m_passiveDNS;
};

// The interface messages differ only by their code (and one int for the shutdown message).
template <int Code>
class CInterfaceMsgWithCode : public CInterfaceMsg {
public:
    explicit CInterfaceMsgWithCode(const CInterfaceMsg& source) : CInterfaceMsg(source, Code) {}
    std::unique_ptr<CComMsg> CopyForQueue() const override {
        return std::make_unique<CInterfaceMsgWithCode>(*this);
    }
};
using CActivateInterfaceMsg = CInterfaceMsgWithCode<MsgCode::ActivateInterface>;
using CInterfaceDeletedMsg = CInterfaceMsgWithCode<MsgCode::InterfaceDeleted>;
using CNewInterfaceMsg = CInterfaceMsgWithCode<MsgCode::NewInterface>;
using CAddInterfaceMsg = CInterfaceMsgWithCode<MsgCode::AddInterface>;
using CRemoveInterfaceMsg = CInterfaceMsgWithCode<MsgCode::RemoveInterface>;

class CShutdownInterfaceMsg : public CInterfaceMsg {
public:
    CShutdownInterfaceMsg(const CInterfaceMsg& source, int value)
        : CInterfaceMsg(source, MsgCode::ShutdownInterface), m_value(value) {}
    int GetValue() const { return m_value; }
    std::unique_ptr<CComMsg> CopyForQueue() const override {
        return std::make_unique<CShutdownInterfaceMsg>(*this);
    }

private:
    int m_value;
};

// A command for the listener thread.
class CListenerThreadMsg : public CComMsg {
public:
    enum Command {
        kStartInterface = 0,     // argument: interface id
        kStartAll = 1,           // argument: the start's id, which its report carries
        kShutdownInterface = 2,  // argument: interface id
        kShutdownAll = 3,
        kDeleteAll = 4,  // discard every interface record
    };
    CListenerThreadMsg(int command, int argument, CListenerThread* listener)
        : CComMsg(0, MsgCode::ListenerThread),
          m_command(command),
          m_argument(argument),
          m_listener(listener) {}
    int GetCommand() const { return m_command; }
    int GetArgument() const { return m_argument; }
    CListenerThread* GetListener() const { return m_listener; }

private:
    int m_command;
    int m_argument;
    CListenerThread* m_listener;
};

class CNewTransferMsg : public CQueuedMsg<CNewTransferMsg, Shown::OnlyInWindow> {
public:
    enum Direction { kDownload = 0, kUpload = 1 };
    CNewTransferMsg(int connectionId, std::string fileName, uint64_t startOffset,
                    uint64_t totalSize, int direction, std::string userName, bool secure)
        : CQueuedMsg(connectionId, MsgCode::NewTransfer),
          m_userName(std::move(userName)),
          m_fileName(std::move(fileName)),
          m_totalSize(totalSize),
          m_startOffset(startOffset),
          m_secure(secure),
          m_direction(direction) {}
    const std::string& GetUserName() const { return m_userName; }
    const std::string& GetFileName() const { return m_fileName; }
    uint64_t GetTotalSize() const { return m_totalSize; }
    uint64_t GetStartOffset() const { return m_startOffset; }
    bool IsSecure() const { return m_secure; }
    int GetDirection() const { return m_direction; }

private:
    std::string m_userName;
    std::string m_fileName;
    uint64_t m_totalSize;
    uint64_t m_startOffset;
    bool m_secure;
    int m_direction;
};

class CEndTransferMsg : public CQueuedMsg<CEndTransferMsg, Shown::OnlyInWindow> {
public:
    explicit CEndTransferMsg(int connectionId) : CQueuedMsg(connectionId, MsgCode::EndTransfer) {}
};

class CTimerMsg : public CQueuedMsg<CTimerMsg> {
public:
    CTimerMsg() : CQueuedMsg(0, MsgCode::Timer) {}
};

// Interface lists (GUI pages and the server).

// Index of the first element whose address text equals address exactly; -1 when none.
int FindInterfaceIndex(const CIPAddress& address, const std::vector<CInterfaceMsg>& list);
// Copies the first element with that id into out; false when none.
bool FindInterfaceById(unsigned int id, CInterfaceMsg& out, const std::vector<CInterfaceMsg>& list);
// Removes the element that lives at element (which must point into list).
void EraseInterface(const CInterfaceMsg* element, std::vector<CInterfaceMsg>& list);
void AppendInterfaceMsg(const CInterfaceMsg& message, std::vector<CInterfaceMsg>& list);
