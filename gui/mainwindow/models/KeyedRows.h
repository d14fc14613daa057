#pragma once
// The rows of a list keyed by connection id: in display order, each found by its id in
// constant time. Row is a value type with a member `unsigned id`; at most one row per id.
//
//     KeyedRows<ConnectionRow> rows;
//     rows.Append(ConnectionRow{7, ...});
//     const int row = rows.Find(7);   // -1 when 7 has no row

#include <QHash>
#include <utility>
#include <vector>

template <class Row>
class KeyedRows {
public:
    int Count() const { return static_cast<int>(m_rows.size()); }
    bool Has(int row) const { return row >= 0 && row < Count(); }
    // The row of id, or -1.
    int Find(unsigned id) const { return m_index.value(id, -1); }
    const Row& At(int row) const { return m_rows[static_cast<size_t>(row)]; }
    Row& At(int row) { return m_rows[static_cast<size_t>(row)]; }

    // Appends row (its id must have no row yet); its index.
    int Append(Row row) {
        m_index.insert(row.id, Count());
        m_rows.push_back(std::move(row));
        return Count() - 1;
    }
    // Puts row (its id must have no row yet) in the place of the row at index.
    void Replace(int index, Row row) {
        m_index.remove(At(index).id);
        m_index.insert(row.id, index);
        m_rows[static_cast<size_t>(index)] = std::move(row);
    }
    // Removes count rows from first on; the rows below move up.
    void Remove(int first, int count = 1) {
        for (int row = first; row < first + count; ++row) m_index.remove(At(row).id);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + first + count);
        for (int row = first; row < Count(); ++row) m_index[At(row).id] = row;
    }
    void Clear() {
        m_rows.clear();
        m_index.clear();
    }

private:
    std::vector<Row> m_rows;
    QHash<unsigned, int> m_index;
};
