#pragma once
// A report list whose rows carry their own text colour (the main window's log): each row's
// cells in the row's colour on white. It keeps its rows in a CColorListModel of its own, or
// shows a model of typed rows that answers the display text, the foreground and
// CColorListModel::ColorRefRole: then only the getters work. A cell whose text is cut off
// shows the whole text as its tool tip.

#include <QTableView>
#include <cstdint>

#include "ColorListModel.h"

class CColorListCtrl : public QTableView {
    Q_OBJECT

public:
    explicit CColorListCtrl(QWidget* parent = nullptr);
    // Shows rows, a model of typed rows (see above), which the list takes as its child.
    CColorListCtrl(QAbstractItemModel* rows, QWidget* parent);

    // The list's own rows; null while it shows a model of typed rows.
    CColorListModel* Model() const { return m_model; }

    // Columns and rows of the list's own model (a list of typed rows changes nothing).
    int InsertColumn(int column, const QString& title, int width);
    int InsertItem(int index, const QString& text) {
        return m_model ? m_model->InsertItem(index, text) : -1;
    }
    bool DeleteItem(int row) { return m_model && m_model->DeleteItem(row); }
    bool SetItemText(int row, int column, const QString& text) {
        return m_model && m_model->SetItemText(row, column, text);
    }
    // The row's text colour, 0x00BBGGRR.
    bool SetItemData(int row, uint32_t color) {
        return m_model && m_model->SetItemData(row, color);
    }

    // What any model shows; "" and 0 out of range.
    int GetItemCount() const { return model()->rowCount(); }
    QString GetItemText(int row, int column) const;
    uint32_t GetItemData(int row) const;

private:
    CColorListModel* m_model;
};
