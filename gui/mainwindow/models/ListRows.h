#pragma once
// What the main window's lists share: the set-up of a list of connections, the selected rows
// and their connection ids, and columns as wide as their title plus a margin.

#include <QString>
#include <vector>

class CCustomListCtrl;

// Makes list a list of connections (objectName "c<id>"): several rows selectable, row images
// icons 347 (plain) and 345 (secured).
void SetUpConnectionList(CCustomListCtrl& list, int id);
// The selected rows, top to bottom.
std::vector<int> SelectedRows(const CCustomListCtrl& list);
// The item data (connection id) of every selected row, top to bottom.
std::vector<unsigned> SelectedConnections(const CCustomListCtrl& list);
// Makes column as wide as its title's text plus extra pixels.
void FitColumnToTitle(CCustomListCtrl& list, int column, int extra);
