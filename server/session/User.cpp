#include "server/session/User.h"

#include <cerrno>
#include <mutex>
#include <sstream>

#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"
#include "foundation/Settings.h"
#include "foundation/Utilities.h"
#include "foundation/logging/Logging.h"
#include "platform/AsciiText.h"
#include "platform/Socket.h"
#include "platform/StopToken.h"
#include "platform/SystemError.h"
#include "server/session/Replies.h"
#include "server/session/SessionServices.h"
#include "server/session/UIThread.h"

namespace {

constexpr char kHiddenText[] = " ***********";

// A configured text (welcome, goodbye), copied under the settings lock.
std::string ConfiguredText(const CSettings& settings, TextSetting setting) {
    std::lock_guard lock(SettingsLock());
    return settings.Get(setting);
}

}  // namespace

CUser::CUser(CUIThread* owner, const CSessionServices& services)
    : m_owner(owner), m_services(services) {}

CUser::~CUser() = default;

void CUser::Initialize() {
    m_loginCounted = false;
    GetPeerName(m_clientAddress);
    m_dataEndpoint = CConnectionEndpoint{m_clientAddress.ToString(), 20, false};
    m_pasvAddress.SetAddress(0u);
    GetSockName(m_interfaceAddress);
    // ftplib sends ABOR as urgent data; out of line its last byte would vanish from the stream.
    if (!SetOobInline(true))
        LOG_WARN(UserLogger(), "Unable to read urgent data in line: " << ErrnoText(GetLastError()));
    // Replies are whole messages: one held back until the client acknowledges the one before
    // (which it delays, having nothing to send) would cost every transfer's 226 some 40 ms.
    if (!SetNoDelay(true))
        LOG_WARN(UserLogger(), "Unable to turn off send coalescing: " << ErrnoText(GetLastError()));
    m_requiresSecureControl = m_requiresSecureData = false;
    m_controlTls = m_protP = false;
    Reset();
}

void CUser::Reset() {
    Logout();
    m_loggedIn = false;
    m_singleRoot = false;
    m_passive = false;
    EndImpersonation();
    m_restartOffset = 0;
    m_type = kTypeAscii;
    m_mode = TransferMode::Stream;
    m_modeZLevel = kDefaultModeZLevel;
    m_structure = kStructureFile;
    SetUserName("");
    m_renameSource.clear();
    m_currentDirectory.assign(1, '/');  // (not = "/": g++ 12 warns falsely on it)
    m_directories.clear();
}

void CUser::SetUserName(std::string name) {
    m_userName = name;
    m_owner->SetUserName(std::move(name));
}

bool CUser::StopRequested() const { return m_owner->GetStopToken().IsSet(); }

void CUser::EndSession() {
    Close();
    m_owner->RequestStop();
}

