// The seams and the resources: Qt's message box shows plain text, the pickers go through the
// prompts seam, addresses become URLs, and the string table and images are built in.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/framework/GuiResources.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/Pickers.h"
#include "gui/framework/Prompts.h"
#include "gui/framework/UrlOpener.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"

// Each private slot is one Qt Test case; a slot ending in _data only adds rows, and the slot with
// the same name minus that suffix runs once per row, reading the row with QFETCH.
class SeamsTest : public QObject {
    Q_OBJECT

private slots:
    // Buttons, press and answer travel as ints and are cast back in the test; a press of -1 stands
    // for Escape instead of a button, and an OK/Cancel box must then answer Cancel.
    void qtMessageBoxShowsPlainTextAndAnswers_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << int(PromptButtons::YesNo) << int(QMessageBox::Yes)
                             << int(PromptAnswer::Yes);
        QTest::newRow("no") << int(PromptButtons::YesNo) << int(QMessageBox::No)
                            << int(PromptAnswer::No);
        QTest::newRow("ok") << int(PromptButtons::OkCancel) << int(QMessageBox::Ok)
                            << int(PromptAnswer::Ok);
        QTest::newRow("escape") << int(PromptButtons::OkCancel) << -1 << int(PromptAnswer::Cancel);
    }

    // WhileModal runs the second function, which blocks in the box, and hands the box to the first
    // one while it is up; what the second returns is the result.
    void qtMessageBoxShowsPlainTextAndAnswers() {
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(int, answer);
        CQtPrompts prompts;
        // The markup must come through as literal characters: the box is checked for PlainText and
        // for a text equal to this string, tags included.
        const QString text = QStringLiteral("<b>user</b> sent <i>this</i>");
        const PromptAnswer result = WhileModal(
            [&](QWidget* widget) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                QVERIFY(box);
                QCOMPARE(box->windowTitle(), QStringLiteral("Caption"));
                QCOMPARE(box->textFormat(), Qt::PlainText);
                QCOMPARE(box->text(), text);
                // Only the "yes" row saves the picture, so the four rows don't each write a
                // screenshot under the same name.
                if (QTest::currentDataTag() == QByteArray("yes"))
                    SaveScreenshot(box, QStringLiteral("message-box"));
                if (press < 0)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->button(QMessageBox::StandardButton(press))->click();
            },
            [&] {
                return prompts.MessageBox(nullptr, text, QStringLiteral("Caption"),
                                          PromptIcon::Warning, PromptButtons(buttons));
            });
        // The answer is compared as an int because the row stores it that way.
        QCOMPARE(int(result), answer);
    }

    // A text with its own line breaks keeps them as its only ones, even with a line wider
    // than a box would be: each written line is one line of the box.
    void aTextWithItsOwnLineBreaksShowsItsLinesAsWritten() {
        CQtPrompts prompts;
        // There are three '\n' here, one of them making an empty line, so the test at 86 counts 4
        // lines.
        const QString text = QStringLiteral(
            "If you switch to Simple directory mode, you will only be able to assign 1 virtual\n"
            "directory. The assigned directory will become the root directory.\n\n Are you "
            "sure you want to enable Simple mode?");
        WhileModal(
            [&](QWidget* widget) {
                // Qt's message box gives its text label this object name; the test finds the label
                // by that name.
                auto* label = widget->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                QVERIFY(label);
                const QFontMetrics metrics(label->font());
                const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
                // The label's height equals the height it would need at its own width, so it is
                // sized to its wrapped text and not just cropped to it.
                QCOMPARE(label->height(), label->heightForWidth(label->width()));
                // With 4 lines the height must stay under 5 line spacings, so no written line was
                // wrapped in two.
                QVERIFY2(label->height() < (lines + 1) * metrics.lineSpacing(),
                         qPrintable(QString::number(label->height())));
                // The first line, up to the first '\n', is wider than a default box; the label
                // must be at least that wide to show it unbroken.
                QVERIFY(label->width() >= metrics.horizontalAdvance(text.section('\n', 0, 0)));
                SaveScreenshot(widget, QStringLiteral("message-box-line-breaks"));
                // Escape closes the box; the answer is not checked here.
                QTest::keyClick(widget, Qt::Key_Escape);
            },
            [&] {
                return prompts.MessageBox(nullptr, text, QStringLiteral("Change to Simple mode?"),
                                          PromptIcon::Warning, PromptButtons::YesNo);
            });
    }

    // Enter answers with the default button: the first one, or No where the box says so.
    void qtMessageBoxEnterTakesTheDefault_data() {
        // defaultButton is the standard button the box must make its default, and answer is what
        // Return should then give back.
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("answer");
        QTest::newRow("yes or no")
            << int(PromptButtons::YesNo) << int(QMessageBox::Yes) << int(PromptAnswer::Yes);
        QTest::newRow("yes or no, no by default")
            << int(PromptButtons::YesNoDefaultNo) << int(QMessageBox::No) << int(PromptAnswer::No);
        QTest::newRow("ok or cancel")
            << int(PromptButtons::OkCancel) << int(QMessageBox::Ok) << int(PromptAnswer::Ok);
        QTest::newRow("ok") << int(PromptButtons::Ok) << int(QMessageBox::Ok)
                            << int(PromptAnswer::Ok);
    }
    void qtMessageBoxEnterTakesTheDefault() {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, answer);
        CQtPrompts prompts;
        const PromptAnswer result = WhileModal(
            [&](QWidget* widget) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                QVERIFY(box);
                // The box must be the active window first, or the Return key would not reach its
                // focused button.
                QVERIFY(QTest::qWaitForWindowActive(box));
                QCOMPARE(box->defaultButton(),
                         box->button(QMessageBox::StandardButton(defaultButton)));
                // Focus must sit on the default button, since Return is sent to the focused
                // widget.
                QCOMPARE(box->focusWidget(), box->defaultButton());
                QTest::keyClick(box->focusWidget(), Qt::Key_Return);
            },
            [&] {
                // PromptIcon::None keeps the icon out of this check, which is about the default
                // button only.
                return prompts.MessageBox(nullptr, QStringLiteral("Query a site?"),
                                          QStringLiteral("Caption"), PromptIcon::None,
                                          PromptButtons(buttons));
            });
        QCOMPARE(int(result), answer);
    }

    // A short text under a long caption: the box is wide enough for the caption as a window
    // manager's title bar shows it (bold, beside its buttons), so no title is cut.
    void aBoxIsWideEnoughForItsCaptionInATitleBar() {
        CQtPrompts prompts;
        const QString caption = QStringLiteral("Restore Backup Successful");
        WhileModal(
            [&](QWidget* box) {
                QFont bold = box->font();
                bold.setBold(true);
                // The caption's width in the bold form of the box's font is taken as the width a
                // title bar needs for it.
                const int title = QFontMetrics(bold).horizontalAdvance(caption);
                // Room for the window's icon, its three buttons and the frame's edges.
                QVERIFY2(box->width() >= title + 100,
                         qPrintable(QStringLiteral("%1 for %2").arg(box->width()).arg(title)));
                SaveScreenshot(box, QStringLiteral("message-box-long-caption"));
                QTest::keyClick(box, Qt::Key_Escape);
            },
            [&] {
                // The text is much shorter than the caption, so a box sized only to its text would
                // be too narrow.
                return prompts.MessageBox(nullptr,
                                          QStringLiteral("User profiles successfully "
                                                         "restored."),
                                          caption, PromptIcon::None, PromptButtons::Ok);
            });
    }

    // A box closed gives the keyboard back to the window it was shown over: no window manager
    // may be there to do it.
    void aClosedBoxGivesTheKeyboardBackToItsOwner() {
        // The owner is shown and made active first, so the check at 184 proves activation came
        // back to it and did not just stay there.
        QWidget owner;
        owner.setWindowTitle(QStringLiteral("Owner"));
        owner.resize(300, 200);
        owner.show();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        CQtPrompts prompts;
        WhileModal(
            [&](QWidget* box) {
                QVERIFY(QTest::qWaitForWindowActive(box));
                // As an X server without a window manager leaves it: nobody has the keyboard.
                box->hide();
                QApplication::setActiveWindow(nullptr);
                // The reject is queued, so it runs from the event loop after this function returns
                // and not inside it.
                QMetaObject::invokeMethod(
                    box, [box] { static_cast<QDialog*>(box)->reject(); }, Qt::QueuedConnection);
            },
            [&] {
                return prompts.MessageBox(&owner, QStringLiteral("Done."),
                                          QStringLiteral("Caption"), PromptIcon::None,
                                          PromptButtons::Ok);
            });
        // The box was rejected with nobody active; the owner only becomes active again if closing
        // the box gave it the keyboard.
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        QCOMPARE(QApplication::activeWindow(), &owner);
    }

    void filtersBecomeQtFilterText() {
        // Each filter becomes its name with its patterns in brackets, ';' turned into spaces, and
        // the filters are joined by ";;": "*.pem;*.crt" gives "Certificates (*.pem *.crt)".
        QCOMPARE(QtFilterText({{QStringLiteral("Certificates"), QStringLiteral("*.pem;*.crt")},
                               {QStringLiteral("All Files"), QStringLiteral("*.*")}}),
                 QStringLiteral("Certificates (*.pem *.crt);;All Files (*.*)"));
    }

    void pickersAskThePromptsAndKeepThePathOnCancel() {
        // The fake answers each picker call with the next path queued in paths, and cancels when
        // none is queued; it records every call in calls.
        FakePrompts prompts;
        // The fake stands in as the prompts for as long as services lives; the two other services
        // are left null.
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        const std::vector<FileFilter> filters{{QStringLiteral("PEM"), QStringLiteral("*.pem")},
                                              {QStringLiteral("All"), QStringLiteral("*.*")}};
        std::string path = "/kept";
        // No path is queued, so the picker is cancelled, returns false and leaves path as it was.
        QVERIFY(!OpenFilePicker(path, filters, nullptr));
        QCOMPARE(path, std::string("/kept"));
        prompts.paths.push_back(QStringLiteral("/etc/server.pem"));
        QVERIFY(OpenFilePicker(path, filters, nullptr));
        QCOMPARE(path, std::string("/etc/server.pem"));
        // Two calls were recorded: the cancelled one and the answered one.
        QCOMPARE(prompts.calls.size(), size_t(2));
        QVERIFY(prompts.calls[1].kind == FakePrompts::Kind::OpenFile);
        QCOMPARE(prompts.calls[1].filterIndex, 1);
        QCOMPARE(prompts.calls[1].filters.size(), size_t(2));
        QCOMPARE(prompts.calls[1].filters[0].pattern, QStringLiteral("*.pem"));

        // A cancelled folder pick keeps the path the file pick set before it.
        QVERIFY(
            !BrowseForFolder(path, QStringLiteral("Select the user's root directory"), nullptr));
        QCOMPARE(path, std::string("/etc/server.pem"));
        prompts.paths.push_back(QStringLiteral("/srv/ftp"));
        QVERIFY(BrowseForFolder(path, QStringLiteral("Select the user's root directory"), nullptr));
        QCOMPARE(path, std::string("/srv/ftp"));
        QVERIFY(prompts.calls.back().kind == FakePrompts::Kind::Folder);
        QCOMPARE(prompts.calls.back().caption, QStringLiteral("Select the user's root directory"));
    }

    void pickersOpenAtTheNearestExistingFolder_data() {
        // The "@" is replaced at 248 and 249; relative and empty input give an empty folder, and a
        // path with nothing existing on its way falls back to "/".
        QTest::addColumn<QString>("folder");  // "@" stands for the test's temporary folder
        QTest::addColumn<QString>("opened");
        QTest::newRow("an existing folder") << "@/a"
                                            << "@/a";
        QTest::newRow("a trailing slash") << "@/a/"
                                          << "@/a";
        QTest::newRow("missing below it") << "@/a/b/c"
                                          << "@/a";
        // The dot elements are resolved first: a/x/.. is a, and a/b/. is a/b, which is missing, so
        // a is opened.
        QTest::newRow("dot elements") << "@/a/x/../b/."
                                      << "@/a";
        // a/file exists but is a file, so its parent folder a is opened.
        QTest::newRow("a file is no folder") << "@/a/file"
                                             << "@/a";
        QTest::newRow("nothing on the way") << "/no-such-folder-here/x"
                                            << "/";
        QTest::newRow("relative") << "a/b"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void pickersOpenAtTheNearestExistingFolder() {
        QFETCH(QString, folder);
        QFETCH(QString, opened);
        QTemporaryDir temp;
        // Only a and the file in it exist under the temporary folder, so every other path in the
        // rows is missing.
        QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("a")));
        QFile file(temp.path() + QStringLiteral("/a/file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        folder.replace(QLatin1Char('@'), temp.path());
        opened.replace(QLatin1Char('@'), temp.path());
        // The function is checked on its own first, then through BrowseForFolder, which must pass
        // the same folder to the prompts.
        QCOMPARE(QString::fromStdString(NearestExistingFolder(folder.toStdString())), opened);

        FakePrompts prompts;
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        std::string path;
        // Nothing is queued, so the pick is cancelled; only the start folder it was asked with
        // matters here.
        QVERIFY(!BrowseForFolder(path, QStringLiteral("Folder"), nullptr, folder.toStdString()));
        QCOMPARE(prompts.calls.at(0).startFolder, opened);
    }

    // Qt's own folder picker opens at the start folder it is given.
    void theQtFolderPickerOpensAtItsStartFolder() {
        QTemporaryDir temp;
        QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("start")));
        const QString start = temp.path() + QStringLiteral("/start");
        CQtPrompts prompts;
        QString shown;
        const std::optional<QString> chosen = WhileModal(
            [&](QWidget* widget) {
                auto* picker = qobject_cast<QFileDialog*>(widget);
                QVERIFY(picker);
                // The folder the dialog shows is read before the dialog is closed, so it can be
                // compared with start afterwards.
                shown = picker->directory().absolutePath();
                // Rejecting closes the picker without a choice, so FolderName returns an empty
                // optional.
                picker->reject();
            },
            [&] { return prompts.FolderName(nullptr, QStringLiteral("Folder"), start); });
        QVERIFY(!chosen);
        QCOMPARE(shown, start);
    }

    void addressesBecomeUrls_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("url");
        // Web and mail addresses come back unchanged; an absolute path becomes a file URL with its
        // space encoded as %20.
        QTest::newRow("web page") << QStringLiteral("https://www.vintrell.example/")
                                  << QStringLiteral("https://www.vintrell.example/");
        QTest::newRow("mail") << QStringLiteral("mailto:feedback@vintrell.example")
                              << QStringLiteral("mailto:feedback@vintrell.example");
        QTest::newRow("absolute file")
            << QStringLiteral("/tmp/STATS 1.htm") << QStringLiteral("file:///tmp/STATS%201.htm");
        // Text that is neither an address nor an absolute path gives an invalid URL, as empty
        // input does.
        QTest::newRow("shell text is no URL") << QStringLiteral("; rm -rf x") << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void addressesBecomeUrls() {
        QFETCH(QString, address);
        QFETCH(QString, url);
        const QUrl result = AddressToUrl(address);
        // An invalid URL is turned into a null string, so the rows with no URL compare equal to
        // it.
        QCOMPARE(result.isValid() ? result.toString(QUrl::FullyEncoded) : QString(), url);
    }

    void stringTableLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("32780\tStart the Server") << true << 32780
                               << QStringLiteral("Start the Server");
        // The source holds backslash-r, backslash-n, backslash-t and a doubled backslash; they
        // read back as CR, LF, tab and one backslash.
        QTest::newRow("escapes") << QStringLiteral("215\ta\\r\\n\\tb\\\\c") << true << 215
                                 << QStringLiteral("a\r\n\tb\\c");
        QTest::newRow("unknown escape") << QStringLiteral("1\ta\\q") << false << 1 << QString();
        // An empty id or a line without a tab fails, whatever text follows.
        QTest::newRow("no id") << QStringLiteral("\ttext") << false << 0 << QString();
        QTest::newRow("no tab") << QStringLiteral("12 text") << false << 0 << QString();
    }

    void stringTableLines() {
        QFETCH(QString, line);
        QFETCH(bool, ok);
        QFETCH(int, id);
        QFETCH(QString, text);
        int readId = 0;
        QString readText;
        QCOMPARE(ParseStringTableLine(line, readId, readText), ok);
        // After a failure, readId and readText are not checked, so the id and text in those rows
        // are never compared.
        if (!ok) return;
        QCOMPARE(readId, id);
        QCOMPARE(readText, text);
    }

    void resourcesAreBuiltIn() {
        QCOMPARE(LoadResourceString(32810),
                 QStringLiteral("Launch the \"Getting Started Wizard\""));
        // The table's text keeps its CR LF pairs as they are, blank lines included.
        QVERIFY(LoadResourceString(215).contains(QStringLiteral("web services\r\n\r\nNOTE:")));
        QCOMPARE(LoadResourceString(218),
                 QStringLiteral(
                     "This is the local path that the FTP root will map to for this  NT user"));
        // An id with no entry gives an empty string and not an error.
        QCOMPARE(LoadResourceString(1), QString());
        // Each listed id must load an icon; the id goes into the failure message so a missing one
        // is named.
        for (int id : {217, 220, 221, 222, 281, 287, 293, 328, 329, 143, 345, 347, 325,
                       327, 330, 331, 332, 333, 339, 340, 341, 273, 335, 338, 275})
            QVERIFY2(!LoadIconResource(id).isNull(), qPrintable(QString::number(id)));
        // An id with no icon gives a null icon.
        QVERIFY(LoadIconResource(12345).isNull());
        // This bitmap must load 9 * 24 by 24, i.e. 216 by 24 pixels, with an alpha channel.
        QCOMPARE(LoadBitmapResource(243).size(), QSize(9 * 24, 24));
        QVERIFY(LoadBitmapResource(243).hasAlphaChannel());
        QVERIFY(!LoadBitmapResource(223).isNull());
    }
};

// SeamsTest is a Q_OBJECT class inside a .cpp, so the moc include below is what gives it its
// meta-object.
VINTRELL_GUI_TEST_MAIN(SeamsTest)
#include "SeamsTest.moc"
