#include "UISettings.h"

#include <QEvent>
#include <QWidget>

namespace {

// The widths of window's frame around its client area; none before the window manager framed
// it.
QMargins FrameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.x() - frame.x(), client.y() - frame.y(),
                    frame.x() + frame.width() - client.x() - client.width(),
                    frame.y() + frame.height() - client.y() - client.height());
}

// Gives window the client size that makes its frame frameSize with these margins.
void ResizeFrame(QWidget& window, QSize frameSize, const QMargins& margins) {
    window.resize(frameSize.shrunkBy(margins));
}

// The window manager frames a window only after it is first shown: until then its margins
// read as none. This watch takes them off the client size once they are known, so the frame
// keeps the stored size, and then goes.
class CFrameSizeWatch : public QObject {
public:
    CFrameSizeWatch(QWidget& window, QSize frameSize)
        : QObject(&window), m_window(window), m_frameSize(frameSize) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != QEvent::Move && event->type() != QEvent::Resize) return false;
        const QMargins margins = FrameMargins(m_window);
        if (margins.isNull()) return false;
        m_window.removeEventFilter(this);
        ResizeFrame(m_window, m_frameSize, margins);
        deleteLater();
        return false;
    }

private:
    QWidget& m_window;
    QSize m_frameSize;
};

}  // namespace

CUISettings::CUISettings() {
    for (const UISettingRow& row : kUISettingRows) this->*row.field = row.initial;
}

void StoreWindowPlacement(const QWidget& window, CUISettings& settings) {
    const QRect frame = window.frameGeometry();
    settings.x = frame.x();
    settings.y = frame.y();
    settings.width = frame.width();
    settings.height = frame.height();
}

void RestoreWindowPlacement(QWidget& window, const CUISettings& settings) {
    const QSize frameSize(settings.width, settings.height);
    const QMargins margins = FrameMargins(window);
    window.move(settings.x, settings.y);
    ResizeFrame(window, frameSize, margins);
    if (margins.isNull()) new CFrameSizeWatch(window, frameSize);
}
