#pragma once
// A table model of rows keyed by connection id that shows its changes in batches: the rows
// added, removed or changed since the last Commit are shown together at the next one, so a
// stream of events costs its view one insertion, one removal per block of rows and one change
// per changed row per commit, whatever the rate of events. Row is a value type with a member
// `unsigned id`.
//
// Between commits the model keeps the rows it last showed (rowCount), while what a shown row
// holds may change at once (data() tells it; the view hears of it at the commit). A row added
// and removed again before a commit is never shown. A new row takes the place of the row its
// id has shown, or else of a row that goes at the same commit, so that the rows around stay
// where they are and only the rows that changed are redrawn; a view keeps another id out of
// the rows it holds (SetHeldRows: its selection). Lookups by id (Live) see the latest state.
// A model that records what its cells showed (RecordShown) has only the cells that changed
// redrawn.

#include <QAbstractTableModel>
#include <QSet>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "gui/mainwindow/models/KeyedRows.h"

template <class Row>
class CKeyedRowsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : m_shown.Count();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }

    // The shown row of a connection; -1 when none is shown (or its removal waits).
    int RowOf(unsigned connectionId) const {
        return m_leaving.contains(connectionId) ? -1 : m_shown.Find(connectionId);
    }
    // The connection id of a shown row; 0 out of range.
    unsigned IdAt(int row) const { return m_shown.Has(row) ? m_shown.At(row).id : 0; }
    // The rows the next commit will show: what the server has now, while rowCount() still
    // tells what the view shows.
    int LiveCount() const {
        return m_shown.Count() - static_cast<int>(m_leaving.size()) + m_staged.Count();
    }
    // Whether a row the next commit will show (what the server has now) meets predicate.
    template <class Predicate>
    bool AnyLive(Predicate predicate) const {
        for (int row = 0; row < m_staged.Count(); ++row)
            if (predicate(m_staged.At(row))) return true;
        for (int row = 0; row < m_shown.Count(); ++row) {
            const Row& shown = m_shown.At(row);
            if (!m_leaving.contains(shown.id) && predicate(shown)) return true;
        }
        return false;
    }

    // The rows a view holds (selected, say): a row of another id never takes their place.
    void SetHeldRows(std::function<bool(int row)> held) { m_held = std::move(held); }

    // Shows every change since the last commit: new rows take the places of rows that go (top
    // down, in the order they came), the other rows that go are removed, then the changed rows
    // are redrawn, and the new rows left come at the end in the order they came.
    void Commit() {
        TakeLeavingPlaces();
        RemoveLeavingRows();
        if (!m_touched.isEmpty()) {
            std::vector<int> rows;
            for (const unsigned id : std::as_const(m_touched))
                if (const int row = m_shown.Find(id); row >= 0) rows.push_back(row);
            m_touched.clear();
            std::sort(rows.begin(), rows.end());
            for (const int row : rows) ShowChangedCells(row, RecordShown(m_shown.At(row)));
        }
        if (m_staged.Count() > 0) {
            const int first = m_shown.Count();
            beginInsertRows(QModelIndex(), first, first + m_staged.Count() - 1);
            for (int row = 0; row < m_staged.Count(); ++row)
                RecordShown(m_shown.At(m_shown.Append(std::move(m_staged.At(row)))));
            m_staged.Clear();
            endInsertRows();
        }
        Committed();
    }

