/*
 * Builds the General page's controls and fills the list from a copy of the server's block list
 * when the page opens. ExchangeData keeps the page's fields (range flag, mode and the two
 * addresses) in step with the controls. Add and Delete change the server and the list at once; an
 * add also writes the block list, and a failed write is reported later through the event loop.
 * Picking a row copies its addresses into the fields, and OnOK stores only the mode.
 */
#include "IPBlockDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <string>

#include "BlockListModel.h"
#include "IPManager.h"
#include "PageControls.h"
#include "gui/controls/CustomListCtrl.h"
#include "gui/controls/IpAddressEdit.h"
#include "gui/framework/DialogUnits.h"
#include "gui/framework/GuiServices.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"

namespace {

constexpr int kRadioGap = 2;  // pixels between the two mode buttons

// An address control's address in dotted form; a blank control reads 0.0.0.0.
CIPAddress ReadAddress(const IpAddressEdit* edit) {
    CIPAddress address;
    address.SetAddress(edit->GetAddress());
    return address;
}

// Goes through the dotted text, so an address the control cannot parse leaves the control blank.
void ShowAddress(IpAddressEdit* edit, const CIPAddress& address) {
    uint32_t number = 0;
    if (IpAddressEdit::ParseAddress(QString::fromStdString(address.ToString()), &number))
        edit->SetAddress(number);
    else
        edit->ClearAddress();
}

}  // namespace

