/*
 * Takes over a view's item delegate to edit first-column labels in a QLineEdit, while painting,
 * sizing and tips still go through the delegate the view had before. The view creates the editor
 * through createEditor, which records it and its index in m_editor and m_index; destroyEditor
 * clears them again. EndEdit ends the open edit. A commit emits commitData, so the view calls
 * setModelData, which gives the text to the commit handler instead of writing the model. A cancel
 * closes and tells the handler there is no text, and a drop only closes. The event filter catches
 * Escape, Return and Enter on the editor and ends the edit synchronously.
 */
#include "LabelEditDelegate.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

namespace {

// An editor is never narrower than this, however short the label.
constexpr int kMinimumEditorWidth = 120;

bool IsEndKey(const QKeyEvent* event) {
    const int key = event->key();
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

// m_painter is read from the view before setItemDelegate replaces it, so it holds the view's
// former delegate; as a QPointer it goes null if that delegate is deleted, and paint, sizeHint and
// helpEvent then fall back to this class's own drawing.
CLabelEditDelegate::CLabelEditDelegate(QAbstractItemView* view, Commit commit)
    : QStyledItemDelegate(view),
      m_view(view),
      m_painter(view->itemDelegate()),
      m_commit(std::move(commit)) {
    view->setItemDelegate(this);
    // Replaces the view's triggers: a double click no longer opens an editor.
    view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
}

bool CLabelEditDelegate::Edit(const QModelIndex& index) {
    if (!index.isValid() || m_editor) return false;
    const QModelIndex label = index.siblingAtColumn(0);
    if (!(label.flags() & Qt::ItemIsEditable)) return false;
    m_view->scrollTo(label);
    m_view->edit(label);
    // The view calls createEditor only when it actually opens an editor, so m_editor tells whether
    // this call succeeded.
    return m_editor != nullptr;
}

bool CLabelEditDelegate::CommitOpenEdit() {
    if (!m_editor) return false;
    EndEdit(End::Commit);
    return true;
}

void CLabelEditDelegate::DropOpenEdit() { EndEdit(End::Drop); }

void CLabelEditDelegate::EndEdit(End end) {
    const QPointer<QLineEdit> editor = m_editor;
    if (!editor) return;
    // Copied before closeEditor, because the view answers it by calling destroyEditor, which
    // clears m_index.
    const QPersistentModelIndex index = m_index;
    if (end == End::Commit) {
        // The view hands the text to setModelData while the editor is still open.
        emit commitData(editor);
        if (editor) emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        return;
    }
    // Cancel and Drop close alike, reverting the model cache; only Cancel then tells the handler,
    // with no text and the index copied above.
    emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    if (end == End::Cancel && m_commit) m_commit(index, std::nullopt);
}

QWidget* CLabelEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("labelEdit"));
    m_editor = editor;
    // createEditor is const, so the open editor and its index live in mutable members for Edit,
    // EndEdit and the event filter.
    m_index = index;
    return editor;
}

void CLabelEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit) return;
    edit->setText(index.data(Qt::DisplayRole).toString());
    edit->selectAll();
}

void CLabelEditDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                      const QModelIndex& index) const {
    // The handler sets the label itself once the engine took the new name.
    const auto* edit = qobject_cast<QLineEdit*>(editor);
    // The model argument is never written. A persistent index goes to the handler, so it stays
    // valid if rows move while the handler runs.
    if (edit && m_commit) m_commit(QPersistentModelIndex(index), edit->text());
}

void CLabelEditDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    QRect rect = editor->geometry();
    // Example: a cell 80 pixels wide gets a 120-pixel editor from the same left edge; a cell 200
    // wide keeps 200.
    rect.setWidth(std::max(rect.width(), kMinimumEditorWidth));
    editor->setGeometry(rect);
}

void CLabelEditDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    // Only the tracked editor resets the state, so destroying another editor leaves the open edit
    // recorded.
    if (editor == m_editor) {
        m_editor = nullptr;
        m_index = QPersistentModelIndex();
    }
    QStyledItemDelegate::destroyEditor(editor, index);
}

void CLabelEditDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (m_painter)
        m_painter->paint(painter, option, index);
    else
        QStyledItemDelegate::paint(painter, option, index);
}

QSize CLabelEditDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    if (m_painter) return m_painter->sizeHint(option, index);
    return QStyledItemDelegate::sizeHint(option, index);
}

bool CLabelEditDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    // The tips of cut-off labels are the painting delegate's.
    if (m_painter) return m_painter->helpEvent(event, view, option, index);
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool CLabelEditDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_editor) return QStyledItemDelegate::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride && IsEndKey(static_cast<QKeyEvent*>(event))) {
        // Taken before any shortcut of the frame sees them.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && IsEndKey(static_cast<QKeyEvent*>(event))) {
        // At once, not queued as Qt's own Enter is: a command that follows finds it done.
        EndEdit(static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape ? End::Cancel
                                                                        : End::Commit);
        return true;
    }
    // Other events, the focus leaving the editor among them, get Qt's own handling, which commits
    // and closes by itself.
    return QStyledItemDelegate::eventFilter(watched, event);
}
