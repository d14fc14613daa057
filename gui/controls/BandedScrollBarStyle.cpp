#include "BandedScrollBarStyle.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QStyleOptionComplex>
#include <algorithm>

namespace {

// Lines of the device per band: the raster engine keeps fills of fewer than 96 on the
// painting thread.
constexpr double kBandLines = 64;

}  // namespace

CBandedScrollBarStyle::CBandedScrollBarStyle(QObject* owner) { setParent(owner); }

void CBandedScrollBarStyle::drawComplexControl(ComplexControl control,
                                               const QStyleOptionComplex* option, QPainter* painter,
                                               const QWidget* widget) const {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const int band = std::max(1, static_cast<int>(kBandLines / ratio));
    const QRect& whole = option->rect;
    if (control != CC_ScrollBar || whole.height() <= band) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The style sets clips of its own, so a band is bounded by its image, not by a clip.
    for (int top = whole.top(); top <= whole.bottom(); top += band) {
        const QRect part(whole.left(), top, whole.width(),
                         std::min(band, whole.bottom() - top + 1));
        QImage image(part.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter bandPainter(&image);
            bandPainter.translate(-part.topLeft());
            QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
        }
        painter->drawImage(part.topLeft(), image);
    }
}
