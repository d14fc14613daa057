#pragma once
// The wizard's "Network Setup" page (dialog 271): a checklist for routers and firewalls, a
// hint whether the host is on a private network, and the host's WAN address, probed (when
// the administrator agrees) each time the page is shown.
//
// The probe runs on a worker thread: while it runs the wait cursor shows and the frame's
// Back, Next and Finish are disabled; leaving the page, Cancel or the page's end stops it,
// and a result that comes after that is dropped.

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/IPAddress.h"
#include "foundation/net/WANAddressProbe.h"
#include "gui/framework/EmbeddedDlg.h"

class QHideEvent;
class QLineEdit;

class CStartWizardDlg2 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 271;
    static constexpr int kNetworkHint = 267;
    static constexpr int kWanResult = 268;

    // hostAddresses: the host's own addresses, for the private-network hint. xmlProbe and
    // htmlProbe: the two services' hosts and time limits (their stop tokens are the page's).
    CStartWizardDlg2(std::vector<CIPAddress> hostAddresses, WANProbeOptions xmlProbe,
                     WANProbeOptions htmlProbe, QWidget* parent = nullptr);
    ~CStartWizardDlg2() override;

    void OnInitDialog() override;
    // Asks whether to probe the WAN address, and starts the probe on Yes.
    void OnSetActive() override;
    // Stops a running probe.
    int OnCancel() override;

    // The address 268 shows as detected; nothing when none is (or a later probe failed).
    std::optional<CIPAddress> DetectedWanAddress() const;
    // True while a probe runs.
    bool IsProbing() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // What the page shares with one probe's worker.
    struct ProbeRun;

    void StartProbe();
    // Stops the running probe (if any) and lets its result go unseen.
    void StopProbe();
    // On the GUI thread: the worker's answer, shown unless run is no longer the page's.
    void OnProbeDone(const std::shared_ptr<ProbeRun>& run, const CIPAddress& found);
    // Wait cursor on, and the frame's navigation off, while a probe runs. Called once each
    // time m_run starts or ends, so the override cursor is pushed and popped in pairs.
    void ShowProbing();

    std::vector<CIPAddress> m_hostAddresses;
    WANProbeOptions m_xmlProbe;
    WANProbeOptions m_htmlProbe;
    // Empty while none was detected.
    CIPAddress m_wanAddress;
    QLineEdit* m_networkHint = nullptr;
    QLineEdit* m_wanResult = nullptr;
    // The running probe; null while none runs.
    std::shared_ptr<ProbeRun> m_run;
};
