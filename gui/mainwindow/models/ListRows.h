#pragma once
// What the main window's lists share: the set-up of a list of connections, the selected rows
// and their connection ids, and columns as wide as their title plus a margin or as their
// widest texts.

#include <QIcon>
#include <QString>
#include <QStringList>
#include <vector>

class CCustomListCtrl;
class QTableView;

// Makes list a list of connections (objectName "c<id>"): several rows selectable.
void SetUpConnectionList(CCustomListCtrl& list, int id);
// The image of a connection's row: icon 347, or 345 while it is secured.
QIcon ConnectionImage(bool secured);
// The selected rows, top to bottom.
std::vector<int> SelectedRows(const CCustomListCtrl& list);
// The connection ids of the selected rows of list, which shows rows (IdAt), top to bottom.
template <class Rows>
std::vector<unsigned> SelectedConnections(const CCustomListCtrl& list, const Rows& rows) {
    std::vector<unsigned> ids;
    for (const int row : SelectedRows(list)) ids.push_back(rows.IdAt(row));
    return ids;
}
// Whether the row of list is selected or current: a command the administrator gives acts on
// it, so no other connection may take its place.
bool IsRowHeld(const CCustomListCtrl& list, int row);
// Keeps other connections out of the rows of list the administrator holds.
template <class Rows>
void HoldSelectedRows(const CCustomListCtrl& list, Rows& rows) {
    rows.SetHeldRows([&list](int row) { return IsRowHeld(list, row); });
}
// Makes column as wide as its title's text plus extra pixels.
void FitColumnToTitle(CCustomListCtrl& list, int column, int extra);
// The width of list's column that shows its title whole in the header.
int TitleWidth(const QTableView& list, int column);
// Widens column, when its title or one of texts (past an image imageWidth pixels wide, 0 for
// none) would be cut off in it, until they show whole.
void FitColumnToTexts(CCustomListCtrl& list, int column, const QStringList& texts,
                      int imageWidth = 0);
