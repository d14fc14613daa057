#pragma once
// The Server Manager's "Logging" page (dialog 105): the on-screen log, its length, and the
// categories of log lines (LogLevel's bits). The "automatically create log file" switch is
// kept hidden: its value passes through, and it still takes part in the enabling rule.

#include <array>

#include "gui/framework/EmbeddedDlg.h"
#include "gui/servermanager/PageControls.h"

class CSettings;
class CUISettings;
class QCheckBox;
class QLineEdit;

class CConfigDlg0 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 105;
    static constexpr int kIconId = 330;
    // The on-screen log keeps at least one line and at most this many.
    static constexpr int kMinLogLength = 1;
    static constexpr int kMaxLogLength = 1000000;

    CConfigDlg0(CSettings& settings, CUISettings& ui, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Refuses an on-screen length outside kMinLogLength..kMaxLogLength while the length is in
    // use; one not in use is stored only when valid.
    int OnOK() override;

    // The on-screen length typed: leading blanks and a sign, then digits up to the first
    // other character; 0 without digits.
    static int ReadLength(const QString& text);

private:
    struct Level {
        unsigned bit;
        QCheckBox* box;
    };
    // Neither the log file nor the screen: the levels and the length are off; else the
    // levels on, and the length with the screen.
    void ApplyEnablingRule();

    CSettings& m_settings;
    CUISettings& m_ui;
    QCheckBox* m_logToScreen;
    QCheckBox* m_autoLog;
    QLineEdit* m_length;
    std::array<Level, 5> m_levels;
    SettingChecks m_checks;
};
