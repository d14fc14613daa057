// The toolbar's images in colour, hot and grey; the 24-bit transparent colour.

#include <QtTest>
#include <cmath>

#include "gui/controls/AlphaImageList.h"
#include "tests/gui/support/GuiTestMain.h"

class AlphaImageListTest : public QObject {
    Q_OBJECT

private slots:
    void pixelVariants_data() {
        QTest::addColumn<QRgb>("pixel");
        QTest::addColumn<bool>("hasAlpha");
        QTest::addColumn<QRgb>("hot");
        QTest::addColumn<QRgb>("grey");
        // hot: 255 * (c / 255)^1.4 truncated; grey: 0.299 R + 0.587 G + 0.114 B truncated.
        QTest::newRow("white") << qRgba(255, 255, 255, 255) << true << qRgba(255, 255, 255, 255)
                               << qRgba(255, 255, 255, 255);
        QTest::newRow("black") << qRgba(0, 0, 0, 255) << true << qRgba(0, 0, 0, 255)
                               << qRgba(0, 0, 0, 255);
        // 128/255 raised to the power 1.4 is about 0.381, and times 255 that is 97.2, so hot gives
        // 97. Grey keeps 128 because the three weights add up to 1.
        QTest::newRow("mid grey") << qRgba(128, 128, 128, 255) << true << qRgba(97, 97, 97, 255)
                                  << qRgba(128, 128, 128, 255);
        // Alpha 100 passes through both variants. 200/255 raised to 1.4 is about 0.712, giving 181
        // hot; grey is 0.299 × 200 = 59.8, so 59.
        QTest::newRow("red, alpha kept")
            << qRgba(200, 0, 0, 100) << true << qRgba(181, 0, 0, 100) << qRgba(59, 59, 59, 100);
        // Grey is 0.587 × 255 = 149.7, so 149; the blue row gives 0.114 × 255 = 29.07, so 29.
        QTest::newRow("green") << qRgba(0, 255, 0, 255) << true << qRgba(0, 255, 0, 255)
                               << qRgba(149, 149, 149, 255);
        QTest::newRow("blue") << qRgba(0, 0, 255, 255) << true << qRgba(0, 0, 255, 255)
                              << qRgba(29, 29, 29, 255);
        QTest::newRow("192 grey with alpha is a colour")
            << qRgba(192, 192, 192, 255) << true << qRgba(171, 171, 171, 255)
            << qRgba(192, 192, 192, 255);
        // Without alpha, 192 grey is the transparent colour and both variants return it unchanged,
        // alpha 0 included. With alpha it is an ordinary colour and goes to 171 hot.
        QTest::newRow("192 grey in 24 bits stays")
            << qRgba(192, 192, 192, 0) << false << qRgba(192, 192, 192, 0)
            << qRgba(192, 192, 192, 0);
    }

    void pixelVariants() {
        QFETCH(QRgb, pixel);
        QFETCH(bool, hasAlpha);
        QFETCH(QRgb, hot);
        QFETCH(QRgb, grey);
        QCOMPARE(QColor::fromRgba(CAlphaImageList::HotPixel(pixel, hasAlpha)),
                 QColor::fromRgba(hot));
        QCOMPARE(QColor::fromRgba(CAlphaImageList::GreyPixel(pixel, hasAlpha)),
                 QColor::fromRgba(grey));
    }

    void a24BitStripKeepsItsMaskTransparentInEveryVariant() {
        // The strip holds two 24 × 24 images side by side with no alpha channel, and the 192 grey
        // fill is the colour that becomes transparent.
        QImage strip(48, 24, QImage::Format_RGB32);
        strip.fill(QColor(192, 192, 192));
        strip.setPixelColor(5, 5, QColor(200, 0, 0));
        // x 30 in the strip is x 6 in the second image, where it is checked below.
        strip.setPixelColor(30, 7, QColor(0, 0, 255));
        CAlphaImageList images;
        QVERIFY(images.Create(24, 24, 1, 2));
        QVERIFY(images.LoadBitmap(strip));
        QCOMPARE(images.GetImageCount(), 2);
        for (int which :
             {CAlphaImageList::kColour, CAlphaImageList::kHot, CAlphaImageList::kGrey}) {
            const QList<QImage> list = images.GetImageList(which);
            QCOMPARE(list.size(), 2);
            const QColor mask = list[0].pixelColor(0, 0);
            // Mask pixels get alpha 0 but keep their 192 grey RGB in every variant.
            QCOMPARE(mask.alpha(), 0);
            QCOMPARE(QColor(mask.red(), mask.green(), mask.blue()), QColor(192, 192, 192));
            QCOMPARE(list[0].pixelColor(5, 5).alpha(), 255);
        }
        QCOMPARE(images.GetImageList(CAlphaImageList::kColour)[0].pixelColor(5, 5),
                 QColor(200, 0, 0));
        QCOMPARE(images.GetImageList(CAlphaImageList::kHot)[0].pixelColor(5, 5), QColor(181, 0, 0));
        QCOMPARE(images.GetImageList(CAlphaImageList::kGrey)[1].pixelColor(6, 7),
                 QColor(29, 29, 29));
        QVERIFY(images.GetImageList(3).isEmpty());
    }

    void theToolbarStripLoadsNineImagesAndIconsUseTwoVariants() {
        CAlphaImageList images;
        // Loading fails before Create has set up the list.
        QVERIFY(!images.LoadBitmap(243));
        QVERIFY(images.Create(24, 24, 1, 9));
        QVERIFY(images.LoadBitmap(243));
        QCOMPARE(images.GetImageCount(), 9);
        QVERIFY(!images.LoadBitmap(99999));
        // The normal state shows the grey variant and the active state the colour one. A grey
        // pixel therefore has equal red and blue, and the active pixel differs from it.
        const QIcon icon = images.GetIcon(3, CAlphaImageList::kGrey, CAlphaImageList::kColour);
        const QImage normal = icon.pixmap(24, 24, QIcon::Normal).toImage();
        const QImage active = icon.pixmap(24, 24, QIcon::Active).toImage();
        const QColor centre = normal.pixelColor(4, 12);
        QCOMPARE(centre.red(), centre.blue());
        QVERIFY(active.pixelColor(4, 12) != centre);
        // Without variants only the colour images exist.
        CAlphaImageList plain;
        // A third argument of 0 builds no hot or grey variants.
        plain.Create(24, 24, 0, 9);
        QVERIFY(plain.LoadBitmap(243));
        QCOMPARE(plain.GetImageList(CAlphaImageList::kColour).size(), 9);
        QVERIFY(plain.GetImageList(CAlphaImageList::kHot).isEmpty());
    }
};

VINTRELL_GUI_TEST_MAIN(AlphaImageListTest)
#include "AlphaImageListTest.moc"
