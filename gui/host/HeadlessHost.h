#pragma once
// The server run without a window (service mode, or no display): the stand-in of the main
// window's start at launch and of its message loop; SIGTERM or SIGINT stops it.

class CComMsg;
class ServerLoop;
class StopSignals;

// The log lines of an interface report (a CInterfaceMsg listening or shut down; other
// messages log nothing): the window logs them to its on-screen log, a headless run to its log.
void LogInterfaceReport(const CComMsg& message);

// Initialises the server on the calling thread, which runs loop (the server thread), and
// starts it; the interface reports the window would show go to the log. False when the
// server could not be initialised: the server object is left for the caller to report
// through its log and delete. A start that fails after initialising is logged and leaves the
// server stopped (it can be started again).
bool StartServerAtLaunch(ServerLoop& loop);

// Runs loop's work on the calling thread until a stop signal arrives, then deletes the server
// (it stops and cleans up). Returns the exit code: 0, or 1 when waiting for signals failed.
int ServeUntilStopSignal(ServerLoop& loop, const StopSignals& stopSignals);
