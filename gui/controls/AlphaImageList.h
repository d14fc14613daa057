#pragma once
// A strip of equal images (the main window's toolbar) kept in three variants: colour as
// drawn, hot (each channel c becomes 255 x (c / 255)^1.4, a little darker) and grey
// (B = G = R = 255 x (0.299 R + 0.587 G + 0.114 B) / 255). Alpha is kept. In an image without
// alpha (24-bit), RGB(192, 192, 192) is the transparent colour: such pixels become transparent
// and keep their colour in every variant.

#include <QIcon>
#include <QImage>
#include <QList>
#include <QSize>

class CAlphaImageList {
public:
    enum Which { kColour = 0, kHot = 1, kGrey = 2 };
    // The transparent colour of images without alpha.
    static constexpr QRgb kMaskColour = 0xFFC0C0C0;

    // Empties the lists and takes the image size; withVariants 1 keeps hot and grey variants
    // too, anything else the colour images only. True.
    bool Create(int cx, int cy, int withVariants, int count);
    // Appends the images of the strip bitmap (width a multiple of cx) of resources/bitmaps/.
    // False before Create or when the bitmap does not exist.
    bool LoadBitmap(int bitmapId);
    bool LoadBitmap(const QImage& strip);

    // The images of one variant; empty for another value of which, or without variants.
    QList<QImage> GetImageList(int which) const;
    int GetImageCount() const { return static_cast<int>(m_colour.size()); }
    // An icon of image index whose Normal mode shows the normalList variant and whose Active
    // mode (hovered) the activeList variant.
    QIcon GetIcon(int index, int normalList, int activeList) const;

    // The variants of one pixel; hasAlpha false for 24-bit images (mask colour kept).
    static QRgb HotPixel(QRgb pixel, bool hasAlpha);
    static QRgb GreyPixel(QRgb pixel, bool hasAlpha);

private:
    QSize m_size{-1, -1};
    bool m_withVariants = false;
    QList<QImage> m_colour;
    QList<QImage> m_hot;
    QList<QImage> m_grey;
};
