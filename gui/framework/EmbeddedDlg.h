#pragma once
// A page of the GUI: a widget whose controls are named "c<id>" after its dialog's control ids
// and whose virtual handlers receive the dialog's commands. A page is embedded in a window
// (Create, the options frame) or run in a modal dialog of its own (DoModal); it is never a
// QDialog itself, so Escape and Enter reach it only through its frame.
//
// Handlers: OnInitDialog builds the controls' state (once, before the page is first shown);
// OnOK validates and stores the controls' values and returns non-zero to refuse (the dialog
// stays open, the page's own message tells why); OnCancel is told the dialog ends without
// storing; OnSetActive runs each time a frame shows the page.

#include <QString>
#include <QWidget>
#include <exception>

class QDialog;

class CEmbeddedDlg : public QWidget {
    Q_OBJECT

public:
    // Command ids of the buttons: "OK" and "Cancel" of a dialog, and of the options frame.
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;
    static constexpr int kFrameOk = 505;
    static constexpr int kFrameCancel = 506;
    // Tool tips are wrapped to this width.
    static constexpr int kToolTipWidth = 300;

    // The page's objectName is "c<dialogId>".
    explicit CEmbeddedDlg(int dialogId, QWidget* parent = nullptr);
    ~CEmbeddedDlg() override;

    int DialogId() const { return m_dialogId; }

    // Embeds the page in parent and initialises it. True.
    bool Create(QWidget* parent);
    // Runs the page in a modal dialog over parent (its caption the page's window title):
    // 1 after OK (accepted by OnOK), 0 after Cancel, Escape or the close box. The dialog has
    // its size before OnInitDialog runs, and Enter presses OK (or the focused button). An
    // exception of a handler ends the dialog (after OnCancel) and is rethrown here.
    int DoModal(QWidget* parent = nullptr);
    bool IsModal() const { return m_modalDialog != nullptr; }

    // Runs OnInitDialog unless it ran already.
    void EnsureInitialized();

    // Handlers; the base ones accept and do nothing else.
    virtual void OnInitDialog() {}
    virtual int OnOK() { return 0; }
    virtual int OnCancel() { return 0; }
    virtual void OnSetActive() {}
    // The tool tip of a control: the string table's text with the control's id.
    virtual QString OnToolTipText(int controlId);

    // What a button of the page sends: IDOK or kFrameOk runs OnOK, IDCANCEL or kFrameCancel
    // OnCancel; in a modal dialog an accepted OK ends it with 1 and Cancel with 0. Returns
    // the handler's result (0 for other ids).
    int SendCommand(int id);

    // The control "c<id>" of the page, or null.
    QWidget* Control(int id) const;

protected:
    // Gives the control "c<id>" its tool tip (OnToolTipText), wrapped to kToolTipWidth;
    // autoPopMs > 0 keeps it up that long.
    void AddToolTip(int controlId, int autoPopMs = -1);
    // Ends the modal dialog with code; nothing when embedded.
    void EndDialog(int code);

private:
    // SendCommand for the page's buttons and its modal dialog: an exception ends the modal
    // dialog and waits in m_pendingException for DoModal.
    void RunCommandGuarded(int id);
    // Connects the buttons "c1", "c2", "c505" and "c506" to their commands; no button
    // becomes a default button, so Enter in an edit of a frame's page never ends the frame.
    void ConnectButtons();
    // In the page's own modal dialog (modal true) Enter confirms: OK ("c1") is the default
    // button and a focused button takes Enter itself. modal false: no default button again.
    void SetDefaultButton(bool modal);

    friend class CModalPageDialog;

    int m_dialogId;
    bool m_initialized = false;
    bool m_buttonsConnected = false;
    QDialog* m_modalDialog = nullptr;
    std::exception_ptr m_pendingException;
};

// The size a frame gives page: its own size once it was sized, else its size hint.
QSize PageSize(const QWidget* page);

// text broken into lines of at most width pixels for metrics, at spaces; its own line breaks
// kept ("\r\n" counts as one). A word wider than width keeps a line of its own.
class QFontMetrics;
QString WrapText(const QString& text, const QFontMetrics& metrics, int width);
