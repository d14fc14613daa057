#pragma once
// What both runs log of the interfaces' reports: the window to its on-screen log, a headless
// run to its log.

class CInterfaceMsg;

// The log lines of an interface report (listening or shut down; other reports log nothing).
void LogInterfaceReport(const CInterfaceMsg& report);
