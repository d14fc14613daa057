#pragma once
// What the models of the report lists share: columns with fixed titles, every title and cell
// left-aligned, cells that can be selected and never hold children. A subclass gives the
// rows (rowCount) and what each cell shows (CellData); CReportRows keeps typed rows for it.

#include <QAbstractTableModel>
#include <QStringList>

class CReportModel : public QAbstractTableModel {
    Q_OBJECT

public:
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The alignment, and CellData for every other role.
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    // Columns with the titles, in that order.
    CReportModel(QStringList titles, QObject* parent);

    // What the cell at index (a valid one) shows in role.
    virtual QVariant CellData(const QModelIndex& index, int role) const = 0;
    // What the row shows changed: its cells are redrawn.
    void RowChanged(int row);

private:
    QStringList m_titles;
};
