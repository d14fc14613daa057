#pragma once
// What the main window's lists share: finding a row by its item data (the connection id),
// the selected rows, and columns as wide as their title plus a margin.

#include <QString>
#include <vector>

class CCustomListCtrl;

// Makes list a list of connections (objectName "c<id>"): several rows selectable, row images
// icons 347 (plain) and 345 (secured).
void SetUpConnectionList(CCustomListCtrl& list, int id);
// The first row whose item data is data; -1 when none.
int FindRowByItemData(const CCustomListCtrl& list, quintptr data);
// The item data (connection id) of every selected row, top to bottom.
std::vector<unsigned> SelectedConnections(const CCustomListCtrl& list);
// Appends a column whose width is the title's text width plus extra pixels.
void AppendColumnFittingTitle(CCustomListCtrl& list, const QString& title, int extra);
// Appends a column of width pixels.
void AppendColumn(CCustomListCtrl& list, const QString& title, int width);
