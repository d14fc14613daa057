// The UI settings in a temporary registry file, on a fake 1920 x 1080 screen.

#include <QWidget>
#include <QtTest>
#include <string>

#include "foundation/RegistryKey.h"
#include "gui/framework/FrameFit.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/RegistryUISettings.h"
#include "platform/Registry.h"
#include "tests/gui/support/FakeScreenMetrics.h"
#include "tests/gui/support/GuiTestMain.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

// The base key given to every Load and Save here. The tests read and write the UI values directly
// under kUIKey, so they check where Load and Save really put them.
const std::string kBase = CRegistryUISettings::kBaseKey;
// The full path of the UI values below HKEY_LOCAL_MACHINE, used both for WriteRegistry's section
// header and for the key that Stored opens.
const std::string kUIKey = "Software\\Vintrell FTP Server\\Vintrell FTP Server\\UI";

// The x, y, width and height that the placement test expects to find in the registry after a Save.
struct Placement {
    int x, y, width, height;
};

}  // namespace

// Each test slot runs against its own registry file, which init removes and rebinds to a fresh
// store, with the fake screen installed until cleanup.
class UISettingsTest : public QObject {
    Q_OBJECT

    TempDir m_folder;
    // Replaced whenever the file is rewritten or must be read afresh; Loaded and Stored always go
    // through the current store.
    std::unique_ptr<RegistryStore> m_store;
    // Handed to the services in init, so code that asks them for screen metrics sees 1920 x 1080.
    // The first-start default size of 1720 x 880 is 200 less in each direction.
    FakeScreenMetrics m_screen{QSize(1920, 1080)};
    // Created in init and reset in cleanup, so the fake screen is installed for one test slot at a
    // time.
    std::unique_ptr<ScopedGuiServices> m_services;

    // Builds settings over the current store and loads them from kBase. With no registry file the
    // result is the set of defaults checked in aFirstStartGetsTheDefaults.
    CRegistryUISettings Loaded() {
        CRegistryUISettings settings(*m_store);
        settings.Load(kBase);
        return settings;
    }

    // Writes a .reg file holding the header line, a blank line and one kUIKey section with the
    // given value lines. It then binds a new store to that file the same way init does, so the
    // next Loaded reads exactly these values.
    void WriteRegistry(const std::string& values) {
        WriteFileBytes(m_folder.Path() / "registry.reg",
                       "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" +
                           kUIKey + "]\r\n" + values);
        m_store = std::make_unique<RegistryStore>();
        m_store->SetRootFile(HKEY_LOCAL_MACHINE, m_folder.Path() / "registry.reg");
    }

    // Reads one DWORD straight from kUIKey, bypassing CRegistryUISettings. 0xDEAD is both the
    // starting value and the fallback passed to the query, and no test stores that number, so a
    // missing value cannot pass for a stored one.
    uint32_t Stored(const char* name) {
        CRegistryKey key(*m_store);
        key.Create(HKEY_LOCAL_MACHINE, kUIKey.c_str());
        uint32_t value = 0xDEAD;
        key.QueryDWORDValue(name, &value, 0xDEAD);
        return value;
    }

private slots:
    // Deleting the file before rebinding the store makes each slot behave like a first start.
    // remove simply returns false when the file does not exist yet, as on the first slot.
    void init() {
        std::filesystem::remove(m_folder.Path() / "registry.reg");
        m_store = std::make_unique<RegistryStore>();
        m_store->SetRootFile(HKEY_LOCAL_MACHINE, m_folder.Path() / "registry.reg");
        // Only the third argument, the screen metrics, is supplied.
        m_services = std::make_unique<ScopedGuiServices>(nullptr, nullptr, &m_screen);
    }
    void cleanup() { m_services.reset(); }

