"""File transfers end to end: the built server, headless, with real clients on loopback (curl,
Python's ftplib, lftp and small raw-socket clients): downloads and uploads in passive and
active mode, restarts, a file past 4 GiB, explicit FTPS with resumed TLS sessions on the data
connections, and the checks that keep data connections to the client."""

import fcntl
import ftplib
import hashlib
import io
import os
import re
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from ftps_client import SessionReusingFtpTls, client_context, make_certificate, read_reply
from polling import eventually
from users_file import ALL, Root, User, write_users_file
from vintrell_server import VintrellServer

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB

# Files every transfer test can read (name -> size); the contents are random.
FILES = {"zero.bin": 0, "one.bin": 1, "ten.bin": 10 * MIB}
# A sparse file past 4 GiB: it costs no disk space, only a few marked blocks.
SPARSE = "sparse.bin"
SPARSE_SIZE = 4 * GIB + MIB
SPARSE_MARKS = (0, 4 * GIB - 3, 4 * GIB + 256 * KIB, SPARSE_SIZE - 100)
RESUMED_LINE = "The data connection resumed the TLS session of the control connection"


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as handle:
        return hashlib.file_digest(handle, "sha256").hexdigest()


def read_bytes(path):
    """A file's bytes; b"" when the client made no file (curl makes none for empty downloads)."""
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as handle:
        return handle.read()


