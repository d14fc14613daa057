#pragma once
// The on-screen log (list 5004): one row per log line in the colour of the line's category;
// columns " ", "Time Stamp", "User ID", "Message".

#include <QStringList>
#include <cstdint>

#include "gui/controls/ColorListCtrl.h"

class CLogListCtrl : public CColorListCtrl {
    Q_OBJECT

public:
    static constexpr int kId = 5004;
    enum Column { kBlank = 0, kTime = 1, kConnection = 2, kMessage = 3 };

    explicit CLogListCtrl(QWidget* parent = nullptr);

    // The text colour (0x00BBGGRR) of a log category.
    static uint32_t ColourOfCategory(int category);

    // Appends a line (CR LF in text shown as two blanks) and scrolls it into view. A list
    // holding more than maxRows rows loses its first row first, so it never holds more than
    // maxRows + 1.
    void AppendLine(const QString& time, const QString& connection, const QString& text,
                    int category, int maxRows);
    // Every row, top to bottom, as time, connection and message joined by two blanks.
    QStringList Lines() const;
};
