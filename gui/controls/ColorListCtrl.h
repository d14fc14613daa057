#pragma once
// A report list whose rows carry their own text colour (the main window's log): the view of a
// model of typed rows that makes each cell's text, its colour (Qt::ForegroundRole) and its
// white background (Qt::BackgroundRole). A cell whose text is cut off shows the whole text as
// its tool tip.

#include <QTableView>
#include <cstdint>

class CColorListCtrl : public QTableView {
    Q_OBJECT

public:
    // Shows rows, which the list takes as its child.
    CColorListCtrl(QAbstractItemModel* rows, QWidget* parent = nullptr);

    // What the model shows; "" and 0 out of range.
    int GetItemCount() const { return model()->rowCount(); }
    QString GetItemText(int row, int column) const;
    // The row's text colour, 0x00BBGGRR.
    uint32_t GetItemData(int row) const;
};
