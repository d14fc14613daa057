// How the main window reaches the getting-started wizard: "Setup &Wizard" at any time, and
// the first-use run, which clears FirstUse (saved at once) only when the wizard need not come
// again and never runs in service mode.

#include <QtTest>
#include <vector>

#include "gui/framework/RegistryUISettings.h"
#include "gui/mainwindow/DesktopRun.h"
#include "gui/mainwindow/FrameEntries.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/gui/support/Screenshot.h"

namespace {

// FirstUse as the registry holds it now.
int StoredFirstUse() {
    // Reads a fresh settings object from the registry rather than the window's copy, so a check
    // can tell a value that was saved from one that only changed in memory.
    CRegistryUISettings stored;
    stored.Load(CRegistryUISettings::kBaseKey);
    return stored.FirstUse;
}

}  // namespace

class FirstUseRunTest : public QObject {
    Q_OBJECT

private slots:
    // The "Setup &Wizard" command passes firstUse as false and the main window as parent. FirstUse
    // stays 1 even though the stub returns true, so this command never clears the flag.
    void setupWizardRunsTheWizardNotAsTheFirstUse() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        std::vector<bool> runs;
        FrameEntries frames;
        QWidget* owner = nullptr;
        // The stub shows nothing. It records each call's firstUse flag and its parent, and returns
        // true, the answer that would let a first-use run clear FirstUse.
        frames.setupWizard = [&](QWidget* parent, CServer&, bool firstUse) {
            owner = parent;
            runs.push_back(firstUse);
            return true;
        };
        fixture.window->SetFrameEntries(frames);
        // FirstUse is set to 1 in memory only, which is enough to show that the command leaves it
        // alone.
        fixture.window->UISettings().FirstUse = 1;
        fixture.window->RunCommand(CMainWindow::kSetupWizard);
        QCOMPARE(runs, std::vector<bool>{false});
        QCOMPARE(owner, static_cast<QWidget*>(fixture.window.get()));
        QCOMPARE(fixture.window->UISettings().FirstUse, 1);
    }

    // Each row lists the service mode, when an end is asked, FirstUse before the run, what the
    // wizard returns, the expected number of wizard calls, and the expected FirstUse in memory and
    // in the registry afterwards. In "first use, show again" the wizard returns false, so after
    // its one call both copies stay 1.
    void theFirstUseRunClearsFirstUseOnlyWhenTheWizardNeedNotComeAgain_data() {
        QTest::addColumn<bool>("service");
        QTest::addColumn<int>("endAsked");  // 0 never, 1 before the run, 2 while it runs
        QTest::addColumn<int>("firstUse");
        QTest::addColumn<bool>("wizardSays");
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("stored");
        QTest::newRow("first use, finished") << false << 0 << 1 << true << 1 << 0;
        QTest::newRow("first use, show again") << false << 0 << 1 << false << 1 << 1;
        QTest::newRow("past the first use") << false << 0 << 0 << true << 0 << 0;
        QTest::newRow("service mode") << true << 0 << 1 << true << 0 << 1;
        // An end asked before the run skips the wizard entirely, so FirstUse keeps its 1 even
        // though the wizard would have said true.
        QTest::newRow("the run is ending") << false << 1 << 1 << true << 0 << 1;
        // Its end closes the wizard's question unanswered.
        QTest::newRow("the run ends meanwhile") << false << 2 << 1 << true << 1 << 1;
    }
    void theFirstUseRunClearsFirstUseOnlyWhenTheWizardNeedNotComeAgain() {
        QFETCH(bool, service);
        QFETCH(int, endAsked);
        QFETCH(int, firstUse);
        QFETCH(bool, wizardSays);
        QFETCH(int, runs);
        QFETCH(int, stored);
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        CMainWindow& window = *fixture.window;
        window.UISettings().FirstUse = firstUse;
        // Saving first makes the registry and memory agree, so the final registry check shows
        // whether the run itself saved a change.
        window.UISettings().Save(CRegistryUISettings::kBaseKey);
        QCOMPARE(StoredFirstUse(), firstUse);
        std::vector<bool> calls;
        FrameEntries frames;
        frames.setupWizard = [&](QWidget*, CServer&, bool first) {
            calls.push_back(first);
            // Asking for the end from inside the wizard entry stands for a quit request arriving
            // while the wizard is open. The row then expects FirstUse to stay 1 even though true
            // is returned.
            if (endAsked == 2) fixture.quit.Request(0);
            return wizardSays;
        };
        window.SetFrameEntries(frames);
        fixture.module.SetServiceMode(service);
        if (endAsked == 1) fixture.quit.Request(0);

        ConnectFirstUseWizard(fixture.module, window);
        fixture.module.RunFirstUseWizard();
        // Resets the module's first-use wizard hook to nullptr once the run is over, before the
        // fixture and its window are torn down.
        fixture.module.SetFirstUseWizard(nullptr);
        // The expected value is `runs` copies of true: every call must be a first-use call, and
        // `runs` is only ever 0 or 1.
        QCOMPARE(calls, std::vector<bool>(static_cast<size_t>(runs), true));
        QCOMPARE(window.UISettings().FirstUse, stored);
        QCOMPARE(StoredFirstUse(), stored);
    }

    // Runs the real wizard with no stub entries. Escape ends it on its first page, then the queued
    // No answers the show-again question, and FirstUse 0 is written to the registry.
    void theFirstUseRunOpensTheWizardAndANoToShowingItAgainIsSaved() {
        MainWindowFixture fixture;
        QVERIFY(fixture.Start());
        fixture.window->UISettings().FirstUse = 1;
        fixture.prompts.answers.push_back(PromptAnswer::No);
        QString title;
        // WhileModal runs the second lambda, which opens the wizard modally, and hands the modal
        // frame to the first lambda.
        WhileModal(
            [&](QWidget* frame) {
                title = frame->windowTitle();
                QTest::keyClick(frame, Qt::Key_Escape);
            },
            [&] {
                ConnectFirstUseWizard(fixture.module, *fixture.window);
                fixture.module.RunFirstUseWizard();
                fixture.module.SetFirstUseWizard(nullptr);
                return 0;
            });
        QCOMPARE(title, QStringLiteral("Getting Started Wizard - User Creation"));
        QCOMPARE(fixture.prompts.calls.size(), size_t{1});
        QCOMPARE(fixture.prompts.calls[0].caption,
                 QStringLiteral("Show Getting Started Wizard next time?"));
        // The value is read from the registry, not from memory, because the clear must be saved at
        // once.
        QCOMPARE(StoredFirstUse(), 0);
    }
};

VINTRELL_GUI_TEST_MAIN(FirstUseRunTest)
#include "FirstUseRunTest.moc"
