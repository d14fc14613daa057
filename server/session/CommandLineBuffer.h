#pragma once
// Cuts the bytes of an FTP control connection into command lines.
//
// Receives do not follow lines: one receive may carry several commands (clients pipeline them)
// and one command may arrive over several receives. The buffer keeps what it was given and
// hands out every complete line in order. A line longer than kMaxLineBytes is never cut (the
// tail would run as a command of its own): its bytes are dropped up to its CR LF and it is
// reported once, so that the session can refuse it.

#include <cstddef>
#include <string>
#include <string_view>

class CCommandLineBuffer {
public:
    // The longest line accepted, CR LF included.
    static constexpr size_t kMaxLineBytes = 512;

    enum class Status {
        Line,      // a complete line, CR LF included
        TooLong,   // a line over kMaxLineBytes ended; its bytes are gone
        NeedMore,  // no complete line is held
    };

    // Keeps bytes after those given before.
    void Append(std::string_view bytes);

    // Takes the next complete line out into line: the text up to and including its CR LF, with
    // Telnet "interrupt process" and "data mark" sequences in front of it removed (clients send
    // them before ABOR). line is only set for Status::Line.
    Status Next(std::string& line);

    // Drops every byte held (after AUTH: what came in the clear must not run after TLS).
    void Clear() {
        m_pending.clear();
        m_discarding = false;
    }

    // Bytes held for lines not yet complete (never more than kMaxLineBytes plus one Append).
    size_t PendingBytes() const { return m_pending.size(); }

private:
    std::string m_pending;
    bool m_discarding = false;  // inside a line that is too long
};
