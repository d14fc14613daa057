#pragma once
// The IP Manager: the options frame in close mode with the pages "General" (the block list,
// CIPBlockDlg) and "Auto-Blocking" (the failed-login tracker, CIPBlockDlg1).
//
// Adds and deletes reach the live block list and tracker at once, whatever the ending.
// "Close" stores the block list's mode and the four automatic-blocking values (the latter
// also in the registry); Escape and the close box drop them. Either way the block list is
// saved when the frame ends, and after each add, and a failed save is shown with the file and
// its reason (an add's at once, over the page). No engine lock is held while the frame runs:
// the pages work on copies and the server's operations. Message boxes go through
// GuiServices::Prompts().

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class CServer;
class QWidget;

// Runs the IP Manager modally over parent (may be null) on the server thread (the GUI
// thread). True when it was ended with "Close"; false after Escape or the close box, when
// another options frame was running, or after an exception (reported in a box).
bool RunIPManager(QWidget* parent, CServer& server);

// The box of a block list that could not be written: the file, error (the reason), and
// that the addresses shown stay in use.
void ShowBlockListNotSaved(QWidget* owner, CServer& server, const std::string& error);

// A time of the pages' lists: the local time of seconds since 1970 as
// "MM/DD/YYYY  hh:mm:ss" (the hour padded with a blank); empty when it has no local time.
QString FormatIPManagerTime(int64_t seconds);

// Runs action; an exception it throws is reported in the IP Manager's box over owner and the
// window goes on. False after an exception.
bool RunIPManagerAction(QWidget* owner, const std::function<void()>& action);
