/*
 * Wraps the GUI service's file and folder prompts: path changes only when one is chosen, and the
 * folder prompt opens at the nearest existing folder above the given one.
 */
#include "Pickers.h"

#include <filesystem>
#include <system_error>

#include "GuiServices.h"

namespace fs = std::filesystem;

bool OpenFilePicker(std::string& path, const std::vector<FileFilter>& filters, QWidget* owner) {
    auto chosen = GuiServices::Prompts().OpenFileName(owner, QString(), QString(), filters, 1);
    if (!chosen) return false;
    path = chosen->toStdString();
    return true;
}

std::string NearestExistingFolder(const std::string& folder) {
    fs::path candidate(folder);
    if (!candidate.is_absolute()) return {};
    candidate = candidate.lexically_normal();
    // "/srv/ftp/" names the folder "/srv/ftp".
    if (!candidate.has_filename() && candidate.has_relative_path())
        candidate = candidate.parent_path();
    // Climbs one parent at a time: /srv/ftp/gone/x gives /srv/ftp when that is the nearest folder
    // that exists; a path with no parent left gives an empty string.
    for (;;) {
        std::error_code error;
        // The error_code overload reports a failure as false rather than throwing.
        if (fs::is_directory(candidate, error)) return candidate.string();
        if (!candidate.has_relative_path()) return {};
        candidate = candidate.parent_path();
    }
}

bool BrowseForFolder(std::string& path, const QString& title, QWidget* owner,
                     const std::string& startFolder) {
    auto chosen = GuiServices::Prompts().FolderName(
        owner, title, QString::fromStdString(NearestExistingFolder(startFolder)));
    if (!chosen) return false;
    path = chosen->toStdString();
    return true;
}
