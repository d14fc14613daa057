// The options frame with small pages: the OK and Cancel broadcasts, refusals, the wizard's
// buttons, close mode, exceptions, captions and layout.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gui/framework/EmbeddedDlg.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "tests/gui/support/Controls.h"
#include "tests/gui/support/FakeScreenMetrics.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/ModelWatch.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// A page with a label and an edit ("c<id + 1>"); OnOK stores the edit's text.
class SmallPage : public CEmbeddedDlg {
public:
    // AddPages steps ids by ten, so one page's edit number never meets another page's id. The edit
    // starts with the caption as its text, which is what OnOK stores when it is left untouched.
    SmallPage(int id, const QString& caption, QSize size = QSize(320, 240)) : CEmbeddedDlg(id) {
        resize(size);
        auto* label = new QLabel(caption + QStringLiteral(" settings:"), this);
        label->setGeometry(12, 12, 200, 20);
        edit = new QLineEdit(caption, this);
        edit->setObjectName(QStringLiteral("c%1").arg(id + 1));
        edit->setGeometry(12, 36, 200, 24);
    }

    // A throw or a refusal returns before storing, so stored changes only on accepting calls.
    int OnOK() override {
        ++oks;
        if (throwOnOk) throw std::runtime_error("broken page");
        if (refuse) {
            // As a page's box would be: shown with its page and field in front.
            if (showWhereRefused) COptionsDlg::ShowPageOf(edit);
            // visibleAtBox is true only when ShowPageOf had already brought this page into view by
            // the time a box would appear.
            visibleAtBox = isVisible();
            return 1;
        }
        stored = edit->text();
        return 0;
    }
    int OnCancel() override {
        ++cancels;
        return 0;
    }
    void OnSetActive() override { ++activations; }

    QLineEdit* edit;
    QString stored;
    int oks = 0;
    int cancels = 0;
    int activations = 0;
    bool refuse = false;
    bool showWhereRefused = false;
    bool visibleAtBox = false;
    bool throwOnOk = false;
};

struct Pages {
    // The pages are owned here, not by the frame. They are handed back unparented after each run,
    // so the tests read them afterwards.
    std::vector<std::unique_ptr<SmallPage>> pages;
    // No bounds check: i must be below the count given to AddPages.
    SmallPage& operator[](int i) { return *pages[static_cast<size_t>(i)]; }
};

// Where widget lies in frame's client area (pages sit in a view of their own).
QRect InFrame(const QWidget* widget, const QWidget* frame) {
    // mapTo needs frame to be an ancestor of widget. The result is the widget's rectangle in the
    // frame's coordinates.
    return QRect(widget->mapTo(frame, QPoint(0, 0)), widget->size());
}

// Pages "General", "Logging", "Interfaces"... count of them, added to frame with icons.
Pages AddPages(COptionsDlg& frame, int count) {
    // count must not exceed four, the length of both arrays. Page i gets id 500 + 10 i, so its
    // edit is c501, c511, c521 or c531.
    static const char* const titles[] = {"General", "Logging", "Interfaces", "Security"};
    static const int icons[] = {327, 330, 331, 345};
    Pages pages;
    for (int i = 0; i < count; ++i) {
        const QString title = QString::fromLatin1(titles[i]);
        pages.pages.push_back(std::make_unique<SmallPage>(500 + 10 * i, title));
        frame.AddPage(title, icons[i], pages.pages.back().get());
    }
    return pages;
}

QPushButton* Button(QWidget* frame, int id) { return Find<QPushButton>(frame, id); }

}  // namespace

