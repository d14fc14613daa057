#pragma once
// The controls of a dialog, page or popup, found by the name "c<id>" they carry after the
// dialog's control ids.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <QtTest>

// The first Widget below root named "c<id>"; null when there is none.
template <class W>
W* Find(QWidget* root, int id) {
    return root->findChild<W*>(QStringLiteral("c%1").arg(id));
}

// A left click on the middle of the button "c<id>" below root.
inline void Click(QWidget* root, int id) {
    QTest::mouseClick(Find<QAbstractButton>(root, id), Qt::LeftButton);
}
