#pragma once
// What a model tells a CCustomListCtrl of a cell beyond its text, alignment and image
// (Qt::DecorationRole): its kind and its value. A model that answers nothing to CellKind has
// text cells. CellValue is a check box's state (1 checked, anything else unchecked) or a
// progress in percent. A click on a check box reaches the model as setData of CellValue with
// the new state, which the model may refuse.

#include <Qt>

enum class CellKind { Text = 0, CheckBox = 1, Progress = 2 };

struct CustomListRole {
    enum : int { CellKind = Qt::UserRole + 1, CellValue };
};
