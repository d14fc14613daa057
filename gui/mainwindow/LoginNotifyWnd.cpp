/*
 * Shows a small popup that stays on top and never takes focus or input. Create places it at the
 * work area's lower right corner unless the platform is Wayland. SetText stores the text and
 * repaints it, and Show makes the popup visible and restarts a single-shot timer whose timeout
 * hides it.
 */
#include "LoginNotifyWnd.h"

#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "gui/framework/GuiResources.h"
#include "gui/framework/GuiServices.h"

namespace {

constexpr int kFontPoints = 8;
constexpr int kIconSize = 32;
constexpr QPoint kIconPosition{2, 5};
constexpr QPoint kTextOffset{40, 8};
const QColor kTextColour(0, 119, 70);

}  // namespace

CLoginNotifyWnd::CLoginNotifyWnd(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::WindowTransparentForInput),
      m_font(QStringLiteral("Verdana")),
      m_icon(LoadIconResource(kIconId)) {
    setWindowTitle(QStringLiteral("Vintrell"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    m_font.setPointSize(kFontPoints);
    m_font.setWeight(QFont::Medium);
    m_font.setItalic(true);
    // Single-shot, so each Show gets exactly one timeout, and that timeout hides the popup.
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

bool CLoginNotifyWnd::CanBePlaced() {
    // Any platform name that begins with "wayland" counts as unplaceable.
    return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

bool CLoginNotifyWnd::Create() {
    if (!CanBePlaced()) return false;
    // Example: a work area at 0,0 of 1920×1040 puts the popup's corner at 1750,995.
    const QRect area = GuiServices::Screen().WorkArea();
    // Right and bottom as the work area's edges, not QRect's last pixels.
    setGeometry(area.x() + area.width() - kWidth, area.y() + area.height() - kHeight, kWidth,
                kHeight);
    return true;
}

void CLoginNotifyWnd::SetText(const QString& text) {
    m_text = text;
    update();
}

void CLoginNotifyWnd::Show() {
    show();
    raise();
    update();
    m_hideTimer.start(m_showMs);
}

void CLoginNotifyWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::ToolTipBase));
    // The sunken edge of a client-edged window.
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = 2;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
    // With an empty text, only the background and the frame are drawn.
    if (m_text.isEmpty()) return;
    m_icon.paint(&painter, QRect(kIconPosition, QSize(kIconSize, kIconSize)));
    painter.setFont(m_font);
    painter.setPen(kTextColour);
    // The rectangle is shifted, not shrunk, so text running past its right or bottom edge is
    // clipped by the widget.
    painter.drawText(rect().translated(kTextOffset), Qt::AlignLeft | Qt::AlignTop, m_text);
}
