/*
 * Builds the page for listening interfaces. Its icon list has a first item for the defaults in
 * CSettings and one item for each CInterfaceMsg in the shared vector, and one set of fields edits
 * whichever item is current. Moving to another item first stores the fields into the item being
 * left. A refusal puts that item back quietly and keeps the selection on it. Add and Delete change
 * both the vector and the list, and OnOK stores the current item. The fields stay disabled while
 * no item is current.
 */
#include "ConfigDlg1.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "PageControls.h"
#include "foundation/Messages.h"
#include "foundation/Settings.h"
#include "gui/framework/GuiResources.h"
#include "gui/framework/GuiServices.h"

namespace {

// The connection limit is accepted from 0 up to INT_MAX.
constexpr uint32_t kMaxLimit = INT_MAX;
// Caps both address edits; a dotted IPv4 address needs at most 15 characters.
constexpr int kMaxAddressChars = 127;

// The refusal of text, trimmed, as the address of the field named field: a blank one names
// the field (" is not a valid address" alone says nothing), and either says what an address
// is, which also gives the box room for its caption.
QString InvalidAddressText(const QString& text, const QString& field) {
    // Both callers trim the text first, so a field of blanks alone also lands here.
    if (text.isEmpty())
        return QObject::tr(
                   "%1 is empty: type an address, four numbers from 0 to 255 separated "
                   "by dots.")
            .arg(field);
    return QObject::tr(
               "%1 is not a valid address: an address is four numbers from 0 to 255 "
               "separated by dots.")
        .arg(text);
}

}  // namespace

CConfigDlg1::CConfigDlg1(CSettings& settings, std::vector<CInterfaceMsg>& interfaces,
                         QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings), m_interfaces(interfaces) {
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("c1035"));
    m_list->setViewMode(QListView::IconMode);
    m_list->setIconSize(QSize(32, 32));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMovement(QListView::Static);
    m_list->setResizeMode(QListView::Adjust);
    // Icons sit on a fixed 96 by 56 grid that reflows with the width, and items cannot be dragged.
    m_list->setGridSize(QSize(96, 56));
    m_list->setWordWrap(true);
    m_list->setMinimumHeight(120);

    auto* options = new QGroupBox(this);
    m_port = NewEdit(options, 1000);
    m_limit = NewEdit(options, 1001);
    m_secureControl = NewCheck(options, 313, tr("&Require Secure Control"));
    m_secureData = NewCheck(options, 314, tr("&Require Secure Data"));
    m_dontUseExternal = NewCheck(options, 319, tr("Don't Use External IP for Local Connections"));
    m_auto = NewRadio(options, 32805, tr("&Auto Detect"));
    m_address = NewRadio(options, 32806,
                         tr("&Use different IP for PASV command\n(Usually a router address)"));
    m_dns = NewRadio(options, 32807, tr("Use a &DNS service"));
    // The group makes the three mode buttons exclusive.
    auto* modes = new QButtonGroup(options);
    for (QRadioButton* radio : {m_auto, m_address, m_dns}) modes->addButton(radio);
    m_pasvAddress = NewEdit(options, 320);
    m_pasvAddress->setMaxLength(kMaxAddressChars);
    m_passiveDns = NewEdit(options, 224);
    // This caps characters; ReadFields also checks the UTF-8 byte length, since a non-ASCII
    // character takes more than one byte.
    m_passiveDns->setMaxLength(static_cast<int>(kMaxPassiveDnsBytes));
    // Their row keeps its room while both are hidden: a change of mode moves nothing else.
    for (QLineEdit* edit : {m_pasvAddress, m_passiveDns}) {
        QSizePolicy policy = edit->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        edit->setSizePolicy(policy);
    }

    auto* grid = new QGridLayout(options);
    grid->addWidget(NewLabel(options, tr("&Listening Socket:"), m_port), 0, 0);
    grid->addWidget(m_port, 0, 1);
    grid->addWidget(NewLabel(options, tr("&Connection Limit:"), m_limit), 1, 0);
    grid->addWidget(m_limit, 1, 1);
    grid->addWidget(m_secureControl, 2, 0, 1, 2);
    grid->addWidget(m_secureData, 3, 0, 1, 2);
    grid->addWidget(m_dontUseExternal, 4, 0, 1, 2);
    grid->addWidget(m_auto, 5, 0, 1, 2);
    grid->addWidget(m_address, 6, 0, 1, 2);
    grid->addWidget(m_dns, 7, 0, 1, 2);
    // The address and the DNS name share one place; the hidden one keeps its text.
    grid->addWidget(m_pasvAddress, 8, 0, 1, 2);
    grid->addWidget(m_passiveDns, 8, 0, 1, 2);

    m_addAddress = NewEdit(this, 317);
    m_addAddress->setMaxLength(kMaxAddressChars);
    m_add = NewButton(this, 1069, tr("&Add"));
    m_delete = NewButton(this, 1071, tr("&Delete"));
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(NewLabel(this, tr("Add an &Interface:"), m_addAddress));
    addRow->addWidget(m_addAddress, 1);
    addRow->addWidget(m_add);
    addRow->addWidget(m_delete);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    layout->addWidget(options);
    layout->addLayout(addRow);

    // The selection is watched as well, because it can change after the current item did (see
    // KeepSelectionOnCurrent).
    connect(m_list, &QListWidget::currentItemChanged, this, &CConfigDlg1::OnCurrentItemChanged);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CConfigDlg1::KeepSelectionOnCurrent);
    for (QRadioButton* radio : {m_auto, m_address, m_dns})
        connect(radio, &QRadioButton::clicked, this, &CConfigDlg1::OnPassiveMode);
    connect(m_add, &QPushButton::clicked, this, &CConfigDlg1::OnAddInterface);
    connect(m_delete, &QPushButton::clicked, this, &CConfigDlg1::OnDeleteInterface);
}

