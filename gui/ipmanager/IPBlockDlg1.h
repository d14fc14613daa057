#pragma once
// The IP Manager's "Auto-Blocking" page (dialog 272): the four automatic-blocking values
// (on or off, failed logins tolerated, minutes before a count is forgotten, minutes a block
// lasts or for ever) and the addresses the failed-login tracker watches, with "Delete".
//
// The list shows the watched addresses as they were when the page opened, less the page's
// deletes, which reach the tracker at once. The values are stored by OnOK ("Close").

#include "gui/framework/EmbeddedDlg.h"

class CCustomListCtrl;
class CServer;
class CWatchedAddressModel;
class QCheckBox;
class QLineEdit;
class QRadioButton;

class CIPBlockDlg1 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 272;
    static constexpr int kIconId = 273;
    // The values typed are clamped to 0..kMaxValue.
    static constexpr int kMaxValue = 2000000;

    explicit CIPBlockDlg1(CServer& server, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Stores the four values; never refuses.
    int OnOK() override;
    int OnCancel() override { return 0; }

    // A number field's value: its first 63 characters read as a decimal number (0 when they
    // are no number), clamped to 0..kMaxValue.
    static int ReadNumber(const QString& text);

    // The rows of the watched addresses.
    CWatchedAddressModel* Watched() const { return m_watched; }

private:
    // Controls to fields (toControls false) or fields to controls.
    void ExchangeData(bool toControls);
    void OnDelete();
    // Enables the list, the value fields and the timeout buttons with the "Enable" box.
    void OnEnableSwitch();

    CServer& m_server;
    CWatchedAddressModel* m_watched;
    CCustomListCtrl* m_list;
    QCheckBox* m_enableCheck;
    QLineEdit* m_limitEdit;
    QLineEdit* m_resetEdit;
    QLineEdit* m_blockEdit;
    QRadioButton* m_blockForRadio;
    QRadioButton* m_foreverRadio;
    bool m_enabled = false;
    int m_limit = 0;
    int m_resetMinutes = 0;
    int m_blockMinutes = 0;  // -1 for ever
};
