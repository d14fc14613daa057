/*
 * Lets the user edit item labels in place without going through the view's delegate.
 * CLabelEditCtrl is a line edit that reports the end of an edit through finished(keep).
 * CLabelEditor watches the view and its viewport for F2 and for a slow second click on a selected
 * item. It then places a CLabelEditCtrl over the first-column cell and connects its finished
 * signal to Finish. Finish removes the editor, gives focus back to the view and queues the end
 * handler with the text, or with none after Escape.
 */
#include "LabelEditor.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

bool CLabelEditCtrl::event(QEvent* event) {
    // Taken before any shortcut of the frame sees them.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CLabelEditCtrl::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            emit finished(false);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            emit finished(true);
            return;
        default: QLineEdit::keyPressEvent(event);
    }
}

void CLabelEditCtrl::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    emit finished(true);
}

CLabelEditor::CLabelEditor(QAbstractItemView* view, BeginEdit begin, EndEdit end)
    : QObject(view), m_view(view), m_begin(std::move(begin)), m_end(std::move(end)) {
    m_slowClick.setSingleShot(true);
    // A double click within this interval stops the timer, so only a second click that no double
    // click follows opens the editor.
    m_slowClick.setInterval(QApplication::doubleClickInterval());
    connect(&m_slowClick, &QTimer::timeout, this, [this] {
        if (m_pressedIndex.isValid()) Edit(m_pressedIndex);
    });
    view->installEventFilter(this);
    m_viewport = view->viewport();
    m_viewport->installEventFilter(this);
}

bool CLabelEditor::Edit(const QModelIndex& target) {
    if (!m_enabled || !target.isValid() || m_editor) return false;
    const QModelIndex index = target.siblingAtColumn(0);
    if (m_begin && !m_begin(index)) return false;
    m_index = index;
    m_view->scrollTo(index);
    // Parented to the viewport so that visualRect's coordinates place it over the item; a cell 80
    // pixels wide gets a 120-pixel editor.
    auto* editor = new CLabelEditCtrl(m_view->viewport());
    editor->setObjectName(QStringLiteral("labelEdit"));
    editor->setText(index.data(Qt::DisplayRole).toString());
    editor->selectAll();
    QRect rect = m_view->visualRect(index);
    rect.setWidth(std::max(rect.width(), 120));
    editor->setGeometry(rect);
    connect(editor, &CLabelEditCtrl::finished, this, &CLabelEditor::Finish);
    m_editor = editor;
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    return true;
}

void CLabelEditor::Finish(bool keep) {
    if (!m_editor) return;
    CLabelEditCtrl* editor = m_editor;
    // Cleared before hide: hiding the focused editor sends it a focus-out, and the finished(true)
    // that follows must find no editor and return at once.
    m_editor = nullptr;
    std::optional<QString> text;
    if (keep) text = editor->text();
    editor->hide();
    // Deleted later, because Finish runs from a signal the editor emits inside its own key or
    // focus handler.
    editor->deleteLater();
    if (m_view->isVisible()) m_view->setFocus(Qt::OtherFocusReason);
    const QPersistentModelIndex index = m_index;
    m_index = QPersistentModelIndex();
    // The handler gets copies of the index and text and runs after the current event is done, so
    // it may open boxes; with this as context, the call is dropped if this object is destroyed
    // first.
    QTimer::singleShot(0, this, [this, index, text] {
        if (m_end) m_end(index, text);
    });
}

bool CLabelEditor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == m_view &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
        Edit(m_view->currentIndex());
        // F2 is consumed even when Edit refuses.
        return true;
    }
    // Compared with the pointer kept: while the view is being destroyed it is no view any more.
    if (watched != m_viewport) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            m_slowClick.stop();
            const QModelIndex index = m_view->indexAt(mouse->position().toPoint());
            m_pressedIndex = index;
            // The filter sees the press before the view does, so isSelected tells whether the item
            // was selected before this click.
            m_pressedSelected = mouse->button() == Qt::LeftButton &&
                                mouse->modifiers() == Qt::NoModifier && index.isValid() &&
                                index.column() == 0 && m_view->selectionModel()->isSelected(index);
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (m_pressedSelected && m_view->indexAt(mouse->position().toPoint()) == m_pressedIndex)
                m_slowClick.start();
            m_pressedSelected = false;
            break;
        }
        case QEvent::MouseButtonDblClick: m_slowClick.stop(); break;
        default: break;
    }
    // Mouse events always go on to the view, which selects and handles them as usual.
    return false;
}
