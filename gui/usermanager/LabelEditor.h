#pragma once
// In-place editing of item labels in a tree or list: a line edit over the item, begun with
// F2, a slow second click on the selected item or Edit(). The edit keeps Enter and Escape to
// itself, so they end the edit and never reach the frame (Enter or leaving the edit keeps
// the text, Escape drops it).
//
// The end handler runs from the event loop after the editor is gone, so it may show boxes;
// it decides whether the new text is taken and sets the item's text itself.

#include <QLineEdit>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class QAbstractItemView;

// The line edit of a label edit.
class CLabelEditCtrl : public QLineEdit {
    Q_OBJECT

public:
    explicit CLabelEditCtrl(QWidget* parent) : QLineEdit(parent) {}

signals:
    // The edit ended: keep is false after Escape.
    void finished(bool keep);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class CLabelEditor : public QObject {
    Q_OBJECT

public:
    // Asked before an edit begins; false refuses it.
    using BeginEdit = std::function<bool(const QModelIndex& index)>;
    // The edit ended: the text, or nothing after Escape.
    using EndEdit =
        std::function<void(const QPersistentModelIndex& index, const std::optional<QString>& text)>;

    CLabelEditor(QAbstractItemView* view, BeginEdit begin, EndEdit end);

    // Starts editing the label of index (its first column). False when editing is off, the
    // index is not valid or the begin handler refuses.
    bool Edit(const QModelIndex& index);
    // Whether labels may be edited at all (a list in permissions mode: no).
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    // The open editor, or null.
    CLabelEditCtrl* Editor() const { return m_editor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Finish(bool keep);

    QAbstractItemView* m_view;
    QWidget* m_viewport = nullptr;
    BeginEdit m_begin;
    EndEdit m_end;
    bool m_enabled = true;
    QPointer<CLabelEditCtrl> m_editor;
    QPersistentModelIndex m_index;
    // A click on the item that was already selected starts an edit when no double click
    // follows.
    QTimer m_slowClick;
    QPersistentModelIndex m_pressedIndex;
    bool m_pressedSelected = false;
};
