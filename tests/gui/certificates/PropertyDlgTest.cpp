// The "Change Property" popup in both modes: matching passwords, the value and its radios,
// Cancel, and what it shows.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "gui/certificates/PropertyDlg.h"
#include "gui/framework/GuiServices.h"
#include "tests/gui/support/Controls.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// Types text one key at a time, as a keyboard would (QTest::keyClicks takes Latin-1 only).
void Type(QWidget* edit, const QString& text) {
    // QLineEdit inserts each event's text and ignores the unknown key code, so every character
    // reaches the edit through its own key handling one at a time; the byte limit and the switch
    // to the value radio below are checked along this path.
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
        // Both events are sent synchronously, so the character is in the edit by the time
        // sendEvent returns and the caller can read the text straight after Type.
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
    }
}

}  // namespace

// Each test runs CPropertyDlg through a real modal loop. As the checks show, 232 and 225 are the
// two edits, 233 and 235 are the "Unlimited" and value radios, and 1 and 2 are OK and Cancel.
class PropertyDlgTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the text for both edits and the DoModal result expected after OK. Two empty
    // edits count as a match, and the comparison is case-sensitive, so "pw" against "PW" is
    // refused.
    void passwordsMustMatchAndMayBeEmpty_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("result");
        QTest::newRow("the same") << "pw1"
                                  << "pw1" << 1;
        QTest::newRow("both empty") << ""
                                    << "" << 1;
        QTest::newRow("different") << "pw1"
                                   << "pw2" << 0;
        QTest::newRow("letter case") << "pw"
                                     << "PW" << 0;
    }
    void passwordsMustMatchAndMayBeEmpty() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, result);
        // The fake records each prompt, and the scoped services send the popup's prompts to it for
        // this test. The mismatch box can then be checked by its text, caption and icon.
        FakePrompts prompts;
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        CPropertyDlg popup(CPropertyDlg::kPasswordDialogId);
        // Password mode is set before DoModal, and both edits are then expected to echo as
        // password dots.
        popup.SetPasswordMode(true);
        bool stayedOpen = false;
        const int ended = WhileModal(
            [&](QWidget* dialog) {
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Change Property"));
                QCOMPARE(Find<QLineEdit>(dialog, 232)->echoMode(), QLineEdit::Password);
                QCOMPARE(Find<QLineEdit>(dialog, 225)->echoMode(), QLineEdit::Password);
                Find<QLineEdit>(dialog, 232)->setText(first);
                Find<QLineEdit>(dialog, 225)->setText(second);
                SaveScreenshot(dialog, QStringLiteral("password-popup"));
                // On a mismatch OK leaves the popup open, so Cancel is needed to end the modal
                // loop. That is why ended is 0 even though OK was pressed.
                Click(dialog, 1);
                stayedOpen = dialog->isVisible();
                if (stayedOpen) Click(dialog, 2);
            },
            [&] { return popup.DoModal(); });
        QCOMPARE(ended, result);
        QCOMPARE(stayedOpen, result == 0);
        // A mismatch gives exactly one prompt and a match gives none, so a second box would show
        // up as a size of 2.
        QCOMPARE(prompts.calls.size(), result == 0 ? 1u : 0u);
        if (result == 0) {
            QCOMPARE(prompts.calls[0].text, QStringLiteral("Passwords must match."));
            QCOMPARE(prompts.calls[0].caption, QStringLiteral("Passwords do not match"));
            QCOMPARE(prompts.calls[0].icon, PromptIcon::Error);
        } else {
            // This is checked only on success: the first edit's text is what the caller receives.
            QCOMPARE(QString::fromStdString(popup.GetFirstText()), first);
        }
    }

    // In value mode 232 shows the old value read-only and 225 takes the new one in plain text, and
    // the "Unlimited" radio follows SetRadioState.
    void theValueModeShowsTheOldValueAndTakesTheRadios() {
        CPropertyDlg popup(CPropertyDlg::kValueDialogId);
        popup.SetSecondText("Unlimited");
        popup.SetRadioState(CPropertyDlg::kUnlimited);
        const int ended = WhileModal(
            [&](QWidget* dialog) {
                auto* oldValue = Find<QLineEdit>(dialog, 232);
                QVERIFY(oldValue->isReadOnly());
                QCOMPARE(oldValue->text(), QStringLiteral("Unlimited"));
                QCOMPARE(Find<QLineEdit>(dialog, 225)->echoMode(), QLineEdit::Normal);
                QVERIFY(Find<QRadioButton>(dialog, 233)->isChecked());
                QCOMPARE(Find<QRadioButton>(dialog, 233)->text(), QStringLiteral("Unlimited"));
                SaveScreenshot(dialog, QStringLiteral("value-popup"));
                Find<QRadioButton>(dialog, 235)->setChecked(true);
                // Nothing is checked here: the caller decides what a text means.
                Find<QLineEdit>(dialog, 225)->setText(QStringLiteral("not a number"));
                Click(dialog, 1);
            },
            [&] { return popup.DoModal(); });
        // The popup accepts text it cannot parse. The result comes from the radio checked when OK
        // was pressed: kUnlimited went in and kValue comes out.
        QCOMPARE(ended, 1);
        QCOMPARE(popup.GetRadioState(), CPropertyDlg::kValue);
        QCOMPARE(popup.GetFirstText(), std::string("not a number"));
    }

    // Each row pairs a mode with the edit that should have focus when the popup opens: 232 in
    // password mode, and 225 in value mode, where 232 is read-only.
    void typingStartsInTheFirstEditAndEnterConfirms_data() {
        QTest::addColumn<bool>("password");
        QTest::addColumn<int>("firstEdit");
        QTest::newRow("password") << true << 232;
        QTest::newRow("value") << false << 225;
    }

    void typingStartsInTheFirstEditAndEnterConfirms() {
        QFETCH(bool, password);
        QFETCH(int, firstEdit);
        CPropertyDlg popup(password ? CPropertyDlg::kPasswordDialogId
                                    : CPropertyDlg::kValueDialogId);
        popup.SetPasswordMode(password);
        popup.SetSecondText(password ? "" : "5");
        const int ended = WhileModal(
            [&](QWidget* dialog) {
                // focusWidget only means something once the window is active, so the test waits
                // for that before reading it.
                QVERIFY(QTest::qWaitForWindowActive(dialog));
                QCOMPARE(dialog->focusWidget(), Find<QLineEdit>(dialog, firstEdit));
                // Return in an edit reaches OK only because OK is the default button; this check
                // ties the later Key_Return to that path.
                QVERIFY(Find<QPushButton>(dialog, 1)->isDefault());
                Type(dialog->focusWidget(), QStringLiteral("7"));
                // In password mode both edits must hold "7" to match. Tab from 232 has to land on
                // 225, so the tab order is checked as well.
                if (password) {
                    QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
                    QCOMPARE(dialog->focusWidget(), Find<QLineEdit>(dialog, 225));
                    Type(dialog->focusWidget(), QStringLiteral("7"));
                }
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
            },
            [&] { return popup.DoModal(); });
        QCOMPARE(ended, 1);
        // In value mode the first text is the new-value edit 225, so only the typed "7" comes
        // back, not the old "5" shown in 232.
        QCOMPARE(popup.GetFirstText(), std::string("7"));
    }

    // The popup opens with the cursor in the new value: what is typed there is the choice,
    // even when "Unlimited" was chosen; a click on "Unlimited" afterwards still wins.
    void typingAValueChoosesIt_data() {
        QTest::addColumn<int>("radio");
        QTest::addColumn<bool>("unlimitedAfter");
        QTest::addColumn<int>("radioAfter");
        QTest::newRow("from unlimited")
            << CPropertyDlg::kUnlimited << false << CPropertyDlg::kValue;
        QTest::newRow("from the value") << CPropertyDlg::kValue << false << CPropertyDlg::kValue;
        QTest::newRow("then unlimited clicked")
            << CPropertyDlg::kUnlimited << true << CPropertyDlg::kUnlimited;
    }
    void typingAValueChoosesIt() {
        QFETCH(int, radio);
        QFETCH(bool, unlimitedAfter);
        QFETCH(int, radioAfter);
        CPropertyDlg popup(CPropertyDlg::kValueDialogId);
        // The "Unlimited" case starts with an empty new value and "Unlimited" as the old one; the
        // value case starts with 5 in both.
        popup.SetSecondText(radio == CPropertyDlg::kUnlimited ? "Unlimited" : "5");
        popup.SetFirstText(radio == CPropertyDlg::kUnlimited ? "" : "5");
        popup.SetRadioState(radio);
        const int ended = WhileModal(
            [&](QWidget* dialog) {
                QVERIFY(QTest::qWaitForWindowActive(dialog));
                auto* value = Find<QLineEdit>(dialog, 225);
                QCOMPARE(dialog->focusWidget(), value);
                // selectAll makes the typed "3" replace whatever the edit held, so the result is
                // "3" whether it started empty or with 5.
                value->selectAll();
                Type(value, QStringLiteral("3"));
                // The value radio is already checked after one character, before OK, so the switch
                // happens on typing and not on closing.
                QVERIFY(Find<QRadioButton>(dialog, 235)->isChecked());
                QVERIFY(!Find<QRadioButton>(dialog, 233)->isChecked());
                // Only one screenshot is saved: the row where typing moved the choice off
                // "Unlimited".
                if (radio == CPropertyDlg::kUnlimited && !unlimitedAfter)
                    SaveScreenshot(dialog, QStringLiteral("value-popup-typed"));
                if (unlimitedAfter) {
                    auto* unlimited = Find<QRadioButton>(dialog, 233);
                    const int middle = unlimited->height() / 2;  // on its circle
                    QTest::mouseClick(unlimited, Qt::LeftButton, {}, QPoint(middle, middle));
                    // The mouse click gives the radio focus. Focus then goes back to the edit with
                    // nothing typed, and the row's kUnlimited result shows that focus alone does
                    // not re-check the value radio.
                    value->setFocus();
                }
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
            },
            [&] { return popup.DoModal(); });
        QCOMPARE(ended, 1);
        QCOMPARE(popup.GetRadioState(), radioAfter);
        // The text "3" is returned even when "Unlimited" wins, so only the radio state tells the
        // two cases apart.
        QCOMPARE(popup.GetFirstText(), std::string("3"));
    }

    void cancelEndsWithZeroAndEscapeToo() {
        // The same setup runs twice, ending once with the Cancel button and once with Escape. The
        // "8" typed first shows that a pending edit turns neither into an accept.
        for (const bool escape : {false, true}) {
            CPropertyDlg popup(CPropertyDlg::kValueDialogId);
            popup.SetFirstText("4");
            popup.SetSecondText("4");
            popup.SetRadioState(CPropertyDlg::kValue);
            const int ended = WhileModal(
                [&](QWidget* dialog) {
                    Find<QLineEdit>(dialog, 225)->setText(QStringLiteral("8"));
                    if (escape)
                        QTest::keyClick(dialog, Qt::Key_Escape);
                    else
                        Click(dialog, 2);
                },
                [&] { return popup.DoModal(); });
            QCOMPARE(ended, 0);
        }
    }

    // Both modes as the callers use them: what the popup shows from the fields, and what the
    // fields hold after each button.
    void fieldsInAndOut_data() {
        QTest::addColumn<bool>("password");
        QTest::addColumn<int>("radio");       // the radio state before
        QTest::addColumn<QString>("typed");   // into 225 (and 232 in password mode)
        QTest::addColumn<int>("clickRadio");  // 0: none
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("radioAfter");
        // With radio state -1 the radios are not in use: a click on "Unlimited" leaves the state
        // at -1, and the typed "7" is still returned.
        QTest::newRow("value, no radio in use") << false << -1 << "7" << 233 << 1 << 1 << "7" << -1;
        QTest::newRow("value, unlimited to value")
            << false << 0 << "7" << 235 << 1 << 1 << "7" << 1;
        // Switching to "Unlimited" with an empty new value ends with 1, an empty first text and
        // radio state 0.
        QTest::newRow("value, value to unlimited") << false << 1 << "" << 233 << 1 << 1 << "" << 0;
        QTest::newRow("value, radio kept") << false << 1 << "9" << 0 << 1 << 1 << "9" << 1;
        // Cancel discards both the typed "7" and the click on 235. The first text stays the "5"
        // set before the run, and the radio state stays 0.
        QTest::newRow("value, cancel") << false << 0 << "7" << 235 << 2 << 0 << "5" << 0;
        QTest::newRow("password, matching") << true << -1 << "pw" << 0 << 1 << 1 << "pw" << -1;
        // Password fields start empty, and Cancel leaves them empty even though "pw" was typed
        // into both edits.
        QTest::newRow("password, cancel") << true << -1 << "pw" << 0 << 2 << 0 << "" << -1;
    }
    void fieldsInAndOut() {
        QFETCH(bool, password);
        QFETCH(int, radio);
        QFETCH(QString, typed);
        QFETCH(int, clickRadio);
        QFETCH(int, button);
        QFETCH(int, result);
        QFETCH(QString, first);
        QFETCH(int, radioAfter);
        FakePrompts prompts;
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        CPropertyDlg popup(password ? CPropertyDlg::kPasswordDialogId
                                    : CPropertyDlg::kValueDialogId);
        popup.SetPasswordMode(password);
        // Only value mode is seeded: first text into 225, second text into 232. In password mode
        // both edits start empty.
        if (!password) {
            popup.SetFirstText("5");
            popup.SetSecondText("old");
        }
        popup.SetRadioState(radio);
        const int ended = WhileModal(
            [&](QWidget* dialog) {
                auto* oldValue = Find<QLineEdit>(dialog, 232);
                auto* newValue = Find<QLineEdit>(dialog, 225);
                QCOMPARE(oldValue->isReadOnly(), !password);
                if (password) {
                    QCOMPARE(dialog->findChildren<QLabel*>().size(), 4);  // icon, two, note
                    QVERIFY(!dialog->findChildren<QRadioButton*>().size());
                    // In password mode 232 is editable and gets the same text as 225, so the pair
                    // matches.
                    oldValue->setText(typed);
                } else {
                    QCOMPARE(oldValue->text(), QStringLiteral("old"));
                    QCOMPARE(newValue->text(), QStringLiteral("5"));
                    QCOMPARE(Find<QRadioButton>(dialog, 233)->isChecked(), radio == 0);
                    QCOMPARE(Find<QRadioButton>(dialog, 235)->isChecked(), radio == 1);
                    // The value radio has no caption of its own, unlike "Unlimited".
                    QVERIFY(Find<QRadioButton>(dialog, 235)->text().isEmpty());
                }
                newValue->setText(typed);
                if (clickRadio) {
                    auto* radioButton = Find<QRadioButton>(dialog, clickRadio);
                    const int middle = radioButton->height() / 2;  // on its circle
                    QTest::mouseClick(radioButton, Qt::LeftButton, {}, QPoint(middle, middle));
                }
                Click(dialog, button);
            },
            [&] { return popup.DoModal(); });
        QCOMPARE(ended, result);
        QCOMPARE(QString::fromStdString(popup.GetFirstText()), first);
        // In password mode both fields come back equal after either button.
        if (password) QCOMPARE(popup.GetSecondText(), popup.GetFirstText());
        QCOMPARE(popup.GetRadioState(), radioAfter);
        // No row may raise a prompt: the password rows always match, and value mode never checks
        // for a match.
        QVERIFY(prompts.calls.empty());
        // SECURITY: nothing typed stays in the edits once the popup has ended.
        QVERIFY(Find<QLineEdit>(&popup, 225)->text().isEmpty());
        QVERIFY(Find<QLineEdit>(&popup, 232)->text().isEmpty());
    }

    // The labels and buttons are read right after construction and SetPasswordMode, without
    // opening the popup, so they exist before DoModal.
    void thePasswordNoteIsExact() {
        CPropertyDlg popup(CPropertyDlg::kPasswordDialogId);
        popup.SetPasswordMode(true);
        QStringList texts;
        for (const QLabel* label : popup.findChildren<QLabel*>()) texts << label->text();
        QVERIFY(texts.contains(QStringLiteral(
            "NOTE: For security reasons, passwords will always be displayed with 8 *s after "
            "closing and re-opening the parent dialog, regardless of the actual length of the "
            "password.")));
        QVERIFY(texts.contains(QStringLiteral("New Password:")));
        QVERIFY(texts.contains(QStringLiteral("Re-Enter Password:")));
        QCOMPARE(Find<QPushButton>(&popup, 1)->text(), QStringLiteral("OK"));
        QCOMPARE(Find<QPushButton>(&popup, 2)->text(), QStringLiteral("Cancel"));
    }

    // Typing stops at 253 bytes of UTF-8 and never splits a character; a longer text pasted
    // is refused whole rather than cut to a password the administrator did not type.
    void inputStopsAt253BytesOfUtf8_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        const QString e = QString::fromUtf8("\u00e9");     // two bytes
        const QString euro = QString::fromUtf8("\u20ac");  // three bytes
        // 253 one-byte characters fit exactly, and the remaining 47 are dropped.
        QTest::newRow("300 ASCII characters") << QString(300, 'a') << QString(253, 'a');
        // 126 two-byte characters make 252 bytes. A 127th would make 254, over the limit, and half
        // a character is never kept.
        QTest::newRow("300 two-byte characters") << e.repeated(300) << e.repeated(126);
        // The euro sign would take 251 bytes to 254, so it is dropped. The later "b" and "c" still
        // go in and bring the text to exactly 253.
        QTest::newRow("a three-byte character that does not fit, then one that does")
            << QString(251, 'a') + euro + QStringLiteral("bc") << QString(251, 'a') + "bc";
    }
    void inputStopsAt253BytesOfUtf8() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        // Both modes share the limit, so each row runs once in each mode.
        for (const bool password : {true, false}) {
            CPropertyDlg popup(password ? CPropertyDlg::kPasswordDialogId
                                        : CPropertyDlg::kValueDialogId);
            popup.SetPasswordMode(password);
            QString text232, text225;
            WhileModal(
                [&](QWidget* dialog) {
                    auto* typedInto = Find<QLineEdit>(dialog, 225);
                    Type(typedInto, typed);
                    text225 = typedInto->text();
                    auto* pastedInto = Find<QLineEdit>(dialog, 232);
                    // 232 is read-only in value mode, so it is unlocked before inserting.
                    pastedInto->setReadOnly(false);
                    // The "x" goes in first so that a refused insert can be told apart from an
                    // empty edit. Every row's text is over 253 bytes (300, 600 and 256), so each
                    // paste is rejected whole and only "x" remains.
                    pastedInto->insert(QStringLiteral("x"));
                    pastedInto->insert(typed);
                    text232 = pastedInto->text();
                    // Cancel ends each run; both texts were read while the popup was open.
                    Click(dialog, 2);
                },
                [&] { return popup.DoModal(); });
            QCOMPARE(text225, kept);
            // The byte count is also checked directly against the popup's own constant.
            QVERIFY(text225.toUtf8().size() <= CPropertyDlg::kMaxTextLength);
            QCOMPARE(text232, QStringLiteral("x"));
        }
    }
};

VINTRELL_GUI_TEST_MAIN(PropertyDlgTest)
#include "PropertyDlgTest.moc"