void CConfigDlg1::OnInitDialog() {
    // Row 0 is always Default. The other items are looked up by their text, not by their row.
    const QIcon interfaceIcon = LoadIconResource(kInterfaceIconId);
    m_list->addItem(new QListWidgetItem(LoadIconResource(kDefaultIconId), tr("Default")));
    for (const CInterfaceMsg& record : m_interfaces)
        m_list->addItem(new QListWidgetItem(
            interfaceIcon, QString::fromStdString(record.GetAddress().ToString())));
    // Nothing is current at the start, so the first change of item stores nothing: StoreItem takes
    // a null previous as done.
    m_list->setCurrentItem(nullptr);
    m_list->clearSelection();
    m_auto->setChecked(true);
    m_pasvAddress->hide();
    m_passiveDns->hide();
    EnableInterfaceControls(false);
    // Tool tips for the three passive mode buttons, by the ids they were created with.
    for (int id : {32805, 32806, 32807}) AddToolTip(id, kToolTipMs);
}

// Every control below the list: while no item is current they would edit nothing.
void CConfigDlg1::EnableInterfaceControls(bool enable) {
    for (QWidget* control :
         {static_cast<QWidget*>(m_addAddress), static_cast<QWidget*>(m_add),
          static_cast<QWidget*>(m_delete), static_cast<QWidget*>(m_pasvAddress),
          static_cast<QWidget*>(m_passiveDns), static_cast<QWidget*>(m_port),
          static_cast<QWidget*>(m_limit), static_cast<QWidget*>(m_auto),
          static_cast<QWidget*>(m_address), static_cast<QWidget*>(m_dns),
          static_cast<QWidget*>(m_secureControl), static_cast<QWidget*>(m_secureData),
          static_cast<QWidget*>(m_dontUseExternal)})
        control->setEnabled(enable);
}

