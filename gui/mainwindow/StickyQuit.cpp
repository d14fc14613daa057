/*
 * Ends the run once. Request keeps the first exit code, dismisses the visible modal windows and,
 * if Exec's loop runs, exits it. The application-wide event filter dismisses modal windows shown
 * later. Exec reports the requested code over the loop's own result.
 */
#include "StickyQuit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

// Filtering every object of the application is what lets a modal window's Show be seen after the
// request.
CStickyQuit::CStickyQuit() { qApp->installEventFilter(this); }

CStickyQuit::~CStickyQuit() { qApp->removeEventFilter(this); }

void CStickyQuit::Request(int exitCode) {
    if (m_requested) return;
    m_requested = true;
    m_exitCode = exitCode;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->isModal()) Dismiss(window);
    // Before Exec there is no loop to exit; Exec then returns m_exitCode without starting one.
    if (m_inExec) QCoreApplication::exit(exitCode);
}

int CStickyQuit::Exec() {
    if (m_requested) return m_exitCode;
    m_inExec = true;
    const int result = QApplication::exec();
    m_inExec = false;
    // A loop ended some other way after a request still yields the requested code.
    return m_requested ? m_exitCode : result;
}

bool CStickyQuit::eventFilter(QObject* watched, QEvent* event) {
    if (m_requested && event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        if (window->isWindow() && window->isModal()) Dismiss(window);
    }
    return false;
}

void CStickyQuit::Dismiss(QWidget* window) {
    // Queued: a dialog being shown has not entered its own event loop yet.
    if (auto* dialog = qobject_cast<QDialog*>(window))
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}
