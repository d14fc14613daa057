#pragma once
// The status page at the right of the main window (dialog 250): the interfaces the server
// listens on, each with an "Enable" box that starts or stops listening on it (group 314), and
// the selected interface's address and properties (group 315): its connections, connection
// limit, listen port and an "Allow Logins" box.
//
// The main window feeds it the listener's interface reports and the connections' comings and
// goings; the page reads interface records only as copies (CServer::GetInterface), so no
// registry lock is held while it asks the window to start or stop an interface. It is a page,
// never a dialog, so Escape cannot hide it.
//
//     auto* page = new CStatusDlg(client);
//     page->Create(client);
//     page->Reset(&window);  // at each server start, with EnableInterfaceList

#include "gui/framework/EmbeddedDlg.h"

class CCustomListCtrl;
class CInterfaceListModel;
class CInterfacePropertiesModel;
class CInterfaceMsg;
class IInterfaceSwitch;
class QLabel;
class QTableView;

class CStatusDlg : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 250;
    // The page's width in the main window.
    static constexpr int kWidth = 227;

    explicit CStatusDlg(QWidget* parent = nullptr);

    // Builds the lists' columns and the property rows.
    void OnInitDialog() override;

    // When the server starts: keeps the window that starts and stops interfaces, deletes
    // every interface row and clears the selection and the properties.
    void Reset(IInterfaceSwitch* interfaceSwitch);
    // The list takes clicks while the server runs; its rows stay when it stops.
    void EnableInterfaceList();
    void DisableInterfaceList();
    // A reported interface, new or with changed values: its row added (its box =
    // InterfaceActive) or updated by id. The first interface becomes the selection; the
    // selected one's properties show its values now. Other interfaces leave the selection
    // alone.
    void OnNewInterface(const CInterfaceMsg& message);
    // The row of a deleted interface goes; when it was the selected one, so does the panel.
    // While the list is disabled (the server stopped) the rows stay.
    void OnInterfaceDeleted(const CInterfaceMsg& message);
    // Sets the interface's box without a request (a start that failed in the listener).
    void SetInterfaceCheck(bool checked, int interfaceId);
    // Shows the interface's properties when it is the selected one.
    void ShowInterfaceProperties(const CInterfaceMsg& message);
    // A connection on the interface ended: one less in "Current Connections" when selected.
    void OnConnectionRemoved(int interfaceId);

    // The parts of the page, for the tests.
    int SelectedInterface() const { return m_selectedInterface; }
    QTableView* InterfaceList() const { return m_interfaceList; }
    CInterfaceListModel* InterfaceModel() const { return m_interfaces; }
    CCustomListCtrl* PropertyList() const { return m_propertyList; }
    CInterfacePropertiesModel* Properties() const { return m_properties; }
    QLabel* AddressLabel() const { return m_address; }

private:
    // The veto on a box's change: starts or stops the row's interface (found by its id), and
    // refuses when the request failed. The page's own changes pass.
    bool OnCheckRequested(int row, bool checked);
    // The administrator selected a row: its interface becomes the selection and is shown.
    void OnRowSelected(int row);
    // "Allow Logins" clicked: the selected interface accepts or refuses new clients; without
    // one, or when the server refused, the box goes back.
    void OnAllowLoginClicked();
    // Selects the row without the page's reaction to a selection.
    void SelectRow(int row);
    // Empties the address and the property values (no interface selected).
    void ClearProperties();

    bool m_updating = true;
    int m_selectedInterface = -1;
    IInterfaceSwitch* m_switch = nullptr;
    QTableView* m_interfaceList;
    CInterfaceListModel* m_interfaces;
    CInterfacePropertiesModel* m_properties;
    CCustomListCtrl* m_propertyList;
    QLabel* m_address;
};
