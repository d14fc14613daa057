#pragma once
// The Server Manager's "Interfaces" page (dialog 106): the listening options of the default
// interface (the settings copy's "\Default" values, for interfaces found later) and of each
// interface of the Server Manager's list, and interfaces added or deleted by hand.
//
// Nothing is editable until an item is selected; from then on the fields show the selected
// item and go back into it on every change of selection and on OK. Items are found in the
// list by their address text, never by position.

#include <string>
#include <vector>

#include "gui/framework/EmbeddedDlg.h"

class CInterfaceMsg;
class CSettings;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

class CConfigDlg1 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 106;
    static constexpr int kIconId = 331;
    static constexpr int kDefaultIconId = 273;
    static constexpr int kInterfaceIconId = 143;
    // The longest passive DNS name the interface store reads back whole.
    static constexpr size_t kMaxPassiveDnsBytes = 253;

    CConfigDlg1(CSettings& settings, std::vector<CInterfaceMsg>& interfaces,
                QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Stores the fields into the selected item; refuses values out of range.
    int OnOK() override;

private:
    // The fields of one item, as the controls show them.
    struct Fields {
        unsigned port = 0;
        unsigned limit = 0;
        int passiveMode = 0;
        std::string pasvAddress;
        std::string passiveDns;
        bool secureControl = false;
        bool secureData = false;
        bool dontUseExternalForLocal = false;
    };

    // The default interface's fields: the settings copy's values.
    Fields DefaultFields() const;
    void StoreDefaults(const Fields& fields);
    static Fields FieldsOf(const CInterfaceMsg& record);
    static void StoreFields(const Fields& fields, CInterfaceMsg& record);

    // The selected item's controls, and "Add an Interface" with its buttons: with no item
    // selected, an Add would read a disabled, empty field.
    void EnableInterfaceControls(bool enable);
    void ShowFields(const Fields& fields);
    // The controls read and checked; false after the refusal box.
    bool ReadFields(Fields& fields);
    // Into item (none: nothing). False when the fields were refused.
    bool StoreItem(QListWidgetItem* item);
    void OnCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    // Makes item the current one without a change of item being handled.
    void SetCurrentQuietly(QListWidgetItem* item);
    // The selection is the current item (none without one), whatever the view did.
    void KeepSelectionOnCurrent();
    void OnPassiveMode();
    void OnAddInterface();
    void OnDeleteInterface();
    CInterfaceMsg* FindRecord(const QString& text);

    CSettings& m_settings;
    std::vector<CInterfaceMsg>& m_interfaces;
    QListWidget* m_list;
    QLineEdit* m_port;
    QLineEdit* m_limit;
    QCheckBox* m_secureControl;
    QCheckBox* m_secureData;
    QCheckBox* m_dontUseExternal;
    QRadioButton* m_auto;
    QRadioButton* m_address;
    QRadioButton* m_dns;
    QLineEdit* m_pasvAddress;
    QLineEdit* m_passiveDns;
    QLineEdit* m_addAddress;
    QPushButton* m_add;
    QPushButton* m_delete;
    bool m_settingCurrent = false;
};
