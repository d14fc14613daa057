// The "Change Property" popup in both modes: matching passwords, the value and its radios,
// Cancel, and what it shows.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "gui/certificates/PropertyDlg.h"
#include "gui/framework/GuiServices.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"

namespace {

template <class Widget>
Widget* Find(QWidget* root, int id) {
    return root->findChild<Widget*>(QStringLiteral("c%1").arg(id));
}

void Click(QWidget* popup, int id) {
    QTest::mouseClick(Find<QPushButton>(popup, id), Qt::LeftButton);
}

}  // namespace

class PropertyDlgTest : public QObject {
    Q_OBJECT

private slots:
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
        FakePrompts prompts;
        ScopedGuiServices services(&prompts, nullptr, nullptr);
        CPropertyDlg popup(CPropertyDlg::kPasswordDialogId);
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
                Click(dialog, 1);
                stayedOpen = dialog->isVisible();
                if (stayedOpen) Click(dialog, 2);
            },
            [&] { return popup.DoModal(); });
        QCOMPARE(ended, result);
        QCOMPARE(stayedOpen, result == 0);
        QCOMPARE(prompts.calls.size(), result == 0 ? 1u : 0u);
        if (result == 0) {
            QCOMPARE(prompts.calls[0].text, QStringLiteral("Passwords must match."));
            QCOMPARE(prompts.calls[0].caption, QStringLiteral("Passwords do not match"));
            QCOMPARE(prompts.calls[0].icon, PromptIcon::Error);
        } else {
            QCOMPARE(QString::fromStdString(popup.GetFirstText()), first);
        }
    }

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
        QCOMPARE(ended, 1);
        QCOMPARE(popup.GetRadioState(), CPropertyDlg::kValue);
        QCOMPARE(popup.GetFirstText(), std::string("not a number"));
    }

    void cancelEndsWithZeroAndEscapeToo() {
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
};

VINTRELL_GUI_TEST_MAIN(PropertyDlgTest)
#include "PropertyDlgTest.moc"
