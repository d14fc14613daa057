#pragma once
// The main window on the real engine in-process: the engine of CEngineFixture (temp home, free
// port, started), the window fed from it, a fake tray, fake prompts, URL opener and screen.
// Clients run as Python scripts on worker threads while the test spins Qt's loop.
//
//     MainWindowFixture fixture;
//     QVERIFY(fixture.Start());
//     PythonClient client(kLoginAndWaitScript, fixture.LoginArguments(), fixture.ReleasePath());
//     QTRY_COMPARE_WITH_TIMEOUT(fixture.window->ConnectionCount(), 1, 20000);

#include <QString>
#include <QStringList>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RegistrySettings.h"
#include "foundation/Settings.h"
#include "foundation/logging/Logging.h"
#include "gui/framework/GuiServices.h"
#include "gui/host/ServiceModule.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/mainwindow/StickyQuit.h"
#include "gui/mainwindow/TrayIcon.h"
#include "gui/mainwindow/models/LogListCtrl.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/FakeScreenMetrics.h"
#include "tests/gui/support/FakeUrlOpener.h"

// The tray seam for tests: what is shown, and every balloon.
class FakeTrayIcon : public ITrayIcon {
public:
    struct Message {
        QString title;
        QString text;
        int timeoutMs;
    };

    bool available = true;
    bool shown = false;
    int icon = 0;
    QString tip;
    int adds = 0;
    int modifies = 0;
    std::vector<Message> messages;
    QMenu* menu = nullptr;

    bool IsSystemTrayAvailable() const override { return available; }
    bool Add(int iconId, const QString& text) override {
        ++adds;
        shown = available;
        icon = iconId;
        tip = text;
        return available;
    }
    bool Modify(int iconId, const QString& text) override {
        if (!shown) return false;
        ++modifies;
        icon = iconId;
        tip = text;
        return true;
    }
    bool Delete() override {
        const bool was = shown;
        shown = false;
        return was;
    }
    void ShowMessage(const QString& title, const QString& text, int timeoutMs) override {
        messages.push_back({title, text, timeoutMs});
    }
    void SetContextMenu(QMenu* contextMenu) override { menu = contextMenu; }
};

// A Python client (script with arguments) on a worker thread. A client that waits for a
// release file is released at the latest when the object goes, so a test that fails early
// does not wait for it.
class PythonClient {
public:
    PythonClient(std::string script, std::vector<std::string> arguments,
                 std::filesystem::path release = {})
        : m_release(std::move(release)),
          m_thread([this, script = std::move(script), arguments = std::move(arguments)] {
              m_status = RunPythonClient(script, arguments);
          }) {}
    ~PythonClient() {
        if (!m_release.empty()) Release();
        m_thread.join();
    }
    PythonClient(const PythonClient&) = delete;
    PythonClient& operator=(const PythonClient&) = delete;

    // Makes the release file.
    void Release() { std::ofstream(m_release.string()).put('x'); }
    // Spins Qt's loop (the server's work runs there) until the client ended; its exit status,
    // or -2 when it did not end in time.
    int Wait(int timeoutMs = 60000) {
        return QTest::qWaitFor([this] { return m_status != kRunning; }, timeoutMs) ? m_status.load()
                                                                                   : kRunning;
    }

private:
    static constexpr int kRunning = -2;
    std::filesystem::path m_release;
    std::atomic<int> m_status{kRunning};
    std::thread m_thread;
};

// Logs in as argv[2]/argv[3] on port argv[1], then waits until the file argv[4] exists and
// quits.
inline const char kLoginAndWaitScript[] = R"(
import ftplib, os, sys, time
client = ftplib.FTP()
client.connect("127.0.0.1", int(sys.argv[1]), timeout=30)
client.login(sys.argv[2], sys.argv[3])
deadline = time.monotonic() + 30
while not os.path.exists(sys.argv[4]) and time.monotonic() < deadline:
    time.sleep(0.02)
try:
    client.quit()
except (EOFError, OSError, ftplib.Error):
    pass
)";

// The texts of the on-screen log, top to bottom.
inline QStringList LogTexts(const CMainWindow& window) {
    QStringList texts;
    for (int row = 0; row < window.LogList()->GetItemCount(); ++row)
        texts << window.LogList()->GetItemText(row, CLogListCtrl::kMessage);
    return texts;
}

// Lines of the loggers Server and User reach the on-screen log while it lives (the engine's
// log4j.xml keeps logging off).
class ScreenLogging {
public:
    ScreenLogging() {
        for (const auto& logger : {ServerLogger(), UserLogger()})
            logger->setLevel(log4cxx::Level::getAll());
    }
    ~ScreenLogging() {
        for (const auto& logger : {ServerLogger(), UserLogger()}) logger->setLevel(nullptr);
    }
    ScreenLogging(const ScreenLogging&) = delete;
    ScreenLogging& operator=(const ScreenLogging&) = delete;
};

struct MainWindowFixture {
    MainWindowFixture() : services(&prompts, &opener, &screen) {}
    ~MainWindowFixture() {
        window.reset();
        engine.Stop();
    }

    // Starts the engine, waits until it listens on 127.0.0.1 and every interface has told how
    // its start went (the window shows no line of the start), then makes the window and feeds
    // it from the engine. False when the engine did not start.
    bool Start() {
        if (!engine.Start() || !engine.WaitUntilListening(QStringLiteral("127.0.0.1")) ||
            !engine.WaitUntilEveryInterfaceReported())
            return false;
        auto fakeTray = std::make_unique<FakeTrayIcon>();
        tray = fakeTray.get();
        window = std::make_unique<CMainWindow>(module, quit, std::move(fakeTray));
        window->UISettings().OnscreenLogLength = 2000;
        window->Initialize(engine.Loop());
        tray->Add(CMainWindow::kOnlineTrayIcon, QStringLiteral("Online"));
        return true;
    }

    // As the program's launch: the window fed from the engine's loop initialises and starts
    // the server itself (StartServerAtLaunch), which adds the tray's icon. False when the
    // server could not be initialised.
    bool Launch() {
        engine.Prepare();
        auto fakeTray = std::make_unique<FakeTrayIcon>();
        tray = fakeTray.get();
        window = std::make_unique<CMainWindow>(module, quit, std::move(fakeTray));
        window->UISettings().OnscreenLogLength = 2000;
        window->Initialize(engine.Loop());
        return window->StartServerAtLaunch();
    }

    std::string Port() const { return std::to_string(engine.Port()); }
    std::filesystem::path Home() const { return engine.Home(); }
    // The release file of waiting clients, and the arguments of kLoginAndWaitScript for the
    // fixture's account.
    std::filesystem::path ReleasePath() const { return Home() / "release"; }
    std::vector<std::string> LoginArguments() const {
        return {Port(), CEngineFixture::kUser, CEngineFixture::kPassword, ReleasePath().string()};
    }

    static void SetLive(NumberSetting setting, uint32_t value) {
        std::lock_guard lock(SettingsLock());
        CRegistrySettings::GetInstance().Set(setting, value);
    }
    static uint32_t Live(NumberSetting setting) {
        std::lock_guard lock(SettingsLock());
        return CRegistrySettings::GetInstance().Get(setting);
    }

    CEngineFixture engine;
    FakePrompts prompts;
    FakeUrlOpener opener;
    FakeScreenMetrics screen;
    ScopedGuiServices services;
    CServiceModule module;
    CStickyQuit quit;
    FakeTrayIcon* tray = nullptr;
    std::unique_ptr<CMainWindow> window;
};
