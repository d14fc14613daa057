#pragma once
// The rows of the Statistics list: the server's six counters, one row each in the order of
// their statistic types ("Total Connections", "Current Connections", "Files Downloaded",
// "Files Uploaded", "Failed Downloads", "Failed Uploads"); every value starts at 0. Columns
// "Stat" and "Value"; data() makes the texts.

#include <QAbstractTableModel>
#include <array>
#include <cstdint>

class CStatisticsListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kRowCount = 6;
    enum Column { kStat = 0, kValue = 1, kColumnCount = 2 };

    explicit CStatisticsListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The value of the row of statistic type; other types, or the value shown, change nothing.
    void SetValue(int type, uint64_t value);

private:
    std::array<uint64_t, kRowCount> m_values{};
};
