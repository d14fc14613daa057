/*
 * Runs a listener thread against a server thread built on a ServerLoop. That thread takes the
 * listener's messages through a command queue. It records accepted connections, interface reports
 * and host names under m_mutex, and counts handled messages so WaitUntil can recheck a condition
 * after each one. ListenerTest wires a temporary registry, settings, a free port, the interface
 * list and the server's queue into CListenerServices. Tests then start the listener and add or
 * update interfaces by queued messages, waiting on the reports that come back. The free helpers
 * write registry values and drive raw client sockets with bounded reads.
 */
#include "tests/support/ListenerTestSupport.h"

#include <future>

#include "foundation/Messages.h"
#include "platform/Socket.h"
#include "server/interfaces/InterfaceValues.h"

using namespace std::chrono_literals;

namespace {

// Bounds the waits in this file, so a failing test ends after ten seconds instead of hanging.
constexpr auto kPatience = 10s;
// Never listened on: the address of the inactive interfaces that Sync adds.
constexpr char kSyncAddress[] = "192.0.2.250";

// Keeps only the subkey that SplitRegistryPath yields for the server key; the writers below create
// it under HKEY_LOCAL_MACHINE.
std::string BaseSubkey() {
    std::string subkey;
    SplitRegistryPath(kServerRegistryKey, subkey);
    return subkey;
}

}  // namespace

// ---- ServerSide ----

ServerSide::ServerSide() {
    // Each message the queue delivers goes to Handle, which records it under m_mutex.
    m_queue.Initialize(&m_loop, [this](CComMsg& message) { Handle(message); });
    std::promise<void> attached;
    // attached is a local captured by reference, so the constructor must not return before
    // set_value runs. The wait below ensures that, and it also means the loop is attached to its
    // thread before anyone posts to it.
    m_thread = std::thread([this, &attached] {
        m_loop.AttachToCurrentThread();
        attached.set_value();
        m_loop.Run();
        // m_held is cleared on the server thread once Run returns, so held sockets close and slots
        // go back on the only thread that touches them.
        m_held.clear();
    });
    attached.get_future().wait();
}

ServerSide::~ServerSide() { StopHandling(); }

void ServerSide::StopHandling() {
    // TearDown and then the destructor both call this; the second call returns here because the
    // thread is already joined.
    if (!m_thread.joinable()) return;
    m_loop.Quit(0);
    m_thread.join();
    // Shutdown comes only after join, once Run has returned and the thread is finished with the
    // loop.
    m_loop.Shutdown();
}

void ServerSide::ReleaseHeld() {
    // m_held belongs to the server thread, so the clearing runs there and this call waits for it,
    // up to kPatience.
    m_loop.InvokeAndWait([this] { m_held.clear(); }, kPatience);
}

// Posts a task that blocks the loop until the gate opens, and returns only once that task has
// started. When the gate is never opened, the task still gives up after kPatience.
std::shared_ptr<void> ServerSide::KeepBusy() {
    auto gate = std::make_shared<std::promise<void>>();
    std::promise<void> entered;
    std::future<void> waiting = entered.get_future();
    m_loop.Post([opened = gate->get_future().share(), &entered]() mutable {
        entered.set_value();
        opened.wait_for(kPatience);
    });
    waiting.wait();
    // The pointer holds no object; its deleter opens the gate when the last copy goes, which lets
    // the blocked task and the queued messages behind it run.
    return std::shared_ptr<void>(nullptr, [gate](void*) { gate->set_value(); });
}

void ServerSide::Handle(CComMsg& message) {
    std::lock_guard lock(m_mutex);
    switch (message.GetCode()) {
        case MsgCode::InsertUser: {
            auto& insert = static_cast<CInsertUserMsg&>(message);
            m_accepted.push_back(
                {insert.GetConnectionId(), insert.GetInterfaceId(),
                 insert.GetClientAddress().ToString(), insert.GetPASVAddress().ToString(),
                 insert.GetInterfaceAddress().ToString(), insert.GetRequiresSecureControl(),
                 insert.GetRequiresSecureData(), insert.GetDontUseExternalIPForLocal()});
            // The socket and slot leave the message here. A connection that is not held is
            // destroyed at the end of this case block, which closes the socket and releases the
            // slot. The result of the welcome send is not checked.
            UniqueFd socket = insert.TakeSocket();
            CConnectionSlot slot = insert.TakeSlot();
            SendAll(socket.Get(), kWelcome, sizeof kWelcome - 1, nullptr, Deadline::In(10s));
            // A connection not held ends here, its socket closed and its place given back.
            if (m_hold) m_held.push_back({std::move(socket), std::move(slot)});
            break;
        }
        case MsgCode::NewHostname:
            m_hostNames.push_back(static_cast<CNewHostnameMsg&>(message).GetHostName());
            break;
        case MsgCode::Interface:
        case MsgCode::NewInterface:
        case MsgCode::InterfaceDeleted:
            m_reports.push_back({message.GetCode(), static_cast<CInterfaceMsg&>(message)});
            break;
        default: break;
    }
    // Every message is counted, ignored codes included, and the notify wakes WaitUntil to recheck.
    ++m_messagesHandled;
    m_changed.notify_all();
}

