#pragma once
// What an administrator sees when the pointer rests on a cell of a list: its tool tip.

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QtTest>

// The text of the tool tip shown while the pointer rests on the middle of index's cell, as
// the administrator reads it (markup taken for markup); "" when none shows.
inline QString TipOfCell(QAbstractItemView& view, const QModelIndex& index) {
    // A tip still shown from an earlier cell would be taken for this one's.
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000))
        return QStringLiteral("(an earlier tip stayed)");
    const QPoint point = view.visualRect(index).center();
    QHelpEvent help(QEvent::ToolTip, point, view.viewport()->mapToGlobal(point));
    QApplication::sendEvent(view.viewport(), &help);
    if (!QToolTip::isVisible()) return {};
    return QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText();
}
