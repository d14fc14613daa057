#include "ConfigDlg2.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>
#include <iterator>
#include <optional>
#include <tuple>

#include "PageControls.h"
#include "foundation/Utilities.h"
#include "gui/framework/GuiServices.h"

namespace {

struct Row {
    int id;
    TextSetting setting;
    const char* code;
    const char* title;
    const char* failure;  // the box when the reply does not fit
    // A refusal is a sentence or two: it wraps, to show whole. The welcome and the goodbye
    // keep their lines as written (a banner's lines must not be broken up).
    bool wraps;
};
constexpr Row kRows[] = {
    {1001, TextSetting::WelcomeMsg, "220", QT_TR_NOOP("Welcome Message"),
     QT_TR_NOOP("Unable to save Welcome message! Vintrell was unable\nto convert the message "
                "to an FTP string."),
     false},
    {1002, TextSetting::GoodbyeMsg, "221", QT_TR_NOOP("Goodbye Message"),
     QT_TR_NOOP("Unable to save Goodbye message! Vintrell was unable\nto convert the message "
                "to an FTP string."),
     false},
    {1003, TextSetting::ConnectionLimitMsg, "421", QT_TR_NOOP("Max Connections Message"),
     QT_TR_NOOP("Unable to save Max Connections message! Vintrell was unable\nto convert the "
                "message to an FTP string."),
     true},
    {1004, TextSetting::WelcomeMsgDeniedMsg, "421", QT_TR_NOOP("Login Unavailable Message"),
     QT_TR_NOOP("Unable to save Denied Welcome message! Vintrell was unable\nto convert the "
                "message to an FTP string."),
     true},
};

}  // namespace

CConfigDlg2::CConfigDlg2(CSettings& settings, QWidget* parent)
    : CEmbeddedDlg(kDialogId, parent), m_settings(settings) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    static_assert(std::size(kRows) == std::tuple_size_v<decltype(m_edits)>);
    for (size_t i = 0; i < m_edits.size(); ++i) {
        const Row& row = kRows[i];
        auto* group = new QGroupBox(tr(row.title), this);
        auto* edit = new QPlainTextEdit(group);
        edit->setObjectName(QStringLiteral("c%1").arg(row.id));
        // Wrapped or not, a line of the edit is one line of the reply.
        edit->setLineWrapMode(row.wraps ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        edit->setTabChangesFocus(true);
        // Four edits side by side and stacked, growing with the page.
        edit->setMinimumSize(kEditMinimumSize);
        auto* inner = new QVBoxLayout(group);
        inner->addWidget(edit);
        grid->addWidget(group, static_cast<int>(i / 2), static_cast<int>(i % 2));
        m_edits[i] = edit;
    }
}

void CConfigDlg2::OnInitDialog() {
    for (size_t i = 0; i < m_edits.size(); ++i) {
        std::string text;
        // A reply that does not fit shows the lines converted so far.
        FTPStringToMessage(m_settings.Get(kRows[i].setting), text, kMaxReplyBytes, "\r\n");
        QString lines = QString::fromStdString(text);
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (lines.endsWith(QLatin1Char('\n'))) lines.chop(1);
        m_edits[i]->setPlainText(lines);
        m_shown[i] = m_edits[i]->toPlainText();
    }
}

std::optional<std::string> CConfigDlg2::ReadEditLines(QPlainTextEdit* edit) {
    QStringList lines = edit->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    std::string out;
    for (const QString& line : lines) {
        const std::string bytes = CutUtf8(line.toStdString(), kMaxLineBytes);
        if (out.size() + bytes.size() + 1 >= kMaxTextBytes) {
            ShowRefusal(edit,
                        tr("Unable to save the entire message. The message size exceeded\nthe "
                           "maximum possible message length of %1 bytes.\nThe message was not "
                           "saved.")
                            .arg(kMaxTextBytes),
                        tr("Message too large"));
            return std::nullopt;
        }
        out += bytes;
        out += '\n';
    }
    return out;
}

int CConfigDlg2::OnOK() {
    // Every changed text is checked before any is stored: a refusal stores none of them.
    std::array<std::optional<std::string>, std::tuple_size_v<decltype(m_edits)>> replies;
    for (size_t i = 0; i < m_edits.size(); ++i) {
        // A text left as shown keeps its reply as stored, however long.
        if (m_edits[i]->toPlainText() == m_shown[i]) continue;
        const Row& row = kRows[i];
        const std::optional<std::string> text = ReadEditLines(m_edits[i]);
        if (!text) return 1;
        std::string reply;
        if (!MessageToFTPString(*text, reply, kMaxReplyBytes, "\n", row.code)) {
            ShowRefusal(m_edits[i], tr(row.failure), tr("Unable to save Message!"));
            return 1;
        }
        replies[i] = std::move(reply);
    }
    for (size_t i = 0; i < m_edits.size(); ++i)
        if (replies[i]) m_settings.Set(kRows[i].setting, *replies[i]);
    return 0;
}
