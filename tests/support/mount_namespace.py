"""A private mount namespace, for tests that mount file systems of their own: a small tmpfs that
stands for a full disk, a read-only folder. The test process's main thread (and every program it
starts from there) sees those mounts; nothing else on the machine does, and they end with the
process.

    why = mount_namespace.enter()
    if why:
        self.skipTest("no file system can be mounted here (%s)" % why)
    mount_namespace.mount_tmpfs(folder, 4 * 1024 * 1024)
"""

import ctypes
import os
import subprocess

CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18

_libc = ctypes.CDLL(None, use_errno=True)
_why_not = None  # None: not tried yet; "": entered; else why it cannot be entered


def enter():
    """Enters a private mount namespace (once); None when in it, else why it cannot be (not
    root, a container without the capability)."""
    global _why_not
    if _why_not is None:
        if _libc.unshare(CLONE_NEWNS) != 0:
            _why_not = "unshare(CLONE_NEWNS): " + os.strerror(ctypes.get_errno())
        elif _libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            _why_not = "making the mounts private: " + os.strerror(ctypes.get_errno())
        else:
            _why_not = ""
    return _why_not or None


def mount_tmpfs(folder, size_bytes, read_only=False):
    """Mounts a tmpfs of size_bytes on folder (private to its owner, as the server's home)."""
    options = "size=%d,mode=0700%s" % (size_bytes, ",ro" if read_only else "")
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], check=True,
                   capture_output=True)


def unmount(folder):
    subprocess.run(["umount", folder], check=True, capture_output=True)


def fill(folder):
    """Fills the file system of folder with one file until no byte more fits; its path."""
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as handle:
        for chunk in (1 << 20, 1 << 12, 1):
            try:
                while True:
                    handle.write(b"\0" * chunk)
            except OSError:
                pass
    return path
