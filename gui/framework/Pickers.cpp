#include "Pickers.h"

#include "GuiServices.h"

bool OpenFilePicker(std::string& path, const std::vector<FileFilter>& filters, QWidget* owner) {
    auto chosen = GuiServices::Prompts().OpenFileName(owner, QString(), QString(), filters, 1);
    if (!chosen) return false;
    path = chosen->toStdString();
    return true;
}

bool BrowseForFolder(std::string& path, const QString& title, QWidget* owner) {
    auto chosen = GuiServices::Prompts().FolderName(owner, title, QString());
    if (!chosen) return false;
    path = chosen->toStdString();
    return true;
}
