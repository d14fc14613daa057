#pragma once
// What the main window's lists share: the set-up of a list of connections, the selected rows
// and their connection ids, and columns as wide as their title plus a margin or as their
// widest texts.

#include <QString>
#include <QStringList>
#include <vector>

class CCustomListCtrl;
class QTableView;

// Makes list a list of connections (objectName "c<id>"): several rows selectable, row images
// icons 347 (plain) and 345 (secured).
void SetUpConnectionList(CCustomListCtrl& list, int id);
// The selected rows, top to bottom.
std::vector<int> SelectedRows(const CCustomListCtrl& list);
// The item data (connection id) of every selected row, top to bottom.
std::vector<unsigned> SelectedConnections(const CCustomListCtrl& list);
// Makes column as wide as its title's text plus extra pixels.
void FitColumnToTitle(CCustomListCtrl& list, int column, int extra);
// The width of list's column that shows its title whole in the header.
int TitleWidth(const QTableView& list, int column);
// Widens column, when its title or one of texts (with the row image in column 0) would be cut
// off in it, until they show whole.
void FitColumnToTexts(CCustomListCtrl& list, int column, const QStringList& texts);
