#pragma once
// The User Manager: the "Users" page and, when the account services are initialised, the
// "NT Users" page in an options frame with a "Close" button.
//
// Users change in place as the pages edit them. The frame works on a copy of the settings;
// after the frame closes in any way, the values the pages changed are applied to the live
// settings and saved to the registry, then the users file is saved. A save that fails is
// shown, not only logged.

class CServer;
class QWidget;

// Runs the User Manager modally over parent (the main window; may be null). True when the
// frame ran and both saves succeeded. An exception of a page is caught and shown as "User
// Manager Exception".
bool RunUserManager(QWidget* parent, CServer& server);
