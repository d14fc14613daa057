#include "Prompts.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QTreeView>
#include <algorithm>

#include "OwnerFocus.h"

namespace {

QMessageBox::Icon ToQtIcon(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Information: return QMessageBox::Information;
        case PromptIcon::Question: return QMessageBox::Question;
        case PromptIcon::Warning: return QMessageBox::Warning;
        case PromptIcon::Error: return QMessageBox::Critical;
        case PromptIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QStringList FilterEntries(const std::vector<FileFilter>& filters) {
    QStringList entries;
    for (const FileFilter& filter : filters) {
        QString patterns = filter.pattern;
        patterns.replace(';', ' ');
        entries << QStringLiteral("%1 (%2)").arg(filter.description, patterns);
    }
    return entries;
}

// A text that holds its own line breaks is shown as written: its blanks become non-breaking,
// so the box does not wrap its lines again where they would pass its width.
QString KeepLineBreaks(const QString& text) {
    if (!text.contains(QLatin1Char('\n'))) return text;
    QString kept = text;
    kept.replace(QLatin1Char(' '), QChar(QChar::Nbsp));
    return kept;
}

// What a window manager's title bar takes beside the caption: the window's icon, its buttons
// and the frame's edges (openbox's default theme takes about 90 pixels).
constexpr int kTitleBarRoom = 120;

// Qt sizes a box for its text and a caption in its own font plus a little, while a window
// manager draws the caption bolder, between its buttons: a short text under a long caption
// had it cut ("Restore B... Successful"). The box is made wide enough for the caption as a
// title bar shows it.
void MakeRoomForCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// Qt's own picker sizes the columns of its file list from samples ("128.88 GB", "mp3Folder")
// that are narrower than the sizes, kinds and dates it shows, and cuts those off: each folder
// it reads has them widened to what they show, and the picker widened to keep the name's room.
// Nothing for a picker of the desktop's own.
void FitFileColumns(QFileDialog& picker) {
    auto* files = picker.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = qobject_cast<QFileSystemModel*>(files ? files->model() : nullptr);
    if (!model) return;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, files, [&picker, files] {
        QHeaderView* header = files->header();
        for (int column = 1; column < header->count(); ++column) {
            const int before = header->sectionSize(column);
            files->resizeColumnToContents(column);
            header->resizeSection(column, std::max(before, header->sectionSize(column)));
        }
        const int missing = header->length() - files->viewport()->width();
        const QRect screen = picker.screen()->availableGeometry();
        if (missing > 0)
            picker.resize(std::min(picker.width() + missing, screen.width()), picker.height());
    });
}

// The picker's answer: the path chosen, or nothing when it was cancelled.
std::optional<QString> RunPicker(QFileDialog& picker) {
    FitFileColumns(picker);
    const int answer = picker.exec();
    GiveKeyboardBackTo(picker.parentWidget());
    if (answer != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = picker.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front();
}

}  // namespace

QString QtFilterText(const std::vector<FileFilter>& filters) {
    return FilterEntries(filters).join(QStringLiteral(";;"));
}

PromptAnswer CQtPrompts::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                    PromptIcon icon, PromptButtons buttons) {
    QMessageBox box(ToQtIcon(icon), caption, KeepLineBreaks(text), QMessageBox::NoButton, owner);
    // SECURITY: the text may quote a client; never let it be read as markup.
    box.setTextFormat(Qt::PlainText);
    MakeRoomForCaption(box);
    // Enter answers with the default button, set here rather than left to the style.
    switch (buttons) {
        case PromptButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            box.setDefaultButton(QMessageBox::Ok);
            break;
        case PromptButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            break;
        case PromptButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            break;
        case PromptButtons::YesNoDefaultNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::No);
            break;
    }
    const int answer = box.exec();
    GiveKeyboardBackTo(owner);
    switch (answer) {
        case QMessageBox::Ok: return PromptAnswer::Ok;
        case QMessageBox::Yes: return PromptAnswer::Yes;
        case QMessageBox::No: return PromptAnswer::No;
        default: break;
    }
    if (buttons == PromptButtons::YesNo || buttons == PromptButtons::YesNoDefaultNo)
        return PromptAnswer::No;
    return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
}

std::optional<QString> CQtPrompts::OpenFileName(QWidget* owner, const QString& caption,
                                                const QString& startFolder,
                                                const std::vector<FileFilter>& filters,
                                                int filterIndex) {
    const QStringList entries = FilterEntries(filters);
    QFileDialog picker(owner, caption, startFolder, entries.join(QStringLiteral(";;")));
    picker.setFileMode(QFileDialog::ExistingFile);
    if (filterIndex >= 1 && filterIndex <= entries.size())
        picker.selectNameFilter(entries[filterIndex - 1]);
    return RunPicker(picker);
}

std::optional<QString> CQtPrompts::SaveFileName(QWidget* owner, const QString& caption,
                                                const QString& startFolder,
                                                const std::vector<FileFilter>& filters,
                                                ExistingFile existing) {
    const QFileDialog::Options options = existing == ExistingFile::TakeAsItIs
                                             ? QFileDialog::DontConfirmOverwrite
                                             : QFileDialog::Options();
    QFileDialog picker(owner, caption, startFolder, QtFilterText(filters));
    picker.setFileMode(QFileDialog::AnyFile);
    picker.setAcceptMode(QFileDialog::AcceptSave);
    picker.setOptions(options);
    return RunPicker(picker);
}

std::optional<QString> CQtPrompts::FolderName(QWidget* owner, const QString& title,
                                              const QString& startFolder) {
    QFileDialog picker(owner, title, startFolder);
    picker.setFileMode(QFileDialog::Directory);
    picker.setOptions(QFileDialog::ShowDirsOnly);
    return RunPicker(picker);
}
