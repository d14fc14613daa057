"""Directory listings (LIST, NLST) end to end: the built server, headless, in a temporary home,
listing folders made here, read by ftplib, curl and lftp; in MODE Z and over PROT P too."""

import calendar
import ftplib
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from ftps_client import client_context, make_certificate
from vintrell_server import start_server, stop_server
from users_file import ALL, DOWNLOAD, Root, User

UMLAUT_NAME = "my file \u00fc.txt"  # blanks and non-ASCII UTF-8
BIG_SIZE = 5 << 30  # past 4 GiB (sparse)
OLD_TIME = calendar.timegm((2020, 1, 2, 3, 4, 0))
# Names a listing must never carry: the line break would forge a line.
FORGING_NAMES = ["forged\n-rw-rw-rw-   1 user     group          66 Jan 01 00:00 fake",
                 "carriage\rreturn"]


def parse_unix_line(line):
    """(type, write bits, size, (month, day, time or year), name) of a long line."""
    fields = line.split(None, 8)
    return fields[0][0], fields[0][2::3], int(fields[4]), tuple(fields[5:8]), fields[8]


def expected_date(seconds):
    """The date fields a listing shows for a UTC time in the recent past."""
    fields = time.gmtime(seconds)
    return (time.strftime("%b", fields), "%02d" % fields.tm_mday,
            "%02d:%02d" % (fields.tm_hour, fields.tm_min))


def run(arguments, **options):
    return subprocess.run(arguments, capture_output=True, timeout=120, **options)


class ListingTree(unittest.TestCase):
    """Data: files of every kind; Pub: a hidden file in a root that does not show hidden ones."""

    @classmethod
    def make_tree(cls):
        cls.tree = tempfile.mkdtemp(prefix="vintrell-list-")
        cls.addClassCleanup(shutil.rmtree, cls.tree, True)
        cls.data = os.path.join(cls.tree, "data")
        cls.pub = os.path.join(cls.tree, "pub")
        outside = os.path.join(cls.tree, "outside")
        for folder in (os.path.join(cls.data, "sub"), cls.pub, outside):
            os.makedirs(folder)
        cls.recent = int(time.time()) - 10 * 86400
        files = {"notes.txt": b"n" * 1234, UMLAUT_NAME: b"u", ".hidden": b"h", "old.txt": b"o"}
        files.update((name, b"x") for name in FORGING_NAMES)
        for name, content in files.items():
            with open(os.path.join(cls.data, name), "wb") as handle:
                handle.write(content)
        with open(os.path.join(cls.data, "big.bin"), "wb") as handle:
            handle.truncate(BIG_SIZE)
        os.utime(os.path.join(cls.data, "notes.txt"), (cls.recent, cls.recent))
        os.utime(os.path.join(cls.data, "old.txt"), (OLD_TIME, OLD_TIME))
        os.chmod(os.path.join(cls.data, "notes.txt"), 0o644)
        os.chmod(os.path.join(cls.data, "sub"), 0o755)
        os.symlink("../outside", os.path.join(cls.data, "escape"))
        for name in ("readme", ".dot"):
            with open(os.path.join(cls.pub, name), "w") as handle:
                handle.write(name)
        with open(os.path.join(outside, "secret.txt"), "w") as handle:
            handle.write("secret")
        # What a listing of data shows: every name but the links out and the forging names.
        cls.data_names = {".hidden", "big.bin", "notes.txt", "old.txt", "sub", UMLAUT_NAME}

    def assert_data_lines(self, lines, with_dots=True):
        """lines: long lines of a listing of data, parsed by the client or by us."""
        entries = {}
        for line in lines:
            kind, writable, size, date, name = parse_unix_line(line)
            entries[name] = (kind, writable, size, date)
        expected = self.data_names | ({".", ".."} if with_dots else set())
        self.assertEqual(set(entries), expected)
        self.assertEqual(entries["notes.txt"], ("-", "w--", 1234, expected_date(self.recent)))
        self.assertEqual(entries["old.txt"][3], ("Jan", "02", "2020"))
        self.assertEqual(entries["big.bin"][2], BIG_SIZE)
        self.assertEqual(entries["sub"][:3], ("d", "w--", 0))


