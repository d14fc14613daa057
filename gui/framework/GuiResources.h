#pragma once
// The images and texts of resources/vintrell.qrc, by the numbers the dialogs know them by:
// icons (":/icons/<id>.png"), bitmaps (":/bitmaps/<id>.png") and the string table of help
// texts and tool tips (":/strings.txt", one "<id><TAB><text>" a line; "\r", "\n", "\t" and
// "\\" escaped).

#include <QIcon>
#include <QImage>
#include <QString>

// Makes the resources of the static library known to Qt; safe to call again.
void InitGuiResources();

// Null icon or image when the resource does not exist.
QIcon LoadIconResource(int id);
QImage LoadBitmapResource(int id);

// The string with that id; empty when there is none.
QString LoadResourceString(int id);

// One line of the string table read: false for a line that is not "<id><TAB><text>" or holds
// an unknown escape.
bool ParseStringTableLine(const QString& line, int& id, QString& text);