class OptionsDlgTest : public QObject {
    Q_OBJECT

private slots:
    void okTakesEveryPageInOrder() {
        COptionsDlg frame(nullptr);
        frame.SetTitle(QStringLiteral("Server Manager"));
        Pages pages = AddPages(frame, 3);
        const int result = WhileModal(
            [&](QWidget* dialog) {
                WatchModels(dialog);
                // The caption is the frame's title, " - ", and the shown page's caption.
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Server Manager - General"));
                QVERIFY(Button(dialog, COptionsDlg::kCancelId)->isVisible());
                QCOMPARE(Button(dialog, COptionsDlg::kOkId)->text(), QStringLiteral("OK"));
                SaveScreenshot(dialog, QStringLiteral("frame-dialog-mode"));
                // Page 2 is edited but never shown; the OK broadcast still reaches it and stores
                // the new text.
                pages[2].edit->setText(QStringLiteral("edited"));
                Click(dialog, COptionsDlg::kOkId);
            },
            [&] { return frame.DoModal(); });
        // All three pages accepted, so the frame ends with 1 and no page hears Cancel.
        QCOMPARE(result, 1);
        QCOMPARE(pages[0].stored, QStringLiteral("General"));
        QCOMPARE(pages[2].stored, QStringLiteral("edited"));
        for (int i = 0; i < 3; ++i) QCOMPARE(pages[i].cancels, 0);
        // The pages are the caller's again.
        QCOMPARE(pages[0].parentWidget(), nullptr);
    }

    void aRefusingSecondPageKeepsTheFrameOpenAfterTheFirstStored() {
        COptionsDlg frame(nullptr);
        Pages pages = AddPages(frame, 3);
        pages[1].refuse = true;
        const int result = WhileModal(
            [&](QWidget* dialog) {
                // The broadcast stops at the first refusal: page 0 has stored, page 1 refused, and
                // page 2 was never asked.
                Click(dialog, COptionsDlg::kOkId);
                QVERIFY(dialog->isVisible());
                QCOMPARE(pages[0].stored, QStringLiteral("General"));
                QCOMPARE(pages[1].oks, 1);
                QCOMPARE(pages[2].oks, 0);
                // Cancel then reaches every page, including page 0, which had already stored.
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return frame.DoModal(); });
        QCOMPARE(result, 0);
        for (int i = 0; i < 3; ++i) QCOMPARE(pages[i].cancels, 1);
    }

    // A page that refuses while another is shown: the frame shows it, with the field in
    // front before its box when the page asks for it, and after the refusal when it does not.
    void aRefusalShowsTheRefusingPage_data() {
        QTest::addColumn<bool>("showWhereRefused");
        QTest::newRow("before its box") << true;
        QTest::newRow("after the refusal") << false;
    }

    void aRefusalShowsTheRefusingPage() {
        QFETCH(bool, showWhereRefused);
        COptionsDlg frame(nullptr);
        frame.SetTitle(QStringLiteral("Server Manager"));
        Pages pages = AddPages(frame, 3);
        pages[1].refuse = true;
        pages[1].showWhereRefused = showWhereRefused;
        WhileModal(
            [&](QWidget* dialog) {
                // Page 2 is in front, so the refusing page 1 is hidden when OK is pressed.
                frame.ShowPage(2);
                Click(dialog, COptionsDlg::kOkId);
                QVERIFY(dialog->isVisible());
                // True only when the page called ShowPageOf itself. Otherwise the frame switches
                // pages after OnOK has returned 1.
                QCOMPARE(pages[1].visibleAtBox, showWhereRefused);
                // Either way the frame ends on page 1, with its caption, and with page 2 hidden.
                QCOMPARE(frame.CurrentPage(), 1);
                QVERIFY(pages[1].isVisible());
                QVERIFY(!pages[2].isVisible());
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Server Manager - Logging"));
                if (showWhereRefused) QCOMPARE(dialog->focusWidget(), pages[1].edit);
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return frame.DoModal(); });
        // Outside a running frame nothing happens.
        COptionsDlg::ShowPageOf(pages[2].edit);
        QVERIFY(!pages[2].isVisible());
    }

