"""A users file that fails to load is kept for the administrator to repair, and the server
takes no change of the users meanwhile: the built server, headless, starts on each kind of
users file that fails to load, and every change over remote administration is answered false,
the users it holds stay as they were (none) and the file is left byte for byte. An empty users
file holds nothing to keep: it loads as no users and takes a new user."""

import hashlib
import os
import pwd
import shutil
import struct
import unittest

from soap_client import SoapClient
from users_file import ALL, Root, User, encode_user, read_users_file
from vintrell_server import VintrellServer

ADMIN = ("admin", "refused-admin-secret")
NOBODY = "nobody"

FIRST = encode_user(User("carol", "pw", roots=[Root("r", "/srv", ALL)]))
WHOLE = struct.pack("<i", 9) + FIRST

# Users with and without roots, so that a cut lands inside either kind of record.
SECOND = encode_user(User("erin", "pw", roots=[Root("a", "/srv/a", ALL), Root("b", "/srv/b")]))
MANY = (struct.pack("<i", 9) + FIRST + SECOND
        + b"".join(encode_user(User("user%02d" % n, "pw")) for n in range(20)))
SECOND_STARTS = 4 + len(FIRST)

OBSOLETE = "Unable to read users file. Obsolete version or unrecognized file format."


def cut_at(offset):
    """The case fields of MANY cut after offset bytes: the log says where it ends."""
    return MANY[:offset], False, "users.pro ends at byte %d, inside " % offset


# name, what is put where users.pro goes (bytes, or None for a folder), unreadable (mode 0,
# the server run as another user than root, whom no mode keeps out), the reason logged
CASES = [
    ("cut inside a root", WHOLE[:-100], False, "Corrupt user file."),
    ("cut inside a user's fixed part", *cut_at(SECOND_STARTS + 100)),
    ("cut inside a root of a user in the middle", *cut_at(SECOND_STARTS + 158 + 524 + 300)),
    ("cut in half", *cut_at(len(MANY) // 2)),
    ("one byte short", *cut_at(len(MANY) - 1)),
    ("garbage", b"this is not a users file at all", False, OBSOLETE),
    ("an unknown version", struct.pack("<i", 10) + WHOLE[4:], False, OBSOLETE),
    ("a folder in its place", None, False, "Unable to open users file : Is a directory"),
    ("unreadable", WHOLE, True, "Unable to open users file : Permission denied"),
]


def changes(soap):
    """(operation, answer) of each change remote administration offers."""
    return [
        ("AddUser", soap.add_user("dave", "pw")),
        ("DeleteUser", soap.delete_user("carol")),
        ("AddRoot", soap.done("AddRoot", User="carol", RootName="x", RootPath="/srv",
                              Permissions=ALL)),
        ("DeleteRoot", soap.done("DeleteRoot", User="carol", RootName="r")),
        ("ChangePassword", soap.done("ChangePassword", UserName="carol", OldPassword="pw",
                                     NewPassword="new")),
        ("RenameUser", soap.done("RenameUser", UserName="carol", NewUserName="erin")),
    ]


class UsersFileRefused(unittest.TestCase):
    def start(self, contents, unreadable=False):
        as_nobody = unreadable and os.geteuid() == 0
        launcher = ()
        if as_nobody:
            account = pwd.getpwnam(NOBODY)
            launcher = ("setpriv", "--reuid=%d" % account.pw_uid, "--regid=%d" % account.pw_gid,
                        "--clear-groups")
        server = VintrellServer(
            settings={"AllowSOAPAccess": 1, "SOAPUser": ADMIN[0],
                      "SOAPPassword": hashlib.sha1(ADMIN[1].encode()).digest()},
            pick_soap_port=True, launcher=launcher)
        self.addCleanup(server.__exit__, None, None, None)
        path = os.path.join(server.home, "users.pro")
        if contents is None:
            os.mkdir(path)
        else:
            with open(path, "wb") as handle:
                handle.write(contents)
        if as_nobody:
            # The home is the account's; only the users file is not readable to it.
            for folder, _, files in os.walk(server.home):
                for name in [folder] + [os.path.join(folder, file) for file in files]:
                    os.chown(name, account.pw_uid, account.pw_gid)
        if unreadable:
            os.chmod(path, 0)
        server.start_listening()
        return server, SoapClient(server.soap_port, ADMIN), path

    def test_each_users_file_that_fails_to_load_takes_no_change(self):
        for name, contents, unreadable, reason in CASES:
            with self.subTest(name):
                if unreadable and os.geteuid() == 0 and not shutil.which("setpriv"):
                    self.skipTest("no setpriv to run the server as another user than root")
                server, soap, path = self.start(contents, unreadable)
                server.wait_for_log("Profile Load Error")
                server.wait_for_log(reason)
                self.assertEqual(soap.user_names(), [])
                self.assertEqual([operation for operation, done in changes(soap) if done], [])
                self.assertEqual(soap.user_names(), [])
                self.assertTrue(any("could not be loaded" in line for line in server.output()))
                self.assertEqual(server.stop(), 0)
                if contents is None:
                    self.assertTrue(os.path.isdir(path))
                else:
                    os.chmod(path, 0o600)
                    with open(path, "rb") as handle:
                        self.assertEqual(handle.read(), contents)

    def test_an_empty_users_file_takes_a_new_user(self):
        server, soap, path = self.start(b"")
        self.assertEqual(soap.user_names(), [])
        self.assertTrue(soap.add_user("dave", "pw"))
        self.assertEqual([record[0] for record in read_users_file(path)], ["dave"])
        self.assertEqual(server.stop(), 0)
        self.assertFalse(any("ERROR" in line for line in server.output()), server.output())


if __name__ == "__main__":
    unittest.main()
