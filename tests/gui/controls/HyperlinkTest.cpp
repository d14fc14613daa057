// Link labels: colour, hover underline, hand cursor, and a left click handed to the opener.

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

#include "gui/controls/Hyperlink.h"
#include "gui/framework/GuiServices.h"
#include "tests/gui/support/FakeUrlOpener.h"
#include "tests/gui/support/GuiTestMain.h"

// The hover and click checks use a real shown window and a fake opener installed for the test's
// scope.
class HyperlinkTest : public QObject {
    Q_OBJECT

    struct Window {
        QWidget widget;
        QLabel* link;
        QLabel* other;
        // The link label is named "c310" and the test reaches it as item 310. The second label is
        // a place to move the mouse off the link.
        Window() {
            auto* layout = new QVBoxLayout(&widget);
            link = new QLabel(QStringLiteral("Visit the Official Homepage"));
            link->setObjectName(QStringLiteral("c310"));
            other = new QLabel(QStringLiteral("Homepage:"));
            layout->addWidget(link);
            layout->addWidget(other);
            widget.resize(300, 100);
        }
    };

private slots:
    void aLinkIsBlueUnderlinedWhileHoveredAndOpensOnClick() {
        FakeUrlOpener opener;
        // Only the URL opener is installed; clicks reach opener.opened rather than a browser.
        ScopedGuiServices services(nullptr, &opener, nullptr);
        Window window;
        QVERIFY(ConvertDlgItemToHyperlink(&window.widget, 310,
                                          QStringLiteral("https://www.vintrell.example/")));
        // No child answers to 999, so this call must return false and change nothing.
        QVERIFY(!ConvertDlgItemToHyperlink(&window.widget, 999, QStringLiteral("x")));
        window.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.widget));

        // The colour (0, 0, 192) must be both in the palette and on screen. The pixel loop stops
        // at the first matching pixel.
        QCOMPARE(window.link->palette().color(QPalette::WindowText), QColor(0, 0, 192));
        QCOMPARE(window.link->cursor().shape(), Qt::PointingHandCursor);
        const QImage pixels = window.link->grab().toImage();
        bool blue = false;
        for (int x = 0; x < pixels.width() && !blue; ++x)
            for (int y = 0; y < pixels.height() && !blue; ++y)
                blue = pixels.pixelColor(x, y) == QColor(0, 0, 192);
        QVERIFY(blue);

        QVERIFY(!window.link->font().underline());
        QTest::mouseMove(window.link, window.link->rect().center());
        // The underline appears through hover events, so QTRY polls for it for up to 20 seconds.
        // Moving onto the other label must take it away again.
        QTRY_VERIFY_WITH_TIMEOUT(window.link->font().underline(), 20000);
        QTest::mouseMove(window.other, window.other->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(!window.link->font().underline(), 20000);

        // A right click must open nothing; only the left click hands the URL to the opener.
        QTest::mouseClick(window.link, Qt::RightButton);
        QVERIFY(opener.opened.isEmpty());
        QTest::mouseClick(window.link, Qt::LeftButton);
        QCOMPARE(opener.opened, QStringList{QStringLiteral("https://www.vintrell.example/")});
        // Link text stays plain text.
        QCOMPARE(window.link->textFormat(), Qt::PlainText);
    }
};

VINTRELL_GUI_TEST_MAIN(HyperlinkTest)
#include "HyperlinkTest.moc"