void CConfigDlg1::ShowFields(const Fields& fields) {
    ShowNumber(m_port, fields.port);
    ShowNumber(m_limit, fields.limit);
    m_secureControl->setChecked(fields.secureControl);
    m_secureData->setChecked(fields.secureData);
    m_dontUseExternal->setChecked(fields.dontUseExternalForLocal);
    QRadioButton* modes[] = {m_auto, m_address, m_dns};
    // A stored mode outside 0..2, for example 7, checks the last button instead of indexing past
    // the array.
    modes[std::clamp(fields.passiveMode, 0, 2)]->setChecked(true);
    m_pasvAddress->setText(QString::fromStdString(fields.pasvAddress));
    m_passiveDns->setText(QString::fromStdString(fields.passiveDns));
    // setChecked does not emit clicked, so the edits' visibility is updated here by hand.
    OnPassiveMode();
}

void CConfigDlg1::OnPassiveMode() {
    // In Auto mode both are hidden, and their texts remain for a switch back.
    m_pasvAddress->setVisible(m_address->isChecked());
    m_passiveDns->setVisible(m_dns->isChecked());
}

bool CConfigDlg1::ReadFields(Fields& fields) {
    // The refusals follow in the order port, limit, DNS name; only the first failing field is
    // shown.
    const auto port = ReadNumber(m_port, 1, kMaxPort);
    const auto limit = ReadNumber(m_limit, 0, kMaxLimit);
    // Trimmed and converted to UTF-8, whose byte count is what gets limited.
    const std::string dns = m_passiveDns->text().trimmed().toStdString();
    if (!port) {
        ShowOutOfBounds(m_port, tr("Listening Socket"), NumberRule(1, kMaxPort));
        return false;
    }
    if (!limit) {
        ShowOutOfBounds(m_limit, tr("Connection Limit"), NumberRule(0, kMaxLimit));
        return false;
    }
    if (dns.size() > kMaxPassiveDnsBytes) {
        ShowOutOfBounds(m_passiveDns, tr("The DNS service name"),
                        tr("at most %1 bytes").arg(kMaxPassiveDnsBytes));
        return false;
    }
    // Written only after the three checks above. The address check can still return false with
    // fields partly filled, and StoreItem then discards them.
    fields.port = *port;
    fields.limit = *limit;
    fields.passiveDns = dns;
    // With no button checked, passiveMode keeps the value it came in with.
    if (m_auto->isChecked())
        fields.passiveMode = CInterfaceMsg::kPassiveAuto;
    else if (m_address->isChecked())
        fields.passiveMode = CInterfaceMsg::kPassiveAddress;
    else if (m_dns->isChecked())
        fields.passiveMode = CInterfaceMsg::kPassiveDNS;
    const QString address = m_pasvAddress->text().trimmed();
    const bool valid = CIPAddress(address.toStdString()).IsValid();
    // SECURITY: the address reaches PASV replies: a dotted IPv4 address or nothing. Only the
    // mode that uses it refuses; the others drop text that is no address.
    if (fields.passiveMode == CInterfaceMsg::kPassiveAddress && !valid) {
        ShowRefusal(m_pasvAddress, InvalidAddressText(address, tr("The PASV address")),
                    tr("Invalid Address"), PromptIcon::Error);
        return false;
    }
    fields.pasvAddress = valid ? address.toStdString() : std::string();
    fields.secureControl = m_secureControl->isChecked();
    fields.secureData = m_secureData->isChecked();
    fields.dontUseExternalForLocal = m_dontUseExternal->isChecked();
    return true;
}

CConfigDlg1::Fields CConfigDlg1::DefaultFields() const {
    Fields fields;
    // The defaults come from the global settings; they serve row 0 and are the starting values of
    // an added interface.
    fields.port = m_settings.Get(NumberSetting::ListenPort);
    fields.limit = m_settings.Get(NumberSetting::ConnectionLimit);
    fields.passiveMode = static_cast<int>(m_settings.Get(NumberSetting::PassiveMode));
    fields.pasvAddress = m_settings.GetPASVAddress().ToString();
    fields.passiveDns = m_settings.Get(TextSetting::PassiveDNS);
    fields.secureControl = m_settings.Get(NumberSetting::RequiresSecureControl) != 0;
    fields.secureData = m_settings.Get(NumberSetting::RequiresSecureData) != 0;
    fields.dontUseExternalForLocal = m_settings.GetDontUseExternalIPForLocal();
    return fields;
}

