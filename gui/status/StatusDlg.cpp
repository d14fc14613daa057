/*
 * Builds the status page and keeps its two lists in step with the server. OnNewInterface and
 * OnInterfaceDeleted add and remove the interface rows, and the property list shows the interface
 * that m_selectedInterface names. When the page changes things itself, it sets m_updating around
 * the model call, so OnCheckRequested lets the change pass and OnRowSelected ignores it; a box the
 * administrator toggles goes to the IInterfaceSwitch. Interface records are read as fresh copies
 * through CServer::GetInterface each time they are needed.
 */
#include "StatusDlg.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "foundation/Messages.h"
#include "foundation/logging/Logging.h"
#include "gui/controls/CustomListCtrl.h"
#include "gui/controls/LabelTipDelegate.h"
#include "gui/framework/GuiResources.h"
#include "gui/status/InterfaceListModel.h"
#include "gui/status/InterfacePropertiesModel.h"
#include "gui/status/InterfaceSwitch.h"
#include "server/core/Server.h"

namespace {

constexpr int kInterfaceImageId = 143;

constexpr int kStatusGroupId = 315;
constexpr int kAddressId = 1036;
constexpr int kPropertyListId = 1037;
constexpr int kInterfaceGroupId = 314;
constexpr int kInterfaceListId = 1035;
// The margins of the page and its groups, in pixels: the page is only kWidth wide.
constexpr int kMargin = 4;

// Object names are "c" followed by the control id: kAddressId (1036) gives "c1036".
QString Name(int id) { return QStringLiteral("c%1").arg(id); }

}  // namespace

// Only the widgets are created here. The column widths, the header sizes, the check request and
// the signal connections are set up in OnInitDialog.
CStatusDlg::CStatusDlg(QWidget* parent) : CEmbeddedDlg(kDialogId, parent) {
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    // The top margin is zero; the left, right and bottom margins are kMargin.
    layout->setContentsMargins(kMargin, 0, kMargin, kMargin);

    auto* status = new QGroupBox(tr("Status"), this);
    status->setObjectName(Name(kStatusGroupId));
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_address = new QLabel(status);
    m_address->setObjectName(Name(kAddressId));
    m_address->setTextFormat(Qt::PlainText);
    m_properties = new CInterfacePropertiesModel;
    m_propertyList = new CCustomListCtrl(m_properties, status);
    m_propertyList->setObjectName(Name(kPropertyListId));
    m_propertyList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_propertyList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statusLayout->addWidget(m_address);
    statusLayout->addWidget(m_propertyList);
    layout->addWidget(status);

    auto* interfaces = new QGroupBox(tr("Interface"), this);
    interfaces->setObjectName(Name(kInterfaceGroupId));
    auto* interfaceLayout = new QVBoxLayout(interfaces);
    interfaceLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_interfaceList = new QTableView(interfaces);
    m_interfaceList->setObjectName(Name(kInterfaceListId));
    m_interfaceList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_interfaces = new CInterfaceListModel(LoadIconResource(kInterfaceImageId), m_interfaceList);
    m_interfaceList->setModel(m_interfaces);
    m_interfaceList->setItemDelegate(new CLabelTipDelegate(m_interfaceList));
    interfaceLayout->addWidget(m_interfaceList);
    // With stretch factor 1, the interface group takes all the height left after the status group.
    layout->addWidget(interfaces, 1);
}

