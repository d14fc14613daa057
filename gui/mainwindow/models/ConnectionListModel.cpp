#include "ConnectionListModel.h"

#include "gui/controls/CustomListModel.h"

namespace {

// ctime's text of time without its newline.
QString CTimeText(std::time_t time) {
    char text[32] = {};
    if (!ctime_r(&time, text)) return QString();
    return QString::fromLatin1(text).trimmed();
}

}  // namespace

CConnectionListModel::CConnectionListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CConnectionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows.Count();
}

int CConnectionListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString CConnectionListModel::Text(const Row& row, int column) const {
    switch (column) {
        case kConnection: return QString::number(row.id);
        case kLoginTime: return CTimeText(row.loginTime);
        case kInterface: return QString::number(static_cast<unsigned>(row.interfaceId));
        case kUser: return row.user;
        case kAddress: return QString::fromStdString(row.client.ToString());
        case kLastCommand: return row.lastCommand;
        case kCommandStatus:
            if (row.commandStatus == 0) return tr("In Progress");
            if (row.commandStatus == 1) return tr("Complete");
            return QString();
        default: return QString();
    }
}

QVariant CConnectionListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
    const Row& row = m_rows.At(index.row());
    switch (role) {
        case Qt::DisplayRole: return Text(row, index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case CCustomListModel::ImageRole:
            if (index.column() != kConnection) return -1;
            return row.secure ? kSecureImage : kPlainImage;
        case CCustomListModel::ItemDataRole: return QVariant::fromValue(quintptr{row.id});
        default: return QVariant();
    }
}

QVariant CConnectionListModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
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
        default: return tr("Command Status");
    }
}

Qt::ItemFlags CConnectionListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void CConnectionListModel::AddConnection(unsigned connectionId, int interfaceId,
                                         const CIPAddress& client, const QString& user,
                                         std::time_t loginTime) {
    Row row{connectionId, interfaceId, client, user, loginTime, QString(), -1, false};
    if (const int existing = RowOf(connectionId); existing >= 0) {
        m_rows.At(existing) = std::move(row);
        emit dataChanged(index(existing, 0), index(existing, kColumnCount - 1));
        return;
    }
    beginInsertRows(QModelIndex(), m_rows.Count(), m_rows.Count());
    m_rows.Append(std::move(row));
    endInsertRows();
}

bool CConnectionListModel::RemoveConnection(unsigned connectionId, int* interfaceId) {
    const int row = RowOf(connectionId);
    if (row < 0) return false;
    if (interfaceId) *interfaceId = m_rows.At(row).interfaceId;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.Remove(row);
    endRemoveRows();
    return true;
}

template <class Field, class Value>
void CConnectionListModel::Change(unsigned connectionId, Field Row::*field, const Value& value,
                                  int column) {
    const int row = RowOf(connectionId);
    if (row < 0 || m_rows.At(row).*field == value) return;
    m_rows.At(row).*field = value;
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell);
}

void CConnectionListModel::SetLastCommand(unsigned connectionId, const QString& command) {
    Change(connectionId, &Row::lastCommand, command, kLastCommand);
}

void CConnectionListModel::SetCommandStatus(unsigned connectionId, int status) {
    if (status == 0 || status == 1)
        Change(connectionId, &Row::commandStatus, status, kCommandStatus);
}

void CConnectionListModel::SetUserName(unsigned connectionId, const QString& name) {
    Change(connectionId, &Row::user, name, kUser);
}

void CConnectionListModel::SetSecure(unsigned connectionId, bool secure) {
    Change(connectionId, &Row::secure, secure, kConnection);
}

unsigned CConnectionListModel::IdAt(int row) const {
    return m_rows.Has(row) ? m_rows.At(row).id : 0;
}

CIPAddress CConnectionListModel::AddressAt(int row) const {
    return m_rows.Has(row) ? m_rows.At(row).client : CIPAddress();
}
