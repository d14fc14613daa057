/*
 * Runs a page either embedded in a parent or inside a temporary modal dialog. Its OK and Cancel
 * buttons are routed through SendCommand to the virtual handlers, and EnsureInitialized runs
 * OnInitDialog and connects the buttons only once. DoModal lends the page to a stack-owned
 * dialog's scroll area and gives it back to its old parent afterwards. Handler exceptions are
 * caught before the event loop sees them, parked in m_pendingException, and rethrown by DoModal
 * after teardown.
 */
#include "EmbeddedDlg.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFontMetrics>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include "GuiResources.h"
#include "OwnerFocus.h"
#include "WindowFit.h"

// The modal dialog around a page: Escape and the close box arrive as reject().
class CModalPageDialog : public QDialog {
public:
    CModalPageDialog(CEmbeddedDlg* page, QWidget* parent) : QDialog(parent), m_page(page) {}

    // Cancel goes through the guarded command, so OnCancel runs and EndDialog(0) closes the dialog
    // instead of QDialog's own reject.
    void reject() override { m_page->RunCommandGuarded(CEmbeddedDlg::IDCANCEL); }

private:
    CEmbeddedDlg* m_page;
};

CEmbeddedDlg::CEmbeddedDlg(int dialogId, QWidget* parent) : QWidget(parent), m_dialogId(dialogId) {
    setObjectName(QStringLiteral("c%1").arg(dialogId));
}

CEmbeddedDlg::~CEmbeddedDlg() = default;

bool CEmbeddedDlg::Create(QWidget* parent) {
    // Reparents only on a real change, because setParent hides the widget even when the parent
    // stays the same.
    if (parent != parentWidget()) setParent(parent);
    EnsureInitialized();
    return true;
}

void CEmbeddedDlg::EnsureInitialized() {
    if (m_initialized) return;
    // The flag is set before OnInitDialog runs, so a handler that calls EnsureInitialized again
    // returns at once instead of recursing.
    m_initialized = true;
    OnInitDialog();
    ConnectButtons();
}

int CEmbeddedDlg::DoModal(QWidget* parent) {
    CModalPageDialog dialog(this, parent);
    dialog.setObjectName(QStringLiteral("modal%1").arg(m_dialogId));
    dialog.setWindowTitle(windowTitle());
    QWidget* oldParent = parentWidget();
    const bool oldAutoFill = autoFillBackground();
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page scrolls in a view of its own only on a screen too small for it.
    auto* view = new QScrollArea(&dialog);
    view->setFrameShape(QFrame::NoFrame);
    layout->addWidget(view);
    const QSize size = PageSize(this);
    // The scroll area is not widget-resizable, so the page keeps this fixed size and scrolls
    // whenever the dialog is bounded below it.
    setFixedSize(size);
    view->setWidget(this);
    setVisible(true);
    // The dialog has its size now: OnInitDialog centres it, which needs the size.
    KeepInWorkArea(dialog, [&dialog, size](QSize room) {
        // An invalid room keeps the page's natural size. A room of 400x300 bounds a 500x250 page
        // to a 400x250 dialog.
        dialog.setFixedSize(room.isValid() ? size.boundedTo(room) : size);
    });
    m_modalDialog = &dialog;
    m_pendingException = nullptr;
    int result = 0;
    try {
        EnsureInitialized();
        SetDefaultButton(true);
        // Button and reject commands are guarded separately; this catch takes what OnInitDialog or
        // SetDefaultButton throws directly.
        result = dialog.exec();
    } catch (...) {
        m_pendingException = std::current_exception();
    }
    // Cleared before anything else so a late EndDialog call finds no dialog and does nothing.
    SetDefaultButton(false);
    m_modalDialog = nullptr;
    GiveKeyboardBackTo(parent);
    // Taken back before the view goes, which would delete it.
    view->takeWidget();
    setAutoFillBackground(oldAutoFill);
    hide();
    // Restoring the old parent lets the page outlive the stack dialog, which is destroyed when
    // DoModal returns.
    setParent(oldParent);
    // The exchange empties m_pendingException before rethrowing, so the next DoModal starts clean.
    if (m_pendingException) std::rethrow_exception(std::exchange(m_pendingException, nullptr));
    return result;
}

