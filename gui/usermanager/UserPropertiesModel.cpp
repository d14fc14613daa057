/*
 * Holds the values the user property rows show: three flags indexed by row and the login limit.
 * Show copies them from a profile record and brings the rows in. ValueText turns each row into its
 * text, and the base model reads and writes the boxes through Checked and SetChecked.
 */
#include "UserPropertiesModel.h"

#include "UsersPageParts.h"
#include "server/users/ProfileRecord.h"

using namespace UsersPage;

CUserPropertiesModel::CUserPropertiesModel(QObject* parent)
    : CPropertyListModel({{tr("Is Anonymous"), PageImage(kCheckImage), true},
                          {tr("Password"), PageImage(kTextImage)},
                          {tr("Simultaneous Logins"), PageImage(kTextImage)},
                          {tr("Simple Directories"), PageImage(kCheckImage), true},
                          {tr("Account is Disabled"), PageImage(kCheckImage), true}},
                         parent) {}

void CUserPropertiesModel::Show(const CProfileRecord& user) {
    Change([&] {
        m_flags[kAnonymousRow] = user.IsAnonymous();
        m_flags[kSimpleRow] = user.HasSimpleDirectories();
        m_flags[kDisabledRow] = user.IsDisabled();
        m_maxLogins = user.GetMaxLogins();
    });
    ShowRows();
}

QString CUserPropertiesModel::ValueText(int row) const {
    switch (row) {
        // Fixed stars whatever the password is, so nothing of it is shown.
        case kPasswordRow: return QStringLiteral("*******");
        case kLoginsRow:
            // Example: a limit of 5 shows "5"; kNoLoginLimit shows "Unlimited".
            return m_maxLogins == CProfileRecord::kNoLoginLimit ? tr("Unlimited")
                                                                : QString::number(m_maxLogins);
        default: return TrueFalse(Checked(row));
    }
}

// m_flags has one entry for each row; Show never sets the entries of the password and logins rows.
bool CUserPropertiesModel::Checked(int row) const { return m_flags[static_cast<size_t>(row)]; }

void CUserPropertiesModel::SetChecked(int row, bool checked) {
    m_flags[static_cast<size_t>(row)] = checked;
}
