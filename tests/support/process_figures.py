"""What /proc tells of a running process: its threads, open files and memory."""

import os
import re


def thread_count(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(re.search(r"^Threads:\s+(\d+)", status.read(), re.M).group(1))


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def memory_kib(pid, names=("Rss", "Pss")):
    """The named totals of /proc/PID/smaps_rollup, in KiB."""
    with open("/proc/%d/smaps_rollup" % pid) as rollup:
        text = rollup.read()
    return {name: int(re.search(r"^%s:\s+(\d+) kB" % name, text, re.M).group(1))
            for name in names}
