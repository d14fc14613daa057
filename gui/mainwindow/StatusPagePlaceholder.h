#pragma once
// The place of the status page (dialog 250) at the right of the main window, until the page
// itself is built: an empty panel of the page's width that takes every call the main window
// makes on the page and does nothing with it.

#include <QWidget>

class CInterfaceMsg;
class CMainWindow;

class CStatusPagePlaceholder : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDialogId = 250;
    static constexpr int kWidth = 227;

    explicit CStatusPagePlaceholder(QWidget* parent = nullptr);

    // When the server starts: forget every interface row.
    void Reset(CMainWindow* mainWindow);
    void EnableInterfaceList();
    void DisableInterfaceList();
    void OnNewInterface(const CInterfaceMsg& message);
    void OnInterfaceDeleted(const CInterfaceMsg& message);
    // A start that failed in the listener clears the interface's check box.
    void SetInterfaceCheck(bool checked, int interfaceId);
    // After a new connection on the interface.
    void ShowInterfaceProperties(const CInterfaceMsg& message);
    // After a connection on the interface ended.
    void OnConnectionRemoved(int interfaceId);
};