bool ServerSide::WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A message handled while the lock is released still moves the count past seen, so the
        // wait below returns at once and that message is not missed. For example, condition false
        // at count 3 and a message at 4 leads to one more check.
        const uint64_t seen = m_messagesHandled;
        // Checked without the lock: the condition reads through the locking accessors.
        lock.unlock();
        if (condition()) return true;
        lock.lock();
        if (!m_changed.wait_until(lock, deadline, [&] { return m_messagesHandled != seen; }))
            return false;
    }
}

// Each accessor returns a copy taken under the lock, so a caller can scan the copy without holding
// m_mutex.
std::vector<AcceptedConnection> ServerSide::Accepted() const {
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

std::vector<InterfaceReport> ServerSide::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<std::string> ServerSide::HostNames() const {
    std::lock_guard lock(m_mutex);
    return m_hostNames;
}

// ---- ListenerTest ----

ListenerTest::ListenerTest() {
    // Both registry roots are files in the test's temporary folder, so registry writes stay within
    // that folder.
    ProcessRegistry().SetRootFile(HKEY_LOCAL_MACHINE, m_temp.Path() / "registry.reg");
    ProcessRegistry().SetRootFile(HKEY_CURRENT_USER, m_temp.Path() / "user.reg");
    // The detected WAN address is cleared here and again in TearDown, so no value carries from one
    // test to the next.
    SetDetectedWANAddress(CIPAddress());
    m_settings.Load(kServerRegistryKey);
    m_port = FreePort();
    // The listener reads this port from the settings; AddInterface gives the same port to each new
    // interface.
    m_settings.Set(NumberSetting::ListenPort, m_port);

    m_services.interfaces = &m_interfaces;
    m_services.commandQueue = &m_server.Queue();
    m_services.settings = &m_settings;
    // The listener calls this, and Block can run on the test thread at the same time, so both take
    // m_blockedMutex.
    m_services.isAllowed = [this](const CIPAddress& address) {
        std::lock_guard lock(m_blockedMutex);
        return m_blocked.count(address.ToString()) == 0;
    };
    m_services.nextConnectionId = [this]() -> unsigned int {
        // With m_giveConnectionIds false every connection gets id 0; otherwise ids count up from
        // 1.
        return m_giveConnectionIds ? m_nextConnectionId.fetch_add(1) : 0;
    };
}

void ListenerTest::TearDown() {
    // The listener stops before the server thread, which is the thread that handles the listener's
    // messages.
    if (m_listener) {
        EXPECT_TRUE(m_listener->Stop(kPatience));
    }
    m_server.StopHandling();
    SetDetectedWANAddress(CIPAddress());
}

void ListenerTest::StartListener() {
    m_listener = std::make_shared<CListenerThread>(m_services);
    // ASSERT_TRUE returns from this function on failure, so a listener that fails Create is never
    // resumed.
    ASSERT_TRUE(m_listener->Create());
    m_listener->Resume();
    ASSERT_TRUE(m_listener->WaitForStarted(kPatience));
}

int ListenerTest::AddInterface(const std::string& address,
                               const std::function<void(CInterfaceMsg&)>& adjust,
                               int expectedStatus) {
    CInterfaceMsg interface;
    interface.SetAddress(CIPAddress(address));
    interface.SetListenPort(m_port);
    interface.SetConnectionLimit(700);
    // adjust runs after the defaults, so it can override them, for example SetInterfaceActive(0).
    if (adjust) adjust(interface);
    // The count is taken before queueing, so only reports that follow this request are searched.
    // The scan keeps the id of the last NewInterface report for this address.
    const size_t from = m_server.Reports().size();
    EXPECT_TRUE(m_listener->QueueMessage(std::make_unique<CAddInterfaceMsg>(interface)));
    int id = -1;
    m_server.WaitUntil([&] {
        std::vector<InterfaceReport> reports = m_server.Reports();
        for (size_t i = from; i < reports.size(); ++i) {
            if (reports[i].code == MsgCode::NewInterface &&
                reports[i].interface.GetAddress().ToString() == address)
                id = reports[i].interface.GetInterfaceId();
        }
        return id != -1;
    });
    // WaitUntil's result is not checked: on timeout id stays -1, and this expectation reports it.
    EXPECT_NE(id, -1) << "no report of the new interface " << address;
    // Only an active interface waits for a status report; an inactive one returns as soon as its
    // id is known.
    if (id != -1 && interface.GetInterfaceActive()) {
        EXPECT_NE(WaitForReport(from, MsgCode::Interface, expectedStatus, id), -1)
            << "no status " << expectedStatus << " for " << address;
    }
    return id;
}

void ListenerTest::UpdateInterface(int id, const std::function<void(CInterfaceMsg&)>& adjust) {
    // No wait follows this update; a later Sync shows when it has run.
    CInterfaceMsg interface = CopyOf(id);
    adjust(interface);
    EXPECT_TRUE(m_listener->QueueMessage(std::make_unique<CAddInterfaceMsg>(interface)));
}

void ListenerTest::Sync() {
    // Requests run in order: once the report of this one arrives, those before it have run.
    const size_t from = m_server.Reports().size();
    // The marker is inactive at an address never listened on. Its limit counts 1, 2 and so on, so
    // the second Sync is not satisfied by the first marker's report. Markers stay in the list
    // afterwards.
    CInterfaceMsg marker;
    marker.SetAddress(CIPAddress(kSyncAddress));
    marker.SetInterfaceActive(0);
    marker.SetConnectionLimit(++m_syncCount);  // tells the markers apart
    ASSERT_TRUE(m_listener->QueueMessage(std::make_unique<CAddInterfaceMsg>(marker)));
    ASSERT_TRUE(m_server.WaitUntil([&] {
        std::vector<InterfaceReport> reports = m_server.Reports();
        for (size_t i = from; i < reports.size(); ++i) {
            if (reports[i].code == MsgCode::NewInterface &&
                reports[i].interface.GetConnectionLimit() == m_syncCount)
                return true;
        }
        return false;
    }));
}

int ListenerTest::WaitForReport(size_t from, int code, int status, int id) {
    int found = -1;
    // The scan returns at the first match, so found is the lowest matching index at or after from.
    m_server.WaitUntil([&] {
        std::vector<InterfaceReport> reports = m_server.Reports();
        for (size_t i = from; i < reports.size(); ++i) {
            const CInterfaceMsg& interface = reports[i].interface;
            if (reports[i].code == code && interface.GetStatus() == status &&
                interface.GetInterfaceId() == id) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return false;
    });
    return found;
}

CInterfaceMsg ListenerTest::CopyOf(int id) const {
    CInterfaceMsg copy;
    // When the id is not in the current list, the expectation fails and a default-constructed
    // message is returned.
    EXPECT_TRUE(FindInterfaceById(static_cast<unsigned>(id), copy, m_interfaces.CopyInterfaces()));
    return copy;
}

void ListenerTest::Block(const std::string& address) {
    std::lock_guard lock(m_blockedMutex);
    m_blocked.insert(address);
}

// ---- helpers ----

void WriteRegistryNumber(const std::string& subkey, const char* name, uint32_t value) {
    CRegistryKey key;
    // ASSERT_EQ returns from the helper when the key cannot be created, skipping the write.
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, (BaseSubkey() + "\\" + subkey).c_str()),
              ERROR_SUCCESS);
    EXPECT_EQ(key.SetDWORDValue(name, value), ERROR_SUCCESS);
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
}

