/*
 * Shows and stores the Advanced page's numbers and checks. The constructor builds two boxes of
 * edits, for the buffer sizes and the passive port range, and four checks, and pairs each check
 * with its number setting in m_checks. OnInitDialog fills the controls from the settings copy.
 * OnOK reads all four numbers and refuses the first that is out of range, showing its rule; only
 * when none is refused does it write the numbers and the checks back into the copy.
 */
#include "ConfigDlg3.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "PageControls.h"
#include "foundation/Settings.h"

CConfigDlg3::CConfigDlg3(CSettings& settings, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings) {
    // The buffer box has no title; its labels name each field and its unit.
    auto* buffers = new QGroupBox(this);
    m_send = NewEdit(buffers, 1037);
    m_receive = NewEdit(buffers, 1038);
    auto* bufferGrid = new QGridLayout(buffers);
    bufferGrid->addWidget(NewLabel(buffers, tr("Send:"), m_send), 0, 0);
    bufferGrid->addWidget(m_send, 0, 1);
    bufferGrid->addWidget(NewLabel(buffers, tr("Bytes")), 0, 2);
    bufferGrid->addWidget(NewLabel(buffers, tr("Receive:"), m_receive), 1, 0);
    bufferGrid->addWidget(m_receive, 1, 1);
    bufferGrid->addWidget(NewLabel(buffers, tr("Bytes")), 1, 2);

    auto* range = new QGroupBox(tr("PASV Port Range"), this);
    m_startPort = NewEdit(range, 240);
    m_endPort = NewEdit(range, 342);
    auto* rangeGrid = new QGridLayout(range);
    rangeGrid->addWidget(NewLabel(range, tr("Start:"), m_startPort), 0, 0);
    rangeGrid->addWidget(m_startPort, 0, 1);
    rangeGrid->addWidget(NewLabel(range, tr("End:"), m_endPort), 1, 0);
    rangeGrid->addWidget(m_endPort, 1, 1);

    m_denyFxp = NewCheck(this, 343, tr("&Deny FXP Transfers"));
    m_denyReserved = NewCheck(this, 261, tr("D&eny Reserved Ports (Ports below 1025)"));
    m_service = NewCheck(this, 213, tr("&Install as a Service"));
    m_optimized = NewCheck(this, 214, tr("&Use optimized file sending"));
    // m_checks ties each check to the setting it shows and stores, so ShowChecks and StoreChecks
    // handle all four in one call each.
    m_checks = {{m_denyFxp, NumberSetting::DenyFXP},
                {m_denyReserved, NumberSetting::DenyReservedPorts},
                {m_service, NumberSetting::InstallAsService},
                {m_optimized, NumberSetting::UseOptimizedSendFile}};

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buffers);
    layout->addWidget(range);
    layout->addWidget(m_denyFxp);
    layout->addWidget(m_denyReserved);
    layout->addWidget(m_service);
    layout->addWidget(m_optimized);
    layout->addStretch(1);
}

void CConfigDlg3::OnInitDialog() {
    ShowNumber(m_send, m_settings.Get(NumberSetting::SndBuffers));
    ShowNumber(m_receive, m_settings.Get(NumberSetting::RcvBuffers));
    ShowNumber(m_startPort, m_settings.Get(NumberSetting::StartPASVPort));
    ShowNumber(m_endPort, m_settings.Get(NumberSetting::EndPASVPort));
    ShowChecks(m_checks, m_settings);
    // Tooltips for the two passive port edits and the Deny FXP check, by their control ids.
    for (int id : {240, 342, 343}) AddToolTip(id, kToolTipMs);
}

int CConfigDlg3::OnOK() {
    const auto send = ReadNumber(m_send, kMinBuffer, kMaxBuffer);
    const auto receive = ReadNumber(m_receive, kMinBuffer, kMaxBuffer);
    const auto start = ReadNumber(m_startPort, 1, kMaxPort);
    // The end is read here against the full port range only; whether it reaches the start is
    // judged in the table below, once both are known.
    const auto end = ReadNumber(m_endPort, 1, kMaxPort);
    // The first field refused, its name and what it takes.
    const struct {
        bool refused;
        QLineEdit* field;
        QString name;
        QString rule;
    } checks[] = {
        {!send, m_send, tr("Send (bytes)"), NumberRule(kMinBuffer, kMaxBuffer)},
        {!receive, m_receive, tr("Receive (bytes)"), NumberRule(kMinBuffer, kMaxBuffer)},
        {!start, m_startPort, tr("Start of the PASV Port Range"), NumberRule(1, kMaxPort)},
        // The range ends at its start or after.
        {!end || (start && *end < *start), m_endPort, tr("End of the PASV Port Range"),
         NumberRule(start ? *start : 1, kMaxPort)},
    };
    // Fields are checked in page order and only the first refused one is reported; returning 1
    // before any Set leaves the settings copy as it was. For example, start 5000 and end 4000
    // refuse the end with the rule 5000..kMaxPort.
    for (const auto& check : checks) {
        if (!check.refused) continue;
        ShowOutOfBounds(check.field, check.name, check.rule);
        return 1;
    }
    // Each optional holds a value here, because an empty one made its row refused above.
    m_settings.Set(NumberSetting::SndBuffers, *send);
    m_settings.Set(NumberSetting::RcvBuffers, *receive);
    m_settings.Set(NumberSetting::StartPASVPort, *start);
    m_settings.Set(NumberSetting::EndPASVPort, *end);
    StoreChecks(m_checks, m_settings);
    return 0;
}
