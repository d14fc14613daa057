/*
 * Keeps the on-screen log's lines in a vector, one row each, and gives the view their texts,
 * category colours and titles. AppendLines and KeepLastRows drop rows from the top to keep the
 * list bounded, and every vector edit sits between the matching begin/end calls so the view stays
 * in step. Lines, LineText and JoinedText turn rows back into text for saving and copying.
 */
#include "LogListModel.h"

#include <QBrush>
#include <algorithm>
#include <ctime>

#include "foundation/Messages.h"
#include "gui/controls/ColorRef.h"

namespace {

constexpr char kCellSeparator[] = "  ";

}  // namespace

CLogListModel::CLogListModel(QObject* parent) : QAbstractTableModel(parent) {}

uint32_t CLogListModel::ColourOfCategory(int category) {
    switch (category) {
        case LogCategory::Command: return MakeColorRef(18, 70, 120);
        case LogCategory::Error:
        // A line that is both an error and a connection event takes the error colour.
        case LogCategory::Error | LogCategory::Connection: return MakeColorRef(187, 0, 16);
        case LogCategory::Connection: return MakeColorRef(18, 70, 150);
        case LogCategory::Reply: return MakeColorRef(0, 120, 64);
        default: return MakeColorRef(0, 0, 0);
    }
}

int CLogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CLogListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString CLogListModel::Text(const Line& line, int column) const {
    switch (column) {
        case kTime: {
            if (!line.hasTime) return QString();
            const auto seconds = static_cast<std::time_t>(line.time);
            std::tm local{};
            char formatted[64] = {};
            // When localtime_r fails, formatted stays all zeros and the cell is empty.
            if (localtime_r(&seconds, &local))
                std::strftime(formatted, sizeof formatted, "%b %d %H:%M:%S", &local);
            return QString::fromLatin1(formatted);
        }
        case kConnection:
            // A connection id of -1 marks a line that belongs to no connection, shown as an empty
            // cell.
            return line.connectionId == -1
                       ? QString()
                       : QString::number(static_cast<unsigned>(line.connectionId));
        case kMessage: {
            QString message = line.text;
            // Each CRLF becomes two blanks, so a message of several lines stays on one row.
            return message.replace(QStringLiteral("\r\n"), QStringLiteral("  "));
        }
        default: return QString();
    }
}

QVariant CLogListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
    const Line& line = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: return Text(line, index.column());
        case Qt::ForegroundRole: return QBrush(ColorFromColorRef(ColourOfCategory(line.category)));
        // A white background whatever the view's palette, so every category colour reads against
        // the same ground.
        case Qt::BackgroundRole: return QBrush(Qt::white);
        default: return QVariant();
    }
}

QVariant CLogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display text is given; titles have no alignment or other roles here.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount)
        return QVariant();
    switch (section) {
        case kBlank: return tr(" ");
        case kTime: return tr("Time Stamp");
        case kConnection: return tr("User ID");
        default: return tr("Message");
    }
}

Qt::ItemFlags CLogListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool CLogListModel::AppendLines(std::vector<Line> lines, int maxRows) {
    if (lines.empty()) return false;
    // One line at a time: a list of more than maxRows rows (and not empty) loses its top row,
    // then the line is appended. The end of that, reached in one step:
    const int64_t held = static_cast<int64_t>(m_rows.size());
    const int64_t added = static_cast<int64_t>(lines.size());
    const int64_t most = std::max(maxRows, 0);
    // Example: 3 rows held, maxRows 5, 4 lines added: held is not above most, so kept is min(7, 6)
    // = 6, dropped is 1, and it is an old row; the list ends at 6 rows, one more than maxRows,
    // because the per-line rule checks the size before each append. With 10 rows held, maxRows 5
    // and 2 added, kept stays 10 and the 2 oldest rows go.
    const int64_t kept = held > most ? held : std::min(held + added, most + 1);
    const int64_t dropped = held + added - kept;  // from the top of old rows and new lines
    const int64_t droppedRows = std::min(dropped, held);
    const int64_t droppedLines = dropped - droppedRows;
    if (droppedRows > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(droppedRows) - 1);
        // Old rows go first and in one block, which equals dropping one top row per appended line.
        m_rows.erase(m_rows.begin(), m_rows.begin() + droppedRows);
        endRemoveRows();
    }
    if (droppedLines >= added) return false;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added - droppedLines) - 1);
    // Lines that would have been dropped again before the end are skipped; only the tail past
    // droppedLines is moved in.
    std::move(lines.begin() + droppedLines, lines.end(), std::back_inserter(m_rows));
    endInsertRows();
    return true;
}

void CLogListModel::KeepLastRows(int maxRows) {
    // A negative maxRows counts as 0, so every row goes.
    const int64_t dropped = static_cast<int64_t>(m_rows.size()) - std::max(maxRows, 0);
    if (dropped <= 0) return;
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(dropped) - 1);
    m_rows.erase(m_rows.begin(), m_rows.begin() + dropped);
    endRemoveRows();
}

void CLogListModel::Clear() {
    // Returning on empty avoids announcing a removal whose last row would be -1.
    if (m_rows.empty()) return;
    beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
    m_rows.clear();
    endRemoveRows();
}

QString CLogListModel::JoinedText(const Line& line) const {
    // A line with no connection gives an empty middle cell, so four blanks sit between time and
    // message.
    return Text(line, kTime) + kCellSeparator + Text(line, kConnection) + kCellSeparator +
           Text(line, kMessage);
}

QStringList CLogListModel::Lines() const {
    QStringList lines;
    for (const Line& line : m_rows) lines << JoinedText(line);
    return lines;
}

QString CLogListModel::LineText(int row) const {
    // An out-of-range row gives an empty string instead of indexing past the vector.
    if (row < 0 || row >= rowCount()) return QString();
    return JoinedText(m_rows[static_cast<size_t>(row)]);
}
