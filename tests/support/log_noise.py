"""What the program must never write: debugging output and lines that tell an administrator
nothing. Each entry is (what it is, a regular expression matched against one line)."""

import re

FORBIDDEN = [
    ("remote administration's socket", r"Socket connection successful"),
    ("remote administration's accepted connection", r"accepted connection from IP="),
    ("a log line without its context", r"\[null\]"),
    ("an empty log line", r" - \s*$"),
    ("Qt's complaint about the runtime folder", r"XDG_RUNTIME_DIR"),
    ("the WAN probe's byte counts", r"Bytes (Sent|Recv):|^Connection Closed\.$"),
]


def noise_in(lines):
    """The lines that match an entry of FORBIDDEN, each as "what: line"."""
    return ["%s: %r" % (what, line) for line in lines for what, pattern in FORBIDDEN
            if re.search(pattern, line)]