    void aFirstStartGetsTheDefaults() {
        // No file exists after init, so every value comes from the defaults.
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

    // A value that is present but not a DWORD reads as 0 rather than its default, while a missing
    // value keeps its default. The string OnscreenLogLength gives 0, not 2000. The binary FirstUse
    // gives 0, not 1. The DWORD x of 0x20 gives 32. The absent UseNewToolbar stays 1.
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

    // The rows pin down the rule on a 1920 x 1080 screen. x and y must not be negative. The right
    // edge x + width must lie from 51 to 1919: 100 + 1819 = 1919 passes, 100 + 1820 fails, 50
    // fails and 51 passes. A bottom y + height of 50 or of 1080 is refused, so a maximised window
    // is not saved.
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
        // Before the Save, the file already holds the placement 10, 20, 300 x 400 and a log length
        // of 100. A refused placement therefore shows up as those old numbers left in place.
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
        // Save writes the new placement only when the fake screen accepts it; otherwise the
        // previously stored placement survives, while the flags are rewritten.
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
        // The settings are not loaded first; all eight fields are set by hand. 40, 30, 1024 x 700
        // has its right edge at 1064 and its bottom at 730, so it is on screen and the placement
        // is saved too.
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
        // On an empty registry the loaded values are the defaults, so only x changes. In the
        // expected text, 40 appears as 00000028, the default 1720 x 880 as 000006b8 and 00000370,
        // and the log length 2000 as 000007d0.
        CRegistryUISettings settings = Loaded();
        settings.x = 40;
        settings.Save(kBase);
        const std::string file = ReadFileBytes(m_folder.Path() / "registry.reg");
        // The written file uses bare \n line ends, unlike the \r\n of the files these tests write,
        // so the header is searched for with \n.
        const std::string section = "[HKEY_LOCAL_MACHINE\\" + kUIKey + "]\n";
        const size_t start = file.find(section);
        QVERIFY(start != std::string::npos);
        // The comparison runs to the end of the file, so the UI section must be the last one and
        // must end with exactly one blank line.
        QCOMPARE(QString::fromStdString(file.substr(start + section.size())),
                 QStringLiteral(
                     "\"x\"=dword:00000028\n\"y\"=dword:00000000\n"
                     "\"cx\"=dword:000006b8\n\"cy\"=dword:00000370\n"
                     "\"UseNewToolbar\"=dword:00000001\n\"HideAtStartup\"=dword:00000000\n"
                     "\"FirstUse\"=dword:00000001\n\"OnscreenLogLength\"=dword:000007d0\n\n"));
    }

