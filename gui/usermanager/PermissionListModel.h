#pragma once
// The rows of the "Users" page's directory list (1064) while a root is selected: its six
// permissions, "Download" to "Display Hidden", each a box with "TRUE" or "FALSE" beside it,
// checked when the root has the permission's bit. A box changes the bits shown here; the page
// stores the change at once and shows the root's bits again.

#include <cstdint>

#include "gui/controls/PropertyListModel.h"

class CPermissionListModel : public CPropertyListModel {
    Q_OBJECT

public:
    explicit CPermissionListModel(QObject* parent = nullptr);

    // Shows the bits of a root (the rows come in when none showed).
    void Show(uint32_t permissions);
    // No root: no rows.
    void Clear() { HideRows(); }
    // The permission bits the boxes show (of kShownPermissions only).
    uint32_t Bits() const { return m_bits; }

protected:
    QString ValueText(int row) const override;
    bool Checked(int row) const override;
    void SetChecked(int row, bool checked) override;

private:
    uint32_t m_bits = 0;
};
