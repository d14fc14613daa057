#pragma once
// The rows of the "Users" page's property list (1019) while a user is selected: "Is
// Anonymous", "Password", "Simultaneous Logins", "Simple Directories" and "Account is
// Disabled". The three flags are boxes with "TRUE" or "FALSE" beside them; the password shows
// as seven stars whatever it is (the stored digest says nothing of its length); the limit
// shows "Unlimited" or its number.

#include <array>

#include "gui/controls/PropertyListModel.h"

class CProfileRecord;

class CUserPropertiesModel : public CPropertyListModel {
    Q_OBJECT

public:
    enum Row { kAnonymousRow, kPasswordRow, kLoginsRow, kSimpleRow, kDisabledRow };

    explicit CUserPropertiesModel(QObject* parent = nullptr);

    // Shows the user's values (the rows come in when none showed).
    void Show(const CProfileRecord& user);
    // No user: no rows.
    void Clear() { HideRows(); }

protected:
    QString ValueText(int row) const override;
    bool Checked(int row) const override;
    void SetChecked(int row, bool checked) override;

private:
    std::array<bool, kDisabledRow + 1> m_flags{};  // by row: the flags of the box rows
    int m_maxLogins = 0;
};
