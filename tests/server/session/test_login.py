"""Logins and the virtual tree end to end: the built server, headless, in a temporary home, with
users from its users file and system accounts through PAM, driven by ftplib and curl."""

import ftplib
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from polling import eventually
from users_file import ALL, DOWNLOAD, Root, User
from vintrell_server import start_server, stop_server

# Every failed login waits this long before its refusal; allow the clock some slack.
FAILED_LOGIN_DELAY = 3.5


class TreeFixture(unittest.TestCase):
    """Two roots with a folder each, a folder outside them and links out of a root."""

    @classmethod
    def make_tree(cls):
        cls.tree = tempfile.mkdtemp(prefix="vintrell-tree-")
        cls.addClassCleanup(shutil.rmtree, cls.tree, True)
        cls.data = os.path.join(cls.tree, "data")
        cls.pub = os.path.join(cls.tree, "pub")
        cls.outside = os.path.join(cls.tree, "outside")
        for folder in (os.path.join(cls.data, "sub"), cls.pub, os.path.join(cls.outside, "deep")):
            os.makedirs(folder)
        os.symlink("../outside", os.path.join(cls.data, "escape"))
        os.symlink(cls.outside, os.path.join(cls.data, "absolute"))
        os.symlink("sub", os.path.join(cls.data, "inner"))


