/*
 * Places the IP Manager pages' controls by dialog-unit rectangles and names each "c<id>" so the
 * pages can find it; AddLabel and PlaceControl both go through PlaceWidget.
 */
#include "PageControls.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStyle>

#include "gui/framework/DialogUnits.h"
#include "gui/framework/EmbeddedDlg.h"

void PlaceWidget(QWidget* widget, int id, const QRect& dialogUnits) {
    // Id 0 leaves the name unset; id 271 gives "c271".
    if (id != 0) widget->setObjectName(QStringLiteral("c%1").arg(id));
    PlaceInDialogUnits(widget, dialogUnits);
}

QLabel* AddLabel(QWidget* page, int id, const QString& text, const QRect& dialogUnits,
                 QWidget* buddy) {
    auto* label = new QLabel(text, page);
    label->setTextFormat(Qt::PlainText);
    if (buddy) label->setBuddy(buddy);
    PlaceWidget(label, id, dialogUnits);
    return label;
}

void WrapButtonText(QAbstractButton* button, const QString& text) {
    // The room beside the check mark or the radio's circle.
    const int indicator = button->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                          button->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    // The text wraps to the width left after the indicator, its spacing and 4 px; the height then
    // grows to the wrapped text's size hint.
    button->setText(WrapText(text, button->fontMetrics(), button->width() - indicator - 4));
    button->resize(button->width(), button->sizeHint().height());
}
