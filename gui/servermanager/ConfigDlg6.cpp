/*
 * Backs the General page. OnInitDialog copies the timeout, three 0/1 settings, the tray option
 * from the UI settings and the firewall value into the controls, and OnOK validates the timeout
 * before storing anything. The timeout is kept in milliseconds in the settings but edited in
 * seconds. The firewall box is only shown: OnOK never writes it back.
 */
#include "ConfigDlg6.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "PageControls.h"
#include "foundation/Settings.h"
#include "gui/framework/UISettings.h"

CConfigDlg6::CConfigDlg6(CSettings& settings, CUISettings& ui, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings), m_ui(ui) {
    auto* group = new QGroupBox(tr("General"), this);
    m_useTimeout = NewCheck(group, 1042, tr("&Use idle connection timeout"));
    m_timeout = NewEdit(group, 1007);
    m_hideAtStartup = NewCheck(group, 1040, tr("&Minimize window to tray on startup"));
    m_detectWan = NewCheck(group, 1041, tr("&Detect WAN IP at Startup"));
    m_firewall = NewCheck(group, 1043, tr("&Add to Windows Firewall Exception list"));
    m_loginNotification =
        NewCheck(group, 291, tr("D&isplay taskbar notification window on user login"));

    auto* grid = new QGridLayout(group);
    grid->addWidget(m_useTimeout, 0, 0, 1, 2);
    grid->addWidget(NewLabel(group, tr("Idle Connection Timeout (seconds):"), m_timeout), 1, 0);
    grid->addWidget(m_timeout, 1, 1);
    grid->addWidget(m_hideAtStartup, 2, 0, 1, 2);
    grid->addWidget(m_detectWan, 3, 0, 1, 2);
    grid->addWidget(m_firewall, 4, 0, 1, 2);
    grid->addWidget(m_loginNotification, 5, 0, 1, 2);
    grid->setRowStretch(6, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);

    // The tray box lives in the UI settings and the firewall box is read-only, so neither belongs
    // in this list.
    m_checks = {{m_useTimeout, NumberSetting::UseTimeout},
                {m_detectWan, NumberSetting::AutoDetectWAN},
                {m_loginNotification, NumberSetting::DisplayLoginNotification}};

    // toggled also fires on setChecked, so the edit follows programmatic changes too, but only
    // when the state actually changes.
    connect(m_useTimeout, &QCheckBox::toggled, m_timeout, &QWidget::setEnabled);
}

void CConfigDlg6::OnInitDialog() {
    ShowChecks(m_checks, m_settings);
    // Stored in milliseconds and shown in whole seconds: 30000 shows as 30, and 1500 shows as 1.
    ShowNumber(m_timeout, m_settings.Get(NumberSetting::Timeout) / 1000);
    // Needed because setChecked in ShowChecks emits no toggled when the box already had that
    // state.
    m_timeout->setEnabled(m_useTimeout->isChecked());
    m_hideAtStartup->setChecked(m_ui.HideAtStartup != 0);
    // There is no such firewall here: the value is shown and kept as it is.
    m_firewall->setChecked(m_settings.Get(NumberSetting::ExcludeFromWindowsFirewall) != 0);
    m_firewall->setEnabled(false);
}

int CConfigDlg6::OnOK() {
    const bool useTimeout = m_useTimeout->isChecked();
    const auto seconds = ReadNumber(m_timeout, 1, CSettings::kMaxTimeoutSeconds);
    // An out-of-range or non-numeric timeout is refused only while the timeout is in use; the page
    // then stays open with nothing stored.
    if (useTimeout && !seconds) {
        ShowOutOfBounds(m_timeout, tr("Idle Connection Timeout (seconds)"),
                        NumberRule(1, CSettings::kMaxTimeoutSeconds));
        return 1;
    }
    // A timeout not in use keeps its value unless a valid one was typed.
    if (seconds) m_settings.SetTimeoutSeconds(*seconds);
    StoreChecks(m_checks, m_settings);
    // Stored as 1 or 0, matching how OnInitDialog reads any non-zero value as checked.
    m_ui.HideAtStartup = m_hideAtStartup->isChecked() ? 1 : 0;
    return 0;
}
