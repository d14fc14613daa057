// The UI settings in a temporary registry file, on a fake 1920 x 1080 screen.

#include <QWidget>
#include <QtTest>
#include <string>

#include "foundation/RegistryKey.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/RegistryUISettings.h"
#include "platform/Registry.h"
#include "tests/gui/support/FakeScreenMetrics.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kBase = CRegistryUISettings::kBaseKey;
const std::string kUIKey = "Software\\Vintrell FTP Server\\Vintrell FTP Server\\UI";

struct Placement {
    int x, y, width, height;
};

}  // namespace

class UISettingsTest : public QObject {
    Q_OBJECT

    TempDir m_folder;
    std::unique_ptr<RegistryStore> m_store;
    FakeScreenMetrics m_screen{QSize(1920, 1080)};
    std::unique_ptr<ScopedGuiServices> m_services;

    CRegistryUISettings Loaded() {
        CRegistryUISettings settings(*m_store);
        settings.Load(kBase);
        return settings;
    }

    void WriteRegistry(const std::string& values) {
        WriteFileBytes(m_folder.Path() / "registry.reg",
                       "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" +
                           kUIKey + "]\r\n" + values);
        m_store = std::make_unique<RegistryStore>();
        m_store->SetRootFile(HKEY_LOCAL_MACHINE, m_folder.Path() / "registry.reg");
    }

    uint32_t Stored(const char* name) {
        CRegistryKey key(*m_store);
        key.Create(HKEY_LOCAL_MACHINE, kUIKey.c_str());
        uint32_t value = 0xDEAD;
        key.QueryDWORDValue(name, &value, 0xDEAD);
        return value;
    }

private slots:
    void init() {
        std::filesystem::remove(m_folder.Path() / "registry.reg");
        m_store = std::make_unique<RegistryStore>();
        m_store->SetRootFile(HKEY_LOCAL_MACHINE, m_folder.Path() / "registry.reg");
        m_services = std::make_unique<ScopedGuiServices>(nullptr, nullptr, &m_screen);
    }
    void cleanup() { m_services.reset(); }

    void aFirstStartGetsTheDefaults() {
        const CRegistryUISettings settings = Loaded();
        QCOMPARE(settings.UseNewToolbar, 1);
        QCOMPARE(settings.HideAtStartup, 0);
        QCOMPARE(settings.FirstUse, 1);
        QCOMPARE(settings.OnscreenLogLength, 2000);
        QCOMPARE(settings.x, 0);
        QCOMPARE(settings.y, 0);
        QCOMPARE(settings.width, 1720);
        QCOMPARE(settings.height, 880);
    }

    void aValueOfAnotherTypeReadsZero() {
        WriteRegistry(
            "\"OnscreenLogLength\"=\"2000\"\r\n\"FirstUse\"=hex:01,00,00,00\r\n"
            "\"x\"=dword:00000020\r\n");
        const CRegistryUISettings settings = Loaded();
        QCOMPARE(settings.OnscreenLogLength, 0);
        QCOMPARE(settings.FirstUse, 0);
        QCOMPARE(settings.x, 32);
        QCOMPARE(settings.UseNewToolbar, 1);
    }

