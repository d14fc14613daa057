"""rclone (from Debian) copies a tree through the built server into folders that do not exist
yet, over plain FTP and over explicit TLS. rclone lists a folder to learn that it is missing
before it makes it, so this holds only while a missing folder is refused before any data
connection opens."""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from ftps_client import make_certificate
from users_file import ALL, Root, User
from vintrell_server import start_server, stop_server

RCLONE = shutil.which("rclone")


@unittest.skipUnless(RCLONE, "rclone is not installed (scripts/setup installs it)")
class RcloneCopies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vintrell-rclone-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.root = os.path.join(cls.folder, "root")
        cls.source = os.path.join(cls.folder, "source")
        os.makedirs(cls.root)
        files = {"top.txt": b"top\n", "a/one.txt": b"one\n" * 100, "a/b/two.bin": os.urandom(70000),
                 "a/b/c/three.txt": b"", "d e/f\u00fc.txt": b"umlaut\n"}
        for relative, content in files.items():
            path = os.path.join(cls.source, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as handle:
                handle.write(content)
        certificate, key = make_certificate(cls.folder)
        cls.server = start_server(
            [User("alice", "secret", [Root("Data", cls.root, ALL)], simple_directories=True)],
            settings={"AllowSSL": 1, "ServerCertificate": certificate, "ServerPrivateKey": key})
        cls.addClassCleanup(stop_server, cls.server)
        cls.password = subprocess.run([RCLONE, "obscure", "secret"], capture_output=True,
                                      text=True, check=True).stdout.strip()

    def rclone(self, *arguments, tls=False):
        """rclone with arguments, each "ftp:path" a path on the server."""
        remote = ":ftp,host=127.0.0.1,port=%d,user=alice,pass=%s" % (self.server.port,
                                                                     self.password)
        if tls:
            remote += ",explicit_tls=true,no_check_certificate=true"
        # "ftp:path" names a path on the server.
        arguments = [remote + ":" + argument[4:] if argument.startswith("ftp:") else argument
                     for argument in arguments]
        return subprocess.run(
            [RCLONE, "--config", os.path.join(self.folder, "rclone.conf"), "--retries", "1",
             "--low-level-retries", "1", "--contimeout", "20s", "--timeout", "60s", *arguments],
            capture_output=True, text=True, timeout=300)

    def assert_same_tree(self, copied):
        comparison = filecmp.dircmp(self.source, copied)
        def differences(compared):
            found = compared.left_only + compared.right_only + compared.diff_files
            for sub in compared.subdirs.values():
                found += differences(sub)
            return found
        self.assertEqual(differences(comparison), [])
        for relative in ("a/b/two.bin", "d e/f\u00fc.txt"):
            self.assertTrue(filecmp.cmp(os.path.join(self.source, relative),
                                        os.path.join(copied, relative), shallow=False))

    def test_copies_a_tree_into_a_new_nested_folder(self):
        for tls, target in ((False, "new/plain/copy"), (True, "new/tls/copy")):
            with self.subTest(tls=tls):
                result = self.rclone("copy", self.source, "ftp:" + target, tls=tls)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_same_tree(os.path.join(self.root, target))
                # And back again, through listings of the folders it made.
                back = os.path.join(self.folder, "back-%s" % tls)
                result = self.rclone("copy", "ftp:" + target, back, tls=tls)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_same_tree(back)

    def test_makes_nested_folders_and_moves_into_them(self):
        result = self.rclone("mkdir", "ftp:made/one/two", tls=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isdir(os.path.join(self.root, "made/one/two")))
        with open(os.path.join(self.root, "moved.txt"), "w") as handle:
            handle.write("moved\n")
        result = self.rclone("moveto", "ftp:moved.txt", "ftp:into/new/moved.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.root, "moved.txt")))
        with open(os.path.join(self.root, "into/new/moved.txt")) as handle:
            self.assertEqual(handle.read(), "moved\n")


if __name__ == "__main__":
    sys.exit(unittest.main())
