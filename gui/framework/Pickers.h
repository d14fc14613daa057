#pragma once
// The file and folder pickers of the configuration pages, through the prompts seam.

#include <string>
#include <vector>

#include "Prompts.h"

class QWidget;

// Asks for a file to open, the first filter selected. True and the chosen file in path when
// the administrator confirms; false with path unchanged on cancel.
bool OpenFilePicker(std::string& path, const std::vector<FileFilter>& filters, QWidget* owner);

// Asks for a folder of the file system under title, the picker opened at startFolder or,
// when that does not exist yet, at its nearest folder that does (none given: the picker's
// own choice). True and its path in path when one was chosen; false with path unchanged on
// cancel.
bool BrowseForFolder(std::string& path, const QString& title, QWidget* owner,
                     const std::string& startFolder = {});

// The folder a picker opens at for folder: folder itself when it exists, else its nearest
// parent that does; empty for an empty or relative folder, or when none exists.
std::string NearestExistingFolder(const std::string& folder);
