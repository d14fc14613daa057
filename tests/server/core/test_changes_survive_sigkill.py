"""What the server answers as done is on disk while it runs, not only after a clean stop: the
built server, headless, makes a change for a real client (SOAP over HTTP, Python's ftplib),
the test waits until users.pro or blockList.xml holds it, kills the server with SIGKILL and
starts it again in the same home, and the change is still there: the user logs in with the new
password, the blocked address is refused.

A burst of 1,000 AddUser calls is answered at once and written together: the writes of
users.pro (renames into place, seen through inotify) are bounded by the time the burst took,
never one per call.

Blocks made from the main window go through the same server operation as the IP Manager's and
no client reaches it from outside; ServerSavesChangesTest covers it in-process."""

import ctypes
import ftplib
import hashlib
import os
import signal
import socket
import struct
import time
import unittest
import xml.etree.ElementTree as ElementTree

from polling import eventually
from soap_client import SoapClient
from users_file import ALL, Root, User, read_users_file, write_users_file
from vintrell_server import VintrellServer, free_port

ADMIN = ("admin", "persist-admin-secret")
# How long the server waits after a change before it writes (CDeferredSave::kDefaultDelay).
SAVE_DELAY = 0.5
WAIT = 20  # seconds any wait for the server may take
BLOCKED = "127.0.0.77"  # a loopback source address of the automatic-block case


def digest(password):
    return hashlib.sha1(password.encode()).digest()


class RenamesInto:
    """Counts the files renamed into folder under name (inotify IN_MOVED_TO): each is one whole
    save of that file."""

    IN_MOVED_TO = 0x80
    IN_Q_OVERFLOW = 0x4000

    def __init__(self, folder, name):
        self.name = name.encode()
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(),
                                                       self.IN_MOVED_TO) < 0:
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
                if data[offset + 16:offset + 16 + length].rstrip(b"\0") == self.name:
                    self.count += 1
                offset += 16 + length

    def close(self):
        os.close(self.fd)


def connect_from(address, port):
    ftp = ftplib.FTP()
    try:
        ftp.connect("127.0.0.1", port, timeout=30, source_address=(address, 0))
    except BaseException:
        ftp.close()
        raise
    return ftp


def is_refused(address, port):
    """True when a connection from address is closed without a welcome."""
    with socket.create_connection(("127.0.0.1", port), timeout=30,
                                  source_address=(address, 0)) as connection:
        try:
            return not connection.makefile("rb").readline().startswith(b"220")
        except ConnectionResetError:
            return True


def log_in(server, name, password):
    ftp = ftplib.FTP()
    try:
        ftp.connect("127.0.0.1", server.port, timeout=30)
        ftp.login(name, password)
    except BaseException:
        ftp.close()
        raise
    return ftp


def stored(server, name):
    """The record of name in users.pro (see users_file.stored_user), or None."""
    for record in read_users_file(os.path.join(server.home, "users.pro")):
        if record[0] == name:
            return record
    return None


def blocked_on_disk(server):
    """The single addresses blockList.xml lists; empty while there is no file."""
    path = os.path.join(server.home, "blockList.xml")
    if not os.path.exists(path):
        return set()
    return {item.findtext("address") for item in ElementTree.parse(path).iter("item")
            if item.get("type") == "single"}


# --- The cases: what each changes for a client, what the file then holds, and what a client
# finds after the SIGKILL and a new start.

def add_user_and_root(test, server, soap):
    folder = os.path.join(server.home, "ftp")
    os.mkdir(folder)
    with open(os.path.join(folder, "hello.txt"), "w") as handle:
        handle.write("hello\n")
    test.assertTrue(soap.add_user("alice", "alice-secret"))
    test.assertTrue(soap.done("AddRoot", User="alice", RootName="ftp", RootPath=folder,
                              Permissions=31))
    return lambda: (stored(server, "alice") or (None, None, 0, 0, 0, 0, ()))[6] == (
        ("ftp", folder, 31),)


def alice_downloads_from_her_root(test, server):
    lines = []
    with log_in(server, "alice", "alice-secret") as ftp:
        ftp.retrlines("RETR /ftp/hello.txt", lines.append)
    test.assertEqual(lines, ["hello"])


def soap_change_password(test, server, soap):
    test.assertTrue(soap.done("ChangePassword", UserName="bob", OldPassword="bob-old",
                              NewPassword="bob-new"))
    return lambda: stored(server, "bob")[1] == digest("bob-new")