    // Pages that can grow fill the page area, above the buttons, and grow with the frame; a
    // page of fixed size keeps its size and makes the frame keep its own.
    void pagesFillThePageAreaAndGrowWithTheFrame() {
        COptionsDlg frame(nullptr);
        Pages pages = AddPages(frame, 2);
        // Page 1, at 360 x 330, is larger than page 0's 320 x 240, so it sets the page area both
        // share.
        pages[1].resize(360, 330);
        WhileModal(
            [&](QWidget* dialog) {
                // The expected layout adds kGrowingPageExtraHeight to each page's height, yet the
                // computed page area is 360 x 330, the larger page's own size. The list size is
                // two entries of 47 plus 50.
                const OptionsFrameLayout layout = COptionsDlg::ComputeLayout(
                    {QSize(320, 240 + COptionsDlg::kGrowingPageExtraHeight),
                     QSize(360, 330 + COptionsDlg::kGrowingPageExtraHeight)},
                    QSize(86, 2 * 47 + 50), false, false);
                QCOMPARE(dialog->size(), layout.client);
                const QRect area(layout.pagePosition, layout.pageArea);
                QCOMPARE(InFrame(&pages[0], dialog), area);
                QCOMPARE(layout.pageArea, QSize(360, 330));
                QPushButton* ok = Button(dialog, COptionsDlg::kOkId);
                // OK sits kPageButtonGap rows below the last row of the page area.
                QCOMPARE(area.bottom() + 1 + COptionsDlg::kPageButtonGap, ok->y());
                // Growable pages leave the frame free to widen.
                QVERIFY(dialog->maximumSize().width() > dialog->width());
                SaveScreenshot(dialog, QStringLiteral("frame-pages-fill"));
                // Growing the dialog by 100 x 60 grows the shown page by the same amount, and page
                // 1 once shown. The list only gets taller, and OK moves by the full offset. QTRY
                // waits for the layout pass that runs in the loop.
                dialog->resize(dialog->size() + QSize(100, 60));
                QTRY_COMPARE_WITH_TIMEOUT(pages[0].size(), layout.pageArea + QSize(100, 60), 20000);
                frame.ShowPage(1);
                QCOMPARE(InFrame(&pages[1], dialog),
                         QRect(area.topLeft(), area.size() + QSize(100, 60)));
                QCOMPARE(ok->geometry(), layout.okButton.translated(100, 60));
                auto* list = dialog->findChild<QListWidget*>(QStringLiteral("c9980"));
                QCOMPARE(list->height(), layout.pageList.height() + 60);
                SaveScreenshot(dialog, QStringLiteral("frame-pages-fill-enlarged"));
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return frame.DoModal(); });

        COptionsDlg fixedFrame(nullptr);
        Pages more = AddPages(fixedFrame, 2);
        // One fixed page fixes the frame: minimum and maximum sizes are equal, and the growable
        // page 1 gets the fixed page's width of 420.
        more[0].setFixedSize(420, 350);
        WhileModal(
            [&](QWidget* dialog) {
                QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
                QCOMPARE(more[0].size(), QSize(420, 350));
                fixedFrame.ShowPage(1);
                QCOMPARE(more[1].width(), 420);
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return fixedFrame.DoModal(); });
    }

    void captionsFollowTheShownPage() {
        COptionsDlg frame(nullptr);
        // Without SetTitle the caption is "Options".
        QCOMPARE(frame.windowTitle(), QStringLiteral("Options"));
        Pages pages = AddPages(frame, 2);
        WhileModal(
            [&](QWidget* dialog) {
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Options - General"));
                // Showing the frame activates page 0 once.
                QCOMPARE(pages[0].activations, 1);
                auto* list = dialog->findChild<QListWidget*>(QStringLiteral("c9980"));
                // A click on the second entry switches pages: the caption, which page is visible
                // and OnSetActive all follow it.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  list->visualItemRect(list->item(1)).center());
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Options - Logging"));
                QCOMPARE(frame.CurrentPage(), 1);
                QVERIFY(pages[1].isVisible());
                QVERIFY(!pages[0].isVisible());
                QCOMPARE(pages[1].activations, 1);
                // Chosen in the list, the page leaves the keyboard there; Next shows the next
                // page and keeps it on OK.
                QCOMPARE(dialog->focusWidget(), list);
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return frame.DoModal(); });
    }

