#pragma once
// A report list whose cells can be text, a check box or a progress bar: the view of a model
// of typed rows (the transfers list, the status page's property list, the User Manager's and
// the IP Manager's lists). The model makes each cell's text, alignment, image (a QIcon in
// Qt::DecorationRole, drawn at the list's icon size) and kind and value (CustomListRole).
//
// Options: alternate rows shades every odd row, shaded first column shades column 0 down to
// the bottom of the list (below the last row too, following horizontal scrolling).
// A left click alone (no other button, no Shift or Ctrl) inside a check box offers the model
// the new state (1 for 0, anything else 0); when the model takes it, checkBoxClicked follows.
// The click goes on to select the row as any click does.
//
// Nothing here paints at once: a change is drawn by the next paint the event loop runs. Under
// the display turn's paint budget (CPaintBudget) a long repaint is painted a few rows at a time,
// the rows left keeping their old pixels until the next step. A cell whose text is cut off
// shows the whole text as its tool tip. While the list has the focus, a dotted frame marks its
// current row, selected or not.

#include <QTableView>

#include "CustomListCells.h"

class CCustomListDelegate;

// Sets view up as a report list, as both list controls are: rows selected one at a time, no
// grid, no editing, one stop of the Tab chain (Tab leaves the list, the arrows move in it), fixed
// rows of at least 17 pixels, headers that are not buttons, the last column as wide as the rest of
// the list.
void SetUpReportView(QTableView& view);

class CCustomListCtrl : public QTableView {
    Q_OBJECT

public:
    // The option bits.
    static constexpr unsigned kAlternateRows = 2;
    static constexpr unsigned kShadedFirstColumn = 4;

    // Shows rows, which the list takes as its child. Another model may take its place
    // (setModel); the columns then need their widths again.
    CCustomListCtrl(QAbstractItemModel* rows, QWidget* parent = nullptr);
    // Shows rows in place of the model shown (which stays its owner's).
    void setModel(QAbstractItemModel* rows) override;

    // What the model shows: counts, texts, kinds and values; "", Text and 0 out of range.
    int GetItemCount() const { return model()->rowCount(); }
    int GetColumnCount() const { return model()->columnCount(); }
    QString GetItemText(int row, int column) const;
    CellKind GetCellKind(int row, int column) const;
    int GetCellValue(int row, int column) const;
    // The selected row, or -1.
    int GetSelectedIndex() const;
    void SelectItem(int row);

    // Changes a check box as a click at point does (the key that stands for a click gives the
    // box's centre). False, and no signal, for a cell that is no check box or a state the
    // model refused.
    bool ToggleCheckBox(int row, int column, QPoint point);
    bool ToggleCheckBox(int row, int column);
    // Has the cell redrawn by the next paint; nothing for a row or column out of range.
    void RedrawCell(int row, int column);
    // The cell's rectangle in the viewport's coordinates (column 0 ends where column 1
    // begins). False for a row or column out of range.
    bool GetCellRect(int row, int column, QRect* rect) const;
    // The square of a check-box cell, drawn and hit; empty for any other cell.
    QRect CheckBoxRect(int row, int column) const;

    void SetAlternateRows(bool on) { SetOption(kAlternateRows, on); }
    void SetShadedFirstColumn(bool on) { SetOption(kShadedFirstColumn, on); }
    bool GetAlternateRows() const { return m_options & kAlternateRows; }
    bool GetShadedFirstColumn() const { return m_options & kShadedFirstColumn; }

    // The row the focus mark frames: the current row while the list has the focus, else -1.
    int FocusMarkRow() const;

signals:
    // A check box changed by a click: its row and column, and the click's point in the
    // viewport's coordinates.
    void checkBoxClicked(int row, int column, QPoint point);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    // Rows came or went: the scroll bar follows. Only the rows from the first that moved on
    // are redrawn (UpdateRowsFrom), where the view would lay out and redraw the whole list.
    void RowCountChanged();
    // Has the rows from row on, and the list's empty end below them, redrawn.
    void UpdateRowsFrom(int row);
    // Paints part of the viewport, background and cells.
    void PaintPart(const QRegion& part);
    QVariant CellData(int row, int column, int role) const;
    void SetOption(unsigned option, bool on);
    // Has the whole row redrawn (the view itself redraws only the current cell).
    void UpdateRow(int row);

    CCustomListDelegate* m_delegate;
    unsigned m_options = 0;
};