void CConfigDlg1::StoreDefaults(const Fields& fields) {
    // The counterpart of DefaultFields: every field goes back to the setting it came from.
    m_settings.Set(NumberSetting::ListenPort, fields.port);
    m_settings.Set(NumberSetting::ConnectionLimit, fields.limit);
    m_settings.Set(NumberSetting::PassiveMode, static_cast<uint32_t>(fields.passiveMode));
    m_settings.SetPASVAddress(CIPAddress(fields.pasvAddress));
    m_settings.Set(TextSetting::PassiveDNS, fields.passiveDns);
    m_settings.Set(NumberSetting::RequiresSecureControl, fields.secureControl ? 1 : 0);
    m_settings.Set(NumberSetting::RequiresSecureData, fields.secureData ? 1 : 0);
    m_settings.SetDontUseExternalIPForLocal(fields.dontUseExternalForLocal);
}

CConfigDlg1::Fields CConfigDlg1::FieldsOf(const CInterfaceMsg& record) {
    // Reads one record into the same Fields shape, so a record and the defaults are shown alike.
    Fields fields;
    fields.port = record.GetListenPort();
    fields.limit = record.GetConnectionLimit();
    fields.passiveMode = record.GetPassiveMode();
    fields.pasvAddress = record.GetPASVAddress().ToString();
    fields.passiveDns = record.GetPassiveDNS();
    fields.secureControl = record.GetRequiresSecureControl() != 0;
    fields.secureData = record.GetRequiresSecureData() != 0;
    fields.dontUseExternalForLocal = record.GetDontUseExternalIPForLocal();
    return fields;
}

void CConfigDlg1::StoreFields(const Fields& fields, CInterfaceMsg& record) {
    record.SetListenPort(fields.port);
    record.SetConnectionLimit(fields.limit);
    record.SetPassiveMode(fields.passiveMode);
    record.SetPASVAddress(CIPAddress(fields.pasvAddress));
    record.SetPassiveDNS(fields.passiveDns);
    record.SetRequiresSecureControl(fields.secureControl ? 1 : 0);
    record.SetRequiresSecureData(fields.secureData ? 1 : 0);
    record.SetDontUseExternalIPForLocal(fields.dontUseExternalForLocal);
}

CInterfaceMsg* CConfigDlg1::FindRecord(const QString& text) {
    // Looked up by the parsed address; a negative index means that no record has it.
    const int index = FindInterfaceIndex(CIPAddress(text.toStdString()), m_interfaces);
    return index < 0 ? nullptr : &m_interfaces[static_cast<size_t>(index)];
}

bool CConfigDlg1::StoreItem(QListWidgetItem* item) {
    // With no item being left, there is nothing to store.
    if (!item) return true;
    Fields fields;
    if (!ReadFields(fields)) return false;
    // Row 0 holds the defaults. An item whose text matches no record stores nothing, yet still
    // counts as stored.
    if (m_list->row(item) == 0)
        StoreDefaults(fields);
    else if (CInterfaceMsg* record = FindRecord(item->text()))
        StoreFields(fields, *record);
    return true;
}

void CConfigDlg1::OnCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous) {
    // By now the current item has already moved: the item left is stored first, and a refusal
    // undoes the move.
    if (!StoreItem(previous)) {
        // The values refused stay in front of the administrator, on their item.
        SetCurrentQuietly(previous);
        return;
    }
    // After a successful store, the selection follows the new current item.
    KeepSelectionOnCurrent();
    if (!current) {
        EnableInterfaceControls(false);
        return;
    }
    EnableInterfaceControls(true);
    Fields fields;
    // The add edit mirrors the shown interface, and Delete acts on it; for Default it is cleared.
    if (m_list->row(current) == 0) {
        fields = DefaultFields();
        m_addAddress->clear();
    } else if (const CInterfaceMsg* record = FindRecord(current->text())) {
        fields = FieldsOf(*record);
        m_addAddress->setText(current->text());
    }
    ShowFields(fields);
}

