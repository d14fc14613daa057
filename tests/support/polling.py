"""Waiting for a condition the server or the desktop reaches in its own time."""

import time


def eventually(condition, timeout=30, interval=0.1):
    """Whether condition() held within timeout seconds, asked every interval seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(interval)
    return True
