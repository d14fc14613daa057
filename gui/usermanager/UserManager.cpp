/*
 * Runs the User Manager frame over two copies of the server's settings. The Users page works on
 * the server directly, and the NT Users page, added only when the external library is initialised,
 * edits the second copy. After a non-negative modal result, both copies go to ApplySettingChanges,
 * and its error, if any, is shown in a box. A std::exception from the pages ends the run with
 * false after it is shown.
 */
#include "UserManager.h"

#include <QObject>
#include <exception>
#include <memory>
#include <string>

#include "ConfigUserDlg.h"
#include "ConfigUserDlg1.h"
#include "foundation/ExternalLib.h"
#include "foundation/Settings.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "server/core/Server.h"

namespace {

constexpr int kUsersIcon = 339;
constexpr int kSystemUsersIcon = 340;

bool ShowFailure(QWidget* parent, const std::string& error, const QString& caption) {
    GuiServices::Prompts().MessageBox(parent, QString::fromStdString(error), caption,
                                      PromptIcon::Error, PromptButtons::Ok);
    return false;
}

}  // namespace

bool RunUserManager(QWidget* parent, CServer& server) {
    try {
        CSettings original;
        server.CopySettings(original);
        // original stays as copied so that it can be compared; edited is the copy the NT Users
        // page changes.
        CSettings edited = original;

        COptionsDlg frame(parent);
        frame.SetCloseMode(true);
        CConfigUserDlg users(server);
        frame.AddPage(QObject::tr("Users"), kUsersIcon, &users);
        std::unique_ptr<CConfigUserDlg1> systemUsers;
        if (CExternalLib::IsInitialized()) {
            systemUsers = std::make_unique<CConfigUserDlg1>(edited);
            frame.AddPage(QObject::tr("NT Users"), kSystemUsersIcon, systemUsers.get());
        }
        frame.SetTitle(QObject::tr("User Manager"));
        // A negative result returns false without applying any settings.
        if (frame.DoModal() < 0) return false;

        // Each change of the users was written as it was made (a refused one said so then).
        std::string error;
        if (!server.ApplySettingChanges(original, edited, error))
            return ShowFailure(parent, error, QObject::tr("Settings Save Error"));
        return true;
    } catch (const std::exception&) {
        ShowFrameException(parent, QObject::tr("User Manager"));
        return false;
    }
}
