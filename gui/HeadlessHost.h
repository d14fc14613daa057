#pragma once
// The headless run of the server ("vintrell -Service"): no window; SIGTERM or SIGINT stops it.

// True for the "Service" switch, written "-Service" or "/Service" in any letter case.
bool IsServiceSwitch(const char* argument);

// Initialises and starts the server on the calling thread, serves until a stop signal
// arrives, then stops the server and cleans up. Returns the process exit code: 0 after a
// clean stop, 1 when the server could not be initialised.
int RunHeadless();
