#pragma once
// The file and folder pickers of the configuration pages, through the prompts seam.

#include <string>
#include <vector>

#include "Prompts.h"

class QWidget;

// Asks for a file to open, the first filter selected. True and the chosen file in path when
// the administrator confirms; false with path unchanged on cancel.
bool OpenFilePicker(std::string& path, const std::vector<FileFilter>& filters, QWidget* owner);

// Asks for a folder of the file system under title. True and its path in path when one was
// chosen; false with path unchanged on cancel.
bool BrowseForFolder(std::string& path, const QString& title, QWidget* owner);
