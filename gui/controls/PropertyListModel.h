#pragma once
// The rows of a property list: the columns "Property" and "Value", one row per property in a
// fixed order, each with its label and image in the first cell, which may be a check box. A
// subclass holds the typed values the rows stand for and makes the value texts from them; a
// box's state is one of those values, so a box and the text beside it never disagree.
//
// The rows show while there is something to show: ShowRows brings them in, HideRows takes
// them away. A subclass changes its values inside Change, which redraws only the rows whose
// text or box changed: a value set to what it was emits nothing.
//
//     void CPortModel::SetPort(unsigned port) {
//         Change([&] { m_port = port; });
//     }
//     QString CPortModel::ValueText(int) const { return QString::number(m_port); }

#include <QIcon>
#include <QString>
#include <functional>
#include <vector>

#include "ReportModel.h"

class CPropertyListModel : public CReportModel {
    Q_OBJECT

public:
    enum Column { kProperty = 0, kValue = 1, kColumnCount = 2 };

    struct Property {
        QString label;
        QIcon image;            // null: none
        bool checkBox = false;  // the first cell is a check box
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // CustomListRole::CellValue of a box: 1 checks it, anything else clears it. False for
    // any other cell.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Whether the row's box is checked; false for a row without one.
    bool IsChecked(int row) const;

protected:
    // One row per property (at least one), in that order; hidden until ShowRows.
    CPropertyListModel(std::vector<Property> properties, QObject* parent);

    QVariant CellData(const QModelIndex& index, int role) const override;
    // The "Value" text of the row.
    virtual QString ValueText(int row) const = 0;
    // The state of the row's box, and its change by a click (rows with a box only).
    virtual bool Checked(int row) const;
    virtual void SetChecked(int row, bool checked);

    void ShowRows();
    void HideRows();
    // Runs change, which changes the values the rows show; the rows it changed are redrawn.
    void Change(const std::function<void()>& change);

private:
    bool HasBox(const QModelIndex& index) const;
    // What the rows show of the values: their texts and boxes.
    std::vector<std::pair<QString, bool>> Shown() const;

    std::vector<Property> m_properties;
    bool m_shown = false;
};
