"""Writes the server's users file ("users.pro", version 9) for end-to-end tests.

    write_users_file(os.path.join(server.home, "users.pro"), [
        User("alice", "secret", roots=[Root("Data", "/srv/data", ALL)]),
        User("anonymous", "", anonymous=True, roots=[...]),
    ])
    read_users_file(path)   # what a users file holds, as stored_user records

Layout (little-endian, no padding): int32 version 9, then per user a 158-byte header (name[128],
SHA-1 of the password[20], int16 anonymous, int16 root count, int16 max logins, int16 simple
directories, int16 disabled) followed by a 524-byte entry per root (name[260], path[260],
uint32 permission bits).
"""

import hashlib
import os
import struct

DOWNLOAD = 0x01
UPLOAD = 0x02
RENAME = 0x04
DELETE = 0x08
CREATE_DIRECTORY = 0x10
DISPLAY_HIDDEN = 0x80
ALL = 0x9F

VERSION = 9


class Root:
    def __init__(self, name, path, permissions=ALL):
        self.name = name
        self.path = path
        self.permissions = permissions


class User:
    def __init__(self, name, password, roots=(), anonymous=False, max_logins=-1,
                 simple_directories=False, disabled=False):
        self.name = name
        self.password = password
        self.roots = list(roots)
        self.anonymous = anonymous
        self.max_logins = max_logins
        self.simple_directories = simple_directories
        self.disabled = disabled


def _text(value, size):
    data = value.encode("utf-8")
    if len(data) >= size:
        raise ValueError("%r does not fit %d bytes" % (value, size))
    return data.ljust(size, b"\0")


def encode_user(user):
    header = (_text(user.name, 128)
              + hashlib.sha1(user.password.encode("utf-8")).digest()
              + struct.pack("<hhhhh", int(user.anonymous), len(user.roots), user.max_logins,
                            int(user.simple_directories), int(user.disabled)))
    entries = b"".join(_text(root.name, 260) + _text(root.path, 260)
                       + struct.pack("<I", root.permissions) for root in user.roots)
    return header + entries


def write_users_file(path, users):
    """Writes users to path, private to the owner as the server keeps it."""
    data = struct.pack("<i", VERSION) + b"".join(encode_user(user) for user in users)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with open(descriptor, "wb") as handle:
        handle.write(data)


def stored_user(user):
    """What the file keeps of user: (name, password digest, anonymous, max logins, simple
    directories, disabled, ((root name, path, permissions), ...)); read_users_file gives these."""
    return (user.name, hashlib.sha1(user.password.encode("utf-8")).digest(), bool(user.anonymous),
            user.max_logins, bool(user.simple_directories), bool(user.disabled),
            tuple((root.name, root.path, root.permissions) for root in user.roots))


def _field(data, size):
    if b"\0" not in data[:size]:
        raise ValueError("a text field without its terminating zero")
    return data[:data.index(b"\0")].decode("utf-8")


def read_users_file(path):
    """The users of a version 9 users file as stored_user records, in file order. Raises
    ValueError for anything but a whole file: another version, or a user or root cut short."""
    with open(path, "rb") as handle:
        data = handle.read()
    if len(data) < 4 or struct.unpack_from("<i", data)[0] != VERSION:
        raise ValueError("%s: not a version %d users file" % (path, VERSION))
    users, offset = [], 4
    while offset < len(data):
        if len(data) - offset < 158:
            raise ValueError("%s: a user cut short at byte %d" % (path, offset))
        name = _field(data[offset:], 128)
        digest = data[offset + 128:offset + 148]
        anonymous, count, max_logins, simple, disabled = struct.unpack_from(
            "<hhhhh", data, offset + 148)
        offset += 158
        if count < 0 or len(data) - offset < count * 524:
            raise ValueError("%s: the roots of %r cut short" % (path, name))
        roots = []
        for _ in range(count):
            roots.append((_field(data[offset:], 260), _field(data[offset + 260:], 260),
                          struct.unpack_from("<I", data, offset + 520)[0]))
            offset += 524
        users.append((name, digest, bool(anonymous), max_logins, bool(simple), bool(disabled),
                      tuple(roots)))
    return users
