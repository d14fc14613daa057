/*
 * Shows and stores the page's two time-format choices and four checks. Each choice is a pair of
 * radios mapped onto one number setting: 1 for UTC and 0 for local time. The checks are paired
 * with their settings in m_checks and handled by ShowChecks and StoreChecks. OnInitDialog loads
 * the controls from the settings copy, and OnOK writes them back without refusing anything.
 */
#include "ConfigDlg4.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "PageControls.h"
#include "foundation/Settings.h"

namespace {

// A group box holding the pair of radios; the pair is a group of its own.
QGroupBox* RadioPair(QWidget* page, const QString& title, QRadioButton* utc, QRadioButton* local) {
    auto* group = new QGroupBox(title, page);
    utc->setParent(group);
    local->setParent(group);
    // The button group makes the two radios exclusive of each other only, so a choice in one pair
    // leaves the other pair's choice alone.
    auto* buttons = new QButtonGroup(group);
    buttons->addButton(utc);
    buttons->addButton(local);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(utc);
    layout->addWidget(local);
    return group;
}

// Any nonzero stored value checks the UTC radio and 0 checks local, so one radio of the pair is
// checked after loading.
void LoadPair(uint32_t usesUtc, QRadioButton* utc, QRadioButton* local) {
    (usesUtc != 0 ? utc : local)->setChecked(true);
}

void StorePair(CSettings& settings, NumberSetting setting, const QRadioButton* utc,
               const QRadioButton* local) {
    // With neither radio checked, the setting keeps its stored value rather than being set to 0.
    if (utc->isChecked())
        settings.Set(setting, 1);
    else if (local->isChecked())
        settings.Set(setting, 0);
}

}  // namespace

CConfigDlg4::CConfigDlg4(CSettings& settings, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings) {
    m_listUtc = NewRadio(this, 256, tr("Universal Time (UTC)"));
    m_listLocal = NewRadio(this, 257, tr("Local Time"));
    m_mdtmUtc = NewRadio(this, 258, tr("Universal Time (UTC)"));
    m_mdtmLocal = NewRadio(this, 259, tr("Local Time"));
    auto* group = new QGroupBox(tr("Miscellaneous"), this);
    m_setModifyTime = NewCheck(group, 242, tr("Set &Modification Time"));
    m_setAccessTime = NewCheck(group, 241, tr("Set &Access Time"));
    m_suppressBubble = NewCheck(group, 239, tr("&Suppress startup notification bubble"));
    m_ownerGroup = NewCheck(group, 240, tr("&Retrieve owner/group information for file listings"));
    m_checks = {{m_setModifyTime, NumberSetting::MDTMSetModifyTime},
                {m_setAccessTime, NumberSetting::MDTMSetAccessTime},
                {m_suppressBubble, NumberSetting::SuppressStartupBubble},
                {m_ownerGroup, NumberSetting::GetOwnerGroupInfo}};

    auto* inner = new QVBoxLayout(group);
    inner->addWidget(RadioPair(group, tr("Directory Listing Time Format"), m_listUtc, m_listLocal));
    // The MDTM box's layout is the one RadioPair made, so the two Set checks sit under its radios
    // inside that box.
    auto* mdtm = RadioPair(group, tr("MDTM Time Format"), m_mdtmUtc, m_mdtmLocal);
    mdtm->layout()->addWidget(m_setModifyTime);
    mdtm->layout()->addWidget(m_setAccessTime);
    inner->addWidget(mdtm);
    inner->addWidget(m_suppressBubble);
    inner->addWidget(m_ownerGroup);
    inner->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);
}

void CConfigDlg4::OnInitDialog() {
    LoadPair(m_settings.Get(NumberSetting::ListUsesUTC), m_listUtc, m_listLocal);
    LoadPair(m_settings.Get(NumberSetting::MDTMUsesUTC), m_mdtmUtc, m_mdtmLocal);
    ShowChecks(m_checks, m_settings);
}

int CConfigDlg4::OnOK() {
    StorePair(m_settings, NumberSetting::ListUsesUTC, m_listUtc, m_listLocal);
    StorePair(m_settings, NumberSetting::MDTMUsesUTC, m_mdtmUtc, m_mdtmLocal);
    StoreChecks(m_checks, m_settings);
    // No field on this page can be out of range, so OK always succeeds.
    return 0;
}
