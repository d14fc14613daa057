#pragma once
// The fixture of the tests of the service as a whole (ServerServiceTest.cpp, ServerTimerTest.cpp,
// ServerRemoteAdministrationTest.cpp, ServerStatisticsTest.cpp): the server with the real
// interface registry and listener, on a clock the test moves, with a remote-administration
// thread and a host resolver that do only what the test lets them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Messages.h"
#include "foundation/RegistrySettings.h"
#include "platform/Clock.h"
#include "server/remote/RemoteAdministration.h"
#include "tests/support/ListenerTestSupport.h"
#include "tests/support/RecordedEvents.h"
#include "tests/support/ServerFixture.h"

// The real clock moved on by the test: the connection threads' activity times stay on the
// real monotonic clock, so idle times add up.
class OffsetClock final : public Clock {
public:
    int64_t MonotonicMs() const override { return SystemClock().MonotonicMs() + m_offsetMs; }
    int64_t WallSeconds() const override { return SystemClock().WallSeconds() + m_offsetMs / 1000; }
    void Advance(std::chrono::milliseconds by) { m_offsetMs += by.count(); }

private:
    std::atomic<int64_t> m_offsetMs{0};
};

// A remote-administration thread that only records what the server asks of it.
class FakeRemoteAdministration : public CRemoteAdministrationThread {
public:
    bool IsRunning() const override { return m_running; }
    bool IsCurrentThread() const override { return std::this_thread::get_id() == m_thread.load(); }
    bool Start(const Parameters& parameters) override {
        std::lock_guard lock(m_mutex);
        m_starts.push_back(parameters);
        m_running = true;
        return true;
    }
    void Stop() override {
        ++m_stops;
        // A call being served is finished first; the thread ends after it.
        if (m_thread.load() == std::thread::id()) m_running = false;
    }
    bool WaitForExit(std::chrono::milliseconds timeout) override {
        m_waits.push_back(timeout);
        return !m_running;
    }

    // Runs call on a thread that counts as the endpoint's own; the thread ends afterwards.
    void RunAsEndpoint(const std::function<void()>& call) {
        std::thread endpoint([&] {
            const int stopsBefore = m_stops;
            m_thread = std::this_thread::get_id();
            call();
            m_thread = std::thread::id();
            if (m_stops > stopsBefore) m_running = false;
        });
        endpoint.join();
    }

    std::vector<Parameters> Starts() {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

    std::atomic<bool> m_running{false};
    std::atomic<int> m_stops{0};
    std::vector<std::chrono::milliseconds> m_waits;  // server thread only

private:
    std::atomic<std::thread::id> m_thread;
    std::mutex m_mutex;
    std::vector<Parameters> m_starts;
};

// A resolver that answers only when the test lets it.
class GatedResolver {
public:
    bool Resolve(const std::string& name, std::vector<CIPAddress>& out) {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_open; });
        m_returned = true;
        auto found = m_answers.find(name);
        if (found == m_answers.end()) return false;
        out.insert(out.end(), found->second.begin(), found->second.end());
        return true;
    }
    void Answer(const std::string& name, std::vector<CIPAddress> addresses) {
        std::lock_guard lock(m_mutex);
        m_answers[name] = std::move(addresses);
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool WaitForCall() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls > 0; });
    }
    bool Returned() {
        std::lock_guard lock(m_mutex);
        return m_returned;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::vector<CIPAddress>> m_answers;
    int m_calls = 0;
    bool m_open = false;
    bool m_returned = false;
};

// The server with the real interface registry and listener, on a clock the test moves.
class ServerServiceTest : public ServerFixture {
protected:
    void Configure(CServer& server) override {
        server.SetClock(m_clock);
        server.SetRemoteAdministration(m_remote);
        server.SetHostResolver(
            [resolver = m_resolver](const std::string& name, std::vector<CIPAddress>& out) {
                return resolver->Resolve(name, out);
            });
        server.SetEvents(&m_events);
    }

    void TearDown() override {
        m_resolver->Open();  // a worker still waiting must end before the server goes
        ServerFixture::TearDown();
    }

    CServer& Server() { return CServer::GetInstance(); }
    void Tick() {
        OnServerThread([&] { Server().OnTimerTick(); });
    }
    // A tick after by: the housekeeping whose period by exceeds runs (an earlier tick started
    // its period).
    void TickAfter(std::chrono::milliseconds by) {
        Tick();
        m_clock.Advance(by);
        Tick();
    }
    void SetLive(NumberSetting setting, uint32_t value) {
        std::lock_guard lock(SettingsLock());
        CRegistrySettings::GetInstance().Set(setting, value);
    }
    void Stop() {
        OnServerThread([&] { Server().StopServer(); });
    }
    void Start() {
        OnServerThread([&] { Server().StartServer(); });
    }
    std::vector<CInterfaceMsg> Interfaces() {
        std::vector<CInterfaceMsg> interfaces;
        Server().GetInterfaceList(interfaces);
        return interfaces;
    }
    // The interface of address, once the listener has it; fails the test otherwise.
    CInterfaceMsg InterfaceOf(const std::string& address) {
        CInterfaceMsg found;
        EXPECT_TRUE(Eventually([&] {
            std::vector<CInterfaceMsg> interfaces = Interfaces();
            const int index = FindInterfaceIndex(address, interfaces);
            if (index >= 0) found = interfaces[static_cast<size_t>(index)];
            return index >= 0;
        })) << address;
        return found;
    }
    std::vector<std::string> HomeFiles() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_home.Path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    OffsetClock m_clock;
    std::shared_ptr<FakeRemoteAdministration> m_remote =
        std::make_shared<FakeRemoteAdministration>();
    std::shared_ptr<GatedResolver> m_resolver = std::make_shared<GatedResolver>();
    CRecordedEvents m_events;
};
