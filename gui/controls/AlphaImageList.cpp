/*
 * Cuts a strip into equal images and, with variants on, derives a hot and a grey copy of each by a
 * per-pixel transform. Create must come first: it sets the size, without which both LoadBitmap
 * overloads return false, and empties the lists that each LoadBitmap appends to. The three lists
 * stay index-aligned, so GetIcon can pair one image's variants.
 */
#include "AlphaImageList.h"

#include <QPixmap>
#include <cmath>

#include "gui/framework/GuiResources.h"

namespace {

// Above 1, mid-tones darken while 0 and 255 stay fixed: 128 gives 255 x (128/255)^1.4, about 97.2,
// truncated to 97.
constexpr double kHotExponent = 1.4;

int HotChannel(int channel) {
    return static_cast<int>(255.0 * std::pow(channel / 255.0, kHotExponent));
}

bool IsMaskColour(QRgb pixel) {
    // Compares RGB only, so a mask pixel matches whatever its alpha.
    return (pixel & 0x00FFFFFF) == (CAlphaImageList::kMaskColour & 0x00FFFFFF);
}

// A 24-bit image's transparent colour becomes transparent; everything else opaque.
QImage WithMask(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            line[x] = IsMaskColour(line[x]) ? (line[x] & 0x00FFFFFF) : (line[x] | 0xFF000000);
    }
    return out;
}

QImage Transformed(const QImage& image, bool hasAlpha, QRgb (*transform)(QRgb, bool)) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) line[x] = transform(line[x], hasAlpha);
    }
    return out;
}

}  // namespace

QRgb CAlphaImageList::HotPixel(QRgb pixel, bool hasAlpha) {
    // Mask pixels, already transparent after WithMask, pass unchanged so they keep their colour.
    if (!hasAlpha && IsMaskColour(pixel)) return pixel;
    return qRgba(HotChannel(qRed(pixel)), HotChannel(qGreen(pixel)), HotChannel(qBlue(pixel)),
                 qAlpha(pixel));
}

QRgb CAlphaImageList::GreyPixel(QRgb pixel, bool hasAlpha) {
    if (!hasAlpha && IsMaskColour(pixel)) return pixel;
    // Pure red (255, 0, 0) gives 76.245, so grey 76.
    const double luminance = 0.299 * qRed(pixel) + 0.587 * qGreen(pixel) + 0.114 * qBlue(pixel);
    const int grey = static_cast<int>(255.0 * (luminance / 255.0));
    return qRgba(grey, grey, grey, qAlpha(pixel));
}

bool CAlphaImageList::Create(int cx, int cy, int withVariants, int count) {
    m_colour.clear();
    m_hot.clear();
    m_grey.clear();
    // count only reserves room; LoadBitmap may append more or fewer images.
    m_colour.reserve(count);
    m_size = QSize(cx, cy);
    // Only exactly 1 turns variants on.
    m_withVariants = withVariants == 1;
    return true;
}

bool CAlphaImageList::LoadBitmap(int bitmapId) {
    if (m_size.width() < 1) return false;
    const QImage strip = LoadBitmapResource(bitmapId);
    if (strip.isNull()) return false;
    return LoadBitmap(strip);
}

bool CAlphaImageList::LoadBitmap(const QImage& strip) {
    if (m_size.width() < 1 || strip.isNull()) return false;
    const bool hasAlpha = strip.hasAlphaChannel();
    // Leftover columns when the width is not a multiple of cx are dropped; a strip narrower than
    // cx adds nothing yet returns true.
    for (int left = 0; left + m_size.width() <= strip.width(); left += m_size.width()) {
        const QImage image = strip.copy(left, 0, m_size.width(), m_size.height());
        // Without variants the images are kept masked, as in a 4-bit list.
        if (!m_withVariants) {
            m_colour << WithMask(image);
            continue;
        }
        // Without alpha the mask gives transparency before the variants are derived, so all three
        // share it.
        const QImage base =
            hasAlpha ? image.convertToFormat(QImage::Format_ARGB32) : WithMask(image);
        m_colour << base;
        m_hot << Transformed(base, hasAlpha, &CAlphaImageList::HotPixel);
        m_grey << Transformed(base, hasAlpha, &CAlphaImageList::GreyPixel);
    }
    return true;
}

// Without variants the hot and grey lists stay empty.
QList<QImage> CAlphaImageList::GetImageList(int which) const {
    switch (which) {
        case kColour: return m_colour;
        case kHot: return m_hot;
        case kGrey: return m_grey;
        default: return {};
    }
}

QIcon CAlphaImageList::GetIcon(int index, int normalList, int activeList) const {
    const QList<QImage> normal = GetImageList(normalList);
    const QList<QImage> active = GetImageList(activeList);
    QIcon icon;
    // An index outside a list leaves that mode out; with neither mode the icon is null.
    if (index >= 0 && index < normal.size())
        icon.addPixmap(QPixmap::fromImage(normal[index]), QIcon::Normal);
    if (index >= 0 && index < active.size())
        icon.addPixmap(QPixmap::fromImage(active[index]), QIcon::Active);
    return icon;
}