    // The page list's current entry is framed while the list has the keyboard, and only then:
    // the style's darker selection alone does not show where the keyboard is.
    void thePageListFramesItsCurrentEntryWhileItHasTheKeyboard() {
        COptionsDlg frame(nullptr);
        Pages pages = AddPages(frame, 3);
        WhileModal(
            [&](QWidget* dialog) {
                auto* list = dialog->findChild<QListWidget*>(QStringLiteral("c9980"));
                // The expected frame colour is the active highlight colour darkened by a factor of
                // 1.7.
                const QColor line =
                    list->palette().color(QPalette::Active, QPalette::Highlight).darker(170);
                // Samples two pixels of the current cell in the viewport's own image. One is just
                // inside its left edge at mid height, the other just above its bottom at mid
                // width, and both must be the frame colour.
                auto framed = [&] {
                    const QRect cell = list->visualItemRect(list->currentItem());
                    const QImage image = list->viewport()->grab().toImage();
                    return image.pixel(cell.left() + 1, cell.center().y()) == line.rgb() &&
                           image.pixel(cell.center().x(), cell.bottom() - 1) == line.rgb();
                };
                // The frame opens with the keyboard on OK, so no entry is framed yet.
                QCOMPARE(dialog->focusWidget(), Button(dialog, COptionsDlg::kOkId));
                QVERIFY(!framed());
                list->setFocus(Qt::TabFocusReason);
                // Focus arrives through the event loop, so the test waits for it before grabbing.
                QVERIFY(QTest::qWaitFor([&] { return list->hasFocus(); }));
                QVERIFY(framed());
                // Down moves to the next page, and the frame follows the new current entry.
                QTest::keyClick(list, Qt::Key_Down);
                QCOMPARE(frame.CurrentPage(), 1);
                QVERIFY(framed());
                SaveScreenshot(dialog, QStringLiteral("frame-page-list-focused"));
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return frame.DoModal(); });
    }

    void wizardGoesBackAndFinishRunsTheOkBroadcast() {
        // The third argument makes the frame a wizard, with Back, Next and Cancel.
        COptionsDlg frame(nullptr, COptionsDlg::kDialogId, true);
        frame.SetTitle(QStringLiteral("Getting Started Wizard"));
        Pages pages = AddPages(frame, 3);
        const int result = WhileModal(
            [&](QWidget* dialog) {
                QPushButton* back = Button(dialog, COptionsDlg::kBackId);
                QPushButton* next = Button(dialog, COptionsDlg::kNextId);
                QCOMPARE(back->text(), QStringLiteral("< Back"));
                QCOMPARE(Button(dialog, COptionsDlg::kCancelId)->text(), QStringLiteral("Cancel"));
                // Back is off on the first page.
                QVERIFY(!back->isEnabled());
                QCOMPARE(next->text(), QStringLiteral("Next >"));
                SaveScreenshot(dialog, QStringLiteral("frame-wizard-mode"));
                Click(dialog, COptionsDlg::kNextId);
                QVERIFY(back->isEnabled());
                Click(dialog, COptionsDlg::kNextId);
                QCOMPARE(frame.CurrentPage(), 2);
                // On the last page Next reads Finish; going Back from there turns it into Next
                // again.
                QCOMPARE(next->text(), QStringLiteral("Finish"));
                QCOMPARE(dialog->windowTitle(),
                         QStringLiteral("Getting Started Wizard - Interfaces"));
                SaveScreenshot(dialog, QStringLiteral("frame-wizard-last-page"));
                Click(dialog, COptionsDlg::kBackId);
                QCOMPARE(frame.CurrentPage(), 1);
                QCOMPARE(next->text(), QStringLiteral("Next >"));
                // Nothing was taken on the way.
                for (int i = 0; i < 3; ++i) QCOMPARE(pages[i].oks, 0);
                // The page list works in wizard mode too.
                frame.ShowPage(2);
                // Finish on a refusing page keeps the wizard open, as OK does in dialog mode.
                pages[2].refuse = true;
                Click(dialog, COptionsDlg::kNextId);
                QVERIFY(dialog->isVisible());
                pages[2].refuse = false;
                // Finish then runs the whole OK broadcast. Every page stores its text, and page 2
                // has answered OnOK twice.
                Click(dialog, COptionsDlg::kNextId);
            },
            [&] { return frame.DoModal(); });
        QCOMPARE(result, 1);
        for (int i = 0; i < 3; ++i) QCOMPARE(pages[i].stored, pages[i].edit->text());
        QCOMPARE(pages[2].oks, 2);
    }