void CStatusDlg::OnInitDialog() {
    m_interfaceList->setShowGrid(true);
    m_interfaceList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_interfaceList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_interfaceList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_interfaceList->setTabKeyNavigation(false);
    m_interfaceList->setWordWrap(false);
    m_interfaceList->setIconSize(QSize(16, 16));
    m_interfaceList->verticalHeader()->hide();
    // Interface rows are made 2 pixels taller than the property list's rows.
    m_interfaceList->verticalHeader()->setDefaultSectionSize(
        m_propertyList->verticalHeader()->defaultSectionSize() + 2);
    QHeaderView* header = m_interfaceList->horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    const QFontMetrics headerMetrics(header->font());
    // The "#" column is narrower than the style's smallest section.
    header->setMinimumSectionSize(headerMetrics.horizontalAdvance(QStringLiteral("#")));
    // The Enable and # columns are sized to their header text plus 15 pixels. The last column
    // stretches into the width that remains.
    for (const int column : {CInterfaceListModel::kEnable, CInterfaceListModel::kId})
        header->resizeSection(
            column,
            headerMetrics.horizontalAdvance(
                m_interfaces->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
                15);
    // From here on, every check change on the model, from a click or from SetChecked, passes
    // through OnCheckRequested.
    m_interfaces->SetCheckRequest(
        [this](int row, bool checked) { return OnCheckRequested(row, checked); });
    // currentRowChanged also fires for the page's own SelectRow calls. OnRowSelected then returns
    // early, because SelectRow has set m_updating.
    connect(m_interfaceList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) OnRowSelected(current.row());
            });

    m_propertyList->SetShadedFirstColumn(true);
    m_propertyList->setColumnWidth(CInterfacePropertiesModel::kProperty,
                                   fontMetrics().horizontalAdvance(tr("Current Connections")) + 30);
    m_propertyList->setColumnWidth(CInterfacePropertiesModel::kValue, 0);
    // Every row shows without scrolling.
    const int frame = 2 * m_propertyList->frameWidth();
    // The list is as tall as its header plus both frames plus kRowCount rows. For example, a
    // 20-pixel header, a 1-pixel frame and 18-pixel rows give 20 + 2 + 5 × 18 = 112 pixels.
    m_propertyList->setFixedHeight(m_propertyList->horizontalHeader()->sizeHint().height() + frame +
                                   CInterfacePropertiesModel::kRowCount *
                                       m_propertyList->verticalHeader()->defaultSectionSize());
    connect(m_propertyList, &CCustomListCtrl::checkBoxClicked, this,
            [this] { OnAllowLoginClicked(); });
}

// m_updating starts out true from its initializer. Until this first Reset, OnCheckRequested passes
// every change without a request and OnRowSelected ignores selections.
void CStatusDlg::Reset(IInterfaceSwitch* interfaceSwitch) {
    m_switch = interfaceSwitch;
    m_interfaces->Clear();
    m_updating = false;
    m_selectedInterface = -1;
    ClearProperties();
}

void CStatusDlg::EnableInterfaceList() { m_interfaceList->setEnabled(true); }

void CStatusDlg::DisableInterfaceList() { m_interfaceList->setEnabled(false); }

// m_updating is held for the whole method. The new row's SetChecked and the selection of the first
// row therefore neither start nor stop an interface, and they do not reread a record through
// OnRowSelected.
void CStatusDlg::OnNewInterface(const CInterfaceMsg& message) {
    const int id = message.GetInterfaceId();
    m_updating = true;
    int row = m_interfaces->FindRow(id);
    const bool added = row < 0;
    if (added) row = m_interfaces->AppendRow(id);
    m_interfaces->SetAddress(row, QString::fromStdString(message.GetAddress().ToString()));
    // A changed record leaves its box to the starts and stops that set it: a record whose
    // start failed stays active, and unchecked.
    if (added) m_interfaces->SetChecked(row, message.GetInterfaceActive() != 0);
    // The first interface reported after Reset, or after the selected one was deleted, becomes the
    // selection. SelectRow keeps OnRowSelected out, so m_selectedInterface has to be set here.
    if (m_selectedInterface == -1) {
        SelectRow(row);
        m_selectedInterface = id;
    }
    if (id == m_selectedInterface) {
        // Changed values (a port, a limit) show at once; the live record has the count now.
        CServer* server = CServer::FindInstance();
        CInterfaceMsg record;
        // When there is no server or the live record cannot be read, the reported message is shown
        // instead.
        ShowInterfaceProperties(server && server->GetInterface(id, record) ? record : message);
    }
    m_updating = false;
}

