#pragma once
// The on-screen log (list 5004): the view of CLogListModel, one row per log line in the colour
// of the line's category; columns " ", "Time Stamp", "User ID", "Message".

#include <QStringList>
#include <cstdint>
#include <vector>

#include "gui/controls/ColorListCtrl.h"
#include "gui/mainwindow/models/LogListModel.h"

class CLogListCtrl : public CColorListCtrl {
    Q_OBJECT

public:
    static constexpr int kId = 5004;
    static constexpr int kBlank = CLogListModel::kBlank;
    static constexpr int kTime = CLogListModel::kTime;
    static constexpr int kConnection = CLogListModel::kConnection;
    static constexpr int kMessage = CLogListModel::kMessage;

    explicit CLogListCtrl(QWidget* parent = nullptr);

    CLogListModel* Rows() const { return m_rows; }

    // The text colour (0x00BBGGRR) of a log category.
    static uint32_t ColourOfCategory(int category) {
        return CLogListModel::ColourOfCategory(category);
    }

    // Appends the lines as CLogListModel::AppendLines does and scrolls the last into view.
    void AppendLines(std::vector<CLogListModel::Line> lines, int maxRows);
    void DeleteAllItems() { m_rows->Clear(); }
    // Keeps the last maxRows rows (CLogListModel::KeepLastRows).
    void KeepLastRows(int maxRows) { m_rows->KeepLastRows(maxRows); }
    // Every row, top to bottom, as time, connection and message joined by two blanks.
    QStringList Lines() const { return m_rows->Lines(); }

private:
    CLogListModel* m_rows;
};