bool CUser::SendReply(std::string_view text) {
    if (!SendAll(text.data(), text.size(), &m_owner->GetStopToken(), Deadline::In(kSendTimeout)))
        return false;
    // One log line per line of the reply (FEAT's has many), anything else in it escaped. A
    // client's text in a reply holds no CR LF (that ends its command line): it adds no line.
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find("\r\n");
        LOG_REPLY(UserLogger(), EscapeForLog(rest.substr(0, end)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    return true;
}

bool CUser::SendWelcomeMsg() {
    const std::string welcome = ConfiguredText(m_services.Settings(), TextSetting::WelcomeMsg);
    if (welcome.empty()) {
        LOG_ERROR(UserLogger(), "The welcome message is empty");
        return false;
    }
    if (!SendAll(welcome.data(), welcome.size(), &m_owner->GetStopToken(),
                 Deadline::In(kSendTimeout))) {
        LOG_ERROR(UserLogger(), "Unable to send welcome message");
        return false;
    }
    return true;
}

bool CUser::DispatchEvents() {
    if (!IsConnected()) return false;
    while (ReceiveData()) {
    }
    return true;
}

bool CUser::ReceiveData() {
    char buffer[kReceiveBytes];
    // No deadline: an idle connection is ended by the server's idle check through the stop token.
    const int received =
        Receive(buffer, sizeof buffer, &m_owner->GetStopToken(), Deadline::Never());
    if (received <= 0) {
        const int error = received == 0 ? 0 : GetLastError();
        if (error != ECANCELED) OnClose(error);
        return false;
    }
    m_lines.Append(std::string_view(buffer, static_cast<size_t>(received)));
    std::string line;
    for (;;) {
        // QUIT, a failed TLS negotiation or the server may end the session between two lines.
        if (StopRequested()) return false;
        const CCommandLineBuffer::Status status = m_lines.Next(line);
        // SECURITY: only a whole line counts as activity: a client that drips bytes without
        // ever ending a line must not outlive the idle timeout.
        if (status != CCommandLineBuffer::Status::NeedMore) m_owner->TouchActivity();
        if (status != CCommandLineBuffer::Status::NeedMore && !AdmitLineBeforeLogin()) return false;
        switch (status) {
            case CCommandLineBuffer::Status::NeedMore: return true;
            case CCommandLineBuffer::Status::TooLong:
                // Not logged: the line may hold a password.
                LOG_ERROR(UserLogger(), "Command line longer than "
                                            << CCommandLineBuffer::kMaxLineBytes
                                            << " bytes discarded");
                SendReply(Reply::kLineTooLong);
                break;
            case CCommandLineBuffer::Status::Line: HandleLine(line); break;
        }
    }
}

bool CUser::AdmitLineBeforeLogin() {
    if (m_loggedIn) {
        m_linesBeforeLogin = 0;
        return true;
    }
    if (++m_linesBeforeLogin <= kMaxLinesBeforeLogin) return true;
    LOG_WARN(UserLogger(), "Closing the connection of " << m_clientAddress.ToString() << ": "
                                                        << kMaxLinesBeforeLogin
                                                        << " command lines without a login");
    SendReply(Reply::kTooManyLinesBeforeLogin);
    ShutDown(SHUT_WR);
    EndSession();
    return false;
}

void CUser::HandleLine(const std::string& line) {
    std::string command;
    std::string arguments;
    // The line ends in CR LF, so only a CR before its end or arguments too long to take make
    // it fail.
    if (!SplitCommandLine(line, command, arguments)) {
        LOG_ERROR(UserLogger(), "Warning: Improperly formatted FTP message received");
        const bool bareCR = line.find('\r') + 2 < line.size();
        SendReply(bareCR ? Reply::kBareCarriageReturn : Reply::kLineTooLong);
        return;
    }
    LOG_COMMAND(UserLogger(), LogText(command, arguments));
    m_services.CommandQueue().Post(CLastCommandMsg(static_cast<int>(m_connectionId), command));
    HandleRequest(command, arguments);
}

std::string CUser::LogText(const std::string& command, const std::string& arguments) {
    const CUserCommand* row = FindCommand(command);
    const CommandLogging logging = row ? row->logging : CommandLogging::Plain;
    // SECURITY: passwords never reach a log.
    if (logging == CommandLogging::HideArguments) return EscapeForLog(command) + kHiddenText;
    if (logging == CommandLogging::HideSitePassword) {
        std::istringstream words(arguments);
        std::string subcommand;
        words >> subcommand;
        if (EqualsIgnoringCase(subcommand, "PSWD"))
            return EscapeForLog(command + " " + subcommand) + kHiddenText;
    }
    return EscapeForLog(command + " " + arguments);
}

void CUser::HandleRequest(const std::string& command, const std::string& arguments) {
    ++m_commandNumber;  // PASS must come right after USER
    const CUserCommand* row = FindCommand(command);
    // Unknown words pass neither gate: before TLS or login a client learns nothing of them.
    if (m_requiresSecureControl && !m_controlTls && (!row || row->needsSecureControl))
        SendReply(Reply::kSecureControlRequired);
    else if (!m_loggedIn && (!row || row->needsLogin))
        SendReply(Reply::kNotLoggedIn);
    else if (!row || !row->handler)
        SendReply(Reply::kUnrecognizedCommand);
    else
        (this->*row->handler)(arguments);
    m_services.CommandQueue().Post(
        CCommandUpdateMsg(static_cast<int>(m_connectionId), CCommandUpdateMsg::kCompleted));
}

void CUser::HandleQuitCommand(const std::string& /*arguments*/) {
    // Given back before the goodbye: a client that reconnects on seeing it may log in again.
    Logout();
    const std::string goodbye = ConfiguredText(m_services.Settings(), TextSetting::GoodbyeMsg);
    SendAll(goodbye.data(), goodbye.size(), &m_owner->GetStopToken(), Deadline::In(kSendTimeout));
    ShutDown(SHUT_WR);
    EndSession();
}

void CUser::OnClose(int error) {
    if (error == 0)
        LOG_SYSTEM(UserLogger(), "The connection was closed by the remote socket");
    else
        LOG_ERROR(UserLogger(), "Error closing connection: " << ErrnoText(error));
    EndSession();
}
