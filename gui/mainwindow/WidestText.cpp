/*
 * Measures candidate texts in a font to build the widest text a figure can take. WidestDigits
 * repeats the widest digit, and WidestOf picks the widest of a list. The id and rate helpers
 * combine them in the layouts of connection ids and FormatRate.
 */
#include "WidestText.h"

#include <QFontMetricsF>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// digits10 of uint32_t is 9, so ids get 10 digits, enough for 4294967295.
constexpr int kConnectionIdDigits = std::numeric_limits<uint32_t>::digits10 + 1;
// Digits before the point: "99999.99 MB/s" is about 100 GB/s; below 1 MB/s the texts are at
// most "1024.00 KB/s".
constexpr int kMegabyteRateDigits = 5;
constexpr int kSmallRateDigits = 4;

}  // namespace

// The fractional advance is rounded up, so 40.3 pixels becomes 41.
int WholeWidth(const QWidget& widget, const QString& text) {
    return static_cast<int>(
        std::ceil(QFontMetricsF(widget.font(), &widget).horizontalAdvance(text)));
}

QString WidestDigits(const QFontMetrics& metrics, int count) {
    QChar widest = QLatin1Char('0');
    // Strictly greater keeps the first of equally wide digits, so a font with even digits yields
    // zeros.
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    return QString(count, widest);
}

QString WidestOf(const QFontMetrics& metrics, const QStringList& texts) {
    QString widest;
    // A null string marks that nothing is picked yet, so the first text wins even when empty. An
    // empty list gives a null QString.
    for (const QString& text : texts)
        if (widest.isNull() || metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest))
            widest = text;
    return widest;
}

QString WidestConnectionId(const QFontMetrics& metrics) {
    return WidestDigits(metrics, kConnectionIdDigits);
}

QString WidestRate(const QFontMetrics& metrics) {
    // Two widest digits follow the point, matching FormatRate's two decimals.
    const QString decimals = QLatin1Char('.') + WidestDigits(metrics, 2);
    return WidestOf(
        metrics, {WidestDigits(metrics, kMegabyteRateDigits) + decimals + QStringLiteral(" MB/s"),
                  WidestDigits(metrics, kSmallRateDigits) + decimals + QStringLiteral(" KB/s"),
                  WidestDigits(metrics, kSmallRateDigits) + decimals + QStringLiteral(" B/s")});
}
