#include "StartWizardDlg2.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <thread>

#include "StartWizardDlg1.h"
#include "gui/framework/GuiResources.h"
#include "gui/framework/GuiServices.h"
#include "gui/framework/OptionsDlg.h"
#include "platform/StopToken.h"

namespace {

constexpr int kPageWidth = 400;
constexpr int kChecklistIconId = 275;
constexpr int kChecklistIconSize = 16;

// The XML service, then the HTML service when the first found nothing usable. Empty when
// neither did or the probe was stopped.
CIPAddress ProbeWanAddress(const WANProbeOptions& xml, const WANProbeOptions& html,
                           const StopToken& stop) {
    CIPAddress found;
    // A service that answers an address the host cannot announce has not found it.
    if (GetWANAddressFromXmlService(found, xml) && found.IsUsableWanAddress()) return found;
    found = CIPAddress();
    if (!stop.IsSet() && GetWANAddressFromHtmlService(found, html) && found.IsUsableWanAddress())
        return found;
    return {};
}

QLabel* Wrapped(const QString& text, QWidget* owner) {
    auto* label = new QLabel(text, owner);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLineEdit* ReadOnlyEdit(int id, QWidget* owner) {
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(QStringLiteral("c%1").arg(id));
    edit->setReadOnly(true);
    return edit;
}

}  // namespace

struct CStartWizardDlg2::ProbeRun {
    StopToken stop;
    std::mutex mutex;
    // The page that waits for the answer; null once it let the run go.
    CStartWizardDlg2* page = nullptr;
};

CStartWizardDlg2::CStartWizardDlg2(std::vector<CIPAddress> hostAddresses, WANProbeOptions xmlProbe,
                                   WANProbeOptions htmlProbe, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent),
      m_hostAddresses(std::move(hostAddresses)),
      m_xmlProbe(std::move(xmlProbe)),
      m_htmlProbe(std::move(htmlProbe)) {
    auto* group = new QGroupBox(tr("Network Configuration"), this);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(
        Wrapped(tr("Please review the checklist below for possible changes that may need to be "
                   "made to your router and/or firewall configuration."),
                group));
    groupLayout->addWidget(Wrapped(tr(" Checklist:"), group));
    m_networkHint = ReadOnlyEdit(kNetworkHint, group);
    m_wanResult = ReadOnlyEdit(kWanResult, group);
    groupLayout->addWidget(m_networkHint);
    groupLayout->addWidget(m_wanResult);
    const QPixmap icon =
        LoadIconResource(kChecklistIconId).pixmap(kChecklistIconSize, kChecklistIconSize);
    for (const QString& item :
         {tr("If you are running behind a firewall..."),
          tr("Have you forwarded port 21 to this machine?"),
          tr("Have you opened up port 20 on this machine for outgoing connections?"),
          tr("Have you opened up the appropriate incoming ports for passive FTP?")}) {
        auto* row = new QHBoxLayout;
        auto* image = new QLabel(group);
        image->setPixmap(icon);
        image->setAlignment(Qt::AlignTop);
        row->addWidget(image);
        row->addWidget(Wrapped(item, group), 1);
        groupLayout->addLayout(row);
    }

    auto* layout = new QVBoxLayout(this);
    const int margin = CStartWizardDlg1::MarginPixels(font());
    layout->setContentsMargins(margin, margin, margin, 0);
    layout->addWidget(
        Wrapped(tr("Vintrell FTP Server should be ready to go without any further "
                   "configuration. However, you may need to adjust your network settings to "
                   "allow Vintrell to work properly through your network."),
                this));
    layout->addWidget(group);
    layout->addStretch(1);
    resize(kPageWidth, heightForWidth(kPageWidth));
}

CStartWizardDlg2::~CStartWizardDlg2() { StopProbe(); }

void CStartWizardDlg2::OnInitDialog() {
    const bool privateNetwork =
        std::any_of(m_hostAddresses.begin(), m_hostAddresses.end(),
                    [](const CIPAddress& address) { return address.IsPrivate(); });
    m_networkHint->setText(privateNetwork ? tr("You appear to be on a private network")
                                          : tr("Is this machine on a private network? If so..."));
}

void CStartWizardDlg2::OnSetActive() {
    if (m_run) return;  // shown again while its probe runs: it goes on
    const PromptAnswer answer = GuiServices::Prompts().MessageBox(
        this,
        tr("Vintrell FTP Server will now attempt to determine the IP address\nof this machine "
           "on the Internet. To do this, the application\nwill have to query an external site. "
           "Vintrell FTP Server\ndoes not exchange ANY information with this site.\n\nAllow "
           "WAN IP auto-detection?"),
        tr("Continue with WAN IP auto-detection"), PromptIcon::None, PromptButtons::YesNoDefaultNo);
    if (answer == PromptAnswer::Yes) StartProbe();
}

int CStartWizardDlg2::OnCancel() {
    StopProbe();
    return 0;
}

std::optional<CIPAddress> CStartWizardDlg2::DetectedWanAddress() const {
    if (!m_wanAddress.IsSet()) return std::nullopt;
    return m_wanAddress;
}

bool CStartWizardDlg2::IsProbing() const { return m_run != nullptr; }

void CStartWizardDlg2::hideEvent(QHideEvent* event) {
    // Left for another page or closed with its frame; a minimised window goes on probing.
    if (!event->spontaneous()) StopProbe();
    CEmbeddedDlg::hideEvent(event);
}

void CStartWizardDlg2::StartProbe() {
    auto run = std::make_shared<ProbeRun>();
    run->page = this;
    WANProbeOptions xml = m_xmlProbe;
    WANProbeOptions html = m_htmlProbe;
    xml.stop = html.stop = &run->stop;
    // Detached: the system resolver the probe may wait in cannot be stopped, and Cancel must
    // not wait for it. The worker holds the run alone and answers only a page that still waits.
    std::thread([run, xml, html] {
        const CIPAddress found = ProbeWanAddress(xml, html, run->stop);
        std::lock_guard lock(run->mutex);
        if (!run->page) return;
        // Queued to the GUI thread; a page that goes before it runs takes the call with it.
        QMetaObject::invokeMethod(
            run->page, [page = run->page, run, found] { page->OnProbeDone(run, found); },
            Qt::QueuedConnection);
    }).detach();
    m_run = std::move(run);
    ShowProbing();
}

void CStartWizardDlg2::StopProbe() {
    if (!m_run) return;
    m_run->stop.Set();
    {
        std::lock_guard lock(m_run->mutex);
        m_run->page = nullptr;
    }
    m_run.reset();
    ShowProbing();
}

void CStartWizardDlg2::OnProbeDone(const std::shared_ptr<ProbeRun>& run, const CIPAddress& found) {
    if (run != m_run) return;  // stopped after the answer was on its way
    m_run.reset();
    ShowProbing();
    // A failure clears an earlier address: the frame applies only what 268 shows.
    m_wanAddress = found;
    m_wanResult->setText(found.IsSet()
                             ? tr("WAN IP Detected: ") + QString::fromStdString(found.ToString())
                             : tr("Unable to detect WAN address."));
}

void CStartWizardDlg2::ShowProbing() {
    const bool busy = IsProbing();
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    // Not while the frame itself goes: then it is no COptionsDlg any more.
    if (auto* frame = qobject_cast<COptionsDlg*>(window())) frame->SetNavigationEnabled(!busy);
}
