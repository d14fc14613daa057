#pragma once
// The font of the frames' buttons, tabs and lists.

#include <QFont>

// The application's default font at normal weight.
QFont CreateNormalGuiFont();
