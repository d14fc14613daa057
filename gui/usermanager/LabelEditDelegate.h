#pragma once
// In-place editing of item labels with Qt's own item editing: the view's edit triggers (F2, a
// click on the item that was selected already) or Edit() open a line edit over an item the
// model marks editable. Enter, leaving the edit or Commit() end it with its text; Escape ends
// it without; Drop() ends it without a word.
//
// The commit handler runs at once, while the view and its items are as the edit left them,
// so an edit is never lost to what ends it (a click elsewhere, a change of selection, the
// frame closing). The handler decides whether the text is taken and sets the item's text
// itself; it may show boxes. The delegate paints, and shows tips, as the view's own delegate
// did.

#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

class QAbstractItemView;

class CLabelEditDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // The edit ended: the text, or nothing after Escape.
    using Commit =
        std::function<void(const QPersistentModelIndex& index, const std::optional<QString>& text)>;

    // Becomes view's delegate, painting with the delegate view had; view edits on F2 and on
    // a click on the selected item.
    CLabelEditDelegate(QAbstractItemView* view, Commit commit);

    // Opens the editor on index's label (its first column). False when index may not be
    // edited (the model does not mark it editable) or an editor is open already.
    bool Edit(const QModelIndex& index);
    // Ends the open edit with its text, as Enter does. False when none was open.
    bool CommitOpenEdit();
    // Ends the open edit, dropping its text without telling the commit handler.
    void DropOpenEdit();
    // The open editor, or null.
    QLineEdit* Editor() const { return m_editor; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Ends the open edit: committed (the handler hears the text), cancelled (the handler
    // hears nothing after Escape) or dropped (the handler hears nothing at all).
    enum class End { Commit, Cancel, Drop };
    void EndEdit(End end);

    QAbstractItemView* m_view;
    QPointer<QAbstractItemDelegate> m_painter;
    Commit m_commit;
    // Set while an editor is open (editors are made one at a time, by a const function).
    mutable QPointer<QLineEdit> m_editor;
    mutable QPersistentModelIndex m_index;
};
