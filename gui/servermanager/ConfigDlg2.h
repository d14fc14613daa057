#pragma once
// The Server Manager's "Messages" page (dialog 107): the welcome, the goodbye and the two
// refusals, edited as plain lines and stored as complete FTP replies with their codes.

#include <QSize>
#include <QString>
#include <array>
#include <optional>
#include <string>

#include "foundation/Settings.h"
#include "gui/framework/EmbeddedDlg.h"

class QPlainTextEdit;

class CConfigDlg2 : public CEmbeddedDlg {
    Q_OBJECT

public:
    static constexpr int kDialogId = 107;
    static constexpr int kIconId = 328;
    // The edited text read back holds less than kMaxTextBytes; a reply, and the text shown
    // from one, less than kMaxReplyBytes; one line at most kMaxLineBytes.
    static constexpr size_t kMaxTextBytes = 16384;
    static constexpr size_t kMaxReplyBytes = 24576;
    static constexpr size_t kMaxLineBytes = 255;
    // The smallest an edit gets; it grows with the page.
    static constexpr QSize kEditMinimumSize{250, 130};

    explicit CConfigDlg2(CSettings& settings, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Stores the reply of each text that was changed. A changed text of kMaxTextBytes or
    // more ("Message too large") or whose reply would not fit ("Unable to save Message!") is
    // refused: nothing of the page is stored and the frame stays open on it.
    int OnOK() override;

private:
    // The edit's lines, each cut to kMaxLineBytes and followed by "\n", a last empty line
    // left out; nothing, after the "Message too large" refusal, when they reach
    // kMaxTextBytes.
    std::optional<std::string> ReadEditLines(QPlainTextEdit* edit);

    CSettings& m_settings;
    // The messages' edits, in the order of the messages, and the texts they showed first.
    std::array<QPlainTextEdit*, 4> m_edits{};
    std::array<QString, 4> m_shown;
};
