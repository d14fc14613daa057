/*
 * Backs the permission boxes with one bitmask: each row of kPermissionRows stands for its bit.
 * Show loads a root's bits, masked to the shown ones, and brings the rows in. The base model reads
 * and writes the boxes through Checked and SetChecked.
 */
#include "PermissionListModel.h"

#include <QCoreApplication>

#include "UsersPageParts.h"

using namespace UsersPage;

namespace {

std::vector<CPropertyListModel::Property> PermissionProperties() {
    std::vector<CPropertyListModel::Property> properties;
    for (const PermissionRow& row : kPermissionRows)
        properties.push_back({QCoreApplication::translate("CConfigUserDlg", row.label),
                              PageImage(kCheckImage), true});
    return properties;
}

uint32_t Bit(int row) { return kPermissionRows[static_cast<size_t>(row)].bit; }

}  // namespace

CPermissionListModel::CPermissionListModel(QObject* parent)
    : CPropertyListModel(PermissionProperties(), parent) {}

void CPermissionListModel::Show(uint32_t permissions) {
    Change([&] { m_bits = permissions & kShownPermissions; });
    ShowRows();
}

QString CPermissionListModel::ValueText(int row) const { return TrueFalse(Checked(row)); }

// A row is checked only when all bits of its mask are set; SetChecked sets or clears just that
// row's bits and leaves the others as they are.
bool CPermissionListModel::Checked(int row) const { return (m_bits & Bit(row)) == Bit(row); }

void CPermissionListModel::SetChecked(int row, bool checked) {
    m_bits = checked ? (m_bits | Bit(row)) : (m_bits & ~Bit(row));
}
