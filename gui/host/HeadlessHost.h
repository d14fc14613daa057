#pragma once
// The server run without a window (service mode, or no display): the stand-in of the main
// window's start at launch and of its message loop; a stop signal (StopSignals.h) ends it.

class ServerLoop;
class StopSignals;

// Initialises the server on the calling thread, which runs loop (the server thread), and
// starts it; the interface reports the window would show go to the log. False when the
// server could not be initialised: the server object is left for the caller to report
// through its log and delete. A start that fails after initialising is logged and leaves the
// server stopped (it can be started again).
bool StartServerAtLaunch(ServerLoop& loop);

// Runs loop's work on the calling thread until a stop signal arrives, then deletes the server
// (it stops and cleans up). When the start of the interfaces leaves none listening because
// they failed (a port another program holds, port 21 without root), the reason goes to the log as
// an error and to standard error, and the run ends at once. When remote administration cannot
// listen, its reason goes to standard error too (the log has it), and the run goes on. Returns the
// exit code: 0 after a stop signal; 1 when nothing listens or waiting for signals failed.
int ServeUntilStopSignal(ServerLoop& loop, const StopSignals& stopSignals);