class UsersFileLogins(TreeFixture):
    @classmethod
    def setUpClass(cls):
        cls.make_tree()
        roots = [Root("Data", cls.data, ALL), Root("Pub", cls.pub, DOWNLOAD)]
        cls.server = start_server([
            User("alice", "secret", roots),
            User("simple", "plain", roots, simple_directories=True),
            User("anonymous", "", [roots[1]], anonymous=True),
            User("dora", "door", roots, disabled=True),
            User("solo", "alone", roots, max_logins=1),
        ])
        cls.addClassCleanup(stop_server, cls.server)

    def ftp(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(client.close)
        return client

    def login(self, user, password):
        client = self.ftp()
        self.assertEqual(client.login(user, password), "230 Password Ok, User logged in")
        return client

    def assert_refused(self, call, code="550"):
        with self.assertRaises(ftplib.error_perm) as refused:
            call()
        self.assertTrue(str(refused.exception).startswith(code), str(refused.exception))

    def test_ftplib_moves_through_two_roots(self):
        client = self.login("alice", "secret")
        self.assertEqual(client.pwd(), "/")
        client.cwd("Data")
        client.cwd("sub")
        self.assertEqual(client.pwd(), "/Data/sub")
        client.cwd("..")  # CDUP
        self.assertEqual(client.pwd(), "/Data")
        client.cwd("/pub")  # root names match in any case
        self.assertEqual(client.pwd(), "/pub")
        client.sendcmd("XCUP")
        self.assertEqual(client.sendcmd("XPWD"), '257 "/" is the current directory')
        # CDUP at the top is a permanent refusal that ftplib reports as such.
        self.assert_refused(lambda: client.cwd(".."))
        self.assertEqual(client.sendcmd("NOOP"), "200 NOOP command received")
        self.assertEqual(client.quit(), "221 Goodbye")

    def test_curl_logs_in_and_changes_into_a_root(self):
        result = subprocess.run(
            ["curl", "-sv", "--max-time", "20",
             "ftp://alice:secret@127.0.0.1:%d/Data/sub/" % self.server.port],
            capture_output=True, text=True)
        for line in ("< 230 Password Ok", "> CWD Data", "> CWD sub", "< 250 Change directory ok"):
            self.assertIn(line, result.stderr)
        self.assertNotIn("secret", "\n".join(self.server.output()))

    def test_wrong_password_is_refused_after_the_delay(self):
        client = self.ftp()
        started = time.monotonic()
        self.assert_refused(lambda: client.login("alice", "wrong"), "530 Not logged in.")
        self.assertGreaterEqual(time.monotonic() - started, FAILED_LOGIN_DELAY)
        # curl reads the refusal as a denied login.
        started = time.monotonic()
        result = subprocess.run(
            ["curl", "-s", "--max-time", "20",
             "ftp://alice:wrong@127.0.0.1:%d/" % self.server.port], capture_output=True)
        self.assertEqual(result.returncode, 67)
        self.assertGreaterEqual(time.monotonic() - started, FAILED_LOGIN_DELAY)

    def test_disabled_users_and_users_at_their_limit_are_refused(self):
        self.assert_refused(lambda: self.ftp().login("dora", "door"), "530")
        first = self.login("solo", "alone")
        second = self.ftp()
        self.assert_refused(lambda: second.login("solo", "alone"), "530")
        first.quit()
        self.assertEqual(second.login("solo", "alone"), "230 Password Ok, User logged in")

    def test_anonymous_login(self):
        client = self.ftp()
        self.assertEqual(client.login(), "230 Password Ok, User logged in")  # any password
        client.cwd("/Pub")
        self.assert_refused(lambda: client.cwd("/Data"))  # not one of its roots
        self.server.wait_for_log('Anonymous user "anonymous" logged in with password')

    def test_no_path_leads_out_of_the_roots(self):
        # From the top, by the path's text; then out of the root folder by its links.
        above = ["..", "../..", "/../..", "%2e%2e", "/%2e%2e", self.outside, self.outside + "/deep"]
        through_links = ["escape", "escape/deep", "absolute", "absolute/deep", "inner/../escape"]
        for user, password, folder in (("alice", "secret", "/Data"), ("simple", "plain", "/")):
            client = self.login(user, password)
            for start, paths in (("/", above), (folder, through_links)):
                client.cwd(start)
                for path in paths:
                    with self.subTest(user=user, path=path):
                        self.assert_refused(lambda: client.cwd(path))
                        self.assertEqual(client.pwd(), start)
            client.cwd("inner")  # a link that stays inside is followed
            self.assertEqual(client.pwd(), folder.rstrip("/") + "/inner")
            client.quit()


class AutomaticBlocking(unittest.TestCase):
    def test_an_address_that_keeps_failing_is_blocked(self):
        server = start_server([User("alice", "secret")], settings={
            "AllowAutoBlocking": 1, "FailedAttempLimit": 1, "BlockTime": 10})
        self.addCleanup(stop_server, server)
        client = ftplib.FTP()
        client.connect("127.0.0.1", server.port, timeout=30)
        for _ in range(2):
            with self.assertRaises(ftplib.error_perm) as refused:
                client.login("alice", "wrong")
            self.assertTrue(str(refused.exception).startswith("530"))
        # The second failure passed the limit: the session was closed after its refusal.
        self.assertEqual(client.file.read(), "")
        client.close()
        with socket.create_connection(("127.0.0.1", server.port), timeout=30) as later:
            self.assertEqual(later.recv(100), b"", "a blocked client hears nothing")
        server.wait_for_log("Connection request rejected from blocked address 127.0.0.1")

    def test_sessions_opened_before_the_block_cannot_log_in_even_with_the_right_password(self):
        server = start_server([User("alice", "secret")], settings={
            "AllowAutoBlocking": 1, "FailedAttempLimit": 1, "BlockTime": 10})
        self.addCleanup(stop_server, server)
        logged_in, waiting = ftplib.FTP(), ftplib.FTP()
        for client in (logged_in, waiting):
            client.connect("127.0.0.1", server.port, timeout=30)
            self.addCleanup(client.close)
        logged_in.login("alice", "secret")
        guesser = ftplib.FTP()
        guesser.connect("127.0.0.1", server.port, timeout=30)
        for _ in range(2):
            with self.assertRaises(ftplib.error_perm):
                guesser.login("alice", "wrong")
        guesser.close()
        server.wait_for_log("address blocked")
        # The session that waited is refused like a failed login, the right password or not.
        with self.assertRaises(ftplib.error_perm) as refused:
            waiting.login("alice", "secret")
        self.assertTrue(str(refused.exception).startswith("530"), str(refused.exception))
        server.wait_for_log("Login refused: the address 127.0.0.1 is blocked")
        # A session logged in before stays: others may share the address.
        self.assertEqual(logged_in.sendcmd("NOOP"), "200 NOOP command received")


    def ftp_from(self, server, source):
        """A control connection to server from the loopback address source."""
        client = ftplib.FTP()
        client.connect("127.0.0.1", server.port, timeout=60, source_address=(source, 0))
        self.addCleanup(client.close)
        return client

    def assert_blocked(self, server, source):
        """source is blocked: the listener closes its connections unanswered, and another
        address still logs in."""
        server.wait_for_log("Too many failed logins from %s: address blocked" % source)
        with socket.create_connection(("127.0.0.1", server.port), timeout=30,
                                      source_address=(source, 0)) as later:
            self.assertEqual(later.recv(100), b"", "a blocked client hears nothing")
        other = self.ftp_from(server, "127.0.0.1")
        self.assertEqual(other.login("alice", "secret"), "230 Password Ok, User logged in")

    def test_sessions_side_by_side_get_no_more_passwords_checked_than_one_session(self):
        limit, sessions, right = 5, 60, 49
        source = "127.0.0.2"
        server = start_server([User("alice", "secret")], settings={
            "AllowAutoBlocking": 1, "FailedAttempLimit": limit, "BlockTime": 10})
        self.addCleanup(stop_server, server)
        clients = [self.ftp_from(server, source) for _ in range(sessions)]
        for client in clients:
            self.assertTrue(client.sendcmd("USER alice").startswith("331"))
        # Every password at once, the right one among the later ones.
        for index, client in enumerate(clients):
            client.putcmd("PASS " + ("secret" if index == right else "wrong%d" % index))
        replies = [None] * sessions

        def read(index):
            try:
                replies[index] = clients[index].getresp()
            except ftplib.Error as error:
                replies[index] = str(error)
        readers = [threading.Thread(target=read, args=(index,)) for index in range(sessions)]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
        self.assertTrue(replies[right].startswith("530"), replies[right])
        self.assertEqual([reply for reply in replies if not reply.startswith("530")], [])
        # Each password not checked says why: the failures and checks under way, or the block.
        unchecked = ("Login refused: too many failed logins from the address %s" % source,
                     "Login refused: the address %s is blocked" % source)

        def refused_unchecked():
            return sum(1 for line in server.output() if any(text in line for text in unchecked))
        self.assertTrue(eventually(lambda: refused_unchecked() >= sessions - (limit + 1),
                                   timeout=10),
                        "%d of %d passwords were checked" % (sessions - refused_unchecked(),
                                                             sessions))
        self.assert_blocked(server, source)

    def test_anonymous_logins_between_wrong_passwords_do_not_clear_the_count(self):
        limit, source = 5, "127.0.0.3"
        server = start_server([User("alice", "secret"),
                               User("anonymous", "", [], anonymous=True)], settings={
            "AllowAutoBlocking": 1, "FailedAttempLimit": limit, "BlockTime": 10})
        self.addCleanup(stop_server, server)

        def fail_then_log_in_anonymously(client):
            # On one session: its failure is counted before its anonymous login.
            try:
                client.login("alice", "wrong")
            except (ftplib.Error, OSError, EOFError):
                pass
            try:
                client.login("anonymous", "guest@example.org")
            except (ftplib.Error, OSError, EOFError):
                pass  # blocked meanwhile
        # Rounds of wrong passwords side by side, each session's followed by an anonymous
        # login: 30 in all unless the block comes first.
        for _ in range(6):
            clients = [self.ftp_from(server, source) for _ in range(limit)]
            rounds = [threading.Thread(target=fail_then_log_in_anonymously, args=(client,))
                      for client in clients]
            for session in rounds:
                session.start()
            for session in rounds:
                session.join()
            if any("Too many failed logins from %s" % source in line
                   for line in server.output()):
                break
        self.assert_blocked(server, source)


def run_account_tool(arguments, text=None):
    """Account tools lock the account files, which parallel tests may hold: retried."""
    for _ in range(100):
        if subprocess.run(arguments, input=text, text=True, capture_output=True).returncode == 0:
            return True
        time.sleep(0.05)
    return False


@unittest.skipUnless(os.geteuid() == 0 and os.path.exists("/etc/pam.d/vintrell")
                     and shutil.which("useradd"),
                     "system-account logins need root, useradd and the PAM service file")
class SystemAccountLogin(unittest.TestCase):
    PASSWORD = "Corr3ct-horse"

    @classmethod
    def setUpClass(cls):
        cls.user = "vtp%d" % os.getpid()
        if not run_account_tool(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                 cls.user]):
            raise unittest.SkipTest("unable to create a test account")
        cls.addClassCleanup(run_account_tool, ["userdel", cls.user])
        if not run_account_tool(["chpasswd"], "%s:%s\n" % (cls.user, cls.PASSWORD)):
            raise AssertionError("unable to set the test account's password")
        # Each account gets a root of its own below a folder everyone may create in.
        cls.parent = tempfile.mkdtemp(prefix="vintrell-nt-")
        cls.addClassCleanup(shutil.rmtree, cls.parent, True)
        os.chmod(cls.parent, 0o755)
        cls.nt_root = os.path.join(cls.parent, "users")
        os.mkdir(cls.nt_root)
        os.chmod(cls.nt_root, 0o1777)
        cls.server = start_server(settings={
            "EnableNTAuthentication": 1, "NTUserDirectoryMappingMode": 1,
            "NTRootDirectory": cls.nt_root})
        cls.addClassCleanup(stop_server, cls.server)

    def test_logs_in_through_pam_and_owns_what_it_makes(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(client.close)
        self.assertEqual(client.login(self.user, self.PASSWORD), "230 Password Ok, User logged in")
        self.assertEqual(client.pwd(), "/")
        with self.assertRaises(ftplib.error_perm):
            client.cwd("..")
        # The session made its root while acting as the account.
        root = os.path.join(self.nt_root, self.user)
        self.assertEqual(os.stat(root).st_uid, pwd.getpwnam(self.user).pw_uid)
        client.quit()

    def test_a_login_into_a_global_home_folder_that_is_not_set_is_refused(self):
        server = start_server(settings={
            "EnableNTAuthentication": 1, "NTUserDirectoryMappingMode": 0, "NTRootDirectory": ""})
        self.addCleanup(stop_server, server)
        client = ftplib.FTP()
        client.connect("127.0.0.1", server.port, timeout=30)
        self.addCleanup(client.close)
        with self.assertRaises(ftplib.error_perm) as refused:
            client.login(self.user, self.PASSWORD)
        self.assertTrue(str(refused.exception).startswith("530"))
        server.wait_for_log("the global home folder for system accounts (NTRootDirectory) is not "
                            "set")

    def test_a_wrong_password_is_refused(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(client.close)
        with self.assertRaises(ftplib.error_perm) as refused:
            client.login(self.user, self.PASSWORD + "x")
        self.assertTrue(str(refused.exception).startswith("530"))


if __name__ == "__main__":
    sys.exit(unittest.main())
