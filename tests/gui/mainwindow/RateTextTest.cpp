// Rates as the status bar, the tray tip and the Transfers list show them, and the numbers and
// times of a desktop whose language is not English (ctest runs this under de_DE.UTF-8).

#include <QtTest>
#include <clocale>
#include <cstdio>
#include <ctime>

#include "gui/mainwindow/DesktopRun.h"
#include "gui/mainwindow/RateText.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

std::string TwoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string MonthOfMarch() {
    std::tm march{};
    march.tm_year = 120;
    march.tm_mon = 2;
    march.tm_mday = 1;
    char text[32];
    std::strftime(text, sizeof text, "%b", &march);
    return text;
}

}  // namespace

class RateTextTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // What the environment's language made of numbers and months, before the desktop
        // run's correction.
        m_numberBefore = TwoDecimals(1.5);
        m_monthBefore = MonthOfMarch();
        KeepCNumbersAndTimes();
    }

    void ratesReadInTheirUnit_data() {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("1024") << qint64(1024) << "1024.00 B/s";
        QTest::newRow("1025") << qint64(1025) << "1.00 KB/s";
        QTest::newRow("1536") << qint64(1536) << "1.50 KB/s";
        QTest::newRow("1048576") << qint64(1048576) << "1024.00 KB/s";
        QTest::newRow("1048577") << qint64(1048577) << "1.00 MB/s";
        QTest::newRow("0") << qint64(0) << "0.00 B/s";
        QTest::newRow("-1") << qint64(-1) << "-1.00 B/s";
    }

    void ratesReadInTheirUnit() {
        QFETCH(qint64, rate);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(FormatRate(rate)), text);
    }

    void countsAreBareDecimals() {
        QCOMPARE(FormatUInt64(18446744073709551615u), std::string("18446744073709551615"));
        QCOMPARE(FormatULong(4096), std::string("4096"));
    }

    void aGermanDesktopKeepsCNumbersAndEnglishMonths() {
        if (m_numberBefore != "1,50") QSKIP("the de_DE.UTF-8 locale is not installed here");
        QCOMPARE(m_monthBefore, std::string("Mär"));
        QCOMPARE(FormatRate(1536), std::string("1.50 KB/s"));
        QCOMPARE(MonthOfMarch(), std::string("Mar"));
    }

private:
    std::string m_numberBefore;
    std::string m_monthBefore;
};

VINTRELL_GUI_TEST_MAIN(RateTextTest)
#include "RateTextTest.moc"
