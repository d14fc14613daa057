/*
 * Builds the Logging page and moves its values between the controls and two stores. The check
 * boxes and level bits go to CSettings, and the on-screen length goes to CUISettings. OnInitDialog
 * fills the controls and then applies the enabling rule, which the two switches apply again when
 * clicked. OnOK parses the length with ReadLength and refuses a bad one only while its field is
 * enabled. It then writes the checks, the length and the OR of the checked level bits.
 */
#include "ConfigDlg0.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "PageControls.h"
#include "foundation/Settings.h"
#include "gui/framework/UISettings.h"

namespace {

// Caps the length field's text; ReadLength reads no further than this either.
constexpr int kMaxLengthChars = 511;

}  // namespace

CConfigDlg0::CConfigDlg0(CSettings& settings, CUISettings& ui, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings), m_ui(ui) {
    auto* group = new QGroupBox(tr("Logging"), this);
    m_logToScreen = NewCheck(group, 1043, tr("&Log messages to the screen"));
    m_autoLog = NewCheck(group, 1041, tr("&Automatically create log file"));
    // Hidden, yet ApplyEnablingRule reads it and StoreChecks stores it through m_checks.
    m_autoLog->hide();
    m_length = NewEdit(group, 269);
    m_length->setMaxLength(kMaxLengthChars);
    // Each box carries its LogLevel bit; this order is also the order of grid rows, from row 2
    // down.
    m_levels = {{{1, NewCheck(group, 1030, tr("Log &System Messages"))},
                 {2, NewCheck(group, 1032, tr("Log &Commands"))},
                 {4, NewCheck(group, 1031, tr("Log &Error Messages"))},
                 {8, NewCheck(group, 1033, tr("Log C&onnection Messages"))},
                 {16, NewCheck(group, 1034, tr("Log Se&rver Reply Messages"))}}};

    m_checks = {{m_logToScreen, NumberSetting::LogToScreen}, {m_autoLog, NumberSetting::AutoLog}};

    auto* grid = new QGridLayout(group);
    grid->addWidget(m_logToScreen, 0, 0, 1, 2);
    grid->addWidget(NewLabel(group, tr("&Onscreen log length (lines):"), m_length), 1, 0);
    grid->addWidget(m_length, 1, 1);
    int row = 2;
    for (const Level& level : m_levels) grid->addWidget(level.box, row++, 0, 1, 2);
    grid->setRowStretch(row, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);

    // clicked comes from the user only, not from setChecked, which is why OnInitDialog applies the
    // rule itself.
    connect(m_logToScreen, &QCheckBox::clicked, this, &CConfigDlg0::ApplyEnablingRule);
    connect(m_autoLog, &QCheckBox::clicked, this, &CConfigDlg0::ApplyEnablingRule);
}

void CConfigDlg0::OnInitDialog() {
    ShowChecks(m_checks, m_settings);
    const uint32_t levels = m_settings.Get(NumberSetting::LogLevel);
    for (const Level& level : m_levels) level.box->setChecked((levels & level.bit) != 0);
    m_length->setText(QString::number(m_ui.OnscreenLogLength));
    ApplyEnablingRule();
}

void CConfigDlg0::ApplyEnablingRule() {
    const bool screen = m_logToScreen->isChecked();
    const bool any = screen || m_autoLog->isChecked();
    for (const Level& level : m_levels) level.box->setEnabled(any);
    m_length->setEnabled(any && screen);
}

int CConfigDlg0::ReadLength(const QString& text) {
    const QString limited = text.left(kMaxLengthChars);
    qsizetype at = 0;
    while (at < limited.size() && limited[at].isSpace()) ++at;
    bool negative = false;
    if (at < limited.size() && (limited[at] == QLatin1Char('+') || limited[at] == QLatin1Char('-')))
        negative = limited[at++] == QLatin1Char('-');
    long long value = 0;
    for (;
         at < limited.size() && limited[at] >= QLatin1Char('0') && limited[at] <= QLatin1Char('9');
         ++at) {
        // Held at the int's bounds: a longer number does not wrap round.
        value = std::min<long long>(value * 10 + (limited[at].unicode() - '0'), INT_MAX + 1LL);
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int CConfigDlg0::OnOK() {
    const int length = ReadLength(m_length->text());
    const bool valid = length >= kMinLogLength && length <= kMaxLogLength;
    // A length not in use keeps its value unless a valid one was typed.
    if (!valid && m_length->isEnabled()) {
        ShowOutOfBounds(
            m_length, tr("Onscreen log length (lines)"),
            NumberRule(static_cast<uint32_t>(kMinLogLength), static_cast<uint32_t>(kMaxLogLength)));
        return 1;
    }
    StoreChecks(m_checks, m_settings);
    // An invalid length from a disabled field leaves the stored length as it was.
    if (valid) m_ui.OnscreenLogLength = length;
    uint32_t levels = 0;
    for (const Level& level : m_levels)
        if (level.box->isChecked()) levels |= level.bit;
    m_settings.Set(NumberSetting::LogLevel, levels);
    // 0 once everything is stored; 1 only after the refusal above, which stores nothing.
    return 0;
}
