#pragma once
// The rows of a CColorListCtrl: texts per column and one text colour per row (the row's item
// data, a 0x00BBGGRR colour), every cell on white. Setting a text or colour to what it is
// already changes nothing and emits nothing.

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <cstdint>

class CColorListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The row's colour as a 0x00BBGGRR number, which other models of coloured rows answer too.
    enum Role { ColorRefRole = Qt::UserRole + 1 };

    explicit CColorListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int InsertColumn(int column, const QString& title);
    // A row with text in column 0 and colour 0 (black) before index (appended when out of
    // range); its index.
    int InsertItem(int index, const QString& text);
    bool DeleteItem(int row);
    void DeleteAllItems();
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    // The row's text colour.
    bool SetItemData(int row, uint32_t color);
    uint32_t GetItemData(int row) const;

private:
    struct Row {
        QStringList texts;
        uint32_t color = 0;
    };
    bool HasRow(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }

    QStringList m_columns;
    QList<Row> m_rows;
};
