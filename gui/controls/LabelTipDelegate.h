#pragma once
// Draws list cells as the style does, and gives a cell that shows its text cut off (elided) a
// tool tip with the whole text: hovering a cell that shows all of its text shows nothing.
// A cell with a tool tip of its own (Qt::ToolTipRole) keeps it. A tip follows its cell while
// it shows: when the cell's text changes (a transfer's rate, a renamed user) the tip shows the
// new text, and it goes when the text fits or the cell goes.
//
// The tip shows the text as plain text, whatever it holds: cells show client text (user
// names, commands, log lines).
//
// While the view has the focus, a dotted frame marks its current cell, so that a keyboard
// user sees where the focus is, selected or not.

#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <vector>

class CLabelTipDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit CLabelTipDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // True when the cell's text does not fit where the cell draws it.
    bool IsLabelCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The tip of a cut-off text: the text as it is, escaped; on one line, or wrapped at its
    // blanks when wrap is set.
    static QString TipText(const QString& text, bool wrap);
    // The edges of the dotted focus frame on rect's outer pixels, in colour.
    static void PaintFocusFrame(QPainter* painter, const QRect& rect, const QColor& colour,
                                Qt::Edges edges);

protected:
    // Where the cell draws its text: the style's text rectangle less the style's text margins.
    // A null rectangle: the cell draws no text (it never gets a tip).
    virtual QRect LabelRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    // Shows the tip of index's cut-off text at globalPos and follows the cell from then on;
    // false (and nothing shown) when the text is not cut off.
    bool ShowTip(QAbstractItemView* view, const QModelIndex& index,
                 const QStyleOptionViewItem& option, const QPoint& globalPos);
    // After a change of the model: the followed tip shows its cell's text as it is now, or
    // goes.
    void RefreshTip();
    void StopFollowing();

    QPointer<QAbstractItemView> m_tipView;
    QPointer<const QAbstractItemModel> m_tipModel;
    QPersistentModelIndex m_tipIndex;
    QStyleOptionViewItem m_tipOption;
    QPoint m_tipPosition;
    QString m_tipText;  // as shown
    std::vector<QMetaObject::Connection> m_tipWatch;
};
