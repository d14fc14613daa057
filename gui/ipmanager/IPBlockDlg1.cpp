/*
 * Builds the auto-blocking page, fills it from a copy of the server's failed-login tracker, and
 * hands the edited values back to the server. OnInitDialog copies the tracker's four settings into
 * the m_ fields, ExchangeData(true) pushes them into the controls, and the tracker's entries move
 * into the watched-address model. OnOK runs ExchangeData(false) and stores all four values in one
 * SetAutoBlocking call. Deletes skip the fields and reach the server as soon as they are made.
 */
#include "IPBlockDlg1.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "IPManager.h"
#include "PageControls.h"
#include "WatchedAddressModel.h"
#include "gui/controls/CustomListCtrl.h"
#include "gui/framework/DialogUnits.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/core/Server.h"

namespace {

// Block time that means no expiry: it selects the Forever radio and leaves the minutes field
// empty.
constexpr int kForever = -1;
// The number of a field's characters that ReadNumber parses; any text beyond them is cut off
// before strtoll sees it.
constexpr int kMaxNumberCharacters = 63;

}  // namespace

CIPBlockDlg1::CIPBlockDlg1(CServer& server, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_server(server) {
    PlaceControl(new QGroupBox(tr("Automatic IP Blocking"), this), 0, QRect(7, 4, 286, 26));
    m_enableCheck =
        PlaceControl(new QCheckBox(tr("&Enable Auto-Blocking ( DoS protection )"), this), 270,
                     QRect(14, 15, 200, 10));

    PlaceControl(new QGroupBox(tr("Pre-Blocked Settings"), this), 0, QRect(7, 34, 286, 46));
    m_limitEdit = new QLineEdit(this);
    AddLabel(this, 0, tr("&Failed Login Attempts before Auto-Block:"), QRect(14, 47, 170, 8),
             m_limitEdit);
    PlaceControl(m_limitEdit, 271, QRect(230, 45, 50, 13));
    m_resetEdit = new QLineEdit(this);
    AddLabel(this, 0, tr("&Time before login counter reset (minutes):"), QRect(14, 63, 170, 8),
             m_resetEdit);
    PlaceControl(m_resetEdit, 225, QRect(230, 61, 50, 13));

    PlaceControl(new QGroupBox(tr("Auto-Block Timeout"), this), 0, QRect(7, 84, 286, 44));
    m_blockForRadio =
        PlaceControl(new QRadioButton(tr("&Block For"), this), 261, QRect(14, 97, 52, 10));
    m_blockEdit = PlaceControl(new QLineEdit(this), 226, QRect(70, 95, 50, 13));
    AddLabel(this, 0, tr("minutes"), QRect(126, 98, 40, 8));
    m_foreverRadio =
        PlaceControl(new QRadioButton(tr("&Forever"), this), 273, QRect(14, 112, 52, 10));

    PlaceControl(new QGroupBox(this), 0, QRect(7, 132, 286, 100));
    m_watched = new CWatchedAddressModel;
    m_list = PlaceControl(new CCustomListCtrl(m_watched, this), 268, QRect(14, 141, 272, 68));
    auto* remove = PlaceControl(new QPushButton(tr("&Delete"), this), 274, QRect(236, 213, 50, 14));
    remove->setAutoDefault(false);
    setFixedSize(DialogUnitsToPixels(font(), QRect(0, 0, 300, 237)).size());

    // Routed through RunIPManagerAction so that an exception in OnDelete is shown in the IP
    // Manager's box instead of leaving the slot.
    connect(remove, &QPushButton::clicked, this,
            [this] { RunIPManagerAction(this, [this] { OnDelete(); }); });
    // clicked fires only on the user's click, not on setChecked, so OnInitDialog calls
    // OnEnableSwitch itself after filling the controls.
    connect(m_enableCheck, &QCheckBox::clicked, this, [this] { OnEnableSwitch(); });
}

int CIPBlockDlg1::ReadNumber(const QString& text) {
    const std::string digits = text.left(kMaxNumberCharacters).toStdString();
    // strtoll stops at the first character that is no digit and saturates on overflow.
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    // Examples: "42abc" gives 42, "" or "abc" gives 0, "-5" clamps to 0, and "9999999999" clamps
    // to 2000000.
    return static_cast<int>(std::clamp<long long>(value, 0, kMaxValue));
}

void CIPBlockDlg1::OnInitDialog() {
    // The columns share the list's inner width: at 400 px the address gets 150, the failed count
    // 60 and the last failure 190 minus the scroll bar, which leaves room for a vertical bar.
    const int width = m_list->width() - 2 * m_list->frameWidth();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_list->setColumnWidth(CWatchedAddressModel::kAddress, width / 2 - 50);
    m_list->setColumnWidth(CWatchedAddressModel::kFailed, 60);
    m_list->setColumnWidth(CWatchedAddressModel::kLastFailure, width / 2 - scrollBar - 10);

    CFailedLoginsCopy tracker = m_server.GetFailedLogins();
    m_enabled = tracker.allowAutoBlocking;
    m_limit = tracker.failedAttempLimit;
    m_resetMinutes = tracker.timeBeforeResetMinutes;
    m_blockMinutes = tracker.blockTimeMinutes;
    ExchangeData(true);
    OnEnableSwitch();
    m_watched->Append(std::move(tracker.entries));
}

void CIPBlockDlg1::ExchangeData(bool toControls) {
    if (toControls) {
        m_enableCheck->setChecked(m_enabled);
        m_limitEdit->setText(QString::number(m_limit));
        m_resetEdit->setText(QString::number(m_resetMinutes));
        const bool blocksForEver = m_blockMinutes == kForever;
        m_blockEdit->setText(blocksForEver ? QString() : QString::number(m_blockMinutes));
        m_foreverRadio->setChecked(blocksForEver);
        m_blockForRadio->setChecked(!blocksForEver);
        return;
    }
    m_enabled = m_enableCheck->isChecked();
    m_limit = ReadNumber(m_limitEdit->text());
    m_resetMinutes = ReadNumber(m_resetEdit->text());
    // Forever wins over the minutes field; with Block For checked, an empty or non-numeric field
    // stores 0.
    m_blockMinutes = m_foreverRadio->isChecked() ? kForever : ReadNumber(m_blockEdit->text());
}

void CIPBlockDlg1::OnEnableSwitch() {
    const bool enabled = m_enableCheck->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_list, m_limitEdit, m_resetEdit, m_blockEdit, m_blockForRadio, m_foreverRadio})
        control->setEnabled(enabled);
}

void CIPBlockDlg1::OnDelete() {
    // A negative index means no row is selected, and Delete then does nothing.
    const int row = m_list->GetSelectedIndex();
    if (row < 0) return;
    // The address is read while the row still exists; removing the model row first would shift or
    // lose it.
    m_server.RemoveFailedLogin(m_watched->AddressAt(row));
    // No row is picked for the administrator: a second click on Delete deletes nothing.
    m_list->selectionModel()->clear();
    m_watched->Remove(row);
}

// The controls go into the fields first so the server receives what is typed, with Forever sent as
// -1.
int CIPBlockDlg1::OnOK() {
    ExchangeData(false);
    m_server.SetAutoBlocking(m_enabled, m_limit, m_resetMinutes, m_blockMinutes);
    return 0;
}
