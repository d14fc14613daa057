#pragma once
// A report list whose cells can be text, a check box or a progress bar: the transfers list,
// the status page's property list and the User Manager's lists.
//
// Options: alternate rows shades every odd row, shaded first column shades column 0 down to
// the bottom of the list (below the last row too, following horizontal scrolling).
// A left click alone (no other button, no Shift or Ctrl) inside a check box toggles it (0
// becomes 1, anything else 0), redraws it and then emits checkBoxClicked; the click goes on
// to select the row as any click does.
//
// The list keeps its rows in a CCustomListModel of its own, or shows a model of typed rows
// that answers the same roles (the main window's lists): then only the getters work, and the
// rows change through that model. Nothing here paints at once: a change is drawn by the next
// paint the event loop runs. A cell whose text is cut off shows the whole text as its tool tip.
// While the list has the focus, a dotted frame marks its current row, selected or not.

#include <QIcon>
#include <QList>
#include <QTableView>

#include "CustomListModel.h"

class CCustomListDelegate;

// Sets view up as a report list, as both list controls are: rows selected one at a time, no
// grid, no editing, fixed rows of at least 17 pixels, headers that are not buttons, the last
// column as wide as the rest of the list.
void SetUpReportView(QTableView& view);

class CCustomListCtrl : public QTableView {
    Q_OBJECT

public:
    // The option bits.
    static constexpr unsigned kAlternateRows = 2;
    static constexpr unsigned kShadedFirstColumn = 4;

    explicit CCustomListCtrl(QWidget* parent = nullptr);
    // Shows rows, a model of typed rows answering CCustomListModel's roles (the display text,
    // CellKindRole, CellValueRole, ImageRole, ItemDataRole), which the list takes as its child.
    CCustomListCtrl(QAbstractItemModel* rows, QWidget* parent);

    // The list's own rows; null while it shows a model of typed rows.
    CCustomListModel* Model() const { return m_model; }

    // Columns and rows of the list's own model (a list of typed rows changes nothing).
    int InsertColumn(int column, const QString& title, Qt::Alignment alignment, int width);
    bool DeleteColumn(int column) { return m_model && m_model->DeleteColumn(column); }
    int InsertItem(int index, const QString& text, int image = -1);
    bool DeleteItem(int row) { return m_model && m_model->DeleteItem(row); }
    void DeleteAllItems() {
        if (m_model) m_model->DeleteAllItems();
    }
    bool SetItemText(int row, int column, const QString& text) {
        return m_model && m_model->SetItemText(row, column, text);
    }
    bool SetItemData(int row, quintptr data) { return m_model && m_model->SetItemData(row, data); }

    // What any model shows: counts, texts, item data and images; "" or 0 (-1 for no image)
    // out of range.
    int GetItemCount() const { return model()->rowCount(); }
    int GetColumnCount() const { return model()->columnCount(); }
    QString GetItemText(int row, int column) const;
    quintptr GetItemData(int row) const;
    int GetItemImage(int row) const;
    CellKind GetCellKind(int row, int column) const;
    // The selected row, or -1.
    int GetSelectedIndex() const;
    void SelectItem(int row);

    // The small images of the rows (image index into images), drawn at size.
    void SetImageList(const QList<QIcon>& images, QSize size = QSize(16, 16));
    QIcon GetImage(int image) const { return m_images.value(image); }
    QSize GetImageSize() const { return m_imageSize; }

    // Cell kinds; the check box and progress forms start at value 0. No redraw.
    void SetCellText(int row, int column) { SetCellKind(row, column, CellKind::Text); }
    void SetCellCheckBox(int row, int column) { SetCellKind(row, column, CellKind::CheckBox); }
    void SetCellProgress(int row, int column) { SetCellKind(row, column, CellKind::Progress); }
    // Stores the value and has the cell redrawn when it changed; a cell out of range, or the
    // value it has, changes nothing.
    void SetCellValue(int row, int column, int value);
    int GetCellValue(int row, int column) const;
    // Has the cell redrawn by the next paint; nothing for a row or column out of range.
    void RedrawCell(int row, int column);
    // The cell's rectangle in the viewport's coordinates (column 0 ends where column 1
    // begins). False for a row or column out of range.
    bool GetCellRect(int row, int column, QRect* rect) const;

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

private:
    void SetCellKind(int row, int column, CellKind kind) {
        if (m_model) m_model->SetCellKind(row, column, kind);
    }
    QVariant CellData(int row, int column, int role) const;
    void SetOption(unsigned option, bool on);
    // The check box under point, when point is inside a check box's square.
    bool HitCheckBox(const QPoint& point, int* row, int* column) const;
    // Has the whole row redrawn (the view itself redraws only the current cell).
    void UpdateRow(int row);

    CCustomListModel* m_model;
    CCustomListDelegate* m_delegate;
    unsigned m_options = 0;
    QList<QIcon> m_images;
    QSize m_imageSize{16, 16};
};
