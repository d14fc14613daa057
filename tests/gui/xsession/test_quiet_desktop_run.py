"""`vintrell` with its window on a real X server, started as su and sudo leave a shell (no
XDG_RUNTIME_DIR): nothing on standard error, a private runtime folder for Qt, and no empty or
context-less lines in the log."""

import hashlib
import os
import pwd
import shutil
import stat
import tempfile
import unittest

from log_noise import noise_in
from soap_client import curl_call, operation
from vintrell_server import VintrellServer, free_port, registry_text
from x_session import XSession, tools_missing

TITLE = "^Vintrell FTP Server$"
ADMIN = ("admin", "admin-secret")


@unittest.skipIf(tools_missing(), "missing: %s (scripts/setup installs them)" % tools_missing())
class QuietDesktopRun(unittest.TestCase):
    def test_without_a_runtime_folder_the_window_starts_without_a_word_on_standard_error(self):
        temp = tempfile.mkdtemp(prefix="vintrell-tmp-")
        self.addCleanup(shutil.rmtree, temp, True)
        runtime = os.path.join(temp, "runtime-" + pwd.getpwuid(os.geteuid()).pw_name)
        soap_port, ftp_port = free_port(), free_port()
        settings = {"AllowSOAPAccess": 1, "SOAPPort": soap_port, "SOAPUser": ADMIN[0],
                    "SOAPPassword": hashlib.sha1(ADMIN[1].encode()).digest()}
        defaults = {"ListenPort": ftp_port}
        registry = registry_text(settings, defaults, keys={"UI": {"FirstUse": 0}})
        with XSession(1024, 768) as session:
            server = VintrellServer(
                args=(), files={"registry.reg": registry}, defaults=defaults,
                separate_stderr=True,
                env=dict(DISPLAY=session.display, QT_QPA_PLATFORM="xcb", WAYLAND_DISPLAY="",
                         XDG_RUNTIME_DIR="", TMPDIR=temp))
            self.addCleanup(server.__exit__, None, None, None)
            session.watch(server)
            server.start()
            session.wait_for_window(TITLE, timeout=30)
            server.wait_for_log("Remote administration listening on port %d" % soap_port)
            for _ in range(2):
                answer = curl_call("http://127.0.0.1:%d/" % soap_port, ADMIN,
                                   operation("ServerStarted"))
                self.assertIn("<vintrell:bResult>true</vintrell:bResult>", answer.stdout)
            self.assertEqual(server.stop(), 0, "\n".join(server.output()))
            with open(os.path.join(server.home, "Log", "vintrell.log")) as log:
                logged = log.read().splitlines()

        self.assertEqual(server.errors(), [])
        self.assertEqual(noise_in(server.output()), [])
        self.assertEqual(noise_in(logged), [])
        # Qt got the folder it would have chosen itself, the program's own and private.
        info = os.lstat(runtime)
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual(info.st_uid, os.geteuid())
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)


if __name__ == "__main__":
    unittest.main()