    void closeModeEscapeAndCloseBoxCancelEveryPage_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("close box") << false;
    }

    void closeModeEscapeAndCloseBoxCancelEveryPage() {
        QFETCH(bool, escape);
        COptionsDlg frame(nullptr);
        frame.SetTitle(QStringLiteral("User Manager"));
        // Close mode relabels OK as Close and hides Cancel. Escape and the close box still end the
        // frame through the cancel broadcast.
        frame.SetCloseMode(true);
        Pages pages = AddPages(frame, 2);
        const int result = WhileModal(
            [&](QWidget* dialog) {
                QCOMPARE(Button(dialog, COptionsDlg::kOkId)->text(), QStringLiteral("Close"));
                QVERIFY(!Button(dialog, COptionsDlg::kCancelId)->isVisible());
                if (escape) {
                    SaveScreenshot(dialog, QStringLiteral("frame-close-mode"));
                    QTest::keyClick(pages[0].edit, Qt::Key_Escape);
                } else {
                    dialog->close();
                }
            },
            [&] { return frame.DoModal(); });
        // Both pages, shown or not, got OnCancel once, and none got OnOK.
        QCOMPARE(result, 0);
        QCOMPARE(pages[0].cancels, 1);
        QCOMPARE(pages[1].cancels, 1);
        QCOMPARE(pages[0].oks, 0);
    }

    void closeButtonRunsTheOkBroadcast() {
        COptionsDlg frame(nullptr);
        frame.SetCloseMode(true);
        Pages pages = AddPages(frame, 2);
        // Close is the OK button: it ends the frame with 1 and stores page 1, which was never
        // shown.
        QCOMPARE(WhileModal([&](QWidget* dialog) { Click(dialog, COptionsDlg::kOkId); },
                            [&] { return frame.DoModal(); }),
                 1);
        QCOMPARE(pages[1].stored, QStringLiteral("Logging"));
    }

    void enterInAPageEditDoesNotEndTheFrame() {
        COptionsDlg frame(nullptr);
        Pages pages = AddPages(frame, 1);
        WhileModal(
            [&](QWidget* dialog) {
                pages[0].edit->setFocus();
                // Return and Enter in a page's edit run no OK broadcast, unlike a page run on its
                // own by DoModal.
                QTest::keyClick(pages[0].edit, Qt::Key_Return);
                QTest::keyClick(pages[0].edit, Qt::Key_Enter);
                QVERIFY(dialog->isVisible());
                QCOMPARE(pages[0].oks, 0);
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return frame.DoModal(); });
    }

    void aThrowingPageReachesTheCallerAfterTheCancelBroadcast() {
        COptionsDlg frame(nullptr);
        Pages pages = AddPages(frame, 3);
        pages[1].throwOnOk = true;
        QString caught;
        try {
            // Page 0 stores and page 1 throws, so page 2 is never asked. Every page then gets
            // OnCancel, the frame is hidden, and the exception comes out of DoModal.
            WhileModal([&](QWidget* dialog) { Click(dialog, COptionsDlg::kOkId); },
                       [&] { return frame.DoModal(); });
        } catch (const std::runtime_error& error) {
            caught = QString::fromLatin1(error.what());
        }
        QCOMPARE(caught, QStringLiteral("broken page"));
        QCOMPARE(pages[0].stored, QStringLiteral("General"));
        for (int i = 0; i < 3; ++i) QCOMPARE(pages[i].cancels, 1);
        QCOMPARE(pages[2].oks, 0);
        QVERIFY(!frame.isVisible());
    }

    void aPageWithoutItsIconIsStillAddedAndTaken() {
        COptionsDlg frame(nullptr);
        SmallPage page(700, QStringLiteral("No Icon"));
        // AddPage still returns true and counts the page when there is no icon for the number
        // given.
        QVERIFY(frame.AddPage(QStringLiteral("No Icon"), 99999, &page));
        QCOMPARE(frame.PageCount(), 1);
        QCOMPARE(WhileModal([&](QWidget* dialog) { Click(dialog, COptionsDlg::kOkId); },
                            [&] { return frame.DoModal(); }),
                 1);
        QCOMPARE(page.stored, QStringLiteral("No Icon"));
    }

    void onlyOneFrameRunsAtATime() {
        COptionsDlg first(nullptr);
        Pages pages = AddPages(first, 1);
        int second = 0;
        WhileModal(
            [&](QWidget* dialog) {
                COptionsDlg other(nullptr);
                // Started while the first frame runs, a second DoModal returns -1 at once instead
                // of running; the first is then cancelled as usual.
                second = other.DoModal();
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return first.DoModal(); });
        QCOMPARE(second, -1);
    }

    void layoutFollowsThePagesAndTheList() {
        // Two 300 x 300 pages: the list is 86 wide and 2 x 47 + 50 high.
        const OptionsFrameLayout dialog = COptionsDlg::ComputeLayout(
            {QSize(300, 300), QSize(200, 100)}, QSize(86, 144), false, false);
        // Width: the 8 margin plus the 86-wide list puts the pages at x 94. The 300-wide page ends
        // at 394, and 6 more makes 400.
        QCOMPARE(dialog.client, QSize(400, 340));
        QCOMPARE(dialog.pageList, QRect(8, 8, 86, 321));
        QCOMPARE(dialog.pagePosition, QPoint(94, 8));
        // Both buttons are 65 x 23 at y 305. OK runs from x 256 to 320 and Cancel starts at 326,
        // leaving a 5 pixel gap.
        QCOMPARE(dialog.okButton, QRect(256, 305, 65, 23));
        QCOMPARE(dialog.cancelButton, QRect(326, 305, 65, 23));
        const OptionsFrameLayout closing =
            COptionsDlg::ComputeLayout({}, QSize(86, 144), false, true);
        QCOMPARE(closing.okButton, closing.cancelButton);
        // A tall list and a wide page make the frame grow; the wizard has three buttons.
        const OptionsFrameLayout wizard =
            COptionsDlg::ComputeLayout({QSize(420, 200)}, QSize(86, 426), true, false);
        // The 420-wide page makes the frame 120 wider than the 400 above. The 426-high list makes
        // it taller, and the list itself is stretched to 447.
        QCOMPARE(wizard.client, QSize(520, 466));
        QCOMPARE(wizard.pageList.height(), 447);
        // All three buttons share the row at y 431: Back, then OK's rectangle, then Cancel, from
        // left to right.
        QCOMPARE(wizard.backButton.topLeft(), QPoint(296, 431));
        QCOMPARE(wizard.okButton.topLeft(), QPoint(362, 431));
        QCOMPARE(wizard.cancelButton.topLeft(), QPoint(446, 431));
    }

    void theFrameIsLaidOutAndCentredOnTheWorkArea() {
        // The work area starts at y 30 and spans 870 rows, so its centre is 800, 465. The checks
        // below compute these as (0 + 1600) / 2 and (30 + 900) / 2.
        FakeScreenMetrics screen(QSize(1600, 900), QRect(0, 30, 1600, 870));
        ScopedGuiServices services(nullptr, nullptr, &screen);
        COptionsDlg frame(nullptr);
        Pages pages = AddPages(frame, 2);
        WhileModal(
            [&](QWidget* dialog) {
                const OptionsFrameLayout layout = COptionsDlg::ComputeLayout(
                    {QSize(320, 240), QSize(320, 240)}, QSize(86, 2 * 47 + 50), false, false);
                // Two 320 x 240 pages and the default list height give the layout that the dialog
                // must match exactly.
                QCOMPARE(dialog->size(), layout.client);
                QCOMPARE(Button(dialog, COptionsDlg::kOkId)->geometry(), layout.okButton);
                QCOMPARE(InFrame(&pages[0], dialog).topLeft(), layout.pagePosition);
                QCOMPARE(dialog->findChild<QListWidget*>(QStringLiteral("c9980"))->geometry(),
                         layout.pageList);
                // Centred before it was shown, when the window manager's frame was not known
                // yet: off by at most that frame.
                const QRect frameRect = dialog->frameGeometry();
                const int frameWidth = frameRect.width() - dialog->width();
                const int frameHeight = frameRect.height() - dialog->height();
                QVERIFY(std::abs(frameRect.x() - ((0 + 1600) / 2 - frameRect.width() / 2)) <=
                        frameWidth);
                QVERIFY(std::abs(frameRect.y() - ((30 + 900) / 2 - frameRect.height() / 2)) <=
                        frameHeight);
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return frame.DoModal(); });
    }

    // On a work area too small for the frame, the frame takes the area's room (widened by the
    // scroll bar where it can): the list and the buttons stay in it, the pages scroll, and a
    // page's refusal scrolls to its field. A frame that fits is as laid out.
    void aFrameLargerThanTheWorkAreaFitsItAndScrollsItsPages_data() {
        QTest::addColumn<bool>("wizard");
        QTest::addColumn<bool>("growing");
        QTest::newRow("dialog with fixed pages") << false << false;
        QTest::newRow("dialog with growing pages") << false << true;
        QTest::newRow("wizard") << true << false;
    }

    void aFrameLargerThanTheWorkAreaFitsItAndScrollsItsPages() {
        QFETCH(bool, wizard);
        QFETCH(bool, growing);
        // The 360-high area starting at y 20 is shorter than the 470-high pages, before the
        // buttons are even counted.
        const QRect area(0, 20, 900, 360);
        FakeScreenMetrics screen(QSize(900, 400), area);
        ScopedGuiServices services(nullptr, nullptr, &screen);
        COptionsDlg frame(nullptr, COptionsDlg::kDialogId, wizard);
        Pages pages = AddPages(frame, 3);
        // Taller than the area: an edit at its bottom, in the part that scrolls into view.
        auto* bottom = new QLineEdit(&pages[0]);
        // At rows 440 to 463, this edit lies below anything a 360-high area can show at once, so
        // reaching it needs scrolling.
        bottom->setGeometry(12, 440, 200, 24);
        for (int i = 0; i < 3; ++i) {
            // Growing pages get only a minimum size, fixed ones an exact size; either way the
            // frame cannot shrink them to fit.
            if (growing)
                pages[i].setMinimumSize(420, 470);
            else
                pages[i].setFixedSize(420, 470);
        }
        WhileModal(
            [&](QWidget* dialog) {
                // Frame and all: the offscreen platform frames windows too.
                QCOMPARE(dialog->frameGeometry().height(), area.height());
                QVERIFY(area.contains(dialog->frameGeometry()));
                for (const int id : {COptionsDlg::kOkId, COptionsDlg::kNextId,
                                     COptionsDlg::kCancelId, COptionsDlg::kBackId}) {
                    QPushButton* button = Button(dialog, id);
                    // Buttons that this mode lacks or hides are skipped; only present, shown
                    // buttons must lie inside the dialog.
                    if (!button || !button->isVisible()) continue;
                    QVERIFY2(dialog->rect().contains(button->geometry()),
                             qPrintable(button->text()));
                }
                auto* list = dialog->findChild<QListWidget*>(QStringLiteral("c9980"));
                QVERIFY(dialog->rect().contains(list->geometry()));
                auto* view = dialog->findChild<QScrollArea*>(QStringLiteral("pageView"));
                QVERIFY(view);
                // The view shows its bars in a turn of the loop of its own.
                QTRY_VERIFY_WITH_TIMEOUT(view->verticalScrollBar()->isVisible(), 10000);
                // Wide enough for the bar: no sideways scrolling.
                QVERIFY(!view->horizontalScrollBar()->isVisible());
                // The scrolling view ends above the button row, so the buttons stay outside the
                // part that scrolls.
                QVERIFY(view->geometry().bottom() < Button(dialog, COptionsDlg::kCancelId)->y());
                SaveScreenshot(dialog, QStringLiteral("frame-squeezed-") +
                                           QString::fromLatin1(QTest::currentDataTag())
                                               .replace(QLatin1Char(' '), '-'));
                // A refusal shows its field: scrolled into view.
                frame.ShowPage(1);
                // Showing page 1 starts it at the top.
                QCOMPARE(view->verticalScrollBar()->value(), 0);
                // ShowPageOf switches back to page 0 and scrolls until the bottom edit lies wholly
                // in the viewport.
                COptionsDlg::ShowPageOf(bottom);
                QCOMPARE(frame.CurrentPage(), 0);
                QVERIFY(view->verticalScrollBar()->value() > 0);
                QVERIFY(view->viewport()->rect().contains(
                    QRect(bottom->mapTo(view->viewport(), QPoint(0, 0)), bottom->size())));
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return frame.DoModal(); });
        // Page 0 is handed back unparented even after the scroll view held it.
        QCOMPARE(pages[0].parentWidget(), nullptr);
    }

    // A page busy with work turns the navigation off: Back, Next or Finish and the page list
    // stay off whatever page is shown, until it is on again; Cancel and Escape still work.
    void navigationOffLeavesOnlyCancel() {
        COptionsDlg frame(nullptr, COptionsDlg::kDialogId, true);
        Pages pages = AddPages(frame, 3);
        const int result = WhileModal(
            [&](QWidget* dialog) {
                QPushButton* back = Button(dialog, COptionsDlg::kBackId);
                QPushButton* next = Button(dialog, COptionsDlg::kNextId);
                auto* list = dialog->findChild<QListWidget*>(QStringLiteral("c9980"));
                // Page 1 is shown before navigation is turned off.
                Click(dialog, COptionsDlg::kNextId);
                frame.SetNavigationEnabled(false);
                QVERIFY(!frame.IsNavigationEnabled());
                QVERIFY(!back->isEnabled());
                QVERIFY(!next->isEnabled());
                QVERIFY(!list->isEnabled());
                QVERIFY(Button(dialog, COptionsDlg::kCancelId)->isEnabled());
                // Next is off, so clicking it leaves the wizard on page 1.
                Click(dialog, COptionsDlg::kNextId);
                QCOMPARE(frame.CurrentPage(), 1);
                // ShowPage from code still switches pages while navigation is off. Next relabels
                // to Finish but stays disabled, and so does Back.
                frame.ShowPage(2);
                QCOMPARE(next->text(), QStringLiteral("Finish"));
                QVERIFY(!next->isEnabled());
                QVERIFY(!back->isEnabled());
                SaveScreenshot(dialog, QStringLiteral("frame-navigation-off"));
                // Turning navigation on enables all three. The first-page rule then applies again,
                // so Back goes off on page 0.
                frame.SetNavigationEnabled(true);
                QVERIFY(back->isEnabled());
                QVERIFY(next->isEnabled());
                QVERIFY(list->isEnabled());
                frame.ShowPage(0);
                QVERIFY(!back->isEnabled());
                frame.SetNavigationEnabled(false);
                // With navigation off, Escape still cancels: every page gets OnCancel and none
                // gets OnOK.
                QTest::keyClick(dialog, Qt::Key_Escape);
            },
            [&] { return frame.DoModal(); });
        QCOMPARE(result, 0);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(pages[i].cancels, 1);
            QCOMPARE(pages[i].oks, 0);
        }
    }

    void everyEntryHasRoomForItsIconAndWholeTitle() {
        COptionsDlg frame(nullptr);
        SmallPage logging(600, QStringLiteral("Logging"));
        SmallPage wide(610, QStringLiteral("Auto-Blocking"));
        frame.AddPage(QStringLiteral("Logging"), 330, &logging);
        frame.AddPage(QStringLiteral("Auto-Blocking"), 273, &wide);
        WhileModal(
            [&](QWidget* dialog) {
                auto* list = dialog->findChild<QListWidget*>(QStringLiteral("c9980"));
                // What the list's style needs to draw an entry whole, asked of a list of the
                // same kind whose entries have no size of their own.
                QListWidget probe;
                // The probe matches the list's view mode, icon size and font, and its items have
                // no size hint of their own. So sizeHintForIndex gives the style's natural size
                // for each entry.
                probe.setViewMode(QListView::IconMode);
                probe.setIconSize(list->iconSize());
                probe.setFont(list->font());
                for (int row = 0; row < list->count(); ++row) {
                    const QRect cell = list->visualItemRect(list->item(row));
                    const QString title = list->item(row)->text();
                    auto* natural = new QListWidgetItem(list->item(row)->icon(), title, &probe);
                    const QSize needed = probe.sizeHintForIndex(probe.indexFromItem(natural));
                    // Descenders ("g") included, and no title elided.
                    QVERIFY2(cell.height() >= needed.height(), qPrintable(title));
                    QVERIFY2(cell.width() >= needed.width(), qPrintable(title));
                    QVERIFY(list->viewport()->rect().contains(cell));
                }
                SaveScreenshot(dialog, QStringLiteral("frame-wide-titles"));
                Click(dialog, COptionsDlg::kCancelId);
            },
            [&] { return frame.DoModal(); });
    }
};

VINTRELL_GUI_TEST_MAIN(OptionsDlgTest)
#include "OptionsDlgTest.moc"