def bob_logs_in_with_the_new_password(test, server):
    log_in(server, "bob", "bob-new").quit()
    with test.assertRaises(ftplib.error_perm):
        log_in(server, "bob", "bob-old")


def site_pswd(test, server, soap):
    with log_in(server, "bob", "bob-old") as ftp:
        test.assertEqual(ftp.sendcmd("SITE PSWD bob-old bob-new"), "200 Password changed")
    return lambda: stored(server, "bob")[1] == digest("bob-new")


def failed_logins_until_blocked(test, server, soap):
    # FailedAttempLimit 1: the second failure blocks; a third connection is refused at once.
    for attempt in range(5):
        try:
            ftp = connect_from(BLOCKED, server.port)
        except (EOFError, ConnectionError):
            break
        with ftp:
            with test.assertRaises(ftplib.error_perm):
                ftp.login("bob", "not-the-password")
    else:
        test.fail("still not blocked after %d failed logins" % attempt)
    test.assertEqual(attempt, 2)
    return lambda: BLOCKED in blocked_on_disk(server)


def the_address_stays_refused(test, server):
    test.assertTrue(is_refused(BLOCKED, server.port))
    log_in(server, "bob", "bob-old").quit()  # from 127.0.0.1


CASES = [
    # name, change (returns a test of the file), check after the restart
    ("SOAP AddUser and AddRoot", add_user_and_root, alice_downloads_from_her_root),
    ("SOAP ChangePassword", soap_change_password, bob_logs_in_with_the_new_password),
    ("SITE PSWD", site_pswd, bob_logs_in_with_the_new_password),
    ("automatic block after failed logins", failed_logins_until_blocked,
     the_address_stays_refused),
]


class ChangesSurviveSigkill(unittest.TestCase):
    def start_server(self):
        soap_port = free_port()
        server = VintrellServer(settings={
            "AllowSOAPAccess": 1, "SOAPPort": soap_port, "SOAPUser": ADMIN[0],
            "SOAPPassword": digest(ADMIN[1]), "AllowAutoBlocking": 1, "FailedAttempLimit": 1,
            "BlockTime": 0xFFFFFFFF})
        self.addCleanup(server.__exit__, None, None, None)
        write_users_file(os.path.join(server.home, "users.pro"),
                         [User("bob", "bob-old", roots=[Root("home", server.home, ALL)])])
        self.restart(server)
        return server, SoapClient(soap_port, ADMIN)

    def restart(self, server):
        server.start()
        server.wait_for_log("FTP server started")
        server.wait_for_log("Remote administration listening")
        server.wait_for_log("located at 127.0.0.1")

    def wait_until(self, condition, what):
        if not eventually(condition, WAIT, interval=0.01):
            self.fail("%s not on disk after %d s" % (what, WAIT))

    def test_each_change_is_on_disk_before_a_sigkill(self):
        for name, change, check in CASES:
            with self.subTest(name):
                server, soap = self.start_server()
                on_disk = change(self, server, soap)
                answered = time.monotonic()
                self.wait_until(on_disk, name)
                print("%s: on disk %.2f s after the answer" % (name, time.monotonic() - answered),
                      flush=True)
                self.assertEqual(server.stop(signal.SIGKILL), -signal.SIGKILL)
                self.restart(server)
                check(self, server)
                server.__exit__(None, None, None)

    def test_a_burst_of_adds_is_answered_at_once_and_written_together(self):
        server, soap = self.start_server()
        renames = RenamesInto(server.home, "users.pro")
        self.addCleanup(renames.close)
        names = ["burst-%04d" % number for number in range(1000)]
        began = time.monotonic()
        for name in names:
            self.assertTrue(soap.add_user(name, "pw"))
        answered = time.monotonic() - began
        self.wait_until(lambda: len(read_users_file(os.path.join(server.home, "users.pro")))
                        == len(names) + 1, "the burst")
        took = time.monotonic() - began
        writes = renames.read()
        print("1000 AddUser answered in %.2f s (%.0f a second); all on disk after %.2f s in %d "
              "writes of users.pro" % (answered, len(names) / answered, took, writes), flush=True)
        # A save waits the delay after the first change since the one before: the writes are
        # bounded by the time, whatever the number of calls.
        self.assertGreaterEqual(writes, 1)
        self.assertLessEqual(writes, took / SAVE_DELAY + 2)
        self.assertLess(writes, len(names) / 10)

        self.assertEqual(server.stop(signal.SIGKILL), -signal.SIGKILL)
        self.restart(server)
        self.assertEqual(sorted(soap.user_names()), sorted(names + ["bob"]))


if __name__ == "__main__":
    unittest.main()
