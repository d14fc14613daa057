#pragma once
// What the server tells the one who watches it (the main window, or the headless run): one
// typed call per event, made on the server thread by the server's own handling of a message,
// and only once its bookkeeping took the event on (a connection the server refused is never
// added, and every connection that leaves its list is removed, however it ended).
//
// The server thread is the window's thread and the next client's greeting waits for it: a
// call must be quick and must never wait. Every call does nothing unless overridden.

#include <cstdint>
#include <string>

#include "foundation/IPAddress.h"
#include "server/statistics/StatisticKind.h"

class CInterfaceMsg;
class CLogInfoMsg;

// A transfer that started on a connection: what the Transfers list shows of it.
struct TransferStart {
    std::string user;
    std::string file;
    bool upload = false;
    uint64_t startOffsetBytes = 0;
    uint64_t totalBytes = 0;  // 0 for an upload: its size is not known
    bool secured = false;     // PROT P
};

// Where a connection's last command stands.
enum class CommandStatus { InProgress = 0, Complete = 1 };

class IServerEvents {
public:
    virtual ~IServerEvents() = default;

    // --- Connections.
    // A client the server took on: its thread runs and its place on the interface is counted.
    virtual void ConnectionAdded(unsigned /*connectionId*/, int /*interfaceId*/,
                                 const CIPAddress& /*client*/) {}
    // The connection left the server's list (it ended, was ended, or the server stopped).
    virtual void ConnectionRemoved(unsigned /*connectionId*/, int /*interfaceId*/) {}
    // The command word a connection received (upper case, no arguments); it is in progress.
    virtual void CommandReceived(unsigned /*connectionId*/, const std::string& /*command*/) {}
    virtual void CommandStatusChanged(unsigned /*connectionId*/, CommandStatus /*status*/) {}
    // The user name a connection gave (USER).
    virtual void UserNamed(unsigned /*connectionId*/, const std::string& /*name*/) {}
    // The control connection became secured (AUTH) or plain again.
    virtual void SecurityChanged(unsigned /*connectionId*/, bool /*secure*/) {}
    virtual void LoginFinished(unsigned /*connectionId*/, const std::string& /*user*/,
                               bool /*loggedIn*/) {}

    // --- Transfers: a connection has one at a time.
    virtual void TransferStarted(unsigned /*connectionId*/, const TransferStart& /*transfer*/) {}
    // The transfer reached position bytes of its file (the start offset included).
    virtual void TransferProgressed(unsigned /*connectionId*/, uint64_t /*positionBytes*/) {}
    virtual void TransferEnded(unsigned /*connectionId*/) {}

    // --- The rest.
    // A line of the on-screen log (only while the watcher asked for them, SetEvents).
    virtual void LogLine(const CLogInfoMsg& /*line*/) {}
    // A statistics counter now has value.
    virtual void StatisticChanged(Statistic /*type*/, uint64_t /*value*/) {}
    // The listener's report of how an interface stands (CInterfaceMsg::GetStatus): listening,
    // start failed or shut down.
    virtual void InterfaceReported(const CInterfaceMsg& /*report*/) {}
    // An interface was added to the listener's list, or its record changed.
    virtual void InterfaceListed(const CInterfaceMsg& /*record*/) {}
    // An interface left the listener's list.
    virtual void InterfaceUnlisted(const CInterfaceMsg& /*record*/) {}
    // The listener started every interface: how many listen, and why one failed.
    virtual void InterfacesStarted(int /*listening*/, const std::string& /*failure*/) {}
    // The listener found the host's name (CServer::GetHostName has it now).
    virtual void HostNameFound() {}
    // The service started or stopped, whoever asked (the window, remote administration).
    virtual void StateChanged(bool /*started*/) {}
    // Remote administration cannot listen on its port: reason says where, why, and that the
    // server goes on without it (logged at ERROR already).
    virtual void RemoteAdministrationUnavailable(const std::string& /*reason*/) {}
    // The periodic timer ticked (every CServer::kTimerInterval while the service runs).
    virtual void TimerTicked() {}
};