class Listings(ListingTree):
    @classmethod
    def setUpClass(cls):
        cls.make_tree()
        roots = [Root("Data", cls.data, ALL), Root("Pub", cls.pub, DOWNLOAD)]
        cls.server = start_server([User("alice", "secret", roots),
                                   User("simple", "plain", roots, simple_directories=True)])
        cls.addClassCleanup(stop_server, cls.server)
        cls.url = "ftp://alice:secret@127.0.0.1:%d" % cls.server.port

    def login(self, user="alice", password="secret"):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(client.close)
        client.login(user, password)
        return client

    def lftp(self, commands, user="alice:secret", debug=None):
        """lftp's output lines for commands; nothing cached between listings. lftp tries AUTH TLS
        first (its default); this server has no certificate and refuses it for good, so lftp
        goes on in the clear. debug: a list that gets lftp's protocol log."""
        script = "set cache:enable no; set net:max-retries 1; " + commands
        result = run(["lftp", "-d", "-u", user.replace(":", ","), "-p", str(self.server.port),
                      "127.0.0.1", "-e", script + "; quit"])
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        if debug is not None:
            debug.extend(result.stderr.decode("utf-8", "replace").splitlines())
        return result.stdout.decode("utf-8").splitlines()

    def assert_refused(self, call, reply):
        with self.assertRaises(ftplib.error_perm) as refused:
            call()
        self.assertEqual(str(refused.exception), reply)

    def test_ftplib_dir_and_nlst(self):
        client = self.login()
        lines = []
        self.assertEqual(client.retrlines("LIST /Data", lines.append), "226 Transfer complete")
        self.assert_data_lines(lines)
        self.assertEqual(set(client.nlst("/Data")), self.data_names)
        client.cwd("/Data")
        self.assertEqual(set(client.nlst()), self.data_names)  # the current directory
        self.assertEqual(set(client.nlst("*.txt")), {"notes.txt", "old.txt", UMLAUT_NAME})
        self.assertEqual(client.nlst("/Data/notes.txt"), ["notes.txt"])
        # Hidden files only where the root shows them.
        self.assertEqual(client.nlst("/Pub"), ["readme"])

    def test_list_options(self):
        client = self.login()
        for options, with_dots in (("-la", True), ("-A", False), ("-lA", False)):
            with self.subTest(options=options):
                lines = []
                client.retrlines("LIST %s /Data" % options, lines.append)
                self.assert_data_lines(lines, with_dots)
        names = []
        client.retrlines("LIST -d /Data", lambda line: names.append(line.split(None, 8)[8]))
        self.assertEqual(set(names), {".", "..", "sub"})

    def test_curl_listings(self):
        listing = run(["curl", "-sS", "--max-time", "60", self.url + "/Data/"])
        self.assertEqual(listing.returncode, 0, listing.stderr)
        text = listing.stdout.decode("utf-8")
        self.assertNotIn("fake", text)
        self.assertNotIn("carriage", text)
        self.assert_data_lines(text.splitlines())
        names = run(["curl", "-sS", "--max-time", "60", "--list-only", self.url + "/Data/"])
        self.assertEqual(set(names.stdout.decode("utf-8").splitlines()), self.data_names)

    def test_lftp_cls(self):
        lines = self.lftp("cd /Data; set ftp:use-mode-z no; cls -la")
        entries = {parse_unix_line(line)[4]: parse_unix_line(line) for line in lines}
        self.assertEqual(set(entries), self.data_names - {"sub"} | {"sub/", "./", "../"})
        self.assertEqual(entries["notes.txt"][2], 1234)
        self.assertEqual(entries["big.bin"][2], BIG_SIZE)
        self.assertEqual(entries["sub/"][0], "d")
        self.assertEqual(entries["old.txt"][3][2], "2020")
        self.assertEqual(set(self.lftp("cls -1a /Data/")), {
            "/Data/" + name + ("/" if name in ("sub", ".", "..") else "")
            for name in self.data_names | {".", ".."}})

    def test_the_virtual_root_lists_the_roots(self):
        client = self.login()
        lines = []
        client.dir("/", lines.append)
        self.assertEqual({parse_unix_line(line)[4]: parse_unix_line(line)[0] for line in lines},
                         {"Data": "d", "Pub": "d"})
        self.assertEqual(client.nlst("/P*"), ["Pub"])
        root = run(["curl", "-sS", "--max-time", "60", "--list-only", self.url + "/"])
        self.assertEqual(root.stdout.splitlines(), [b"Data", b"Pub"])
        self.assertEqual(self.lftp("cls -1 /"), ["/Data/", "/Pub/"])
        # A single-root user's "/" is its first root's folder.
        self.assertEqual(set(self.login("simple", "plain").nlst()), self.data_names)

    def test_paths_that_cannot_be_listed(self):
        client = self.login()
        for path in ("/Nowhere", "/Data/missing", "/Data/escape", "/Data/escape/secret.txt",
                     "/Data/nothing*", "/../.."):
            with self.subTest(path=path):
                self.assert_refused(lambda: client.dir(path, lambda line: None),
                                    "550 List command failed")
                self.assert_refused(lambda: client.nlst(path), "550 NLST command failed")
        self.assertEqual(client.sendcmd("NOOP"), "200 NOOP command received")

    def test_a_listing_that_cannot_be_made_is_refused_before_any_150(self):
        client = self.login()
        reply = client.sendcmd("PASV")
        numbers = [int(part) for part in reply[reply.index("(") + 1:reply.index(")")].split(",")]
        data = socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=30)
        self.addCleanup(data.close)
        # After a 150 only the transfer's outcome may follow (RFC 959): the refusal comes first.
        for command, refusal in (("LIST /Data/missing", "550 List command failed"),
                                 ("NLST /Data/missing", "550 NLST command failed"),
                                 ("LIST /Data/nothing*", "550 List command failed"),
                                 ("NLST /Nowhere", "550 NLST command failed")):
            with self.subTest(command=command):
                self.assert_refused(lambda: client.sendcmd(command), refusal)
        # The passive connection waits for the next listing, which follows its 150 as ever.
        client.putcmd("NLST /Data")
        self.assertEqual(client.getresp(), "150 Opening data connection")
        names = data.makefile("rb").read().decode("utf-8").split("\r\n")
        self.assertEqual(set(names) - {""}, self.data_names)
        self.assertEqual(client.getresp(), "226 Transfer complete")

    def test_mode_z_listing_is_one_zlib_stream(self):
        # Enough names for several chunks, made in a folder of their own.
        folder = os.path.join(self.data, "many")
        os.mkdir(folder)
        self.addCleanup(shutil.rmtree, folder, True)
        names = {"file-with-a-rather-long-name-%04d" % number for number in range(300)}
        for name in names:
            open(os.path.join(folder, name), "w").close()
        client = self.login()
        self.assertEqual(client.sendcmd("OPTS MODE Z LEVEL 9"), "200 MODE Z LEVEL set to 9.")
        self.assertEqual(client.sendcmd("MODE Z"), "200 MODE Z ok")
        for command in ("NLST /Data/many", "LIST /Data/many"):
            with self.subTest(command=command):
                chunks = []
                client.retrbinary(command, chunks.append)
                inflater = zlib.decompressobj()
                text = inflater.decompress(b"".join(chunks)).decode()
                self.assertTrue(inflater.eof, "the stream is finished")
                self.assertEqual(inflater.unused_data, b"")
                lines = text.split("\r\n")
                self.assertEqual(lines[-1], "")
                self.assertGreater(len(text), 4095)
                found = {line.split(None, 8)[-1] for line in lines[:-1]} - {".", ".."}
                self.assertEqual(found, names)
        # An empty listing sends no bytes at all, not even an empty stream.
        empty = os.path.join(self.data, "empty")
        os.mkdir(empty)
        self.addCleanup(os.rmdir, empty)
        chunks = []
        client.retrbinary("LIST -A /Data/empty", chunks.append)
        self.assertEqual(chunks, [])
        self.assertEqual(client.sendcmd("MODE S"), "200 Mode is Stream")

    def test_lftp_mode_z(self):
        self.assertIn(" MODE Z", self.login().sendcmd("FEAT").split("\n"))
        protocol = []
        lines = self.lftp("set ftp:use-mode-z yes; cd /Data; cls -la", debug=protocol)
        names = {parse_unix_line(line)[4] for line in lines}
        self.assertEqual(names, self.data_names - {"sub"} | {"sub/", "./", "../"})
        self.assertIn("<--- 200 MODE Z ok", protocol)
        self.assertLess(protocol.index("<--- 200 MODE Z ok"), protocol.index("---> LIST"))

    def test_a_listing_whose_send_fails_is_not_complete(self):
        client = self.login()
        reply = client.sendcmd("PASV")
        numbers = [int(part) for part in reply[reply.index("(") + 1:reply.index(")")].split(",")]
        data = socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=30)
        # A reset instead of an orderly end: every send of the server fails.
        data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        data.close()
        client.putcmd("LIST /Data")
        self.assertEqual(client.getresp(), "150 Opening data connection")
        self.assert_refused(client.getresp, "550 List command failed")
        self.assertEqual(client.sendcmd("NOOP"), "200 NOOP command received")


class ListingsOverTls(ListingTree):
    @classmethod
    def setUpClass(cls):
        cls.make_tree()
        certificate, key = make_certificate(cls.tree)
        cls.server = start_server(
            [User("alice", "secret", [Root("Data", cls.data, ALL)])],
            settings={"AllowSSL": 1, "ServerCertificate": certificate, "ServerPrivateKey": key})
        cls.addClassCleanup(stop_server, cls.server)

    def test_list_over_prot_p(self):
        client = ftplib.FTP_TLS(context=client_context())
        client.connect("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(client.close)
        client.login("alice", "secret")
        self.assertIn(" AUTH TLS", client.sendcmd("FEAT").split("\n"))
        client.prot_p()
        lines = []
        self.assertEqual(client.retrlines("LIST /Data", lines.append), "226 Transfer complete")
        self.assert_data_lines(lines)
        self.assertEqual(set(client.nlst("/Data")), self.data_names)
        client.quit()


if __name__ == "__main__":
    sys.exit(unittest.main())
