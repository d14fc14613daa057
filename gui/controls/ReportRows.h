#pragma once
// A report list's model of typed rows: Row values in display order, each change announced
// with its own insertion, removal or redraw. A subclass makes the cells (CellData) from its
// rows and gives the one way to what a row stands for (its entry, address or name).
//
//     struct Watched { CIPAddress address; int failures; };
//     class CWatchedModel : public CReportRows<Watched> { ... };

#include <utility>
#include <vector>

#include "ReportModel.h"

template <class Row>
class CReportRows : public CReportModel {
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : Count();
    }

    // Appends rows at the end, in one insertion.
    void Append(std::vector<Row> rows) {
        if (rows.empty()) return;
        beginInsertRows(QModelIndex(), Count(), Count() + static_cast<int>(rows.size()) - 1);
        for (Row& row : rows) m_rows.push_back(std::move(row));
        endInsertRows();
    }
    // Removes a row; the rows below move up. Nothing out of range.
    void Remove(int row) {
        if (!Has(row)) return;
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    }
    void Clear() {
        if (m_rows.empty()) return;
        beginRemoveRows(QModelIndex(), 0, Count() - 1);
        m_rows.clear();
        endRemoveRows();
    }

protected:
    using CReportModel::CReportModel;

    int Count() const { return static_cast<int>(m_rows.size()); }
    bool Has(int row) const { return row >= 0 && row < Count(); }
    const Row& At(int row) const { return m_rows[static_cast<size_t>(row)]; }

    // Sets a row to value; it is redrawn when that changed what it holds.
    void Set(int row, Row value) {
        if (!Has(row) || m_rows[static_cast<size_t>(row)] == value) return;
        m_rows[static_cast<size_t>(row)] = std::move(value);
        RowChanged(row);
    }

private:
    std::vector<Row> m_rows;
};