void CConfigDlg1::SetCurrentQuietly(QListWidgetItem* item) {
    {
        // The blocker stops currentItemChanged, so putting the item back neither stores nor shows
        // again. m_settingCurrent covers the selection model, a separate object whose signals the
        // blocker does not stop.
        const QSignalBlocker blocker(m_list);
        m_settingCurrent = true;
        m_list->setCurrentItem(item);
        m_settingCurrent = false;
    }
    // Once the change is done, the selection is made to match it.
    KeepSelectionOnCurrent();
}

void CConfigDlg1::KeepSelectionOnCurrent() {
    // A click moves the current item first and selects afterwards: an item whose change was
    // refused in between must not be left selected while the fields show another.
    if (m_settingCurrent) return;
    const QModelIndex current = m_list->currentIndex();
    QItemSelectionModel* selection = m_list->selectionModel();
    const QModelIndexList selected = selection->selectedIndexes();
    // Nothing to do when the selection is exactly the current item, or empty with none current.
    // Otherwise ClearAndSelect, on an invalid index, just clears it.
    if (current.isValid() ? selected == QModelIndexList{current} : selected.isEmpty()) return;
    selection->select(current, QItemSelectionModel::ClearAndSelect);
}

// 0 when the current item's fields were stored or no item is current; 1 after a refusal.
int CConfigDlg1::OnOK() { return StoreItem(m_list->currentItem()) ? 0 : 1; }

void CConfigDlg1::OnAddInterface() {
    const QString text = m_addAddress->text().trimmed();
    const CIPAddress address(text.toStdString());
    // SECURITY: the address names a registry key and reaches replies: dotted IPv4 only.
    if (!address.IsValid()) {
        GuiServices::Prompts().MessageBox(
            this, InvalidAddressText(text, tr("\"Add an Interface\"")), tr("Invalid Address"),
            PromptIcon::Error, PromptButtons::Ok);
        return;
    }
    // The duplicate check runs only after validity, against the parsed address.
    if (FindInterfaceIndex(address, m_interfaces) >= 0) {
        GuiServices::Prompts().MessageBox(
            this, tr("This address already exists in the interface list."),
            tr("Address already exists"), PromptIcon::Error, PromptButtons::Ok);
        return;
    }
    // It listens as the default interface does, without requiring TLS until set.
    Fields fields = DefaultFields();
    fields.secureControl = false;
    fields.secureData = false;
    CInterfaceMsg added;
    added.SetAddress(address);
    StoreFields(fields, added);
    // Added as inactive and user-specified; only user-specified records can be deleted later.
    added.SetInterfaceActive(0);
    added.SetIsUserSpecified(1);
    AppendInterfaceMsg(added, m_interfaces);
    // The item's text is the address as ToString gives it, which FindRecord parses back.
    m_list->addItem(new QListWidgetItem(LoadIconResource(kInterfaceIconId),
                                        QString::fromStdString(address.ToString())));
}

void CConfigDlg1::OnDeleteInterface() {
    // Delete acts on the address in the add edit, which selecting an item fills; a typed address
    // works as well.
    const QString text = m_addAddress->text().trimmed();
    CInterfaceMsg* record = FindRecord(text);
    if (!record) return;
    // Records not added by hand stay.
    if (!record->GetIsUserSpecified()) {
        GuiServices::Prompts().MessageBox(
            this, tr("You can only delete interfaces that were manually added."),
            tr("Can't delete interface"), PromptIcon::Error, PromptButtons::Ok);
        return;
    }
    // The record leaves the vector before its list items; record is not used after this.
    EraseInterface(record, m_interfaces);
    const QList<QListWidgetItem*> items = m_list->findItems(text, Qt::MatchExactly);
    for (QListWidgetItem* item : items) {
        // The current item is cleared quietly before removal, so currentItemChanged does not run
        // StoreItem on the item being deleted.
        if (item == m_list->currentItem()) {
            // Its values go with it.
            SetCurrentQuietly(nullptr);
            EnableInterfaceControls(false);
        }
        // takeItem detaches the item from the list, and delete frees it.
        delete m_list->takeItem(m_list->row(item));
    }
}
