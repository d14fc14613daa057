/*
 * Makes a QLabel act as a link: a CHyperlink, owned by the label, filters its events, underlines
 * the text while the pointer is inside, and opens the address on a left-button release within the
 * label.
 */
#include "Hyperlink.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include "gui/framework/GuiServices.h"

CHyperlink::CHyperlink(QLabel* label, const QString& url)
    : QObject(label), m_label(label), m_url(url) {
    m_label->setTextFormat(Qt::PlainText);
    QPalette colors = m_label->palette();
    colors.setColor(QPalette::WindowText, kHyperlinkColor);
    m_label->setPalette(colors);
    m_label->setCursor(Qt::PointingHandCursor);
    // Without tracking, moves arrive only while a button is held, so the underline would not
    // follow the pointer.
    m_label->setMouseTracking(true);
    m_label->installEventFilter(this);
}

bool CHyperlink::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_label) return false;
    switch (event->type()) {
        case QEvent::Enter: SetHovered(true); break;
        case QEvent::MouseMove:
            // While a button is held the label keeps getting moves from outside it.
            SetHovered(
                m_label->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()));
            break;
        case QEvent::Leave: SetHovered(false); break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                m_label->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                GuiServices::UrlOpener().Open(m_url);
            break;
        default: break;
    }
    // Never consumes the event, so the label still handles every event itself.
    return false;
}

void CHyperlink::SetHovered(bool hovered) {
    // Returns early when nothing changes, so repeated moves inside the label do not set the font
    // again.
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    QFont font = m_label->font();
    font.setUnderline(hovered);
    m_label->setFont(font);
}

bool ConvertStaticToHyperlink(QLabel* label, const QString& url) {
    new CHyperlink(label, url);
    return true;
}

bool ConvertDlgItemToHyperlink(QWidget* dialog, int id, const QString& url) {
    // An id of 1001 looks for the child named "c1001"; findChild searches all descendants.
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("c%1").arg(id));
    if (!label) return false;
    return ConvertStaticToHyperlink(label, url);
}
