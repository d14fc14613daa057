#include "CustomEditCtrl.h"

#include <QKeyEvent>

CCustomEditCtrl::CCustomEditCtrl(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(false);
}

bool CCustomEditCtrl::event(QEvent* event) {
    // Shortcuts of the window (a dialog's Escape) must not take these keys from the edit.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter ||
            key == Qt::Key_Tab) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void CCustomEditCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
