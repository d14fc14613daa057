#pragma once
// The frame of the Server Manager, the User Manager, the IP Manager and the getting-started
// wizard: a list of page icons at the left, the current page at the right, and buttons below.
//
// Modes: dialog ("OK" and "Cancel"), close ("Close" alone; the User and IP Managers) and
// wizard ("< Back", "Next >" reading "Finish" on the last page, "Cancel").
// OK, Close and Finish run every page's OnOK in page order and stop at the first refusal,
// which keeps the frame open on that page's state; pages before it have stored their values.
// Cancel, Escape and the close box run every page's OnCancel (in close mode too) and end the
// frame. Only one frame runs at a time.
//
// A page that can grow (it has no fixed size) fills the page area, which ends kPageButtonGap
// above the buttons; a page of fixed size keeps its size at the area's top left. When every
// page can grow, the frame can be enlarged and the page area grows with it.
//
// The frame fits the work area of its screen (KeepInWorkArea): on a screen too small for it,
// it takes the room there is, the pages scroll in their view and the list and the buttons
// stay in reach.
//
// The caller owns the pages; the frame embeds them while it runs and lets them go after.

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <exception>
#include <vector>

class CEmbeddedDlg;
class QListWidget;
class QPushButton;
class QScrollArea;

// Where the frame puts its parts, in client coordinates.
struct OptionsFrameLayout {
    QSize client;
    QRect pageList;
    QRect okButton;  // OK or Close; Next in wizard mode
    QRect cancelButton;
    QRect backButton;  // wizard mode only
    QPoint pagePosition;
    // The room a page that can grow fills, from pagePosition.
    QSize pageArea;
};

class COptionsDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogId = 201;
    static constexpr int kPageListId = 9980;
    static constexpr int kOkId = 505;  // OK, Close or Finish
    static constexpr int kCancelId = 506;
    static constexpr int kBackId = 508;
    static constexpr int kNextId = 509;

    // The frame's parts in pixels: a page is at least kMinimumPage; each page's entry makes the
    // list kListItemHeight taller. kCaptionHeight and kBorderWidth are the window frame the
    // layout's numbers count in, taken off again for the client area.
    static constexpr QSize kMinimumPage{300, 300};
    static constexpr int kListItemHeight = 47;
    static constexpr int kListItemWidth = 54;
    static constexpr int kCaptionHeight = 19;
    static constexpr int kBorderWidth = 3;
    static constexpr QSize kButtonSize{65, 23};
    // Between the page area and the buttons below it. A page that can grow asks for
    // kGrowingPageExtraHeight more than its own height: the frame's numbers let pages reach
    // a few pixels into the button row.
    static constexpr int kPageButtonGap = 6;
    static constexpr int kGrowingPageExtraHeight = 3 + kPageButtonGap;

    COptionsDlg(QWidget* parent, int dialogId = kDialogId, bool wizardMode = false);
    ~COptionsDlg() override;

    // Appends a page with its entry in the list; an icon that does not exist leaves the entry
    // without an image. True.
    bool AddPage(const QString& title, int iconId, CEmbeddedDlg* page);
    void SetTitle(const QString& title);
    // "Close" and no "Cancel" button.
    void SetCloseMode(bool closeMode) { m_closeMode = closeMode; }
    // Runs the frame: 1 after OK, Close or Finish, 0 after Cancel; -1 while another frame runs.
    // An exception of a page or hook ends the frame after the cancel broadcast and is
    // rethrown here.
    int DoModal();
    // Shows page index: caption "title - page title", the wizard's buttons, OnSetActive, and
    // the focus on OK, Close or Next; a page chosen in the page list keeps the focus there.
    void ShowPage(int index);

    // Off: Back, Next, Finish, OK or Close and the page list are disabled, for a page busy with
    // work while it is shown; Cancel, Escape and the close box still work. On: as before.
    void SetNavigationEnabled(bool enabled);
    bool IsNavigationEnabled() const { return m_navigationEnabled; }

    // Shows the page of the running frame that holds control, when another page is shown,
    // and puts the focus on control: a page that refuses its values shows where before its
    // box says why. Nothing when control is on no page of a frame.
    static void ShowPageOf(QWidget* control);

    int CurrentPage() const { return m_current; }
    int PageCount() const { return static_cast<int>(m_pages.size()); }

    // The layout for pages of these sizes and a list of that size.
    static OptionsFrameLayout ComputeLayout(const std::vector<QSize>& pageSizes, QSize pageList,
                                            bool wizardMode, bool closeMode);

protected:
    // Hooks of derived frames, asked before each command; true lets it go on.
    virtual bool OnOKHook() { return true; }
    virtual bool OnCancelHook() { return true; }
    virtual bool OnNextHook() { return true; }
    virtual bool OnBackHook() { return true; }

    // Escape and the close box.
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;
    // The pages' holder resized: the pages are placed in it again.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Page {
        QIcon icon;
        QString title;
        QPointer<CEmbeddedDlg> page;
    };

    void OnInitDialog();
    void Layout();
    // Gives the frame its laid-out client size, or as much of it as room holds (an invalid
    // room: no limit), never below MinimumClientSize.
    void FitClientArea(QSize room);
    // The list beside the buttons and a little of the pages above them.
    QSize MinimumClientSize() const;
    // Places the list, the buttons and the pages' view in a client area of that size.
    void ApplyLayout(QSize client);
    // A growing page fills the pages' holder (less the room only pages of fixed size take),
    // a page of fixed size sits at its top left.
    void PlacePage(CEmbeddedDlg* page) const;
    void PlacePages() const;
    // Whether page has no fixed size.
    static bool CanGrow(const QWidget* page);
    void Command(int id);
    void CommandOk();
    void CommandCancel();
    void Next();
    void Back();
    // Sends OK (true) or Cancel to each page in order; OK stops at the first refusal (false).
    bool BroadcastToPages(bool ok);
    // Takes the pages out of the frame (they stay the caller's).
    void ReleasePages();
    void Finish(int code);
    // The navigating controls' state for the current page.
    void UpdateNavigation();

    QString m_title;
    QList<Page> m_pages;
    int m_current = -1;
    bool m_wizardMode;
    bool m_closeMode = false;
    QListWidget* m_pageList = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_backButton = nullptr;
    OptionsFrameLayout m_layout;
    bool m_allPagesGrow = true;
    // The view the pages scroll in, the widget that holds them, and the room they take.
    QScrollArea* m_pageView = nullptr;
    QWidget* m_pageHost = nullptr;
    QSize m_pageRoom;
    std::exception_ptr m_pendingException;
    bool m_settingSelection = false;
    bool m_navigationEnabled = true;
};
