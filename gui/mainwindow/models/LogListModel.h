#pragma once
// The rows of the on-screen log: one per log line, oldest first, each in the colour of its
// category on white. Columns " ", "Time Stamp", "User ID", "Message"; data() makes the texts
// (the time as "%b %d %H:%M:%S" local time, CR LF in a message as two blanks).
//
// Lines come in batches: a batch is one removal at the top and one insertion at the bottom,
// with the rows the list would hold had each line come by itself.

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <vector>

class CLogListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kBlank = 0, kTime = 1, kConnection = 2, kMessage = 3, kColumnCount = 4 };

    struct Line {
        int64_t time = 0;      // seconds since 1970
        bool hasTime = false;  // the time column shows it (not for an empty text)
        int connectionId = 0;  // -1: a line of the server's context, shown without an id
        QString text;
        int category = 0;  // a LogCategory bit
    };

    explicit CLogListModel(QObject* parent = nullptr);

    // The text colour (0x00BBGGRR) of a log category.
    static uint32_t ColourOfCategory(int category);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends lines as if one came after the other, each first taking the top row away while
    // the list holds more than maxRows: so it never holds more than maxRows + 1 after a line
    // (a list that held more keeps its length). True when rows were appended.
    bool AppendLines(std::vector<Line> lines, int maxRows);
    // Takes the top rows away until at most maxRows (0 when below) are left.
    void KeepLastRows(int maxRows);
    void Clear();
    // Every row, top to bottom, as time, connection and message joined by two blanks.
    QStringList Lines() const;
    // One row as Lines() has it; "" out of range.
    QString LineText(int row) const;

private:
    QString Text(const Line& line, int column) const;
    QString JoinedText(const Line& line) const;

    std::deque<Line> m_rows;
};
