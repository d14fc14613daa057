#pragma once
// What the User Manager's tests share: finding the pages' controls, clicking list check
// boxes, editing labels and answering the property popup; real clients come from Clients.h.

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <string>
#include <vector>

#include "gui/controls/CustomListCtrl.h"
#include "gui/controls/CustomListDelegate.h"
#include "gui/usermanager/AccountListModel.h"
#include "gui/usermanager/LabelEditDelegate.h"
#include "gui/usermanager/UserPropertiesModel.h"
#include "tests/gui/support/Clients.h"
#include "tests/gui/support/Controls.h"
#include "tests/gui/support/ModalDriver.h"

// Clicks the check box in the first cell of row (the rows of these lists carry an image).
inline void ClickCheckBox(CCustomListCtrl* list, int row) {
    QRect cell;
    QVERIFY(list->GetCellRect(row, 0, &cell));
    const int offset = list->iconSize().width() + kCellImageGap;
    const QPoint point = ComputeCheckBoxGeometry(cell, offset, false).box.center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, point);
}

inline void DoubleClickRow(CCustomListCtrl* list, int row, int column = 1) {
    QRect cell;
    QVERIFY(list->GetCellRect(row, column, &cell));
    // The view takes a double click only on the item its first click pressed.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

// The child of the tree's root with that text, or null.
inline QTreeWidgetItem* Child(QTreeWidget* tree, const QString& text) {
    QTreeWidgetItem* root = tree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
        if (root->child(i)->text(0) == text) return root->child(i);
    return nullptr;
}

inline QStringList ChildTexts(QTreeWidget* tree) {
    QStringList texts;
    QTreeWidgetItem* root = tree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) texts << root->child(i)->text(0);
    return texts;
}

// Ends the open label edit: the text and Enter, or Escape when text is null. The page has
// handled the end of the edit when it returns.
inline void EndLabelEdit(CLabelEditDelegate* labels, const QString* text) {
    QLineEdit* editor = labels->Editor();
    QVERIFY(editor);
    if (text) {
        editor->setText(*text);
        QTest::keyClick(editor, Qt::Key_Return);
    } else {
        QTest::keyClick(editor, Qt::Key_Escape);
    }
    QVERIFY(!labels->Editor());
}

inline void EndLabelEdit(CLabelEditDelegate* labels, const QString& text) {
    EndLabelEdit(labels, &text);
}

// Answers the next "Change Property" popup: texts for edits 232 and 225 (null: leave as is),
// radio 233 or 235 (0: leave), then OK (1) or Cancel (2).
inline void AnswerPropertyPopup(const QString* first, const QString* second, int radio,
                                int button = 1) {
    WhenModalShown([=](QWidget* popup) {
        if (second) Find<QLineEdit>(popup, 232)->setText(*second);
        if (first) Find<QLineEdit>(popup, 225)->setText(*first);
        if (radio != 0) Find<QRadioButton>(popup, radio)->setChecked(true);
        QTest::mouseClick(Find<QAbstractButton>(popup, button), Qt::LeftButton);
    });
}