    void placementIsSavedOnlyOnTheScreen_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("saved");
        QTest::newRow("inside") << 100 << 50 << 800 << 600 << true;
        QTest::newRow("right edge one short of the screen") << 100 << 0 << 1819 << 600 << true;
        QTest::newRow("right edge at the screen's width") << 100 << 0 << 1820 << 600 << false;
        QTest::newRow("right edge at 50") << 0 << 0 << 50 << 600 << false;
        QTest::newRow("right edge at 51") << 0 << 0 << 51 << 600 << true;
        QTest::newRow("left of the screen") << -1 << 0 << 800 << 600 << false;
        QTest::newRow("above the screen") << 0 << -8 << 800 << 600 << false;
        QTest::newRow("bottom at the screen's height") << 0 << 80 << 800 << 1000 << false;
        QTest::newRow("bottom at 50") << 0 << 0 << 800 << 50 << false;
        QTest::newRow("maximised") << 0 << 0 << 1920 << 1080 << false;
    }

    void placementIsSavedOnlyOnTheScreen() {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, saved);
        QCOMPARE(CRegistryUISettings::IsPlacementOnScreen(x, y, width, height, 1920, 1080), saved);
        WriteRegistry(
            "\"x\"=dword:0000000a\r\n\"y\"=dword:00000014\r\n\"cx\"=dword:0000012c\r\n"
            "\"cy\"=dword:00000190\r\n\"OnscreenLogLength\"=dword:00000064\r\n");
        CRegistryUISettings settings = Loaded();
        settings.x = x;
        settings.y = y;
        settings.width = width;
        settings.height = height;
        settings.OnscreenLogLength = 500;
        settings.HideAtStartup = 1;
        settings.Save(kBase);
        const Placement expected =
            saved ? Placement{x, y, width, height} : Placement{10, 20, 300, 400};
        QCOMPARE(int(Stored("x")), expected.x);
        QCOMPARE(int(Stored("y")), expected.y);
        QCOMPARE(int(Stored("cx")), expected.width);
        QCOMPARE(int(Stored("cy")), expected.height);
        // The flags are written either way.
        QCOMPARE(Stored("OnscreenLogLength"), 500u);
        QCOMPARE(Stored("HideAtStartup"), 1u);
    }

    void valuesSurviveARoundTrip() {
        CRegistryUISettings settings(*m_store);
        settings.HideAtStartup = 1;
        settings.UseNewToolbar = 0;
        settings.FirstUse = 0;
        settings.OnscreenLogLength = 750;
        settings.x = 40;
        settings.y = 30;
        settings.width = 1024;
        settings.height = 700;
        settings.Save(kBase);
        // Another store reads the file afresh, as the next start does.
        m_store = std::make_unique<RegistryStore>();
        m_store->SetRootFile(HKEY_LOCAL_MACHINE, m_folder.Path() / "registry.reg");
        const CRegistryUISettings loaded = Loaded();
        QCOMPARE(loaded.HideAtStartup, 1);
        QCOMPARE(loaded.UseNewToolbar, 0);
        QCOMPARE(loaded.FirstUse, 0);
        QCOMPARE(loaded.OnscreenLogLength, 750);
        QCOMPARE(loaded.x, 40);
        QCOMPARE(loaded.y, 30);
        QCOMPARE(loaded.width, 1024);
        QCOMPARE(loaded.height, 700);
        // A copy carries all eight values.
        const CUISettings copy = loaded;
        QCOMPARE(copy.OnscreenLogLength, 750);
        QCOMPARE(copy.height, 700);
    }

    // The key other versions of the program read: each value's name, type and place.
    void aNewKeyHoldsThePlacementThenTheFlags() {
        CRegistryUISettings settings = Loaded();
        settings.x = 40;
        settings.Save(kBase);
        const std::string file = ReadFileBytes(m_folder.Path() / "registry.reg");
        const std::string section = "[HKEY_LOCAL_MACHINE\\" + kUIKey + "]\n";
        const size_t start = file.find(section);
        QVERIFY(start != std::string::npos);
        QCOMPARE(QString::fromStdString(file.substr(start + section.size())),
                 QStringLiteral(
                     "\"x\"=dword:00000028\n\"y\"=dword:00000000\n"
                     "\"cx\"=dword:000006b8\n\"cy\"=dword:00000370\n"
                     "\"UseNewToolbar\"=dword:00000001\n\"HideAtStartup\"=dword:00000000\n"
                     "\"FirstUse\"=dword:00000001\n\"OnscreenLogLength\"=dword:000007d0\n\n"));
    }

    void aSaveAfterALoadKeepsThePlacement() {
        WriteRegistry(
            "\"x\"=dword:00000064\r\n\"y\"=dword:00000032\r\n\"cx\"=dword:00000320\r\n"
            "\"cy\"=dword:00000258\r\n");
        for (int start = 0; start < 3; ++start) {
            CRegistryUISettings settings = Loaded();
            settings.Save(kBase);
        }
        const CRegistryUISettings settings = Loaded();
        QCOMPARE(settings.x, 100);
        QCOMPARE(settings.y, 50);
        QCOMPARE(settings.width, 800);
        QCOMPARE(settings.height, 600);
    }

    void aRestoredWindowKeepsItsFrameSizeAndPlace_data() {
        QTest::addColumn<bool>("restoredBeforeItShows");
        QTest::newRow("restored while shown") << false;
        // As at a start: the window manager's frame is not known yet.
        QTest::newRow("restored before it shows") << true;
    }

    void aRestoredWindowKeepsItsFrameSizeAndPlace() {
        QFETCH(bool, restoredBeforeItShows);
        CUISettings settings;
        settings.x = 120;
        settings.y = 80;
        settings.width = 640;
        settings.height = 480;
        QWidget shownWindow;
        for (int start = 0; start < 3; ++start) {
            QWidget startWindow;
            QWidget& window = restoredBeforeItShows ? startWindow : shownWindow;
            if (!restoredBeforeItShows) window.show();
            RestoreWindowPlacement(window, settings);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            CUISettings stored;
            const auto frame = [&] {
                StoreWindowPlacement(window, stored);
                return QRect(stored.x, stored.y, stored.width, stored.height);
            };
            QTRY_COMPARE_WITH_TIMEOUT(frame(), QRect(120, 80, 640, 480), 20000);
            QVERIFY(window.frameGeometry() != window.geometry());  // the test's frame exists
            settings = stored;
        }
    }

    void keysAreTheBaseAndItsSuffix() {
        std::string key = "left over";
        AppendToKey(key, "HKEY_CURRENT_USER\\Software\\X", "\\UI");
        QCOMPARE(QString::fromStdString(key), QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\UI"));
    }
};

VINTRELL_GUI_TEST_MAIN(UISettingsTest)
#include "UISettingsTest.moc"
