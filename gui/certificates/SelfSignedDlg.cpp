/*
 * Builds the popup from the shared subject rows, fills them with the defaults when shown, and on
 * "&Generate" reads and checks the subject before keeping it; the edits made here must exist
 * before OnInitDialog runs.
 */
#include "SelfSignedDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <utility>

#include "gui/certificates/PopupControls.h"
#include "gui/certificates/SubjectEdits.h"
#include "gui/framework/CenterWindow.h"
#include "gui/framework/DialogUnits.h"

using PopupControls::Add;

namespace {

constexpr int kRowHeight = 18;
constexpr int kFirstRowTop = 7;

}  // namespace

CSelfSignedDlg::CSelfSignedDlg(int dialogId, QWidget* owner) : CEmbeddedDlg(dialogId, owner) {
    setWindowTitle(tr("Self-Signed Certificate Creation"));
    // With seven rows, 7 + 7 x 18 + 6 = 139, so the popup is 139 + 21 = 160 units high.
    const int buttonsTop = kFirstRowTop + SubjectEdits::kRowCount * kRowHeight + 6;
    setFixedSize(DialogUnitsToPixels(font(), QRect(0, 0, 220, buttonsTop + 21)).size());
    int top = kFirstRowTop;
    for (const SubjectEdits::Row& row : SubjectEdits::Add(this)) {
        PlaceInDialogUnits(row.edit, QRect(70, top, 143, 13));
        // Two units lower than its 13-unit edit, so the 8-unit label text sits level with the
        // edit's text.
        PlaceInDialogUnits(row.label, QRect(7, top + 2, 60, 8));
        top += kRowHeight;
    }
    Add<QPushButton>(this, IDOK, QRect(109, buttonsTop, 50, 14), tr("&Generate"));
    Add<QPushButton>(this, IDCANCEL, QRect(163, buttonsTop, 50, 14), tr("Cancel"));
}

void CSelfSignedDlg::OnInitDialog() {
    CenterWindow(window());
    SubjectEdits::Show(this, SubjectEdits::Defaults());
    Control(301)->setFocus();
}

int CSelfSignedDlg::OnOK() {
    CertificateSubject subject = SubjectEdits::Read(this);
    // Returning 1 without CEmbeddedDlg::OnOK keeps the popup open, and m_subject changes only when
    // the check passes.
    if (!SubjectEdits::Check(this, subject)) return 1;
    m_subject = std::move(subject);
    return CEmbeddedDlg::OnOK();
}