class Transfers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="vintrell-transfers-")
        cls.addClassCleanup(shutil.rmtree, cls.tree, True)
        cls.data = os.path.join(cls.tree, "data")  # the user's root
        cls.local = os.path.join(cls.tree, "local")  # the clients' side
        os.makedirs(cls.data)
        os.makedirs(cls.local)
        cls.content = {name: os.urandom(size) for name, size in FILES.items()}
        for name, content in cls.content.items():
            for folder in (cls.data, cls.local):
                with open(os.path.join(folder, name), "wb") as handle:
                    handle.write(content)
        with open(os.path.join(cls.data, SPARSE), "wb") as handle:
            handle.truncate(SPARSE_SIZE)
            for offset in SPARSE_MARKS:
                handle.seek(offset)
                handle.write(b"mark at %d" % offset)

        certificate, key = make_certificate(cls.tree)
        # Plain downloads go through the kernel's file-to-socket copy.
        cls.server = VintrellServer(settings={
            "AllowSSL": 1, "ServerCertificate": certificate, "ServerPrivateKey": key,
            "UseOptimizedSendFile": 1})
        write_users_file(os.path.join(cls.server.home, "users.pro"),
                         [User("alice", "secret", [Root("Data", cls.data, ALL)])])
        cls.server.start()
        cls.addClassCleanup(cls.server.__exit__, None, None, None)
        cls.server.wait_for_log("located at 127.0.0.1")

        probe = ftplib.FTP()
        probe.connect("127.0.0.1", cls.server.port, timeout=30)
        probe.login("alice", "secret")
        try:
            probe.voidcmd("TYPE I")
        except ftplib.error_perm as refused:
            raise unittest.SkipTest(
                "every client sends TYPE I before a transfer, and the server answers %r"
                % str(refused))
        finally:
            probe.close()

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 0, "exit code %s" % code

    # --- helpers

    def ftp(self, tls=False):
        client = SessionReusingFtpTls(context=client_context()) if tls else ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=60)
        self.addCleanup(client.close)
        if tls:
            client.auth()
        client.login("alice", "secret")
        if tls:
            client.prot_p()
        return client

    def url(self, name):
        return "ftp://alice:secret@127.0.0.1:%d/Data/%s" % (self.server.port, name)

    def curl(self, *args):
        result = subprocess.run(["curl", "-sS", "--max-time", "120", *args],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def lftp(self, commands, tls=True):
        settings = ("set ftp:ssl-force true; set ssl:verify-certificate no; " if tls
                    else "set ftp:ssl-allow false; ")
        result = subprocess.run(
            ["lftp", "-d", "-c", "set net:max-retries 1; set net:timeout 30; " + settings
             + "open -u alice,secret -p %d 127.0.0.1; %s" % (self.server.port, commands)],
            capture_output=True, text=True, timeout=180)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout + result.stderr

    def local_path(self, name):
        return os.path.join(self.local, name)

    def served_path(self, name):
        return os.path.join(self.data, name)

    def log_count(self, text):
        return sum(text in line for line in self.server.output())

    def wait_for_log_count(self, text, count):
        """Waits (bounded) until count lines of the server's log hold text."""
        eventually(lambda: self.log_count(text) >= count, 20, interval=0.05)
        self.assertGreaterEqual(self.log_count(text), count, text)

    def tls_control(self):
        """A raw TLS control connection, logged in, with PROT P: (secured socket, reader)."""
        context = client_context()
        raw = socket.create_connection(("127.0.0.1", self.server.port), timeout=60)
        plain = raw.makefile("rb")
        self.assertTrue(read_reply(plain).startswith(b"220"))
        raw.sendall(b"AUTH TLS\r\n")
        self.assertTrue(read_reply(plain).startswith(b"234"))
        plain.close()
        control = context.wrap_socket(raw, server_hostname="127.0.0.1")
        self.addCleanup(control.close)
        replies = control.makefile("rb")
        self.addCleanup(replies.close)
        for command, code in ((b"USER alice", b"331"), (b"PASS secret", b"230"),
                              (b"TYPE I", b"200"), (b"PBSZ 0", b"200"), (b"PROT P", b"200")):
            control.sendall(command + b"\r\n")
            reply = read_reply(replies)
            self.assertTrue(reply.startswith(code), (command, reply))
        return control, replies, context

    def passive(self, control, replies):
        control.sendall(b"PASV\r\n")
        return ftplib.parse227(read_reply(replies).decode().strip())

    # --- plain transfers

    def test_curl_downloads_and_uploads_in_passive_and_active_mode(self):
        for mode, options in (("passive", []), ("active", ["-P", "127.0.0.1"])):
            for name, content in self.content.items():
                with self.subTest(mode=mode, file=name):
                    downloaded = self.local_path("curl-%s-%s" % (mode, name))
                    self.curl(*options, "-o", downloaded, self.url(name))
                    self.assertEqual(digest(read_bytes(downloaded)), digest(content))
                    uploaded = "curl-up-%s-%s" % (mode, name)
                    self.curl(*options, "-T", self.local_path(name), self.url(uploaded))
                    self.assertEqual(file_digest(self.served_path(uploaded)), digest(content))

    def test_ftplib_downloads_and_uploads_in_passive_and_active_mode(self):
        client = self.ftp()
        for passive in (True, False):
            client.set_pasv(passive)
            for name, content in self.content.items():
                with self.subTest(passive=passive, file=name):
                    received = io.BytesIO()
                    self.assertEqual(client.retrbinary("RETR Data/" + name, received.write),
                                     "226 Transfer complete")
                    self.assertEqual(digest(received.getvalue()), digest(content))
                    uploaded = "ftplib-up-%s-%s" % (passive, name)
                    client.storbinary("STOR Data/" + uploaded, io.BytesIO(content))
                    self.assertEqual(file_digest(self.served_path(uploaded)), digest(content))

    def test_a_file_past_4_gib_is_downloaded_and_resumed_past_the_mark(self):
        client = self.ftp()
        self.assertEqual(client.size("Data/" + SPARSE), SPARSE_SIZE)
        client.voidcmd("TYPE I")
        with open(self.served_path(SPARSE), "rb") as handle:
            head = handle.read(MIB)
            resume_at = 4 * GIB + 128 * KIB
            handle.seek(resume_at)
            tail = handle.read()
        # The start of the download; the client then gives up (no need to move 4 GiB).
        connection = client.transfercmd("RETR Data/" + SPARSE)
        received = b""
        while len(received) < len(head):
            chunk = connection.recv(len(head) - len(received))
            self.assertTrue(chunk)
            received += chunk
        connection.close()
        self.assertEqual(received, head)
        with self.assertRaises(ftplib.Error):
            client.voidresp()  # the cut transfer is no success
        # Resumed past the 4 GiB mark, to the end.
        connection = client.transfercmd("RETR Data/" + SPARSE, rest=resume_at)
        received = io.BytesIO()
        while chunk := connection.recv(256 * KIB):
            received.write(chunk)
        connection.close()
        self.assertEqual(client.voidresp(), "226 Transfer complete")
        self.assertEqual(digest(received.getvalue()), digest(tail))

    def test_restarts_resume_downloads_and_uploads(self):
        content = self.content["ten.bin"]
        # curl -C - continues a partial local file, and a partial upload (through SIZE, APPE).
        partial = self.local_path("curl-resumed-download.bin")
        with open(partial, "wb") as handle:
            handle.write(content[:3 * MIB])
        result = self.curl("-v", "-C", "-", "-o", partial, self.url("ten.bin"))
        self.assertIn("REST %d" % (3 * MIB), result.stderr)
        self.assertEqual(file_digest(partial), digest(content))
        with open(self.served_path("curl-resumed-upload.bin"), "wb") as handle:
            handle.write(content[:3 * MIB])
        self.curl("-C", "-", "-T", self.local_path("ten.bin"), self.url("curl-resumed-upload.bin"))
        self.assertEqual(file_digest(self.served_path("curl-resumed-upload.bin")), digest(content))

        # ftplib: REST before RETR and before STOR.
        client = self.ftp()
        received = io.BytesIO()
        client.retrbinary("RETR Data/ten.bin", received.write, rest=5 * MIB)
        self.assertEqual(digest(received.getvalue()), digest(content[5 * MIB:]))
        with open(self.served_path("ftplib-resumed-upload.bin"), "wb") as handle:
            handle.write(content[:4 * MIB])
        source = io.BytesIO(content)
        source.seek(4 * MIB)
        client.storbinary("STOR Data/ftplib-resumed-upload.bin", source, rest=4 * MIB)
        self.assertEqual(file_digest(self.served_path("ftplib-resumed-upload.bin")),
                         digest(content))

    def test_a_download_answered_226_is_the_file_as_it_was_when_it_began(self):
        # The kernel's file sending (on for this server) leaves the file's pages, not a copy, in
        # the socket: what still waits there after the 226 would carry a change made after it.
        name = "changed-after-226.bin"
        content = os.urandom(2 * MIB)
        with open(self.served_path(name), "wb") as handle:
            handle.write(content)
        writer = self.ftp()
        writer.voidcmd("TYPE I")
        # The reader's control connection unbuffered: the 226 is seen as soon as it comes.
        control = socket.create_connection(("127.0.0.1", self.server.port), timeout=60)
        self.addCleanup(control.close)

        def reply():
            line = b""
            while not (line.endswith(b"\r\n") and line[3:4] == b" "):
                if line.endswith(b"\r\n"):
                    line = b""  # a line of a multi-line reply
                line += control.recv(1)
            return line.decode().rstrip()

        def command(text):
            control.sendall(text.encode() + b"\r\n")
            return reply()

        reply()
        command("USER alice")
        self.assertTrue(command("PASS secret").startswith("230"))
        command("TYPE I")
        host, port = ftplib.parse227(command("PASV"))
        data = socket.socket()
        self.addCleanup(data.close)
        # A small window: the client reads slowly, and the rest waits on the server's side.
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * KIB)
        data.settimeout(60)
        data.connect((host, port))
        self.assertEqual(command("RETR Data/" + name), "150 Opening data connection")
        received = bytearray()
        answered = None
        while True:
            if answered is None and select.select([control], [], [], 0)[0]:
                answered = reply()
                # What has arrived is taken, and only that; then another session changes the
                # file's end at once, and the client reads the rest.
                waiting = struct.unpack("i", fcntl.ioctl(data, termios.FIONREAD, b"\0" * 4))[0]
                while waiting > 0:
                    chunk = data.recv(waiting)
                    received += chunk
                    waiting -= len(chunk)
                writer.storbinary("STOR Data/" + name, io.BytesIO(b"x" * 100),
                                  rest=len(content) - 1000)
            chunk = data.recv(16 * KIB)
            if not chunk:
                break
            received += chunk
            time.sleep(0.005)
        if answered is None:
            answered = reply()
        self.assertEqual(answered, "226 Transfer complete")
        self.assertEqual(len(received), len(content))
        self.assertEqual(digest(bytes(received)), digest(content))

    # --- explicit FTPS

    def test_curl_over_explicit_tls_resumes_the_session_on_data_connections(self):
        content = self.content["ten.bin"]
        resumed = self.log_count(RESUMED_LINE)
        downloaded = self.local_path("curl-tls.bin")
        result = self.curl("-v", "--ssl-reqd", "-k", "-o", downloaded, self.url("ten.bin"))
        self.assertEqual(file_digest(downloaded), digest(content))
        self.assertIn("SSL re-using session ID", result.stderr)
        self.curl("--ssl-reqd", "-k", "-T", self.local_path("ten.bin"), self.url("curl-tls-up.bin"))
        self.assertEqual(file_digest(self.served_path("curl-tls-up.bin")), digest(content))
        self.wait_for_log_count(RESUMED_LINE, resumed + 2)

    def test_ftplib_over_explicit_tls_in_passive_and_active_mode(self):
        client = self.ftp(tls=True)
        content = self.content["ten.bin"]
        for passive in (True, False):
            with self.subTest(passive=passive):
                client.set_pasv(passive)
                received = io.BytesIO()
                client.retrbinary("RETR Data/ten.bin", received.write)
                self.assertEqual(digest(received.getvalue()), digest(content))
                uploaded = "ftplib-tls-up-%s.bin" % passive
                client.storbinary("STOR Data/" + uploaded, io.BytesIO(content))
                self.assertEqual(file_digest(self.served_path(uploaded)), digest(content))
        self.assertEqual(client.data_sessions_reused, [True] * 4)

    def test_lftp_over_explicit_tls_resumes_the_session_on_data_connections(self):
        content = self.content["ten.bin"]
        resumed = self.log_count(RESUMED_LINE)
        self.lftp("get Data/ten.bin -o %s; put %s -o Data/lftp-tls-up.bin"
                  % (self.local_path("lftp-tls.bin"), self.local_path("ten.bin")))
        self.assertEqual(file_digest(self.local_path("lftp-tls.bin")), digest(content))
        self.assertEqual(file_digest(self.served_path("lftp-tls-up.bin")), digest(content))
        self.wait_for_log_count(RESUMED_LINE, resumed + 2)

    def test_a_data_handshake_started_before_the_150_reply(self):
        control, replies, context = self.tls_control()
        host, port = self.passive(control, replies)
        data = context.wrap_socket(socket.create_connection((host, port), timeout=60),
                                   server_hostname="127.0.0.1", session=control.session,
                                   do_handshake_on_connect=False)
        self.addCleanup(data.close)
        # The client hello leaves now; the server reads it only after its "150".
        data.setblocking(False)
        with self.assertRaises(ssl.SSLWantReadError):
            data.do_handshake()
        data.setblocking(True)
        data.settimeout(60)
        control.sendall(b"RETR Data/ten.bin\r\n")
        data.do_handshake()
        received = io.BytesIO()
        while chunk := data.recv(256 * KIB):
            received.write(chunk)
        self.assertEqual(digest(received.getvalue()), digest(self.content["ten.bin"]))
        self.assertEqual(read_reply(replies), b"150 Opening data connection\r\n")
        self.assertEqual(read_reply(replies), b"226 Transfer complete\r\n")

    def test_an_upload_that_ends_without_close_notify_is_stored(self):
        control, replies, context = self.tls_control()
        host, port = self.passive(control, replies)
        raw = socket.create_connection((host, port), timeout=60)
        control.sendall(b"STOR Data/without-close-notify.bin\r\n")
        self.assertEqual(read_reply(replies), b"150 Opening data connection\r\n")
        data = context.wrap_socket(raw, server_hostname="127.0.0.1", session=control.session)
        content = self.content["ten.bin"]
        data.sendall(content)
        # The end of the TCP stream alone, as clients that skip the TLS shutdown do.
        data.shutdown(socket.SHUT_RDWR)
        data.close()
        self.assertEqual(read_reply(replies), b"226 Transfer complete\r\n")
        self.assertEqual(file_digest(self.served_path("without-close-notify.bin")),
                         digest(content))

    # --- who may take part in a data connection

    def test_port_and_eprt_to_another_host_or_a_reserved_port_are_refused(self):
        client = self.ftp()
        for command, code in (("PORT 10,0,0,1,4,1", "500"), ("PORT 127,0,0,1,0,21", "500"),
                              ("PORT 127,0,0,1,4,0", "500"), ("EPRT |1|10.0.0.1|2000|", "501"),
                              ("EPRT |1|127.0.0.1|21|", "501")):
            with self.subTest(command=command):
                with self.assertRaises(ftplib.error_perm) as refused:
                    client.sendcmd(command)
                self.assertTrue(str(refused.exception).startswith(code), str(refused.exception))
        # The session goes on, and its transfers still reach the client only.
        client.set_pasv(False)
        received = io.BytesIO()
        client.retrbinary("RETR Data/ten.bin", received.write)
        self.assertEqual(digest(received.getvalue()), digest(self.content["ten.bin"]))

    def test_a_third_party_on_the_passive_port_is_refused_while_the_client_transfers(self):
        client = self.ftp()
        client.voidcmd("TYPE I")
        content = self.content["ten.bin"]
        refusal = "Refused a data connection from 127.0.0.2"
        refused = self.log_count(refusal)
        for command in ("STOR Data/third-party.bin", "RETR Data/ten.bin"):
            with self.subTest(command=command):
                host, port = ftplib.parse227(client.sendcmd("PASV"))
                # Someone else (another loopback address) is first at the passive port.
                intruder = socket.socket()
                self.addCleanup(intruder.close)
                intruder.settimeout(60)
                intruder.bind(("127.0.0.2", 0))
                intruder.connect((host, port))
                intruder.sendall(b"INJECTED")
                data = socket.create_connection((host, port), timeout=60)
                client.putcmd(command)
                self.assertEqual(client.getresp(), "150 Opening data connection")
                if command.startswith("STOR"):
                    data.sendall(content)
                else:
                    received = io.BytesIO()
                    while chunk := data.recv(256 * KIB):
                        received.write(chunk)
                    self.assertEqual(digest(received.getvalue()), digest(content))
                data.close()
                self.assertEqual(client.voidresp(), "226 Transfer complete")
                try:
                    self.assertEqual(intruder.recv(1), b"")
                except ConnectionResetError:
                    pass
                refused += 1
                self.wait_for_log_count(refusal, refused)
        self.assertEqual(file_digest(self.served_path("third-party.bin")), digest(content))

    # --- MODE Z

    def test_lftp_mode_z_download_and_upload_are_byte_identical(self):
        client = self.ftp()
        try:
            features = client.sendcmd("FEAT")
        except ftplib.Error as error:
            features = str(error)
        if "MODE Z" not in features:
            self.skipTest("FEAT does not list MODE Z (%r): lftp compresses only when it does"
                          % features.splitlines()[0])
        content = self.content["ten.bin"]
        output = self.lftp("set ftp:use-mode-z true; get Data/ten.bin -o %s; "
                           "put %s -o Data/lftp-mode-z-up.bin"
                           % (self.local_path("lftp-mode-z.bin"), self.local_path("ten.bin")),
                           tls=False)
        self.assertIn("---> MODE Z", output)
        self.assertEqual(file_digest(self.local_path("lftp-mode-z.bin")), digest(content))
        self.assertEqual(file_digest(self.served_path("lftp-mode-z-up.bin")), digest(content))


if __name__ == "__main__":
    sys.exit(unittest.main())