CIPBlockDlg::CIPBlockDlg(CServer& server, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_server(server) {
    PlaceControl(new QGroupBox(tr("IP Addresses"), this), 0, QRect(7, 4, 286, 112));
    m_entries = new CBlockListModel;
    m_list = PlaceControl(new CCustomListCtrl(m_entries, this), 1054, QRect(14, 16, 272, 94));

    PlaceControl(new QGroupBox(tr("Address Range"), this), 0, QRect(7, 120, 286, 60));
    m_rangeCheck = PlaceControl(new QCheckBox(tr("A&ssign a Range of addresses"), this), 1049,
                                QRect(14, 131, 150, 10));
    m_fromEdit = new IpAddressEdit(this);
    m_fromLabel = AddLabel(this, 1050, tr("IP From"), QRect(14, 147, 40, 8), m_fromEdit);
    PlaceControl(m_fromEdit, 1047, QRect(58, 145, 76, 13));
    m_toEdit = new IpAddressEdit(this);
    m_toLabel = AddLabel(this, 1051, tr("IP To"), QRect(14, 163, 40, 8), m_toEdit);
    PlaceControl(m_toEdit, 1048, QRect(58, 161, 76, 13));
    auto* add = PlaceControl(new QPushButton(tr("&Add"), this), 1021, QRect(230, 144, 50, 14));
    auto* remove =
        PlaceControl(new QPushButton(tr("&Delete"), this), 1022, QRect(230, 161, 50, 14));

    // The mode's captions are long: each wraps onto as many lines as it needs.
    auto* modeGroup =
        PlaceControl(new QGroupBox(tr("What does the IP Addresses box represent?"), this), 0,
                     QRect(7, 184, 286, 50));
    m_allowRadio = new QRadioButton(this);
    PlaceControl(m_allowRadio, 1052, QRect(14, 196, 272, 10));
    WrapButtonText(m_allowRadio, tr("A&llows addresses listed to login to this server. All "
                                    "addresses not listed will be denied login."));
    m_denyRadio = new QRadioButton(this);
    PlaceControl(m_denyRadio, 1053, QRect(14, 196, 272, 10));
    // The allow button is already wrapped, so its bottom is final: the deny button starts on the
    // pixel row below it, plus the gap.
    m_denyRadio->move(m_denyRadio->x(), m_allowRadio->geometry().bottom() + 1 + kRadioGap);
    WrapButtonText(m_denyRadio, tr("D&eny addresses listed from logging in. All other addresses "
                                   "will be allowed."));
    const int margin = DialogUnitsToPixels(font(), QRect(0, 0, 7, 7)).height();
    // Done after both buttons have wrapped: the group grows to reach the deny button's bottom plus
    // a margin of 7 dialog units, however many lines the captions took.
    modeGroup->resize(modeGroup->width(),
                      m_denyRadio->geometry().bottom() + margin - modeGroup->y());
    // The page is 300 dialog units wide and ends one margin below the mode group.
    setFixedSize(DialogUnitsToPixels(font(), QRect(0, 0, 300, 0)).width(),
                 modeGroup->geometry().bottom() + 1 + margin);

    // Neither button may become the dialog's default button, so Enter does not press either.
    for (QPushButton* button : {add, remove}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(add, &QPushButton::clicked, this,
            [this] { RunIPManagerAction(this, [this] { OnAdd(); }); });
    connect(remove, &QPushButton::clicked, this,
            [this] { RunIPManagerAction(this, [this] { OnDelete(); }); });
    connect(m_rangeCheck, &QCheckBox::clicked, this, [this] { OnRangeSwitch(); });
    // Selecting a row copies its entry into the address fields.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnRowSelected(m_list->GetSelectedIndex()); });
}

void CIPBlockDlg::OnInitDialog() {
    // The inner width is shared in thirds, and the last third gives up a scroll bar's width so
    // that the columns fit beside a vertical scroll bar: 300 pixels with a 16-pixel bar gives 100,
    // 100 and 84.
    const int width = m_list->width() - 2 * m_list->frameWidth();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_list->setColumnWidth(CBlockListModel::kFrom, width / 3);
    m_list->setColumnWidth(CBlockListModel::kTo, width / 3);
    m_list->setColumnWidth(CBlockListModel::kUntil, width / 3 - scrollBar);

    // A copy: after this, the rows change only through this page's adds and deletes.
    CIPBlockListCopy blockList = m_server.GetBlockList();
    m_mode = blockList.mode;
    m_entries->Append(std::move(blockList.entries));
    // OnRangeSwitch reads the still unchecked box, sets the labels for a single address and
    // disables "IP To". ExchangeData then pushes the loaded mode to the radio buttons and leaves
    // both unchecked for any other mode.
    OnRangeSwitch();
    ExchangeData(true);
}

void CIPBlockDlg::ExchangeData(bool toControls) {
    if (toControls) {
        m_rangeCheck->setChecked(m_range);
        if (m_mode == CIPBlockList::kAllowListed) m_allowRadio->setChecked(true);
        if (m_mode == CIPBlockList::kDenyListed) m_denyRadio->setChecked(true);
        if (m_from.IsSet()) m_fromEdit->SetAddress(m_from.ToDWORD());
        if (m_to.IsSet()) m_toEdit->SetAddress(m_to.ToDWORD());
        return;
    }
    // Reading from the controls: with neither radio button checked the mode stays as held, and
    // without a range m_to is reset to an unset address.
    m_range = m_rangeCheck->isChecked();
    if (m_allowRadio->isChecked()) m_mode = CIPBlockList::kAllowListed;
    if (m_denyRadio->isChecked()) m_mode = CIPBlockList::kDenyListed;
    m_from = ReadAddress(m_fromEdit);
    m_to = m_range ? ReadAddress(m_toEdit) : CIPAddress();
}

void CIPBlockDlg::OnRangeSwitch() {
    m_range = m_rangeCheck->isChecked();
    m_toEdit->setEnabled(m_range);
    m_toLabel->setEnabled(m_range);
    // The from field's name follows its label, so the field's own fault messages name it the way
    // the label reads.
    const QString fromName = m_range ? tr("IP From") : tr("IP Address");
    m_fromLabel->setText(fromName);
    m_fromEdit->SetFieldName(fromName);
    m_toEdit->SetFieldName(tr("IP To"));
    if (!m_range) {
        m_toEdit->SetAddress(0);
        m_to.SetAddress(uint32_t{0});
    }
}

void CIPBlockDlg::OnAdd() {
    // Reads the controls first, so the range flag and the addresses used below are the ones shown.
    ExchangeData(false);
    const int type = m_range ? CIPBlockEntry::kRange : CIPBlockEntry::kSingle;
    IPrompts& prompts = GuiServices::Prompts();
    // A missing number would read as 0: only an address the field shows whole is added. The
    // fields keep what was typed, and the box is the one typing brings, naming the field.
    for (IpAddressEdit* edit : {m_fromEdit, m_toEdit}) {
        // Only the first incomplete field is reported, and nothing reaches the server.
        if (edit == m_toEdit && !m_range) continue;
        if (edit->IsComplete()) continue;
        edit->setFocus();
        edit->SayFault();
        return;
    }
    // Every outcome the server returns clears both fields afterwards, a refused duplicate or range
    // included.
    switch (m_server.AddBlockEntry(type, m_from, m_to)) {
        case AddBlockResult::Added:
            // The list's new entry: never expires.
            m_entries->Append({CIPBlockEntry(type, m_from, m_range ? m_to : CIPAddress())});
            SayIfNotSaved();
            break;
        case AddBlockResult::Duplicate:
            prompts.MessageBox(this, tr("This address listing already appears in the Address box."),
                               tr("Duplicate Address"), PromptIcon::Error, PromptButtons::Ok);
            break;
        case AddBlockResult::InvalidRange:
            prompts.MessageBox(this,
                               tr("When entering a range of IP Addresses, the 'From' "
                                  "address\nhas to be less than or equal to the 'To' address."),
                               tr("Invalid Range"), PromptIcon::Error, PromptButtons::Ok);
            break;
        case AddBlockResult::InvalidAddress:
            // The address controls only ever give dotted addresses.
            break;
    }
    m_fromEdit->ClearAddress();
    m_toEdit->ClearAddress();
}

void CIPBlockDlg::SayIfNotSaved() {
    // Written now rather than with the next deferred save, so the outcome belongs to this
    // add. The page is not held up meanwhile: the box comes when the write has failed.
    QPointer<CIPBlockDlg> page(this);
    // Whatever thread runs the callback, the box is queued to the application object and so runs
    // on that object's thread. The QPointer is null by then if the page was destroyed, and the box
    // is skipped.
    m_server.SaveBlockList([page](bool written, const std::string& error) {
        if (written) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [page, error] {
                if (page) ShowBlockListNotSaved(page, page->m_server, error);
            },
            Qt::QueuedConnection);
    });
}

void CIPBlockDlg::OnDelete() {
    const int row = m_list->GetSelectedIndex();
    if (row < 0) return;
    // Copied before the row is removed, because the index no longer names it afterwards; the
    // server removes by type and addresses, not by position.
    const CIPBlockEntry entry = m_entries->EntryAt(row);
    // No row is picked for the administrator: a second click on Delete deletes nothing.
    m_list->selectionModel()->clear();
    m_entries->Remove(row);
    m_fromEdit->ClearAddress();
    m_toEdit->ClearAddress();
    // An entry that expired meanwhile is simply gone already.
    m_server.RemoveBlockEntry(entry.GetType(), entry.GetAddress(), entry.GetAddressTo());
}

// setChecked emits no clicked signal, so OnRangeSwitch is called directly; for a single address it
// also clears the "IP To" control.
void CIPBlockDlg::OnRowSelected(int row) {
    if (row < 0) return;
    const CIPBlockEntry entry = m_entries->EntryAt(row);
    ShowAddress(m_fromEdit, entry.GetAddress());
    m_range = entry.GetType() == CIPBlockEntry::kRange;
    m_rangeCheck->setChecked(m_range);
    if (m_range) ShowAddress(m_toEdit, entry.GetAddressTo());
    OnRangeSwitch();
}

int CIPBlockDlg::OnOK() {
    // Reads the controls so that m_mode holds the checked radio button's mode.
    ExchangeData(false);
    // Neither button checked keeps the mode the list has.
    if (m_allowRadio->isChecked() || m_denyRadio->isChecked()) m_server.SetBlockListMode(m_mode);
    return 0;
}
