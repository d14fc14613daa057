#pragma once
// A report list whose rows carry their own text colour (the main window's log): each row's
// cells in the row's colour on white.

#include <QTableView>
#include <cstdint>

#include "ColorListModel.h"

class CColorListCtrl : public QTableView {
    Q_OBJECT

public:
    explicit CColorListCtrl(QWidget* parent = nullptr);

    CColorListModel* Model() const { return m_model; }

    int InsertColumn(int column, const QString& title, int width);
    int InsertItem(int index, const QString& text) { return m_model->InsertItem(index, text); }
    bool DeleteItem(int row) { return m_model->DeleteItem(row); }
    void DeleteAllItems() { m_model->DeleteAllItems(); }
    int GetItemCount() const { return m_model->rowCount(); }
    bool SetItemText(int row, int column, const QString& text) {
        return m_model->SetItemText(row, column, text);
    }
    QString GetItemText(int row, int column) const { return m_model->GetItemText(row, column); }
    // The row's text colour, 0x00BBGGRR.
    bool SetItemData(int row, uint32_t color) { return m_model->SetItemData(row, color); }
    uint32_t GetItemData(int row) const { return m_model->GetItemData(row); }

private:
    CColorListModel* m_model;
};
