#include "server/session/CommandLineBuffer.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kTelnetIAC = '\xFF';
constexpr char kTelnetIP = '\xF4';  // interrupt process
constexpr char kTelnetDM = '\xF2';  // data mark, the "synch" sent as urgent data

// Removes IAC IP and IAC DM pairs at the front of line.
void StripTelnetPrefix(std::string& line) {
    size_t start = 0;
    while (start + 1 < line.size() && line[start] == kTelnetIAC &&
           (line[start + 1] == kTelnetIP || line[start + 1] == kTelnetDM))
        start += 2;
    line.erase(0, start);
}

}  // namespace

void CCommandLineBuffer::Append(std::string_view bytes) { m_pending.append(bytes); }

CCommandLineBuffer::Status CCommandLineBuffer::Next(std::string& line) {
    for (;;) {
        const size_t end = m_pending.find(kLineEnd);
        if (m_discarding) {
            if (end == std::string::npos) {
                // Keep a final CR: its LF may come with the next receive.
                const bool keepCR = !m_pending.empty() && m_pending.back() == '\r';
                m_pending.erase(0, m_pending.size() - (keepCR ? 1 : 0));
                return Status::NeedMore;
            }
            m_pending.erase(0, end + kLineEnd.size());
            m_discarding = false;
            return Status::TooLong;
        }
        if (end == std::string::npos) {
            // Held bytes that reach the limit without a line end cannot become a line that fits.
            if (m_pending.size() < kMaxLineBytes) return Status::NeedMore;
            m_discarding = true;
            continue;
        }
        const size_t lineBytes = end + kLineEnd.size();
        if (lineBytes > kMaxLineBytes) {
            m_pending.erase(0, lineBytes);
            return Status::TooLong;
        }
        line.assign(m_pending, 0, lineBytes);
        m_pending.erase(0, lineBytes);
        StripTelnetPrefix(line);
        return Status::Line;
    }
}
