/*
 * Turns the connection rows kept by CKeyedRowsModel into the texts, alignment and padlock image of
 * the Connections list, and sends each connection event to the row of its id. New connections go
 * through Add and closed ones through Remove. Each field setter goes through Change, which
 * compares the field before writing and touches the row only when the value differs, so an
 * unchanged value costs no redraw at the next Commit. data() reads the shown row by position, so a
 * cell shows the row's latest fields while the row count still waits for the commit.
 */
#include "ConnectionListModel.h"

#include "gui/mainwindow/models/ListRows.h"

namespace {

// ctime's text of time without its newline.
QString CTimeText(std::time_t time) {
    // ctime_r needs a buffer of at least 26 bytes; 32 leaves room, and trimmed() below drops the
    // trailing newline that ctime's text ends with.
    char text[32] = {};
    // ctime_r returns null when it cannot format the time, and the cell is then empty.
    if (!ctime_r(&time, text)) return QString();
    return QString::fromLatin1(text).trimmed();
}

}  // namespace

CConnectionListModel::CConnectionListModel(QObject* parent) : CKeyedRowsModel(parent) {}

int CConnectionListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString CConnectionListModel::Text(const ConnectionRow& row, int column) const {
    switch (column) {
        case kConnection: return QString::number(row.id);
        case kLoginTime: return CTimeText(row.loginTime);
        case kInterface: return QString::number(static_cast<unsigned>(row.interfaceId));
        case kUser: return row.user;
        case kAddress: return QString::fromStdString(row.client.ToString());
        case kLastCommand: return row.lastCommand;
        case kCommandStatus: return CommandStatusText(row.commandStatus);
        default: return QString();
    }
}

// An empty optional compares unequal to both statuses, so a connection with no command yet gets
// the empty text.
QString CConnectionListModel::CommandStatusText(std::optional<CommandStatus> status) {
    if (status == CommandStatus::InProgress) return tr("In Progress");
    if (status == CommandStatus::Complete) return tr("Complete");
    return QString();
}

QVariant CConnectionListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes of another model or outside the shown rows before ShownAt indexes the
    // vector.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
    const ConnectionRow& row = ShownAt(index.row());
    switch (role) {
        case Qt::DisplayRole: return Text(row, index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case Qt::DecorationRole:
            // Only the ID cell carries the image, so each row shows one padlock.
            if (index.column() != kConnection) return QVariant();
            return ConnectionImage(row.secure);
        default: return QVariant();
    }
}

QVariant CConnectionListModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    // Vertical headers and sections past kColumnCount get nothing, so the switch below only sees
    // the seven columns.
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return QVariant();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole) return QVariant();
    switch (section) {
        case kConnection: return tr("ID");
        case kLoginTime: return tr("Login Time");
        case kInterface: return tr("Interface");
        case kUser: return tr("User");
        case kAddress: return tr("IP Address");
        case kLastCommand: return tr("Last Command");
        // After the range check, kCommandStatus is the only section the default can still meet.
        default: return tr("Command Status");
    }
}

void CConnectionListModel::AddConnection(unsigned connectionId, int interfaceId,
                                         const CIPAddress& client, const QString& user,
                                         std::time_t loginTime) {
    // A new row starts with no last command, no status and unsecured; Add puts it in place of a
    // row the id already shows, so a reused id keeps its position.
    Add(ConnectionRow{connectionId, interfaceId, client, user, loginTime, QString(), std::nullopt,
                      false});
}

// Remove drops a staged row at once, but only marks a shown row, which goes at the next Commit.
bool CConnectionListModel::RemoveConnection(unsigned connectionId) { return Remove(connectionId); }

template <class Field, class Value>
void CConnectionListModel::Change(unsigned connectionId, Field ConnectionRow::*field,
                                  const Value& value) {
    // Live finds a staged row as well as a shown one, so a change that arrives before the row's
    // first commit still lands in it; Touch then has no shown row to mark, and the insertion draws
    // the row with the new value.
    ConnectionRow* row = Live(connectionId);
    if (!row || row->*field == value) return;
    row->*field = value;
    Touch(connectionId);
}

void CConnectionListModel::SetLastCommand(unsigned connectionId, const QString& command) {
    Change(connectionId, &ConnectionRow::lastCommand, command);
}

void CConnectionListModel::SetCommandStatus(unsigned connectionId, CommandStatus status) {
    // Wrapping the status makes the comparison and assignment in Change work on the field's own
    // optional type.
    Change(connectionId, &ConnectionRow::commandStatus, std::optional(status));
}

void CConnectionListModel::SetUserName(unsigned connectionId, const QString& name) {
    Change(connectionId, &ConnectionRow::user, name);
}

void CConnectionListModel::SetSecure(unsigned connectionId, bool secure) {
    Change(connectionId, &ConnectionRow::secure, secure);
}

CIPAddress CConnectionListModel::AddressAt(int row) const {
    // The range is the shown rows (rowCount), not LiveCount, because the row number comes from the
    // view.
    return row >= 0 && row < rowCount() ? ShownAt(row).client : CIPAddress();
}
