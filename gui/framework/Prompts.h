#pragma once
// The seam of every message box and file or folder picker the GUI shows, so that dialogs run
// headless in tests (a fake answers) and no caller builds a QMessageBox or QFileDialog itself.
//
// Message boxes show their text as plain text: texts may quote what a client sent.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QWidget;

enum class PromptIcon { None, Information, Question, Warning, Error };
// The buttons of a box; the first is the default (Enter), except in YesNoDefaultNo, for a
// question whose Yes does what the administrator must mean (query a site on the Internet).
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoDefaultNo };
enum class PromptAnswer { Ok, Cancel, Yes, No };

// One entry of a picker's type list: "Text Files" with "*.txt" (several patterns joined by
// ';', as in "*.pem;*.crt").
struct FileFilter {
    QString description;
    QString pattern;
};

// Whether a save picker asks before it gives back a file that exists: not where the caller
// appends to the file.
enum class ExistingFile { AskToReplace, TakeAsItIs };

class IPrompts {
public:
    virtual ~IPrompts() = default;

    // A modal message box over owner (may be null). Closing it without a choice answers
    // Cancel (OkCancel), No (YesNo, YesNoDefaultNo) or Ok (Ok).
    virtual PromptAnswer MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                    PromptIcon icon, PromptButtons buttons) = 0;

    // A file to open: filterIndex counts the filters from 1 (the one selected first). Nothing
    // when the administrator cancels.
    virtual std::optional<QString> OpenFileName(QWidget* owner, const QString& caption,
                                                const QString& startFolder,
                                                const std::vector<FileFilter>& filters,
                                                int filterIndex) = 0;
    // A file to save to (it may exist; existing says whether to ask first); nothing on cancel.
    virtual std::optional<QString> SaveFileName(QWidget* owner, const QString& caption,
                                                const QString& startFolder,
                                                const std::vector<FileFilter>& filters,
                                                ExistingFile existing) = 0;
    // An existing folder of the file system, the picker opened at startFolder (empty: the
    // picker's own choice); nothing on cancel.
    virtual std::optional<QString> FolderName(QWidget* owner, const QString& title,
                                              const QString& startFolder) = 0;

    // A Yes/No question with the question icon: true for Yes.
    bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) {
        return MessageBox(owner, text, caption, PromptIcon::Question, PromptButtons::YesNo) ==
               PromptAnswer::Yes;
    }
};

// The Qt dialogs.
class CQtPrompts : public IPrompts {
public:
    PromptAnswer MessageBox(QWidget* owner, const QString& text, const QString& caption,
                            PromptIcon icon, PromptButtons buttons) override;
    std::optional<QString> OpenFileName(QWidget* owner, const QString& caption,
                                        const QString& startFolder,
                                        const std::vector<FileFilter>& filters,
                                        int filterIndex) override;
    std::optional<QString> SaveFileName(QWidget* owner, const QString& caption,
                                        const QString& startFolder,
                                        const std::vector<FileFilter>& filters,
                                        ExistingFile existing) override;
    std::optional<QString> FolderName(QWidget* owner, const QString& title,
                                      const QString& startFolder) override;
};

// The filter list in the form of QFileDialog: "Text Files (*.txt);;All Files (*)".
QString QtFilterText(const std::vector<FileFilter>& filters);
