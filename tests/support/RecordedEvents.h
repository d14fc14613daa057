#pragma once
// The server's events as the server tells them, written down as texts in their order, for
// tests: set on the server thread (CServer::SetEvents), read from any thread. It must outlive
// the server, or be taken away first.
//
//     "added 7 on 1", "removed 7 on 1", "command 7 LIST", "status 7 1", "user 7 ann",
//     "secure 7 1", "login 7 ann 1", "transfer 7", "progress 7 1024", "ended 7",
//     "statistic 1 = 3", "interface 2", "host", "started", "stopped", "tick"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Messages.h"
#include "server/core/ServerEvents.h"

class CRecordedEvents : public IServerEvents {
public:
    std::vector<std::string> Texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    // How many texts begin with prefix.
    size_t Count(const std::string& prefix) const {
        std::lock_guard lock(m_mutex);
        return static_cast<size_t>(
            std::count_if(m_texts.begin(), m_texts.end(),
                          [&](const auto& text) { return text.starts_with(prefix); }));
    }
    // The texts that begin with prefix, in their order.
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& text : Texts())
            if (text.starts_with(prefix)) found.push_back(text);
        return found;
    }

    void ConnectionAdded(unsigned id, int interfaceId, const CIPAddress&) override {
        Add("added " + std::to_string(id) + " on " + std::to_string(interfaceId));
    }
    void ConnectionRemoved(unsigned id, int interfaceId) override {
        Add("removed " + std::to_string(id) + " on " + std::to_string(interfaceId));
    }
    void CommandReceived(unsigned id, const std::string& command) override {
        Add("command " + std::to_string(id) + " " + command);
    }
    void CommandStatusChanged(unsigned id, CommandStatus status) override {
        Add("status " + std::to_string(id) + " " + std::to_string(static_cast<int>(status)));
    }
    void UserNamed(unsigned id, const std::string& name) override {
        Add("user " + std::to_string(id) + " " + name);
    }
    void SecurityChanged(unsigned id, bool secure) override {
        Add("secure " + std::to_string(id) + " " + std::to_string(secure ? 1 : 0));
    }
    void LoginFinished(unsigned id, const std::string& user, bool loggedIn) override {
        Add("login " + std::to_string(id) + " " + user + " " + std::to_string(loggedIn ? 1 : 0));
    }
    void TransferStarted(unsigned id, const TransferStart&) override {
        Add("transfer " + std::to_string(id));
    }
    void TransferProgressed(unsigned id, uint64_t position) override {
        Add("progress " + std::to_string(id) + " " + std::to_string(position));
    }
    void TransferEnded(unsigned id) override { Add("ended " + std::to_string(id)); }
    void StatisticChanged(Statistic type, uint64_t value) override {
        Add("statistic " + std::to_string(type) + " = " + std::to_string(value));
    }
    void InterfaceReported(const CInterfaceMsg& report) override {
        Add("interface " + std::to_string(report.GetInterfaceId()));
    }
    void InterfaceListed(const CInterfaceMsg& record) override {
        Add("interface " + std::to_string(record.GetInterfaceId()));
    }
    void InterfaceUnlisted(const CInterfaceMsg& record) override {
        Add("interface " + std::to_string(record.GetInterfaceId()));
    }
    void HostNameFound() override { Add("host"); }
    void StateChanged(bool started) override { Add(started ? "started" : "stopped"); }
    void TimerTicked() override { Add("tick"); }

private:
    void Add(std::string text) {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(std::move(text));
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};
