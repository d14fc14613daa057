#pragma once
// Rows of any cells, for the tests of the list controls: per row its texts, its image (an
// index into the model's images) and the kind and value of each cell that is not plain text.
// A click on a check box sets its value; a change to what a row holds already emits nothing.

#include <QIcon>
#include <QList>
#include <QStringList>
#include <map>
#include <utility>

#include "gui/controls/CustomListCells.h"
#include "gui/controls/ReportRows.h"

struct CellRow {
    QStringList texts;
    int image = -1;                                 // none
    std::map<int, std::pair<CellKind, int>> cells;  // by column: kind and value
    bool operator==(const CellRow&) const = default;
};

class CCellRows : public CReportRows<CellRow> {
public:
    explicit CCellRows(QStringList titles, QList<QIcon> images = {})
        : CReportRows(std::move(titles), nullptr), m_images(std::move(images)) {}

    // Appends a row with text in column 0; its index.
    int AddRow(const QString& text, int image = -1) {
        Append({CellRow{{text}, image, {}}});
        return Count() - 1;
    }
    void RemoveRow(int row) { Remove(row); }
    void SetText(int row, int column, const QString& text) {
        CellRow changed = At(row);
        while (changed.texts.size() <= column) changed.texts << QString();
        changed.texts[column] = text;
        Set(row, std::move(changed));
    }
    // Makes the cell a check box or progress bar at value 0.
    void SetKind(int row, int column, CellKind kind) {
        CellRow changed = At(row);
        changed.cells[column] = {kind, 0};
        Set(row, std::move(changed));
    }
    void SetValue(int row, int column, int value) {
        CellRow changed = At(row);
        changed.cells[column].second = value;
        Set(row, std::move(changed));
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != CustomListRole::CellValue || !index.isValid() ||
            Kind(index) != CellKind::CheckBox)
            return false;
        SetValue(index.row(), index.column(), value.toInt());
        return true;
    }

protected:
    QVariant CellData(const QModelIndex& index, int role) const override {
        const CellRow& row = At(index.row());
        const auto cell = row.cells.find(index.column());
        switch (role) {
            case Qt::DisplayRole: return row.texts.value(index.column());
            case Qt::DecorationRole:
                return index.column() == 0 ? QVariant(m_images.value(row.image)) : QVariant();
            case CustomListRole::CellKind: return static_cast<int>(Kind(index));
            case CustomListRole::CellValue:
                return cell == row.cells.end() ? 0 : cell->second.second;
            default: return QVariant();
        }
    }

private:
    CellKind Kind(const QModelIndex& index) const {
        const CellRow& row = At(index.row());
        const auto cell = row.cells.find(index.column());
        return cell == row.cells.end() ? CellKind::Text : cell->second.first;
    }

    QList<QIcon> m_images;
};
