#pragma once
// Draws list cells as the style does, and gives a cell that shows its text cut off (elided) a
// tool tip with the whole text: hovering a cell that shows all of its text shows nothing.
// A cell with a tool tip of its own (Qt::ToolTipRole) keeps it.
//
// The tip shows the text as plain text, whatever it holds: cells show client text (user
// names, commands, log lines).

#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

class CLabelTipDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit CLabelTipDelegate(QObject* parent = nullptr);

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // True when the cell's text does not fit where the cell draws it.
    bool IsLabelCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The tip of a cut-off text: the text as it is, escaped; on one line, or wrapped at its
    // blanks when wrap is set.
    static QString TipText(const QString& text, bool wrap);

protected:
    // Where the cell draws its text: the style's text rectangle less the style's text margins.
    // A null rectangle: the cell draws no text (it never gets a tip).
    virtual QRect LabelRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