protected:
    // The columns of a row, a bit each (a model has at most 64 columns).
    using Columns = uint64_t;
    static constexpr Columns kAllColumns = ~Columns{0};

    // After each commit (the rows it brought are shown now).
    virtual void Committed() {}
    // Records what the cells of a row show as it is shown, at its insertion and at each commit
    // that finds it touched; returns the columns whose cells changed since the last record.
    // A model that records nothing has the whole row redrawn.
    virtual Columns RecordShown(Row& row) {
        (void)row;
        return kAllColumns;
    }
    // A new row takes the place of a shown one: what the place shows is the old row's record.
    virtual void TakePlace(Row& row, const Row& shown) {
        (void)row;
        (void)shown;
    }

    const Row& ShownAt(int row) const { return m_shown.At(row); }
    // A shown row whose cells the model redraws itself (dataChanged).
    Row& ShownAt(int row) { return m_shown.At(row); }

    // The latest row of a connection, shown or waiting to be; null when it has none.
    Row* Live(unsigned connectionId) {
        const int staged = m_staged.Find(connectionId);
        if (staged >= 0) return &m_staged.At(staged);
        const int shown = RowOf(connectionId);
        return shown >= 0 ? &m_shown.At(shown) : nullptr;
    }
    const Row* Live(unsigned connectionId) const {
        return const_cast<CKeyedRowsModel*>(this)->Live(connectionId);
    }

    // A new row, shown by the next commit: in the place of the row the connection has shown
    // (so that the rows around it stay where they are), otherwise at the end.
    void Add(Row row) {
        const unsigned id = row.id;
        if (const int staged = m_staged.Find(id); staged >= 0) m_staged.Remove(staged);
        if (const int shown = m_shown.Find(id); shown >= 0) {
            TakePlace(row, m_shown.At(shown));
            m_shown.At(shown) = std::move(row);
            m_leaving.remove(id);
            m_touched.insert(id);
            return;
        }
        m_staged.Append(std::move(row));
    }
    // The connection's row goes; false when it had none.
    bool Remove(unsigned connectionId) {
        if (const int staged = m_staged.Find(connectionId); staged >= 0) {
            m_staged.Remove(staged);
            return true;
        }
        if (RowOf(connectionId) < 0) return false;
        m_leaving.insert(connectionId);
        m_touched.remove(connectionId);
        return true;
    }
    // What a shown row shows changed: its cells are redrawn at the next commit.
    void Touch(unsigned connectionId) {
        if (RowOf(connectionId) >= 0) m_touched.insert(connectionId);
    }

private:
    // One change per run of neighbouring changed cells of the row.
    void ShowChangedCells(int row, Columns changed) {
        const int columns = columnCount();
        for (int column = 0; column < columns;) {
            if (!(changed >> column & 1)) {
                ++column;
                continue;
            }
            int last = column;
            while (last + 1 < columns && (changed >> (last + 1) & 1)) ++last;
            emit dataChanged(index(row, column), index(row, last));
            column = last + 1;
        }
    }

    void TakeLeavingPlaces() {
        if (m_leaving.isEmpty() || m_staged.Count() == 0) return;
        std::vector<int> rows;
        for (const unsigned id : std::as_const(m_leaving)) {
            const int row = m_shown.Find(id);
            if (!m_held || !m_held(row)) rows.push_back(row);
        }
        std::sort(rows.begin(), rows.end());
        const int taken = std::min(static_cast<int>(rows.size()), m_staged.Count());
        for (int place = 0; place < taken; ++place) {
            const int row = rows[static_cast<size_t>(place)];
            m_leaving.remove(m_shown.At(row).id);
            TakePlace(m_staged.At(place), m_shown.At(row));
            m_shown.Replace(row, std::move(m_staged.At(place)));
            ShowChangedCells(row, RecordShown(m_shown.At(row)));
        }
        m_staged.Remove(0, taken);
    }

    void RemoveLeavingRows() {
        if (m_leaving.isEmpty()) return;
        std::vector<int> rows;
        for (const unsigned id : std::as_const(m_leaving)) rows.push_back(m_shown.Find(id));
        m_leaving.clear();
        std::sort(rows.begin(), rows.end(), std::greater<>());
        // From the bottom up, one removal per block of neighbouring rows.
        for (size_t first = 0; first < rows.size();) {
            size_t last = first;
            while (last + 1 < rows.size() && rows[last + 1] == rows[last] - 1) ++last;
            const int top = rows[last];
            const int count = static_cast<int>(last - first) + 1;
            beginRemoveRows(QModelIndex(), top, top + count - 1);
            m_shown.Remove(top, count);
            endRemoveRows();
            first = last + 1;
        }
    }

    KeyedRows<Row> m_shown;
    KeyedRows<Row> m_staged;
    QSet<unsigned> m_leaving;  // shown, to be removed at the next commit
    QSet<unsigned> m_touched;  // shown, to be redrawn at the next commit
    std::function<bool(int row)> m_held;
};
