"""TYPE, MODE, STRU, FEAT, OPTS, LANG and SITE end to end: the built server, headless, in a
temporary home, driven by Python's ftplib and lftp."""

import ftplib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from vintrell_server import start_server, stop_server
from users_file import ALL, DOWNLOAD, UPLOAD, Root, User

OLD_PASSWORD = "0ld-Secret-pw"
NEW_PASSWORD = "N3w-Secret-pw"


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class OtherCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="vintrell-other-")
        cls.addClassCleanup(shutil.rmtree, cls.tree, True)
        cls.data = os.path.join(cls.tree, "data")
        cls.pub = os.path.join(cls.tree, "pub")
        cls.outside = os.path.join(cls.tree, "outside")
        for folder in (cls.data, cls.pub, cls.outside):
            os.makedirs(folder)
        for path in (os.path.join(cls.data, "file.txt"), os.path.join(cls.data, "my file.txt"),
                     os.path.join(cls.data, "my"), os.path.join(cls.pub, "readme"),
                     os.path.join(cls.outside, "secret.txt")):
            with open(path, "w") as handle:
                handle.write("x")
            os.chmod(path, 0o644)
        os.symlink("../outside", os.path.join(cls.data, "escape"))
        # Roots that grant the upload alone, as the getting-started wizard's anonymous account
        # may: one of a multi-root user ("/Up") and one that is a whole tree ("/").
        cls.up = os.path.join(cls.tree, "up")
        cls.guest_root = os.path.join(cls.tree, "guest")
        for root in (cls.up, cls.guest_root):
            os.makedirs(os.path.join(root, "folder"))
            with open(os.path.join(root, "file.txt"), "w") as handle:
                handle.write("x")
            os.symlink(".", os.path.join(root, "self"))
        roots = [Root("Data", cls.data, ALL), Root("Pub", cls.pub, DOWNLOAD)]
        cls.server = start_server([
            User("alice", "secret", roots),
            User("carol", OLD_PASSWORD, roots),
            User("anonymous", "", [roots[1]], anonymous=True),
            User("uploader", "upload-pw", [Root("Up", cls.up, UPLOAD)]),
            User("guest", "", [Root("Guest", cls.guest_root, UPLOAD | DOWNLOAD)], anonymous=True,
                 simple_directories=True),
        ])
        cls.addClassCleanup(stop_server, cls.server)

    def login(self, user="alice", password="secret"):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(client.close)
        client.login(user, password)
        return client

    def assert_replies(self, client, cases):
        """cases: (command, reply); replies of 4xx and 5xx are read from ftplib's error."""
        for command, reply in cases:
            with self.subTest(command=command):
                try:
                    answer = client.sendcmd(command)
                except ftplib.Error as error:
                    answer = str(error)
                self.assertEqual(answer, reply)

    def test_transfer_parameters(self):
        self.assert_replies(self.login(), [
            ("TYPE I", "200 Type Binary"),
            ("TYPE a", "200 Type ASCII"),
            ("TYPE", "200 Type ASCII"),
            ("TYPE A N", "200 Type ASCII"),
            ("TYPE L 8", "200 Type ASCII Local Byte size 8"),
            ("TYPE E", "500 Type E unknown"),
            ("MODE Z", "200 MODE Z ok"),
            ("MODE s", "200 Mode is Stream"),
            ("MODE", "200 Mode is Stream"),
            ("MODE B", "504 Mode not supported"),  # answered, never left hanging
            ("MODE C", "504 Mode not supported"),
            ("STRU F", "200 File structure set"),
            ("STRU", "200 File structure set"),
            ("STRU R", "500 Record structure not implimented"),
            ("STRU p", "500 Page structure not implimented"),
            ("STRU X", "500 Structure unknown"),
            ("NOOP", "200 NOOP command received"),
        ])

    def test_features_options_and_languages(self):
        client = self.login()
        self.assertEqual(client.sendcmd("FEAT").split("\n"), [
            "211- Additional features supported include:", " MDTM", " SIZE", " REST STREAM",
            " PBSZ", " PROT", " LANG EN*", " MODE Z", " SITE CHMOD", " SITE PSWD", "211 End"])
        self.assert_replies(client, [
            ("OPTS MODE Z LEVEL 5", "200 MODE Z LEVEL set to 5."),
            ("opts mode z level 0", "200 MODE Z LEVEL set to 0."),
            ("OPTS MODE Z LEVEL -1", "200 MODE Z LEVEL set to -1."),
            ("OPTS MODE Z LEVEL 10", "501 MODE Z LEVEL must be -1 to 9."),
            ("OPTS MODE Z LEVEL 99999999999999999999", "501 MODE Z LEVEL must be -1 to 9."),
            ("OPTS MODE Z LEVEL", "501 Unsupported feature"),
            ("OPTS MODE Z BLOCKSIZE 1024", "501 MODE Z BLOCKSIZE is not available."),
            ("OPTS MODE Z WINDOW 9", "501 Unsupported feature"),
            ("OPTS UTF8 ON", "501 Unsupported feature"),
            ("LANG en-gb", "200 EN"),
            ("LANG EN", "200 EN"),
            ("LANG FR", "501 Unsupported feature"),
            ("LANG", "501 Unsupported feature"),
            ("SITE HELP", "502 Unknown site command"),
            ("SITE", "502 Unknown site command"),
            ("SITE CHMOD 644", "502 Unknown site command"),
        ])

    def test_commands_wait_for_the_login(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(client.close)
        self.assert_replies(client, [(command, "530 Not logged in") for command in (
            "TYPE I", "MODE Z", "STRU F", "FEAT", "OPTS MODE Z LEVEL 1", "LANG EN",
            "SITE CHMOD 777 /Data/file.txt", "LIST", "NLST")])
        self.assertEqual(mode_of(os.path.join(self.data, "file.txt")), 0o644)

    def test_site_chmod(self):
        client = self.login()
        path = os.path.join(self.data, "file.txt")
        self.addCleanup(os.chmod, path, 0o644)
        self.assertEqual(client.sendcmd("SITE CHMOD 444 /Data/file.txt"), "200 Permissions changed")
        self.assertEqual(mode_of(path), 0o444)
        lines = []
        client.retrlines("LIST /Data/file.txt", lines.append)
        self.assertTrue(lines[0].startswith("-r--r--r-- "), lines)
        client.cwd("/Data")
        # The owner digit is the one before the group's, in four digits as in three.
        self.assertEqual(client.sendcmd("SITE chmod 0640 file.txt"), "200 Permissions changed")
        self.assertEqual(mode_of(path), 0o644)
        # The name is the whole rest of the line, blanks included.
        self.assertEqual(client.sendcmd("SITE CHMOD 400 my file.txt"), "200 Permissions changed")
        self.assertEqual(mode_of(os.path.join(self.data, "my file.txt")), 0o444)
        self.assertEqual(mode_of(os.path.join(self.data, "my")), 0o644)
        os.chmod(os.path.join(self.data, "my file.txt"), 0o644)

    def test_site_chmod_sets_only_the_owners_read_and_write_and_never_a_root(self):
        """The owner digit's read bit (without it the file is hidden from its owner) and write
        bit (without it the file is read-only) are all a client changes; the group's and
        others' bits stay as the file had them, and a root keeps its mode."""
        digits = ("666", "777", "000", "444", "644", "044")
        starts = {"file.txt": 0o640, "folder": 0o750, "": 0o750}
        refused = "550 Permissions not changed"
        for user, password, root, virtual_root in (
                ("uploader", "upload-pw", self.up, "/Up"),
                ("guest", "guest@example.com", self.guest_root, "/")):
            client = self.login(user, password)
            for name, start in starts.items():
                physical = os.path.join(root, name) if name else root
                self.addCleanup(os.chmod, physical, start)
                virtual = virtual_root.rstrip("/") + "/" + name if name else virtual_root
                for mode in digits:
                    with self.subTest(user=user, path=virtual, mode=mode):
                        os.chmod(physical, start)
                        try:
                            reply = client.sendcmd("SITE CHMOD %s %s" % (mode, virtual))
                        except ftplib.Error as error:
                            reply = str(error)
                        if name:
                            owner = (int(mode[0]) & 0o6) << 6
                            self.assertEqual(reply, "200 Permissions changed")
                            self.assertEqual(mode_of(physical), (start & ~0o600) | owner)
                        else:
                            self.assertEqual(reply, refused)
                            self.assertEqual(mode_of(physical), start)
                        self.assertEqual(mode_of(physical) & 0o077, start & 0o077)
            # Nor is the root reached by another name, or through a link back to it.
            os.chmod(root, 0o750)
            base = virtual_root.rstrip("/")
            self.assert_replies(client, [
                ("SITE CHMOD 777 %s/." % base, refused),
                ("SITE CHMOD 777 %s/folder/.." % base, refused),
                ("SITE CHMOD 777 %s/self" % base, refused),
                ("SITE CHMOD 777 %s/self/" % base, refused),
            ])
            self.assertEqual(mode_of(root), 0o750)

    def test_site_chmod_444_makes_a_file_read_only_and_visible_and_644_writable_again(self):
        path = os.path.join(self.guest_root, "file.txt")
        os.chmod(path, 0o644)
        self.addCleanup(os.chmod, path, 0o640)
        client = self.login("guest", "guest@example.com")
        self.assertEqual(client.sendcmd("SITE CHMOD 444 file.txt"), "200 Permissions changed")
        self.assertEqual(mode_of(path), 0o444)
        self.assertIn("file.txt", client.nlst())
        received = []
        client.retrbinary("RETR file.txt", received.append)
        self.assertEqual(b"".join(received), b"x")
        self.assertEqual(client.sendcmd("SITE CHMOD 644 file.txt"), "200 Permissions changed")
        self.assertEqual(mode_of(path), 0o644)
        # 044: neither read nor write for the owner, the others' reading kept as it was.
        self.assertEqual(client.sendcmd("SITE CHMOD 044 file.txt"), "200 Permissions changed")
        self.assertEqual(mode_of(path), 0o044)

    def test_lftp_chmod(self):
        path = os.path.join(self.data, "file.txt")
        self.addCleanup(os.chmod, path, 0o644)
        result = subprocess.run(
            ["lftp", "-u", "alice,secret", "-p", str(self.server.port), "127.0.0.1", "-e",
             "set ftp:ssl-allow no; set net:max-retries 1; chmod 444 /Data/file.txt; "
             "chmod 600 /Pub/readme; quit"], capture_output=True, text=True, timeout=120)
        self.assertEqual(mode_of(path), 0o444)
        self.assertIn("550 Permissions not changed", result.stderr)
        self.assertEqual(mode_of(os.path.join(self.pub, "readme")), 0o644)

    def test_site_pswd(self):
        client = self.login("carol", OLD_PASSWORD)
        self.assert_replies(client, [
            ("SITE PSWD wrong " + NEW_PASSWORD, "550 Password not changed"),
            # Which blank separates the passwords cannot be told: nothing changes.
            ("SITE PSWD %s %s extra" % (OLD_PASSWORD, NEW_PASSWORD), "550 Password not changed"),
            ("site pswd %s %s" % (OLD_PASSWORD, NEW_PASSWORD), "200 Password changed"),
        ])
        client.quit()
        self.assertEqual(self.login("carol", NEW_PASSWORD).sendcmd("NOOP"),
                         "200 NOOP command received")
        # The passwords never reach the log.
        self.server.wait_for_log("SITE PSWD ***********")
        log = "\n".join(self.server.output())
        self.assertNotIn(NEW_PASSWORD, log)
        self.assertNotIn("wrong", log)

    def test_anonymous_users_set_no_password(self):
        # Any password logs an anonymous user in: none proves who may set one.
        self.assert_replies(self.login("anonymous", "guest@example.com"), [
            ("SITE PSWD anything newpassword", "550 Password not changed")])

if __name__ == "__main__":
    sys.exit(unittest.main())
