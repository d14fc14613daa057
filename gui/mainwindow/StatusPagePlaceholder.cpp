/*
 * An empty panel of fixed width that takes each interface and connection call of the main window
 * and returns at once.
 */
#include "StatusPagePlaceholder.h"

CStatusPagePlaceholder::CStatusPagePlaceholder(QWidget* parent) : QWidget(parent) {
    // The object name is built from kDialogId, giving "c250".
    setObjectName(QStringLiteral("c%1").arg(kDialogId));
    setFixedWidth(kWidth);
}

// Every call has no effect, so any order or number of calls is harmless.
void CStatusPagePlaceholder::Reset(CMainWindow*) {}
void CStatusPagePlaceholder::EnableInterfaceList() {}
void CStatusPagePlaceholder::DisableInterfaceList() {}
void CStatusPagePlaceholder::OnNewInterface(const CInterfaceMsg&) {}
void CStatusPagePlaceholder::OnInterfaceDeleted(const CInterfaceMsg&) {}
void CStatusPagePlaceholder::SetInterfaceCheck(bool, int) {}
void CStatusPagePlaceholder::ShowInterfaceProperties(const CInterfaceMsg&) {}
void CStatusPagePlaceholder::OnConnectionRemoved(int) {}