QString CEmbeddedDlg::OnToolTipText(int controlId) { return LoadResourceString(controlId); }

int CEmbeddedDlg::SendCommand(int id) {
    if (id == IDOK || id == kFrameOk) {
        const int refused = OnOK();
        // A non-zero result keeps the dialog open; embedded, EndDialog does nothing.
        if (!refused) EndDialog(1);
        return refused;
    }
    if (id == IDCANCEL || id == kFrameCancel) {
        const int result = OnCancel();
        // Cancel ends the dialog whatever OnCancel returns.
        EndDialog(0);
        return result;
    }
    return 0;
}

QWidget* CEmbeddedDlg::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("c%1").arg(id));
}

void CEmbeddedDlg::AddToolTip(int controlId, int autoPopMs) {
    QWidget* control = Control(controlId);
    if (!control) return;
    control->setToolTip(
        WrapText(OnToolTipText(controlId), QFontMetrics(QToolTip::font()), kToolTipWidth));
    if (autoPopMs > 0) control->setToolTipDuration(autoPopMs);
}

void CEmbeddedDlg::EndDialog(int code) {
    if (m_modalDialog) m_modalDialog->done(code);
}

void CEmbeddedDlg::RunCommandGuarded(int id) {
    try {
        SendCommand(id);
    } catch (...) {
        // Exceptions never cross the event loop: the dialog ends as after Cancel and DoModal
        // hands the exception to its caller.
        m_pendingException = std::current_exception();
        // A failed non-cancel command still tells the page nothing is stored; a second exception
        // is dropped so the first one survives.
        if (id != IDCANCEL && id != kFrameCancel) {
            try {
                OnCancel();
            } catch (...) {
            }
        }
        EndDialog(0);
    }
}

void CEmbeddedDlg::ConnectButtons() {
    if (m_buttonsConnected) return;
    m_buttonsConnected = true;
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // Embedded, no push button may act as default.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    for (int id : {IDOK, kFrameOk, IDCANCEL, kFrameCancel}) {
        auto* button = qobject_cast<QAbstractButton*>(Control(id));
        if (button)
            connect(button, &QAbstractButton::clicked, this, [this, id] { RunCommandGuarded(id); });
    }
}

void CEmbeddedDlg::SetDefaultButton(bool modal) {
    // A focused button takes Enter itself, as a default button would; OK takes it elsewhere.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(modal);
        button->setDefault(false);
    }
    // Only a page run modally gets OK as its default button.
    if (auto* ok = qobject_cast<QPushButton*>(Control(IDOK)); ok && modal) ok->setDefault(true);
}

QSize PageSize(const QWidget* page) {
    // WA_Resized is set once the page was sized explicitly, and that size then wins over the hint.
    if (page->testAttribute(Qt::WA_Resized)) return page->size();
    return page->sizeHint().expandedTo(page->minimumSize());
}

QString WrapText(const QString& text, const QFontMetrics& metrics, int width) {
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines;
    for (const QString& paragraph : unified.split('\n')) {
        QString line;
        for (const QString& word : paragraph.split(' ')) {
            const QString candidate = line.isEmpty() ? word : line + ' ' + word;
            // A line breaks only when it already holds a word, so an overlong word stays alone. At
            // width 50, if "aa bb" measures 60, "aa" and "bb" land on separate lines.
            if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
                lines << line;
                line = word;
            } else {
                line = candidate;
            }
        }
        // An empty paragraph still adds an empty line, so blank lines survive.
        lines << line;
    }
    return lines.join('\n');
}
