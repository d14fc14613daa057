#pragma once
// The IP Manager's "General" page (dialog 151): the block list's entries, single addresses
// and ranges, with "Add" and "Delete", and its mode (allow only the listed addresses, or deny
// them).
//
// The list shows the entries as they were when the page opened plus the page's own adds and
// deletes. Adds and deletes go to the server at once; the mode is stored by OnOK ("Close").

#include "foundation/IPAddress.h"
#include "gui/framework/EmbeddedDlg.h"

class CBlockListModel;
class CCustomListCtrl;
class CServer;
class IpAddressEdit;
class QCheckBox;
class QLabel;
class QRadioButton;

class CIPBlockDlg : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 151;
    static constexpr int kIconId = 341;

    explicit CIPBlockDlg(CServer& server, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Stores the mode of the checked radio button; never refuses.
    int OnOK() override;
    int OnCancel() override { return 0; }

    // The rows of the block list.
    CBlockListModel* Entries() const { return m_entries; }

private:
    // Controls to fields (toControls false) or fields to controls.
    void ExchangeData(bool toControls);
    // Adds the address or range the fields show, and clears them. A field without all four
    // numbers is refused with a box and keeps its text.
    void OnAdd();
    // Writes the block list after an add; when the file cannot take it, a box over the page
    // names the file and the reason (the added row stays: it is in use).
    void SayIfNotSaved();
    void OnDelete();
    // Enables "IP To" for a range; for a single address it reads 0.0.0.0 and is disabled.
    void OnRangeSwitch();
    void OnRowSelected(int row);

    CServer& m_server;
    bool m_range = false;
    int m_mode = -1;  // -1 until loaded
    CIPAddress m_from;
    CIPAddress m_to;
    CBlockListModel* m_entries;
    CCustomListCtrl* m_list;
    QLabel* m_toLabel;
    QLabel* m_fromLabel;
    QCheckBox* m_rangeCheck;
    IpAddressEdit* m_toEdit;
    IpAddressEdit* m_fromEdit;
    QRadioButton* m_allowRadio;
    QRadioButton* m_denyRadio;
};
