// The banded scroll bar style: the same pixels as the application's style, and no fill handed
// to Qt's thread pool while a tall scroll bar paints.

#include <QAtomicInt>
#include <QScrollBar>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include "gui/controls/BandedScrollBarStyle.h"
#include "tests/gui/support/GuiTestMain.h"

namespace {

// A scroll bar of the list's kind, as the application's style or the banded one draws it.
QImage Drawn(Qt::Orientation orientation, QSize size, int value, bool banded) {
    QScrollBar bar(orientation);
    CBandedScrollBarStyle style(nullptr);
    if (banded) bar.setStyle(&style);
    bar.setRange(0, 100);
    bar.setPageStep(10);
    bar.setValue(value);
    bar.resize(size);
    return bar.grab().toImage();
}

}  // namespace

class BandedScrollBarStyleTest : public QObject {
    Q_OBJECT

private slots:
    void aBandedScrollBarHasTheApplicationStylesPixels_data() {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("value");
        QTest::newRow("tall, at the top") << Qt::Vertical << QSize(16, 700) << 0;
        QTest::newRow("tall, in the middle") << Qt::Vertical << QSize(16, 700) << 47;
        QTest::newRow("tall, at the end") << Qt::Vertical << QSize(16, 701) << 100;
        QTest::newRow("shorter than a band") << Qt::Vertical << QSize(16, 50) << 20;
        QTest::newRow("horizontal") << Qt::Horizontal << QSize(700, 16) << 60;
    }

    void aBandedScrollBarHasTheApplicationStylesPixels() {
        QFETCH(Qt::Orientation, orientation);
        QFETCH(QSize, size);
        QFETCH(int, value);
        QCOMPARE(Drawn(orientation, size, value, true), Drawn(orientation, size, value, false));
    }

    // The pool's only thread is held while the scroll bar paints: a fill handed to the pool
    // would wait until the holder lets go (20 s), after its end.
    void aTallScrollBarPaintsWithoutQtsThreadPool() {
        QThreadPool* pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore held, letGo;
        QAtomicInt holding = 1;
        pool->start([&] {
            held.release();
            letGo.tryAcquire(1, 20000);
            holding = 0;
        });
        held.acquire();
        const QImage drawn = Drawn(Qt::Vertical, QSize(16, 700), 47, true);
        const bool paintedWhileHeld = holding.loadAcquire() == 1;
        letGo.release();
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
        QVERIFY(!drawn.isNull());
        QVERIFY(paintedWhileHeld);
    }
};

VINTRELL_GUI_TEST_MAIN(BandedScrollBarStyleTest)
#include "BandedScrollBarStyleTest.moc"
