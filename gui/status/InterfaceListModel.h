#pragma once
// The rows of the status page's interface list: per interface its check box ("Enable", with
// the interface icon), its id and its address.
//
// A check change asks the check request first (the page's veto): when it refuses, the box
// keeps its state and nothing is announced. Changes by the page go the same way; the page
// lets its own pass.

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <functional>
#include <vector>

class CInterfaceListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kEnable = 0, kId = 1, kInterface = 2, kColumnCount = 3 };

    // Asked before a box changes: the row and the new state; false refuses.
    using CheckRequest = std::function<bool(int row, bool checked)>;

    explicit CInterfaceListModel(QIcon icon, QObject* parent = nullptr);

    void SetCheckRequest(CheckRequest request) { m_request = std::move(request); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Qt::CheckStateRole of column kEnable only, through the check request.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The row of interface id, or -1.
    int FindRow(int interfaceId) const;
    // The interface id of the row.
    int IdAt(int row) const { return m_rows.at(static_cast<size_t>(row)).id; }
    bool IsChecked(int row) const { return m_rows.at(static_cast<size_t>(row)).checked; }
    // Appends a row for id (unchecked, no address); its index.
    int AppendRow(int interfaceId);
    void SetAddress(int row, const QString& address);
    // Through the check request, as a click would; false when refused.
    bool SetChecked(int row, bool checked);
    void RemoveRow(int row);
    void Clear();

private:
    struct Row {
        int id = -1;
        QString address;
        bool checked = false;
    };

    QIcon m_icon;
    CheckRequest m_request;
    std::vector<Row> m_rows;
};
