"""The FTP control session end to end: the built server, headless, driven by real clients."""

import ftplib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from polling import eventually
from users_file import ALL, Root, User, write_users_file
from vintrell_server import VintrellServer, start_server, stop_server

WELCOME_FIRST_LINE = b"220-"


def read_reply(stream):
    """One complete (possibly multi-line) FTP reply from a socket file."""
    first = stream.readline()
    if not first:
        return first
    reply = first
    if first[3:4] == b"-":
        code = first[:3] + b" "
        while True:
            line = stream.readline()
            reply += line
            if not line or line.startswith(code):
                break
    return reply


class RawClient:
    """A plain socket client, for what ftplib will not send (pipelining, split lines)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.stream = self.sock.makefile("rb")
        self.welcome = read_reply(self.stream)

    def send(self, data):
        self.sock.sendall(data)

    def reply(self):
        return read_reply(self.stream)

    def close(self):
        self.stream.close()
        self.sock.close()


class ControlSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = VintrellServer()
        write_users_file(os.path.join(cls.server.home, "users.pro"), [User("alice", "secret")])
        cls.server.start()
        # Stopped even when the start fails below; a clean stop is part of the test.
        cls.addClassCleanup(cls.server.__exit__, None, None, None)
        cls.server.wait_for_log("FTP server started")
        cls.server.wait_for_log("located at 127.0.0.1")

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 0, "exit code %s" % code

    def ftp(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=30)
        return client

    # Before login every command but AUTH, PBSZ, PROT, USER, PASS and QUIT meets the login gate
    # (530); that is enough to see each line answered in order.

    def test_ftplib_welcome_gate_and_quit(self):
        client = self.ftp()
        self.assertTrue(client.getwelcome().startswith("220"))
        for command in ("NOOP", "SYST", "FROB"):
            with self.assertRaises(ftplib.error_perm) as refused:
                client.sendcmd(command)
            self.assertTrue(str(refused.exception).startswith("530"), command)
        self.assertEqual(client.quit(), "221 Goodbye")

    def test_after_a_login_commands_are_answered(self):
        client = self.ftp()
        self.assertEqual(client.login("alice", "secret"), "230 Password Ok, User logged in")
        self.assertEqual(client.sendcmd("NOOP"), "200 NOOP command received")
        self.assertEqual(client.sendcmd("SYST"), "215 UNIX Type: L8")
        self.assertEqual(client.quit(), "221 Goodbye")

    def test_pipelined_commands_each_get_their_reply(self):
        client = RawClient(self.server.port)
        self.assertTrue(client.welcome.startswith(WELCOME_FIRST_LINE))
        client.send(b"NOOP\r\nSYST\r\nQUIT\r\n")
        self.assertTrue(client.reply().startswith(b"530"))
        self.assertTrue(client.reply().startswith(b"530"))
        self.assertTrue(client.reply().startswith(b"221"))
        self.assertEqual(client.stream.read(), b"")
        client.close()

    def test_command_split_over_two_writes(self):
        client = RawClient(self.server.port)
        client.send(b"QU")
        client.send(b"IT\r\n")
        self.assertTrue(client.reply().startswith(b"221"))
        client.close()

    def test_over_long_line_is_refused_and_the_session_goes_on(self):
        client = RawClient(self.server.port)
        client.send(b"NOOP " + b"x" * 5000 + b"\r\nQUIT\r\n")
        self.assertTrue(client.reply().startswith(b"500"))
        self.assertTrue(client.reply().startswith(b"221"))
        client.close()

    def test_curl_connects_and_reads_the_welcome(self):
        # Logging in is not this test's business: curl must see the welcome.
        result = subprocess.run(
            ["curl", "-sv", "--max-time", "20", "ftp://127.0.0.1:%d/" % self.server.port],
            capture_output=True, text=True)
        self.assertIn("< 220", result.stderr)

    def test_two_hundred_clients_at_once_are_each_served(self):
        clients = [RawClient(self.server.port) for _ in range(200)]
        for client in clients:
            self.assertTrue(client.welcome.startswith(WELCOME_FIRST_LINE))
            client.send(b"NOOP\r\n")
        for client in clients:
            self.assertTrue(client.reply().startswith(b"530"))
        for client in clients:
            client.send(b"QUIT\r\n")
            self.assertTrue(client.reply().startswith(b"221"))
            client.close()
        # Still serving afterwards.
        again = self.ftp()
        self.assertEqual(again.quit(), "221 Goodbye")


class StrangersWhoNeverLogIn(unittest.TestCase):
    """A session that has not logged in gets a bounded number of command lines: each costs the
    log two lines, so a stranger sending USER at network speed would fill the disk."""

    BOUND = 50
    CLOSING = b"421 Too many commands without a login; closing the connection\r\n"
    LOGGED = "%d command lines without a login" % BOUND

    @classmethod
    def setUpClass(cls):
        cls.server = start_server([User("alice", "secret")])
        cls.addClassCleanup(stop_server, cls.server)
        cls.log = os.path.join(cls.server.home, "Log", "vintrell.log")

    def closings_logged(self):
        return len([line for line in self.server.output() if self.LOGGED in line])

    def test_the_line_past_the_bound_is_answered_421_once_and_the_connection_closed(self):
        before = self.closings_logged()
        client = RawClient(self.server.port)
        self.addCleanup(client.close)
        for number in range(1, self.BOUND + 1):
            client.send(b"USER x\r\n" if number % 2 else b"NOOP\r\n")
            self.assertRegex(client.reply(), rb"^(331|530) ", number)
        client.send(b"USER x\r\nUSER y\r\n")
        self.assertEqual(client.reply(), self.CLOSING)
        self.assertEqual(client.stream.read(), b"")
        self.assertTrue(eventually(lambda: self.closings_logged() == before + 1))

    def test_a_flood_of_user_lines_is_closed_and_the_log_grows_by_a_bounded_amount(self):
        before = self.closings_logged()
        size = os.path.getsize(self.log)
        client = RawClient(self.server.port)
        self.addCleanup(client.close)
        client.sock.settimeout(30)
        received = b""
        try:
            client.send(b"USER x\r\n" * 20000)
            received = client.stream.read()
        except OSError:
            pass  # closed with the flood unread: the connection may be reset
        self.assertEqual(received.count(b"421 "), 1 if received else 0, received[-200:])
        self.assertTrue(eventually(lambda: self.closings_logged() == before + 1))
        # Each line answered costs about 150 bytes of log (the command and its reply).
        self.assertLess(os.path.getsize(self.log) - size, 200 * self.BOUND + 4096)

    def test_a_login_starts_the_count_again(self):
        client = RawClient(self.server.port)
        self.addCleanup(client.close)
        for _ in range(self.BOUND - 2):
            client.send(b"NOOP\r\n")
            client.reply()
        for line in (b"USER alice\r\n", b"PASS secret\r\n"):
            client.send(line)
            client.reply()
        for _ in range(self.BOUND * 2):
            client.send(b"NOOP\r\n")
            self.assertEqual(client.reply(), b"200 NOOP command received\r\n")
        client.send(b"QUIT\r\n")
        self.assertTrue(client.reply().startswith(b"221"))


class LineBreaksFromTheClient(unittest.TestCase):
    """Names holding CR or LF would come back raw in replies and listings (in any session),
    where a client reads them as line ends; line breaks in commands would start log lines."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vintrell-breaks-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        with open(os.path.join(cls.root, "file.txt"), "w") as handle:
            handle.write("x")
        cls.server = start_server([User("alice", "secret", [Root("Data", cls.root, ALL)],
                                        simple_directories=True)])
        cls.addClassCleanup(stop_server, cls.server)

    def logged_in(self):
        client = RawClient(self.server.port)
        self.addCleanup(client.close)
        for line in (b"USER alice\r\n", b"PASS secret\r\n"):
            client.send(line)
            client.reply()
        return client

    def test_paths_holding_cr_or_lf_are_refused_by_every_command(self):
        client = self.logged_in()
        client.send(b"PASV\r\n")
        self.assertTrue(client.reply().startswith(b"227"))
        cases = [b"MKD new\ndir", b"MKD new\rdir\n", b"STOR up\nload", b"APPE up\nload",
                 b"CWD /\n226 Transfer complete", b"DELE file\ntxt", b"RMD a\nb", b"SIZE a\nb",
                 b"MDTM a\nb", b"RETR file.txt\n", b"LIST a\nb", b"NLST a\nb",
                 b"SITE CHMOD 644 a\nb"]
        for command in cases:
            with self.subTest(command=command):
                client.send(command + b"\r\n")
                reply = client.reply()
                self.assertRegex(reply, rb"^5\d\d ", reply)
                self.assertFalse(reply.startswith(b"150"))
        client.send(b"RNFR file.txt\r\n")
        self.assertTrue(client.reply().startswith(b"350"))
        client.send(b"RNTO 257 forged\nname\r\n")
        self.assertRegex(client.reply(), rb"^5\d\d ")
        self.assertEqual(sorted(os.listdir(self.root)), ["file.txt"])

    def test_a_bare_cr_gets_a_reply_that_says_so(self):
        client = self.logged_in()
        client.send(b"MKD a\rb\r\nNOOP\r\n")
        self.assertEqual(client.reply(), b"500 Syntax error: CR without LF in the command line\r\n")
        self.assertTrue(client.reply().startswith(b"200"))
        self.assertEqual(os.listdir(self.root), ["file.txt"])

    def test_a_forged_log_line_stays_escaped_in_the_line_of_its_command(self):
        client = RawClient(self.server.port)
        self.addCleanup(client.close)
        client.send(b"USER eve\n12:00:00 ERROR   [Server] Server - forged\x07\r\n")
        self.assertTrue(client.reply().startswith(b"331"))
        self.server.wait_for_log("USER eve\\n12:00:00 ERROR   [Server] Server - forged\\x07")
        forged = [line for line in self.server.output() if line.startswith("12:00:00 ERROR")]
        self.assertEqual(forged, [])


class StopWithClients(unittest.TestCase):
    def test_sigterm_with_clients_connected_stops_cleanly(self):
        with VintrellServer() as server:
            server.wait_for_log("FTP server started")
            server.wait_for_log("located at 127.0.0.1")
            clients = [RawClient(server.port) for _ in range(5)]
            self.assertEqual(server.stop(), 0, "\n".join(server.output()))
            for client in clients:
                self.assertEqual(client.stream.read(), b"")  # the server closed them
                client.close()


if __name__ == "__main__":
    sys.exit(unittest.main())
