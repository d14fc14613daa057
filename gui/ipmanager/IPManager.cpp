#include "IPManager.h"

#include <QObject>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "IPBlockDlg.h"
#include "IPBlockDlg1.h"
#include "gui/framework/AwaitResult.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "server/core/Server.h"
#include "server/statistics/StatisticsReport.h"

namespace {

struct SaveOutcome {
    bool written = false;
    std::string error;
};

}  // namespace

bool RunIPManager(QWidget* parent, CServer& server) {
    bool closed = false;
    RunIPManagerAction(parent, [&] {
        // The pages outlive the frame that embeds them.
        CIPBlockDlg general(server);
        CIPBlockDlg1 autoBlocking(server);
        COptionsDlg frame(parent);
        frame.SetCloseMode(true);
        frame.AddPage(QObject::tr("General"), CIPBlockDlg::kIconId, &general);
        frame.AddPage(QObject::tr("Auto-Blocking"), CIPBlockDlg1::kIconId, &autoBlocking);
        frame.SetTitle(QObject::tr("IP Manager"));
        const int result = frame.DoModal();
        if (result < 0) return;  // another frame runs
        closed = result == 1;
        // Adds and deletes are live whatever the ending: the file keeps them now, not only
        // at the next stop. Written on the block list's own thread: this one never waits.
        const std::optional<SaveOutcome> saved = AwaitResult<SaveOutcome>([&](auto done) {
            server.SaveBlockList([done = std::move(done)](bool written, const std::string& error) {
                done(SaveOutcome{written, error});
            });
        });
        // The run ends (also when it closed the frame): the save goes on without a box.
        if (!saved) return;
        if (!saved->written) ShowBlockListNotSaved(parent, server, saved->error);
    });
    return closed;
}

void ShowBlockListNotSaved(QWidget* owner, CServer& server, const std::string& error) {
    GuiServices::Prompts().MessageBox(
        owner,
        QObject::tr("Unable to write the block list to %1.\n\n%2\n\nThe addresses shown stay "
                    "in use; the file keeps the list it held before.")
            .arg(QString::fromStdString(server.GetBlockListPath()), QString::fromStdString(error)),
        QObject::tr("Unable to save the block list."), PromptIcon::Error, PromptButtons::Ok);
}

QString FormatIPManagerTime(int64_t seconds) {
    std::tm local{};
    if (!ToLocalTime(seconds, local)) return QString();
    char text[64];
    std::snprintf(text, sizeof text, "%2.2d/%2.2d/%4.4d  %2d:%2.2d:%2.2d", local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(text);
}

bool RunIPManagerAction(QWidget* owner, const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const std::exception&) {
        ShowFrameException(owner, QObject::tr("IP Manager"));
        return false;
    }
}