void WriteRegistryText(const std::string& subkey, const char* name, const std::string& text) {
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, (BaseSubkey() + "\\" + subkey).c_str()),
              ERROR_SUCCESS);
    EXPECT_EQ(key.SetStringValue(name, text.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
}

bool RegistrySubkeyExists(const std::string& subkey) {
    return RegistryKeyExists((std::string(kServerRegistryKey) + "\\" + subkey).c_str());
}

Result<UniqueFd> ConnectClient(const std::string& address, unsigned int port, const char* source) {
    // The port is cut to 16 bits; values from FreePort always fit.
    const auto port16 = static_cast<uint16_t>(port);
    SocketAddress to = SocketAddress::FromIPv4(address, port16).Value();
    if (!source) return ConnectTcp(to, nullptr, nullptr, Deadline::In(kPatience));
    // Source port 0 binds the client to the source address and lets the system pick the port.
    SocketAddress from = SocketAddress::FromIPv4(source, 0).Value();
    return ConnectTcp(to, &from, nullptr, Deadline::In(kPatience));
}

std::string ReadUntilClosed(int fd) {
    std::string text;
    char buffer[512];
    for (;;) {
        auto got = ReceiveSome(fd, buffer, sizeof buffer, nullptr, Deadline::In(kPatience));
        // On an error the text so far is returned; "(timeout)" is added only for ETIMEDOUT, and
        // other errors return the text bare.
        if (!got) return text + (got.ErrorCode() == ETIMEDOUT ? "(timeout)" : "");
        if (got.Value() == 0) return text;
        text.append(buffer, got.Value());
    }
}

std::string ReadLine(int fd) {
    std::string text;
    char byte = 0;
    // Reads one byte at a time so nothing after the first CRLF leaves the socket; a close or an
    // error returns the partial line.
    while (text.find("\r\n") == std::string::npos) {
        auto got = ReceiveSome(fd, &byte, 1, nullptr, Deadline::In(kPatience));
        if (!got || got.Value() == 0) break;
        text += byte;
    }
    return text;
}
