#pragma once
// The Server Manager: the options frame in dialog mode with its eight pages over copies of
// the server settings, the UI settings and the interface list that the caller made. Nothing
// live is touched while it runs (no engine lock is held); after OK the caller applies the
// copies (CMainWindow::CheckSettings). Message boxes go through GuiServices::Prompts().

#include <vector>

class CInterfaceMsg;
class CSettings;
class CUISettings;
class QWidget;

// Runs the frame modally over parent (may be null) on the GUI thread. True after OK: every
// page stored its values into settings, ui and interfaces, and ui's placement is parent's
// window frame as it is now. False after Cancel, Escape or the close box (the copies may
// hold partial edits then), or while another options frame runs. A page's exception reaches
// the caller.
bool RunServerManager(QWidget* parent, CUISettings& ui, CSettings& settings,
                      std::vector<CInterfaceMsg>& interfaces);
