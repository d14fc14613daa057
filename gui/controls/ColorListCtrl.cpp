#include "ColorListCtrl.h"

#include <QHeaderView>

CColorListCtrl::CColorListCtrl(QWidget* parent)
    : QTableView(parent), m_model(new CColorListModel(this)) {
    setModel(m_model);
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // Rows are not lit up under the pointer, as the lists of the dialogs never were.
    viewport()->setAttribute(Qt::WA_Hover, false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(std::max(17, fontMetrics().height() + 2));
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::white);
    setPalette(colors);
}

int CColorListCtrl::InsertColumn(int column, const QString& title, int width) {
    const int index = m_model->InsertColumn(column, title);
    setColumnWidth(index, width);
    return index;
}
