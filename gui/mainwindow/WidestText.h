#pragma once
// The widest texts the main window's figures can take in a font: a status-bar part or a list
// column made wide enough for them never cuts a number off.

#include <QString>
#include <QStringList>

class QFontMetrics;
class QWidget;

// The pixels text needs in widget's font to show whole: its advance rounded up (a text drawn
// in fewer pixels than its exact advance is elided).
int WholeWidth(const QWidget& widget, const QString& text);

// count digits, each the widest digit of metrics (digits need not be equally wide).
QString WidestDigits(const QFontMetrics& metrics, int count);
// The widest of texts in metrics; "" when there is none.
QString WidestOf(const QFontMetrics& metrics, const QStringList& texts);
// The widest connection id: ids are unsigned 32-bit numbers.
QString WidestConnectionId(const QFontMetrics& metrics);
// The widest text FormatRate gives for rates below 100,000 MB/s.
QString WidestRate(const QFontMetrics& metrics);
