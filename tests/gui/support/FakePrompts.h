#pragma once
// The prompts seam for tests: records every box and picker it was asked for and answers from
// a queue the test fills (an empty queue answers Cancel, No or nothing). onPrompt runs while
// the "box" is open, so a test can check what holds at that moment (no engine lock held).

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "gui/framework/Prompts.h"

class FakePrompts : public IPrompts {
public:
    enum class Kind { MessageBox, OpenFile, SaveFile, Folder };
    struct Call {
        Kind kind;
        QString caption;  // caption, or the picker's title
        QString text;
        PromptIcon icon = PromptIcon::None;
        PromptButtons buttons = PromptButtons::Ok;
        QString startFolder;
        std::vector<FileFilter> filters;
        int filterIndex = 0;
        ExistingFile existing = ExistingFile::AskToReplace;  // of a save picker
    };

    std::vector<Call> calls;
    std::deque<PromptAnswer> answers;
    std::deque<std::optional<QString>> paths;
    std::function<void(const Call&)> onPrompt;

    PromptAnswer MessageBox(QWidget*, const QString& text, const QString& caption, PromptIcon icon,
                            PromptButtons buttons) override {
        Record(Call{Kind::MessageBox, caption, text, icon, buttons, {}, {}, 0});
        if (!answers.empty()) {
            PromptAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        }
        if (buttons == PromptButtons::Ok) return PromptAnswer::Ok;
        return buttons == PromptButtons::OkCancel ? PromptAnswer::Cancel : PromptAnswer::No;
    }
    std::optional<QString> OpenFileName(QWidget*, const QString& caption,
                                        const QString& startFolder,
                                        const std::vector<FileFilter>& filters,
                                        int filterIndex) override {
        Record(Call{Kind::OpenFile, caption, {}, {}, {}, startFolder, filters, filterIndex});
        return NextPath();
    }
    std::optional<QString> SaveFileName(QWidget*, const QString& caption,
                                        const QString& startFolder,
                                        const std::vector<FileFilter>& filters,
                                        ExistingFile existing) override {
        Call call{Kind::SaveFile, caption, {}, {}, {}, startFolder, filters, 0};
        call.existing = existing;
        Record(call);
        return NextPath();
    }
    std::optional<QString> FolderName(QWidget*, const QString& title,
                                      const QString& startFolder) override {
        Record(Call{Kind::Folder, title, {}, {}, {}, startFolder, {}, 0});
        return NextPath();
    }

private:
    void Record(const Call& call) {
        calls.push_back(call);
        if (onPrompt) onPrompt(call);
    }
    std::optional<QString> NextPath() {
        std::optional<QString> path;
        if (paths.empty()) return path;
        // Swapped out, not copied: g++ 12 at -O2 takes a copy of an optional QString for a
        // read of uninitialized memory and warns.
        path.swap(paths.front());
        paths.pop_front();
        return path;
    }
};
