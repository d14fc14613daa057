"""Counts the whole saves of a state file: each save renames a new file into place.

    renames = RenamesInto(server.home, "users.pro")
    ...
    renames.read()   # the saves so far
    renames.close()
"""

import ctypes
import os
import struct


class RenamesInto:
    """Counts the files renamed into folder under name (inotify IN_MOVED_TO): each is one whole
    save of that file. The moves away are watched too: watched alone, the kernel merges the
    moves into one name that follow each other unread."""

    IN_MOVED_FROM = 0x40
    IN_MOVED_TO = 0x80
    IN_Q_OVERFLOW = 0x4000

    def __init__(self, folder, name):
        self.name = name.encode()
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(
                self.fd, folder.encode(), self.IN_MOVED_FROM | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify on %s" % folder)
        self.count = 0

    def read(self):
        """The count so far."""
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                if mask & self.IN_Q_OVERFLOW:
                    raise AssertionError("inotify lost events")
                if (mask & self.IN_MOVED_TO
                        and data[offset + 16:offset + 16 + length].rstrip(b"\0") == self.name):
                    self.count += 1
                offset += 16 + length

    def close(self):
        os.close(self.fd)
