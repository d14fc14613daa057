// The edit that keeps every key and the IP address edit.

#include <QDialog>
#include <QVBoxLayout>
#include <QtTest>

#include "gui/controls/CustomEditCtrl.h"
#include "gui/controls/IpAddressEdit.h"
#include "gui/framework/GuiServices.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"

// Each slot builds its own controls, so nothing carries over between tests; each _data slot feeds
// its test one row at a time.
class EditAndListControlsTest : public QObject {
    Q_OBJECT

private slots:
    // The edit sits in a shown dialog, where Return, Tab and Escape would normally reach the
    // dialog. The test passes only if the edit takes all three: the dialog stays open, focus stays
    // in the edit, and the keys change only the edit's text.
    void theEditKeepsEnterTabAndEscapeInADialog() {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* edit = new CCustomEditCtrl;
        layout->addWidget(edit);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("220"));
        QTest::keyClick(edit, Qt::Key_Tab);
        QTest::keyClicks(edit, QStringLiteral("Welcome"));
        QTest::keyClick(edit, Qt::Key_Return);
        // Escape adds nothing to the text, and the typing after it still lands in the edit.
        QTest::keyClick(edit, Qt::Key_Escape);
        QTest::keyClicks(edit, QStringLiteral("Bye"));
        QVERIFY(dialog.isVisible());
        // A rejected dialog also gives 0, so it is isVisible above that shows Escape did not close
        // it.
        QCOMPARE(dialog.result(), 0);
        // Tab is kept as \t and Return as \n, between the three typed words.
        QCOMPARE(edit->toPlainText(), QStringLiteral("220\tWelcome\nBye"));
        QVERIFY(edit->hasFocus());
    }

    void ipAddressesReadAsNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("address");
        QTest::newRow("full") << QStringLiteral("192.168.1.20") << true << 0xC0A80114u;
        QTest::newRow("blank") << QString() << true << 0u;
        QTest::newRow("blank fields") << QStringLiteral("10..3.") << true << 0x0A000300u;
        QTest::newRow("highest") << QStringLiteral("255.255.255.255") << true << 0xFFFFFFFFu;
        // These rows are refused: a field above 255, a fifth field, and a letter.
        QTest::newRow("field too big") << QStringLiteral("256.1.1.1") << false << 0u;
        QTest::newRow("five fields") << QStringLiteral("1.2.3.4.5") << false << 0u;
        QTest::newRow("letters") << QStringLiteral("1.a.3.4") << false << 0u;
    }

    // The address is compared only for rows ParseAddress accepts; for refused rows the test checks
    // only the return value.
    void ipAddressesReadAsNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(uint, address);
        uint32_t parsed = 0;
        QCOMPARE(IpAddressEdit::ParseAddress(text, &parsed), valid);
        if (valid) QCOMPARE(parsed, address);
    }

    void theIpEditSetsGetsAndClears() {
        IpAddressEdit edit;
        edit.SetAddress(0x7F000001);
        QCOMPARE(edit.text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(edit.GetAddress(), 0x7F000001u);
        // After clearing, the edit is blank and reads back as address 0.
        edit.ClearAddress();
        QVERIFY(edit.IsBlank());
        QCOMPARE(edit.GetAddress(), 0u);
        // Digits and dots stay as typed, never cut, so the field never shows another address
        // than the one typed: a number above 255 is said at once, with a box that names the
        // range, and the address is not complete. Any other key is refused with a box.
        FakePrompts prompts;
        // The fake prompts are installed for this scope, so the edit's boxes are recorded in
        // prompts.calls; the other two services are null.
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        // The 'x' is refused and dropped, so "x2" leaves only the 2. The 300 is kept as typed but
        // is out of range, and the address stays incomplete.
        QTest::keyClicks(&edit, QStringLiteral("300.10.x2.3"));
        QCOMPARE(edit.text(), QStringLiteral("300.10.2.3"));
        QVERIFY(!edit.IsComplete());
        QCOMPARE(edit.GetAddress(), 0u);
        // Two boxes come in typing order. The first is for 300 and comes when its dot is typed.
        // The second is for the 'x' and quotes the text with the refused key, "300.10.x".
        QCOMPARE(int(prompts.calls.size()), 2);
        QCOMPARE(prompts.calls[0].caption, IpAddressEdit::RefusalCaption());
        QCOMPARE(prompts.calls[0].text, IpAddressEdit::RefusalText(QStringLiteral("300")));
        QVERIFY(prompts.calls[0].text.contains(QStringLiteral("between 0 and 255")));
        QCOMPARE(prompts.calls[1].text,
                 QStringLiteral("\"300.10.x\" is not an address: an address is four numbers from "
                                "0 to 255, separated by dots."));
    }

    // A parse can accept blank fields, but an address counts as complete only with four non-blank
    // numbers. "10..0.1" parses, yet it is not complete.
    void anIpAddressIsCompleteWithAllFourNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("complete");
        QTest::newRow("whole") << QStringLiteral("10.0.0.1") << true;
        QTest::newRow("zeros") << QStringLiteral("0.0.0.0") << true;
        QTest::newRow("blank") << QString() << false;
        QTest::newRow("three numbers") << QStringLiteral("10.0.0") << false;
        QTest::newRow("a blank number") << QStringLiteral("10..0.1") << false;
        QTest::newRow("a blank last number") << QStringLiteral("10.0.0.") << false;
    }

    void anIpAddressIsCompleteWithAllFourNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, complete);
        IpAddressEdit edit;
        // setText keeps the text exactly as given, blanks and all, before completeness is judged.
        edit.setText(text);
        QCOMPARE(edit.text(), text);
        QCOMPARE(edit.IsComplete(), complete);
    }
};

VINTRELL_GUI_TEST_MAIN(EditAndListControlsTest)
#include "EditAndListControlsTest.moc"
