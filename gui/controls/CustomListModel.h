#pragma once
// The rows of a CCustomListCtrl: per row the texts of its columns, its image, its item data
// and the kind and value of each cell (text, check box or progress bar).
//
// A row's cells are part of the row: inserting or deleting rows moves them with their row, so
// deleting a finished transfer never hands its progress cell to the row below. Setting a text,
// item data, image, kind or value to what it is already changes nothing and emits nothing.

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

enum class CellKind { Text = 0, CheckBox = 1, Progress = 2 };

class CCustomListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Roles beside Qt's: the cell's kind (int of CellKind), value, and the row's image index
    // (-1 none) and item data.
    enum Role { CellKindRole = Qt::UserRole + 1, CellValueRole, ImageRole, ItemDataRole };
    // Every row starts with this many cells; setting a cell's kind makes room for it.
    static constexpr int kInitialCells = 8;

    explicit CCustomListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Inserts a column before column (appends when column is out of range); its index.
    int InsertColumn(int column, const QString& title, Qt::Alignment alignment);
    // Removes a column with its texts and cells in every row; false when out of range.
    bool DeleteColumn(int column);
    // Inserts a row before index (appends when index is out of range): text in column 0, the
    // image index, item data 0, every cell text. Returns its index.
    int InsertItem(int index, const QString& text, int image);
    bool DeleteItem(int row);
    void DeleteAllItems();

    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    bool SetItemData(int row, quintptr data);
    quintptr GetItemData(int row) const;
    bool SetItemImage(int row, int image);
    int GetItemImage(int row) const;

    // Sets a cell's kind; check boxes and progress bars start at value 0. False for a row
    // out of range or a negative column.
    bool SetCellKind(int row, int column, CellKind kind);
    CellKind GetCellKind(int row, int column) const;
    // A cell's value (check box: 1 checked; progress: percent). Rows and columns out of range
    // read 0 and are not set.
    bool SetCellValue(int row, int column, int value);
    int GetCellValue(int row, int column) const;

    // The column whose cells a view may edit in place (flags say ItemIsEditable); -1: none.
    // The view's delegate decides what an edit changes: setData takes nothing.
    void SetEditableColumn(int column) { m_editableColumn = column; }

private:
    struct Cell {
        CellKind kind = CellKind::Text;
        int value = 0;
    };
    struct Row {
        QStringList texts;
        int image = -1;
        quintptr data = 0;
        QList<Cell> cells = QList<Cell>(kInitialCells);
    };
    struct Column {
        QString title;
        Qt::Alignment alignment;
    };

    bool HasRow(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }
    const Cell* FindCell(int row, int column) const;
    void EmitRowChanged(int row);

    QList<Column> m_columns;
    QList<Row> m_rows;
    int m_editableColumn = -1;
};
