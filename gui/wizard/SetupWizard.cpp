/*
 * Runs the getting-started wizard once, modally. The live settings are copied twice: the unchanged
 * copy supplies the network page's probe hosts and later serves as the baseline, while the
 * Security page edits the second copy. After the frame's Finish, the edited settings, any detected
 * WAN address and a TLS restart are applied through the server. Cancel only decides whether the
 * wizard should appear again. The return value tells the caller whether to show it next time, and
 * any std::exception along the way ends in an error box and false.
 */
#include "SetupWizard.h"

#include <QObject>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "SetupWizardFrame.h"
#include "StartWizardDlg1.h"
#include "StartWizardDlg2.h"
#include "StartWizardDlg3.h"
#include "foundation/Messages.h"
#include "foundation/Settings.h"
#include "foundation/net/WinsockBase.h"
#include "gui/framework/GuiServices.h"
#include "server/core/Server.h"

namespace {

constexpr int kUserCreationIcon = 335;
constexpr int kNetworkSetupIcon = 338;
constexpr int kSecurityIcon = 345;

void ShowError(QWidget* parent, const QString& text, const QString& caption) {
    GuiServices::Prompts().MessageBox(parent, text, caption, PromptIcon::Error, PromptButtons::Ok);
}

// A test's hostAddresses function, when given, replaces the lookup of the machine's own addresses
// entirely.
std::vector<CIPAddress> HostAddresses(const SetupWizardOptions& options) {
    if (options.hostAddresses) return options.hostAddresses();
    std::vector<CIPAddress> addresses;
    ResolveLocalHostAddresses(addresses);
    return addresses;
}

// Builds one service's probe limits: the host comes from the given text setting and both timeouts
// from options, so the XML and HTML probes differ only in their host.
WANProbeOptions ProbeOptions(const CSettings& settings, TextSetting host,
                             const SetupWizardOptions& options) {
    WANProbeOptions probe;
    probe.serviceHost = settings.Get(host);
    probe.stepTimeout = options.probeStepTimeout;
    probe.totalTimeout = options.probeTotalTimeout;
    return probe;
}

// What Finish does after the pages wrote the user and the certificate: the settings the
// Security page changed in edited (and AutoDetectWAN with an address) go live and into the
// registry, every interface takes the address, and TLS starts again from the settings. Each
// step runs even when one before it failed.
void ApplyAfterFinish(QWidget* parent, CServer& server, const CSettings& original,
                      CSettings& edited, const std::optional<CIPAddress>& wanAddress) {
    // Set before ApplySettingChanges so it is saved with the Security page's changes. It is only
    // ever switched on, so a run that found no address leaves AutoDetectWAN as it was.
    if (wanAddress) edited.Set(NumberSetting::AutoDetectWAN, 1);
    std::string error;
    if (!server.ApplySettingChanges(original, edited, error))
        ShowError(parent, QString::fromStdString(error), QObject::tr("Settings Save Error"));
    if (wanAddress) {
        CNewWANAddressMsg message(wanAddress->ToString());
        message.SetApplyToAll(1);
        if (!server.SetNewWANIP(message))
            ShowError(parent,
                      QObject::tr("Unable to give the interfaces the WAN address %1.")
                          .arg(QString::fromStdString(wanAddress->ToString())),
                      QObject::tr("Unable to set WAN address"));
    }
    // TLS is rebuilt on every Finish, but a failure is reported only when the edited settings
    // allow SSL; with AllowSSL at 0 it passes silently.
    if (!server.ReInitializeSSL() && edited.Get(NumberSetting::AllowSSL) != 0)
        GuiServices::Prompts().MessageBox(
            parent,
            QObject::tr("SSL/TLS is enabled, but it could not be started. Encrypted connections "
                        "are refused until the certificate settings are put right in the "
                        "Server Manager."),
            QObject::tr("Unable to start SSL/TLS"), PromptIcon::Warning, PromptButtons::Ok);
}

bool AskToShowAgain(QWidget* parent) {
    const PromptAnswer answer = GuiServices::Prompts().MessageBox(
        parent,
        QObject::tr("You have cancelled the Getting Started Wizard.\nWould you like to see it "
                    "again the next time you start Vintrell FTP Server?"),
        QObject::tr("Show Getting Started Wizard next time?"), PromptIcon::None,
        PromptButtons::YesNo);
    // Any answer other than No counts as a wish to see the wizard again.
    return answer != PromptAnswer::No;
}

}  // namespace

bool RunSetupWizard(QWidget* parent, CServer& server, bool firstUse,
                    const SetupWizardOptions& options) {
    try {
        CSettings original;
        if (!server.CopySettings(original)) {
            ShowError(parent, QObject::tr("Unable to read the server's settings."),
                      QObject::tr("Getting Started Wizard"));
            return false;
        }
        // edited starts as an exact copy, so the two differ only where the Security page wrote.
        CSettings edited = original;

        CStartWizardDlg1 users(server);
        CStartWizardDlg2 network(HostAddresses(options),
                                 ProbeOptions(original, TextSetting::WANXmlServiceHost, options),
                                 ProbeOptions(original, TextSetting::WANHtmlServiceHost, options));
        CStartWizardDlg3 security(edited, server.GetInstallDirectory());
        CSetupWizardFrame frame(parent, users, network, security);
        frame.AddPage(QObject::tr("User Creation"), kUserCreationIcon, &users);
        frame.AddPage(QObject::tr("Network Setup"), kNetworkSetupIcon, &network);
        frame.AddPage(QObject::tr("Security"), kSecurityIcon, &security);
        frame.SetTitle(QObject::tr("Getting Started Wizard"));

        const int result = frame.DoModal();
        if (result < 0) return false;  // another frame is open: ask again another time
        // Cancel: outside the first use the wizard is simply done (true). On first use the answer
        // decides: No to seeing it again gives true, and Yes gives false so the caller shows it at
        // the next start.
        if (result == 0) return !firstUse || !AskToShowAgain(parent);
        // Only the address the network page still shows as detected is passed; a stopped or failed
        // probe passes nothing.
        ApplyAfterFinish(parent, server, original, edited, network.DetectedWanAddress());
        return true;
    } catch (const std::exception&) {
        ShowError(parent,
                  QObject::tr("A problem was encountered while running the Getting Started "
                              "Wizard."),
                  QObject::tr("Getting Started Wizard"));
        return false;
    }
}
