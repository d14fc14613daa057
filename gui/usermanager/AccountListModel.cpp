/*
 * Shows each account row as one cell: the account name or the failure text, with an icon that
 * ImageAt picks from kImageIds.
 */
#include "AccountListModel.h"

#include "gui/framework/GuiResources.h"

namespace {

// Indexed by the Image enum (0 account, 1 error, 2 disabled), so this order must follow the enum.
constexpr int kImageIds[] = {316, 283, 289};

}  // namespace

CAccountListModel::CAccountListModel(QObject* parent) : CReportRows({tr("Users")}, parent) {}

const std::string* CAccountListModel::AccountAt(int row) const {
    return Has(row) && At(row).failure.isEmpty() ? &At(row).account : nullptr;
}

QString CAccountListModel::TextAt(int row) const {
    if (!Has(row)) return QString();
    const AccountRow& account = At(row);
    return account.failure.isEmpty() ? QString::fromStdString(account.account) : account.failure;
}

CAccountListModel::Image CAccountListModel::ImageAt(int row) const {
    // A failure row, or a row out of range, gets the error image before disabled is read.
    if (!AccountAt(row)) return kErrorImage;
    return At(row).disabled ? kDisabledImage : kAccountImage;
}

QVariant CAccountListModel::CellData(const QModelIndex& index, int role) const {
    if (role == Qt::DisplayRole) return TextAt(index.row());
    if (role == Qt::DecorationRole) return LoadIconResource(kImageIds[ImageAt(index.row())]);
    return QVariant();
}
