// Pages run modally and embedded: which commands end them, with what result, and what never
// ends them; where a modal page opens.

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QtTest>
#include <stdexcept>

#include "gui/framework/CenterWindow.h"
#include "gui/framework/EmbeddedDlg.h"
#include "gui/framework/GuiServices.h"
#include "tests/gui/support/FakeScreenMetrics.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// A page with an edit (1001), an edit for tool tips (240), OK and Cancel.
class TestPage : public CEmbeddedDlg {
public:
    // The base gets 4000 as its id. Each child is named "c" plus its number: the tests reach OK
    // and Cancel as 1 and 2, and the two edits as 1001 and 240. The 260 x 120 size is checked
    // again after a squeezed run, to show that the page gets it back.
    explicit TestPage(QWidget* parent = nullptr) : CEmbeddedDlg(4000, parent) {
        setWindowTitle(QStringLiteral("Test Page"));
        resize(260, 120);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("c1001"));
        edit->setGeometry(10, 10, 240, 24);
        auto* tipped = new QLineEdit(this);
        tipped->setObjectName(QStringLiteral("c240"));
        tipped->setGeometry(10, 44, 240, 24);
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setObjectName(QStringLiteral("c1"));
        ok->setGeometry(100, 86, 70, 24);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("c2"));
        cancel->setGeometry(180, 86, 70, 24);
    }

    // Counts each call: a page that runs modally twice is initialised once, as the
    // throwing-handler test checks. AddToolTip(240) gives the second edit the wrapped tip that the
    // tool tip test reads.
    void OnInitDialog() override {
        ++inits;
        if (centred) CenterWindow(window());
        AddToolTip(240);
    }
    // Throwing is how the exception test sends an error out of DoModal. Otherwise, 1 keeps the
    // dialog open, and 0 lets OK end it with result 1.
    int OnOK() override {
        ++oks;
        if (throwOnOk) throw std::runtime_error("page failed");
        return refuse ? 1 : 0;
    }
    // Returns 0 in every case, so no cancel path is ever refused. The counts show which of OK or
    // Cancel ran.
    int OnCancel() override {
        ++cancels;
        return 0;
    }

    QLineEdit* Edit() { return findChild<QLineEdit*>(QStringLiteral("c1001")); }
    // Goes through the base's Control lookup by number rather than by object name. The cast yields
    // null for a control that is not a push button.
    QPushButton* Button(int id) { return qobject_cast<QPushButton*>(Control(id)); }

    int inits = 0;
    int oks = 0;
    int cancels = 0;
    bool refuse = false;
    bool throwOnOk = false;
    bool centred = false;  // centres its dialog at OnInitDialog, as the popups do
};

}  // namespace

class EmbeddedDlgTest : public QObject {
    Q_OBJECT

private slots:
    void okEndsTheDialogWithOne() {
        TestPage page;
        // WhileModal runs the first lambda against the dialog while the second lambda blocks in
        // DoModal. The dialog's title is the page's, so the page gets a dialog of its own.
        const int result = WhileModal(
            [&](QWidget* dialog) {
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Test Page"));
                SaveScreenshot(dialog, QStringLiteral("modal-page"));
                QTest::mouseClick(page.Button(1), Qt::LeftButton);
            },
            [&] { return page.DoModal(); });
        // With refuse false, OnOK returns 0, so DoModal returns 1 and OnCancel never runs.
        QCOMPARE(result, 1);
        QCOMPARE(page.inits, 1);
        QCOMPARE(page.oks, 1);
        QCOMPARE(page.cancels, 0);
    }