void CStatusDlg::OnInterfaceDeleted(const CInterfaceMsg& message) {
    // A stopping server reports every interface deleted; the rows stay, disabled, until the
    // next start resets the list.
    if (!m_interfaceList->isEnabled()) return;
    const int id = message.GetInterfaceId();
    // An id with no row removes nothing, but it can still clear the panel below if it was the
    // selected one.
    const int row = m_interfaces->FindRow(id);
    if (row >= 0) {
        m_updating = true;
        m_interfaces->RemoveRow(row);
        m_updating = false;
    }
    // The panel never shows, nor lets "Allow Logins" switch, an interface that is gone.
    if (id == m_selectedInterface || m_interfaces->rowCount() == 0) {
        m_selectedInterface = -1;
        SelectRow(-1);
        ClearProperties();
    }
}

void CStatusDlg::SetInterfaceCheck(bool checked, int interfaceId) {
    // Unknown ids are ignored. m_updating makes the check request pass, so the box changes without
    // a start or stop.
    const int row = m_interfaces->FindRow(interfaceId);
    if (row < 0) return;
    m_updating = true;
    m_interfaces->SetChecked(row, checked);
    m_updating = false;
}

void CStatusDlg::ShowInterfaceProperties(const CInterfaceMsg& message) {
    // Records of other interfaces are dropped, so a caller may pass any interface's record.
    if (message.GetInterfaceId() != m_selectedInterface) return;
    m_address->setText(QString::fromStdString(message.GetAddress().ToString()));
    m_properties->Show(message);
}

void CStatusDlg::OnConnectionRemoved(int interfaceId) {
    // Nothing changes unless the interface is both the selected one and still listed.
    if (interfaceId != m_selectedInterface || m_interfaces->FindRow(interfaceId) < 0) return;
    m_properties->ConnectionRemoved();
}

bool CStatusDlg::OnCheckRequested(int row, bool checked) {
    // The page's own changes (new rows, SetInterfaceCheck, removals, selections) pass without
    // asking the switch.
    if (m_updating) return true;
    // By id, never by the address text: one address may have two records.
    const int id = m_interfaces->IdAt(row);
    CServer* server = CServer::FindInstance();
    CInterfaceMsg record;
    // With no server, no switch or no live record, the change passes without a request and the box
    // simply follows the click.
    if (!server || !m_switch || !server->GetInterface(id, record)) return true;
    if (checked) {
        if (m_switch->StartInterface(id)) return true;
        LOG_ERROR(ServerLogger(), "Unable to start interface " << id);
        return false;
    }
    // Each of the interface's connections may take up to a minute to end.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool stopped = m_switch->StopInterface(id);
    QGuiApplication::restoreOverrideCursor();
    if (stopped) return true;
    LOG_ERROR(ServerLogger(), "Unable to stop interface " << id);
    return false;
}

void CStatusDlg::OnRowSelected(int row) {
    if (m_updating) return;
    CServer* server = CServer::FindInstance();
    CInterfaceMsg record;
    // When the row's record cannot be read, the previous selection id and panel stay as they were.
    if (!server || !server->GetInterface(m_interfaces->IdAt(row), record)) return;
    m_selectedInterface = record.GetInterfaceId();
    ShowInterfaceProperties(record);
}

void CStatusDlg::OnAllowLoginClicked() {
    // The model's flag already holds the clicked state, so allow is the state the administrator
    // asked for. On failure it is set back to !allow.
    const bool allow = m_properties->AllowLogins();
    CServer* server = CServer::FindInstance();
    // Nothing switched: the box shows that.
    if (m_selectedInterface == -1 || !server ||
        !server->SetInterfaceAllowLogin(m_selectedInterface, allow))
        m_properties->SetAllowLogins(!allow);
}

void CStatusDlg::SelectRow(int row) {
    // m_updating is saved and restored rather than cleared. A caller that is already updating,
    // such as OnNewInterface, stays updating after this call.
    const bool updating = m_updating;
    m_updating = true;
    // A negative row clears the selection. Otherwise the row's kEnable cell becomes current and
    // the whole row is selected.
    if (row < 0)
        m_interfaceList->selectionModel()->clear();
    else
        m_interfaceList->selectionModel()->setCurrentIndex(
            m_interfaces->index(row, CInterfaceListModel::kEnable),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_updating = updating;
}

void CStatusDlg::ClearProperties() {
    m_address->clear();
    m_properties->Clear();
}
