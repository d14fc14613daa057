#pragma once
// The Server Manager's "Messages" page (dialog 107): the welcome, the goodbye and the two
// refusals, edited as plain lines and stored as complete FTP replies with their codes.

#include <array>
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

    explicit CConfigDlg2(CSettings& settings, QWidget* parent = nullptr);

    void OnInitDialog() override;
    // Stores each text whose reply fits; a text too long is cut and one whose reply does
    // not fit keeps its old reply, each with its warning. Never refuses.
    int OnOK() override;

private:
    // The edit's lines, each cut to kMaxLineBytes and followed by "\n"; a last empty line
    // left out; lines that would reach kMaxTextBytes dropped with the "Message too large"
    // warning.
    std::string ReadEditLines(const QPlainTextEdit* edit);

    CSettings& m_settings;
    // The messages' edits, in the order of the messages.
    std::array<QPlainTextEdit*, 4> m_edits{};
};