    // Three start-up rounds of load then save with no changes. 100 + 800 = 900 and 50 + 600 = 650
    // both lie inside the screen, so every Save rewrites the same placement and nothing drifts.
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
        // This window lives across all three rounds, so in the shown case one window is restored
        // again and again while already visible. The before-shows case gets a new window each
        // round.
        QWidget shownWindow;
        for (int start = 0; start < 3; ++start) {
            QWidget startWindow;
            QWidget& window = restoredBeforeItShows ? startWindow : shownWindow;
            // In the shown case the window is visible before the restore; in the other case it is
            // first shown after it.
            if (!restoredBeforeItShows) window.show();
            RestoreWindowPlacement(window, settings);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            CUISettings stored;
            // Stores the current placement and turns it into a rect. The compare keeps calling it
            // for up to 20000 ms because the window may reach its final geometry only some time
            // after it is exposed.
            const auto frame = [&] {
                StoreWindowPlacement(window, stored);
                return QRect(stored.x, stored.y, stored.width, stored.height);
            };
            QTRY_COMPARE_WITH_TIMEOUT(frame(), QRect(120, 80, 640, 480), 20000);
            QVERIFY(window.frameGeometry() != window.geometry());  // the test's frame exists
            // The stored frame feeds the next round, so an error that added the frame margins once
            // per round would grow and fail the compare within three rounds.
            settings = stored;
        }
    }

    // A frame is moved onto the work area first, then shrunk to it, never below the
    // window's minimum; its top-left corner (the title bar) always lies on the area.
    void aFrameIsFittedIntoTheWorkArea_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("fitted");
        const QRect screen(0, 0, 1600, 1000);
        const QSize none(0, 0);
        QTest::newRow("inside: kept")
            << QRect(100, 80, 800, 600) << screen << none << QRect(100, 80, 800, 600);
        QTest::newRow("filling the area: kept") << screen << screen << none << screen;
        QTest::newRow("larger than a smaller screen")
            << QRect(900, 500, 2400, 1600) << screen << none << screen;
        // The frame ends at 2000, 1300 on a 1600 x 1000 area, so it moves to 1600 - 800 = 800 and
        // 1000 - 600 = 400 and keeps its size.
        QTest::newRow("past the right and bottom: moved back")
            << QRect(1200, 700, 800, 600) << screen << none << QRect(800, 400, 800, 600);
        QTest::newRow("title bar above the screen: moved down")
            << QRect(40, -30, 800, 600) << screen << none << QRect(40, 0, 800, 600);
        QTest::newRow("left of the screen: moved right")
            << QRect(-300, 100, 800, 600) << screen << none << QRect(0, 100, 800, 600);
        // Moving alone cannot fit a width of 2000 into 1600. The frame goes to x = 0 and is then
        // cut to 1600 wide.
        QTest::newRow("wider only: moved, then narrowed")
            << QRect(500, 100, 2000, 600) << screen << none << QRect(0, 100, 1600, 600);
        QTest::newRow("below a panel at the top")
            << QRect(0, 0, 800, 600) << QRect(0, 30, 1600, 970) << none << QRect(0, 30, 800, 600);
        // The 2400 x 1600 frame would shrink to 1600 x 1000, but the 1800 minimum width wins, so
        // it becomes 1800 x 1000 at 0, 0 and runs past the area's right edge. The 700 minimum
        // height is below 1000 and has no effect.
        QTest::newRow("shrunk to its minimum at most")
            << QRect(900, 500, 2400, 1600) << screen << QSize(1800, 700) << QRect(0, 0, 1800, 1000);
        // Here the minimum exceeds the area on both sides, so the frame takes the minimum size at
        // the area's top-left corner.
        QTest::newRow("a minimum larger than the area: at its top-left")
            << QRect(-50, -50, 400, 300) << QRect(0, 0, 512, 384) << QSize(640, 480)
            << QRect(0, 0, 640, 480);
        QTest::newRow("a second screen's area")
            << QRect(1700, 100, 1200, 900) << QRect(1600, 0, 1024, 768) << none
            << QRect(1600, 0, 1024, 768);
        // An empty area leaves the frame exactly as given, negative position included.
        QTest::newRow("no screen: kept")
            << QRect(-5, -5, 10, 10) << QRect() << none << QRect(-5, -5, 10, 10);
    }
    void aFrameIsFittedIntoTheWorkArea() {
        QFETCH(QRect, frame);
        QFETCH(QRect, area);
        QFETCH(QSize, minimum);
        QFETCH(QRect, fitted);
        QCOMPARE(FitFrameIntoArea(frame, area, minimum), fitted);
    }

    void aFrameLandsOnTheScreenHoldingMostOfItOrTheNearest_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<int>("screen");
        QTest::newRow("on the first") << QRect(100, 100, 400, 300) << 0;
        // The frame spans 1500 to 2300, overlapping the first screen by 100 columns and the second
        // by 700, so it picks the second. The next row spans 1000 to 1800, which is 600 against
        // 200, and picks the first.
        QTest::newRow("mostly on the second") << QRect(1500, 100, 800, 300) << 1;
        QTest::newRow("mostly on the first") << QRect(1000, 100, 800, 300) << 0;
        // With no overlap, the nearest screen wins; x = 4000 is past the second screen's right
        // edge at 2624.
        QTest::newRow("right of both: the second") << QRect(4000, 100, 400, 300) << 1;
        // The frame runs from y = -900 to -600, so it is 600 above the first screen. The second
        // screen is also 1000 to the right, so the first is nearer.
        QTest::newRow("above both, nearer the first") << QRect(200, -900, 400, 300) << 0;
    }
    void aFrameLandsOnTheScreenHoldingMostOfItOrTheNearest() {
        QFETCH(QRect, frame);
        QFETCH(int, screen);
        const std::vector<QRect> screens{QRect(0, 0, 1600, 1000), QRect(1600, 0, 1024, 768)};
        QCOMPARE(ScreenForFrame(frame, screens), screen);
        // An empty screen list has no index to give, so the result is -1.
        QCOMPARE(ScreenForFrame(frame, {}), -1);
    }

    // A placement stored on a larger screen, restored on a smaller one: the frame lies on the
    // work area of the screen it lands on, shrunk no further than the window's minimum.
    void aRestoredWindowIsFittedOntoTheScreenItLandsOn_data() {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QSize>("minimum");  // of the client area
        QTest::addColumn<QRect>("expected");
        // The overlap is 700 x 500 on the first screen against 1024 x 268 on the second, so the
        // frame lands on the first and fills its work area below the 30-pixel strip.
        QTest::newRow("too large and too far")
            << QRect(900, 500, 2400, 1600) << QSize(0, 0) << QRect(0, 30, 1600, 970);
        QTest::newRow("above the panel")
            << QRect(200, 0, 640, 480) << QSize(0, 0) << QRect(200, 30, 640, 480);
        // The frame lands on the second screen, whose bottom is at 768, so it moves up to 768 -
        // 480 = 288 and keeps its size.
        QTest::newRow("on the second screen, past its bottom")
            << QRect(1800, 600, 640, 480) << QSize(0, 0) << QRect(1800, 288, 640, 480);
        QTest::newRow("the minimum larger than the screen")
            << QRect(900, 500, 2400, 1600) << QSize(1700, 600) << QRect(0, 30, 1700, 970);
    }
    void aRestoredWindowIsFittedOntoTheScreenItLandsOn() {
        QFETCH(QRect, stored);
        QFETCH(QSize, minimum);
        QFETCH(QRect, expected);
        // The first screen's work area starts at y = 30, leaving a strip at the top; the second
        // screen's work area is the whole screen.
        FakeScreenMetrics screens(QSize(1600, 1000), QRect(0, 30, 1600, 970));
        screens.AddScreen(QRect(1600, 0, 1024, 768), QRect(1600, 0, 1024, 768));
        // Installed while the services from init are still alive, so the restore in this slot sees
        // these two screens.
        ScopedGuiServices services(nullptr, nullptr, &screens);
        CUISettings settings;
        settings.x = stored.x();
        settings.y = stored.y();
        settings.width = stored.width();
        settings.height = stored.height();
        // Both orders are tried with the same stored values: restored before the first show, and
        // restored while already shown.
        for (const bool beforeItShows : {true, false}) {
            QWidget window;
            window.setMinimumSize(minimum);
            if (!beforeItShows) {
                window.show();
                QVERIFY(QTest::qWaitForWindowExposed(&window));
            }
            RestoreWindowPlacement(window, settings);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // The minimum holds the client area; the frame adds the window manager's margins.
            QRect want = expected;
            // The minimum applies to the client area, so the expected frame must also hold the
            // minimum plus the margins measured from the real window. In the last row, the width
            // of 1700 grows by the frame's side margins.
            if (!minimum.isEmpty()) {
                const QSize frame = window.frameGeometry().size() - window.geometry().size();
                want.setSize(want.size().expandedTo(minimum + frame));
            }
            QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry(), want, 20000);
        }
    }

    // The key starts with text that must not survive, because AppendToKey replaces it with the
    // base followed by the suffix.
    void keysAreTheBaseAndItsSuffix() {
        std::string key = "left over";
        AppendToKey(key, "HKEY_CURRENT_USER\\Software\\X", "\\UI");
        QCOMPARE(QString::fromStdString(key), QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\UI"));
    }
};

VINTRELL_GUI_TEST_MAIN(UISettingsTest)
#include "UISettingsTest.moc"