    void cancelEscapeAndCloseBoxEndItWithZero_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("cancel button") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("close box") << 2;
    }

    void cancelEscapeAndCloseBoxEndItWithZero() {
        // Each of the three ways runs OnCancel exactly once and makes DoModal return 0. Escape is
        // sent to the edit, so the key ends the dialog even with focus away from the buttons.
        QFETCH(int, how);
        TestPage page;
        const int result = WhileModal(
            [&](QWidget* dialog) {
                if (how == 0) QTest::mouseClick(page.Button(2), Qt::LeftButton);
                if (how == 1) QTest::keyClick(page.Edit(), Qt::Key_Escape);
                if (how == 2) dialog->close();
            },
            [&] { return page.DoModal(); });
        QCOMPARE(result, 0);
        QCOMPARE(page.cancels, 1);
        QCOMPARE(page.oks, 0);
    }

    void enterInAnEditPressesOkAndARefusingOkKeepsItOpen() {
        TestPage page;
        // Trace: the click makes oks 1, then Return and Enter each press the default OK, making 3,
        // while the dialog stays up. Once refuse is cleared, the next Return makes 4 and ends it
        // with 1.
        page.refuse = true;
        const int result = WhileModal(
            [&](QWidget* dialog) {
                QVERIFY(page.Button(1)->isDefault());
                QTest::mouseClick(page.Button(1), Qt::LeftButton);
                QVERIFY(dialog->isVisible());
                QCOMPARE(page.oks, 1);
                page.Edit()->setFocus();
                QTest::keyClick(page.Edit(), Qt::Key_Return);
                QTest::keyClick(page.Edit(), Qt::Key_Enter);
                QVERIFY(dialog->isVisible());
                QCOMPARE(page.oks, 3);
                page.refuse = false;
                QTest::keyClick(page.Edit(), Qt::Key_Return);
            },
            [&] { return page.DoModal(); });
        QCOMPARE(result, 1);
        QCOMPARE(page.oks, 4);
        // OK is default only for the modal run; once DoModal has returned it no longer is.
        QVERIFY(!page.Button(1)->isDefault());
    }

    void enterOnTheFocusedCancelCancels() {
        TestPage page;
        const int result = WhileModal(
            [&](QWidget*) {
                page.Button(2)->setFocus();
                // Return on a focused Cancel presses Cancel, not the default OK: result 0, with
                // oks 0.
                QTest::keyClick(page.Button(2), Qt::Key_Return);
            },
            [&] { return page.DoModal(); });
        QCOMPARE(result, 0);
        QCOMPARE(page.oks, 0);
        QCOMPARE(page.cancels, 1);
    }

    void aModalPageOpensCentredOnItsOwnerInsideTheWorkArea_data() {
        QTest::addColumn<QRect>("owner");
        QTest::newRow("in the middle") << QRect(500, 300, 700, 500);
        QTest::newRow("at the right bottom edge") << QRect(1700, 900, 400, 300);
        QTest::newRow("at the left top edge") << QRect(-200, -100, 300, 200);
    }

    void aModalPageOpensCentredOnItsOwnerInsideTheWorkArea() {
        QFETCH(QRect, owner);
        // The fake screen is 1920 x 1080 with a work area 40 rows shorter. ScopedGuiServices puts
        // it in place for this scope, so the page's centring is judged against that area.
        const QRect workArea(0, 0, 1920, 1040);
        FakeScreenMetrics screen(QSize(1920, 1080), workArea);
        ScopedGuiServices services(nullptr, nullptr, &screen);
        QWidget window;
        window.setGeometry(owner);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TestPage page;
        page.centred = true;
        QRect shown;
        WhileModal(
            [&](QWidget* dialog) {
                QVERIFY(QTest::qWaitForWindowExposed(dialog));
                shown = dialog->frameGeometry();
                QTest::mouseClick(page.Button(2), Qt::LeftButton);
            },
            [&] { return page.DoModal(&window); });
        // The dialog's frame is the page's size plus the decoration the owner window also gets, so
        // the dialog's client area is exactly the page.
        QCOMPARE(shown.size(), page.size() + window.frameGeometry().size() - window.size());
        // Every row must end inside 0,0 1920 x 1040. For the owner at 1700,900 400 x 300, centring
        // on it would put the centre near 1900,1050, outside, so the dialog must be pulled back
        // in.
        QVERIFY2(workArea.contains(shown), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                          .arg(shown.x())
                                                          .arg(shown.y())
                                                          .arg(shown.width())
                                                          .arg(shown.height())));
        // Only owners wholly inside the area must also be centred. That holds for "in the middle";
        // both edge rows skip this check. Two pixels of slack allow for halving odd sizes.
        if (workArea.contains(window.frameGeometry())) {
            const QPoint offset = shown.center() - window.frameGeometry().center();
            QVERIFY2(offset.manhattanLength() <= 2,
                     qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        }
    }

    // A page larger than the work area: its dialog takes the area's room and the page
    // scrolls; Enter still confirms it.
    void aModalPageLargerThanTheWorkAreaScrollsInsideIt() {
        // A 200 x 100 area is smaller than the 260 x 120 page in both directions.
        const QRect area(0, 0, 200, 100);
        FakeScreenMetrics screen(QSize(200, 100), area);
        ScopedGuiServices services(nullptr, nullptr, &screen);
        TestPage page;
        page.centred = true;
        const int result = WhileModal(
            [&](QWidget* dialog) {
                QVERIFY(area.contains(dialog->frameGeometry()));
                // Frame and all: the offscreen platform frames windows too.
                QCOMPARE(dialog->frameGeometry().size(), area.size());
                // The dialog holds the page in a scroll area instead of growing past the work
                // area.
                auto* view = dialog->findChild<QScrollArea*>();
                QVERIFY(view);
                // The view shows its bars in a turn of the loop of its own.
                QTRY_VERIFY_WITH_TIMEOUT(view->verticalScrollBar()->isVisible(), 10000);
                SaveScreenshot(dialog, QStringLiteral("modal-page-squeezed"));
                // Return in the edit still reaches the default OK through the scroll area.
                QTest::keyClick(page.Edit(), Qt::Key_Return);
            },
            [&] { return page.DoModal(); });
        // After the run the page has no parent and is back at 260 x 120, so its wrapping in the
        // scroll view did not outlast DoModal.
        QCOMPARE(result, 1);
        QCOMPARE(page.parentWidget(), nullptr);
        QCOMPARE(page.size(), QSize(260, 120));
    }

    void aThrowingHandlerEndsTheDialogAndReachesTheCaller() {
        TestPage page;
        page.throwOnOk = true;
        QString caught;
        try {
            // The exception from OnOK comes out of DoModal and through WhileModal to this catch.
            WhileModal([&](QWidget*) { QTest::mouseClick(page.Button(1), Qt::LeftButton); },
                       [&] { return page.DoModal(); });
        } catch (const std::runtime_error& error) {
            caught = QString::fromLatin1(error.what());
        }
        QCOMPARE(caught, QStringLiteral("page failed"));
        // The page's cancel handler ran while the dialog was ended by the throw, and the page is
        // hidden.
        QCOMPARE(page.cancels, 1);
        QVERIFY(!page.isVisible());
        // The page can run again afterwards.
        page.throwOnOk = false;
        QCOMPARE(WhileModal([&](QWidget*) { QTest::mouseClick(page.Button(1), Qt::LeftButton); },
                            [&] { return page.DoModal(); }),
                 1);
        // Two runs, one init: OnInitDialog is not repeated when the same page object runs modally
        // again.
        QCOMPARE(page.inits, 1);
    }

    void escapeNeverHidesAnEmbeddedPage() {
        QWidget window;
        window.resize(300, 160);
        auto* page = new TestPage;
        // Create with a parent embeds the page in that window instead of giving it a dialog.
        QVERIFY(page->Create(&window));
        QCOMPARE(page->parentWidget(), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(page->Edit(), Qt::Key_Escape);
        QTest::keyClick(page->Edit(), Qt::Key_Return);
        // Neither Escape nor Return reached OnCancel or OnOK, and the page stays shown.
        QVERIFY(page->isVisible());
        QCOMPARE(page->cancels, 0);
        QCOMPARE(page->oks, 0);
        // Its buttons still send their commands, without ending anything.
        QTest::mouseClick(page->Button(1), Qt::LeftButton);
        QCOMPARE(page->oks, 1);
        QVERIFY(page->isVisible());
    }

    void toolTipsComeFromTheStringTableWrappedTo300Pixels() {
        TestPage page;
        // Create(nullptr) alone is enough for control 240 to carry its tip.
        page.Create(nullptr);
        const QString tip = page.Control(240)->toolTip();
        QVERIFY(tip.startsWith(QStringLiteral("This number is the first port, in a range")));
        // The text is long enough to need at least one break.
        QVERIFY(tip.contains('\n'));
        const QFontMetrics metrics(QToolTip::font());
        // Each line must fit kToolTipWidth, measured in the font tool tips are drawn with.
        for (const QString& line : tip.split('\n'))
            QVERIFY2(metrics.horizontalAdvance(line) <= CEmbeddedDlg::kToolTipWidth,
                     qPrintable(line));
        // Putting spaces back in place of the breaks must give OnToolTipText(240) again. So
        // wrapping only turns spaces into breaks, and drops or adds nothing.
        QString joined = tip;
        joined.replace('\n', ' ');
        QCOMPARE(joined, page.OnToolTipText(240));
        // A control without AddToolTip gets no tip.
        QCOMPARE(page.Control(1001)->toolTip(), QString());
    }

    void wrapKeepsLineBreaksAndLongWords_data() {
        // With room for five characters: "aa bb" fits, and "aa bb cc" breaks at the last space
        // that fits. Each CRLF pair becomes one break, with the empty line between them kept. The
        // ten-letter word gets a line of its own and is not cut.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("wrapped");
        QTest::newRow("fits") << QStringLiteral("aa bb") << QStringLiteral("aa bb");
        QTest::newRow("breaks at spaces")
            << QStringLiteral("aa bb cc") << QStringLiteral("aa bb\ncc");
        QTest::newRow("own breaks kept")
            << QStringLiteral("aa\r\n\r\nbb") << QStringLiteral("aa\n\nbb");
        QTest::newRow("long word alone")
            << QStringLiteral("aa bbbbbbbbbb cc") << QStringLiteral("aa\nbbbbbbbbbb\ncc");
    }

    void wrapKeepsLineBreaksAndLongWords() {
        QFETCH(QString, text);
        QFETCH(QString, wrapped);
        // A monospace font gives every character one width, so the width of "aa bb" stands for
        // five characters whatever the letters.
        const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
        // Room for five characters.
        QCOMPARE(WrapText(text, metrics, metrics.horizontalAdvance(QStringLiteral("aa bb"))),
                 wrapped);
    }
};

VINTRELL_GUI_TEST_MAIN(EmbeddedDlgTest)
#include "EmbeddedDlgTest.moc"
