#pragma once
// The on-screen log (list 5004): the view of CLogListModel, one row per log line in the colour
// of the line's category; columns " ", "Time Stamp", "User ID", "Message".
//
// New lines keep the last in view only while the list is scrolled to its bottom: scrolled up,
// it stays on the lines being read. Rows are selected as in a file list (Shift, Ctrl, Ctrl+A),
// and Ctrl+C copies the selected rows whole, one line each.

#include <QString>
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

    // Appends the lines as CLogListModel::AppendLines does; scrolls the last into view when
    // the list was at its bottom, else keeps the top row shown.
    void AppendLines(std::vector<CLogListModel::Line> lines, int maxRows);
    // Whether the last row is in view (also when nothing scrolls).
    bool IsAtBottom() const;
    // The selected rows, top to bottom, each as Lines() has it and ended by a line break.
    QString SelectedText() const;
    void DeleteAllItems() { m_rows->Clear(); }
    // Keeps the last maxRows rows (CLogListModel::KeepLastRows).
    void KeepLastRows(int maxRows) { m_rows->KeepLastRows(maxRows); }
    // Every row, top to bottom, as time, connection and message joined by two blanks.
    QStringList Lines() const { return m_rows->Lines(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    CLogListModel* m_rows;
};
