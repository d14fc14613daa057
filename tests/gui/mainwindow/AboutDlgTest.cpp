// The About box: its texts, its links and the ways it closes.

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "gui/framework/GuiServices.h"
#include "gui/mainwindow/AboutDlg.h"
#include "gui/mainwindow/ProductAddresses.h"
#include "tests/gui/support/FakeScreenMetrics.h"
#include "tests/gui/support/FakeUrlOpener.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// Finds a child label by the object name "c" followed by the id, so 236 looks for "c236".
// findChild returns null when there is no such label, and the tests that dereference it then fail
// hard.
QLabel* Label(QWidget* page, int id) {
    return page->findChild<QLabel*>(QStringLiteral("c%1").arg(id));
}

}  // namespace

class AboutDlgTest : public QObject {
    Q_OBJECT

private slots:
    // Each row names one way to close the box and the DoModal result it should give: 0 for Escape,
    // and 1 for either the OK button or Return.
    void escapeOkAndEnterCloseIt_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("escape") << "escape" << 0;
        QTest::newRow("ok") << "ok" << 1;
        QTest::newRow("enter") << "enter" << 1;
    }

    // The first lambda drives the open dialog while the second runs DoModal. OK must be the
    // default button, because that is what makes Return end the box like a click on OK.
    void escapeOkAndEnterCloseIt() {
        QFETCH(QString, how);
        QFETCH(int, result);
        CAboutDlg about;
        const int ended = WhileModal(
            [&](QWidget* dialog) {
                QCOMPARE(dialog->windowTitle(), QStringLiteral("About Vintrell FTP Server"));
                auto* ok = about.findChild<QPushButton*>(QStringLiteral("c1"));
                QVERIFY(ok->isDefault());
                if (how == "escape") {
                    // The screenshot is taken in the Escape row only, so it is saved once per run
                    // rather than once per row.
                    SaveScreenshot(dialog, QStringLiteral("about-box"));
                    QTest::keyClick(dialog, Qt::Key_Escape);
                } else if (how == "enter") {
                    QTest::keyClick(dialog, Qt::Key_Return);
                } else {
                    QTest::mouseClick(ok, Qt::LeftButton);
                }
            },
            [&] { return about.DoModal(); });
        QCOMPARE(ended, result);
    }

    // The owner's client area starts at 300,200 and is 900 by 700, on a fake 1920 by 1080 screen.
    // The dialog's frame centre must come within 2 pixels, by Manhattan distance, of the owner's
    // frame centre, which leaves room for rounding when an odd size is halved.
    void itOpensCentredOnItsOwner() {
        FakeScreenMetrics screen(QSize(1920, 1080));
        ScopedGuiServices services(nullptr, nullptr, &screen);
        QWidget owner;
        owner.setGeometry(300, 200, 900, 700);
        owner.show();
        // Waiting for the owner to be exposed settles its geometry before the dialog centres
        // itself on it.
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        CAboutDlg about;
        QPoint offset;
        WhileModal(
            [&](QWidget* dialog) {
                QVERIFY(QTest::qWaitForWindowExposed(dialog));
                offset = dialog->frameGeometry().center() - owner.frameGeometry().center();
                QTest::keyClick(dialog, Qt::Key_Escape);
            },
            [&] { return about.DoModal(&owner); });
        // On failure the message prints the offset as "x,y".
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    void itShowsItsTextsVerbatim() {
        CAboutDlg about;
        // Create builds the widgets without a modal loop, so their texts can be read directly.
        // Empty texts are skipped so that picture-only labels do not add blank entries.
        about.Create(nullptr);
        QStringList texts;
        for (QLabel* label : about.findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts << label->text();
        for (const char* text : {"Vintrell FTP Server", "Version 2.45",
                                 "Homepage:", "Forum:", "Comments:", "Visit the Official Homepage",
                                 "The Vintrell FTP Server Forum", "Email the Author"})
            QVERIFY2(texts.contains(QString::fromLatin1(text)), text);
        QCOMPARE(Label(&about, 236)->text(), QStringLiteral("Homepage:"));
        QCOMPARE(Label(&about, 237)->text(), QStringLiteral("Forum:"));
        QCOMPARE(about.findChild<QPushButton*>(QStringLiteral("c1"))->text(), QStringLiteral("OK"));
        // The picture is bitmap 223.
        bool picture = false;
        // This passes if at least one label carries a non-null pixmap.
        for (QLabel* label : about.findChildren<QLabel*>())
            picture = picture || !label->pixmap().isNull();
        QVERIFY(picture);
    }

    // Each row maps a link label's id to the address it should open. Both the product name (290)
    // and the homepage link (310) open the homepage, and the mail link prefixes the feedback
    // address with "mailto:".
    void eachLinkOpensItsAddress_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("address");
        const QString home = QString::fromLatin1(kHomePageAddress);
        QTest::newRow("product name") << 290 << home;
        QTest::newRow("homepage") << 310 << home;
        QTest::newRow("forum") << 311 << QString::fromLatin1(kForumAddress);
        QTest::newRow("mail") << 312
                              << QStringLiteral("mailto:") +
                                     QString::fromLatin1(kFeedbackMailAddress);
    }

    void eachLinkOpensItsAddress() {
        QFETCH(int, id);
        QFETCH(QString, address);
        // With the fake opener installed, a click records the address instead of opening it.
        FakeUrlOpener opener;
        ScopedGuiServices services(nullptr, &opener, nullptr);
        CAboutDlg about;
        WhileModal(
            [&](QWidget* dialog) {
                QLabel* link = Label(&about, id);
                // Links are drawn in the colour 0,0,192. The click lands on the label's centre so
                // that it hits the text.
                QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 192));
                QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
                QTest::keyClick(dialog, Qt::Key_Escape);
            },
            [&] { return about.DoModal(); });
        // Comparing against a one-element list requires exactly one open, so a duplicate open or a
        // missing one both fail.
        QCOMPARE(opener.opened, QStringList{address});
        // The labels are not links.
        QCOMPARE(Label(&about, 236)->palette().color(QPalette::WindowText),
                 about.palette().color(QPalette::WindowText));
    }
};

VINTRELL_GUI_TEST_MAIN(AboutDlgTest)
#include "AboutDlgTest.moc"
