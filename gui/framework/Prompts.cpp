#include "Prompts.h"

#include <QFileDialog>
#include <QMessageBox>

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

}  // namespace

QString QtFilterText(const std::vector<FileFilter>& filters) {
    return FilterEntries(filters).join(QStringLiteral(";;"));
}

PromptAnswer CQtPrompts::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                    PromptIcon icon, PromptButtons buttons) {
    QMessageBox box(ToQtIcon(icon), caption, KeepLineBreaks(text), QMessageBox::NoButton, owner);
    // SECURITY: the text may quote a client; never let it be read as markup.
    box.setTextFormat(Qt::PlainText);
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
    switch (box.exec()) {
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
    QString selected;
    if (filterIndex >= 1 && filterIndex <= entries.size()) selected = entries[filterIndex - 1];
    QString name = QFileDialog::getOpenFileName(owner, caption, startFolder,
                                                entries.join(QStringLiteral(";;")), &selected);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

std::optional<QString> CQtPrompts::SaveFileName(QWidget* owner, const QString& caption,
                                                const QString& startFolder,
                                                const std::vector<FileFilter>& filters,
                                                ExistingFile existing) {
    const QFileDialog::Options options = existing == ExistingFile::TakeAsItIs
                                             ? QFileDialog::DontConfirmOverwrite
                                             : QFileDialog::Options();
    QString name = QFileDialog::getSaveFileName(owner, caption, startFolder, QtFilterText(filters),
                                                nullptr, options);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

std::optional<QString> CQtPrompts::FolderName(QWidget* owner, const QString& title,
                                              const QString& startFolder) {
    QString name =
        QFileDialog::getExistingDirectory(owner, title, startFolder, QFileDialog::ShowDirsOnly);
    if (name.isEmpty()) return std::nullopt;
    return name;
}
