#pragma once
// The "Change Property" popup: a new password typed twice (dialog 239, password mode) or a
// new value beside the old one, with an optional "Unlimited" choice (dialog 244, value mode).
// The caller fills the texts and the radio state, runs DoModal and reads them after OK.
// Typing into the new value chooses the value radio, whatever was chosen before.
//
// Texts are at most kMaxTextLength bytes of UTF-8: the edits take no more (never half a
// character), so nothing typed is ever cut behind the administrator's back. The edits are
// cleared when the popup ends and its copies of the texts wiped when it is destroyed.

#include <functional>
#include <string>

#include "gui/framework/EmbeddedDlg.h"

class CPropertyDlg : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kPasswordDialogId = 239;
    static constexpr int kValueDialogId = 244;
    static constexpr int kMaxTextLength = 253;
    static constexpr int kIconId = 281;

    // The radio state: no radio in use, "Unlimited" (233), or the value radio (235).
    static constexpr int kNoRadio = -1;
    static constexpr int kUnlimited = 0;
    static constexpr int kValue = 1;

    explicit CPropertyDlg(int dialogId, QWidget* owner = nullptr);
    ~CPropertyDlg() override;

    void SetPasswordMode(bool on) { m_passwordMode = on; }
    bool IsPasswordMode() const { return m_passwordMode; }

    // The new value (edit 225); in password mode the re-entered password.
    const std::string& GetFirstText() const { return m_firstText; }
    void SetFirstText(const std::string& text) { m_firstText = text; }
    // The old value (edit 232); in password mode the new password.
    const std::string& GetSecondText() const { return m_secondText; }
    void SetSecondText(const std::string& text) { m_secondText = text; }
    int GetRadioState() const { return m_radioState; }
    void SetRadioState(int state) { m_radioState = state; }

    // Value mode: asked on OK with the new value typed, unless "Unlimited" is chosen. False
    // keeps the popup open with the text (the check's own box says why).
    using ValueCheck = std::function<bool(QWidget* owner, const std::string& value)>;
    void SetValueCheck(ValueCheck check) { m_valueCheck = std::move(check); }

    void OnInitDialog() override;
    // Password mode: two different texts keep the popup open with "Passwords do not match";
    // value mode: so does a value the value check refuses.
    int OnOK() override;
    int OnCancel() override;

private:
    void ClearEdits();

    std::string m_firstText;
    std::string m_secondText;
    int m_radioState = kNoRadio;
    bool m_passwordMode = false;
    ValueCheck m_valueCheck;
};
