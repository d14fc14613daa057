"""What a save cut short leaves (".NAME.tmp-XXXXXX" beside NAME) is removed at the next start,
for the files the server writes itself and no others: the built server, headless, starts in a
home holding such files of its own and of the administrator's, in its folders and in folders
that its folders link to."""

import os
import shutil
import tempfile
import unittest

from vintrell_server import VintrellServer

# Left by saves of the server's own files, by folder of the home.
OWN = {
    ".": [".users.pro.tmp-AbC123", ".blockList.xml.tmp-x1Y2z3", ".registry.reg.tmp-000000",
          ".log4j.xml.tmp-QWERTY", ".filepro.tmp.tmp-abcdef"],
    "webadmin": [".style.css.tmp-AbC123", ".index.begin.template.tmp-Zz0099"],
    # The default certificate, and the one the settings name.
    "certificates": [".server.pem.tmp-AbC123", ".mine.pem.tmp-AbC123"],
}
# The administrator's, named alike.
OTHERS = {
    ".": [".my-notes.txt.tmp-NOTES1", ".users.pro.old.tmp-AbC123"],
    "webadmin": [".mine.html.tmp-AbC123"],
    "certificates": [".other.pem.tmp-AbC123"],
}


def place(folder, names):
    os.makedirs(folder, exist_ok=True)
    for name in names:
        with open(os.path.join(folder, name), "w") as handle:
            handle.write("half of something\n")


def present(folder, names):
    return [name for name in names if os.path.lexists(os.path.join(folder, name))]


class InterruptedSaves(unittest.TestCase):
    def server(self):
        server = VintrellServer(settings={"ServerCertificate": "certificates/mine.pem"})
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def test_only_the_servers_own_leftovers_are_removed(self):
        server = self.server()
        for folder in OWN:
            place(os.path.join(server.home, folder), OWN[folder] + OTHERS[folder])
        server.start()
        server.wait_for_log("FTP server started")
        for folder in OWN:
            path = os.path.normpath(os.path.join(server.home, folder))
            with self.subTest(folder):
                self.assertEqual(present(path, OWN[folder]), [])
                self.assertEqual(present(path, OTHERS[folder]), OTHERS[folder])
                for name in OWN[folder]:
                    server.wait_for_log("Removed %s, left by a save that was cut short"
                                        % os.path.join(path, name))
        self.assertEqual(server.stop(), 0)

    def test_nothing_is_removed_through_a_linked_folder(self):
        server = self.server()
        elsewhere = tempfile.mkdtemp(prefix="vintrell-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)
        for folder in ("webadmin", "certificates"):
            target = os.path.join(elsewhere, folder)
            place(target, OWN[folder])
            os.symlink(target, os.path.join(server.home, folder))
        server.start()
        server.wait_for_log("FTP server started")
        for folder in ("webadmin", "certificates"):
            with self.subTest(folder):
                target = os.path.join(elsewhere, folder)
                self.assertEqual(present(target, OWN[folder]), OWN[folder])
        self.assertEqual(server.stop(), 0)
        self.assertFalse(any("left by a save that was cut short" in line
                             for line in server.output()), server.output())


if __name__ == "__main__":
    unittest.main()
