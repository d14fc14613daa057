"""`vintrell` on a real X server stopped by a signal (SIGTERM, SIGHUP) while the User Manager
waits for a write of users.pro that a slow disk holds back (a library loaded into the program
holds the rename that puts the file in place). The program ends with exit code 0 and "FTP
server stopped", and users.pro holds the new user exactly when its write went through.

The program runs with glibc's malloc filling new memory with a pattern: a command that read an
answer that never came would crash instead of reading zeros."""

import os
import signal
import tempfile
import unittest

import users_file
from polling import eventually
from vintrell_server import VintrellServer, free_port, registry_text
from x_session import XSession, tools_missing

BUILD = os.environ.get("VINTRELL_BUILD_DIR", "")
HOLD_LIBRARY = os.path.join(BUILD, "tests", "gui", "xsession", "libvintrell_hold_users_file.so")
SUPPRESSIONS = os.path.join(os.environ.get("VINTRELL_SOURCE_DIR", ""),
                            "tests", "gui", "support", "lsan-suppressions.txt")
TITLE = "^Vintrell FTP Server$"
USER_MANAGER = "^User Manager - Users$"
MISSING = tools_missing(window_manager=True)


@unittest.skipIf(MISSING, "missing: %s (scripts/setup installs them)" % MISSING)
@unittest.skipIf(os.environ.get("VINTRELL_SANITIZE") == "1", "LD_PRELOAD beside a sanitizer")
class StopDuringWait(unittest.TestCase):
    def start(self, session):
        """vintrell on session's display, with the user "ann", past its first use; its users
        file's next write held once the test arms it."""
        self.hold = tempfile.mkdtemp(prefix="vintrell-hold-")
        port = free_port()
        registry = registry_text(defaults={"ListenPort": port}, keys={"UI": {"FirstUse": 0}})
        server = VintrellServer(args=(), files={"registry.reg": registry},
                                defaults={"ListenPort": port}, env=dict(
            DISPLAY=session.display, QT_QPA_PLATFORM="xcb", WAYLAND_DISPLAY="",
            LSAN_OPTIONS="suppressions=" + SUPPRESSIONS, LD_PRELOAD=HOLD_LIBRARY,
            VINTRELL_HOLD_FOLDER=self.hold,
            GLIBC_TUNABLES="glibc.malloc.tcache_count=0:glibc.malloc.perturb=90"))
        root = os.path.join(server.home, "files")
        os.makedirs(root)
        users_file.write_users_file(os.path.join(server.home, "users.pro"),
                                    [users_file.User("ann", "secret",
                                                     roots=[users_file.Root("files", root)])])
        session.watch(server)
        server.start()
        self.addCleanup(server.__exit__, None, None, None)
        # A held write lets go at the end, whatever happened.
        self.addCleanup(self.release, "fail", self.hold)
        return server

    def release(self, answer, hold=None):
        path = os.path.join(hold or self.hold, "release")
        if not os.path.exists(path):
            # Whole or not at all: the held write reads the answer once the name shows, and
            # an empty one lets the write go through.
            with open(path + ".new", "w") as handle:
                handle.write(answer)
            os.replace(path + ".new", path)

    def key(self, session, window, *keys):
        session.run(["xdotool", "windowactivate", "--sync", window])
        for key in keys:
            session.run(["xdotool", "key", "--clearmodifiers", key])

    def stored_names(self, server):
        return [user[0] for user in
                users_file.read_users_file(os.path.join(server.home, "users.pro"))]

    def run_until_the_user_manager_waits(self, session, server, stop_server_first):
        """The window up, the server stopped first when asked, then the User Manager's New
        with its write held."""
        window = session.wait_for_window(TITLE, timeout=30)
        server.wait_for_log("FTP server started", timeout=60)
        if stop_server_first:
            self.key(session, window, "alt+f", "o")  # File, Stop Server
            server.wait_for_log("FTP server stopped")
        self.key(session, window, "alt+c", "u")  # Configuration, User Manager
        frame = session.wait_for_window(USER_MANAGER, timeout=30)
        open(os.path.join(self.hold, "arm"), "w").close()
        self.key(session, frame, "alt+n")  # New
        self.assertTrue(eventually(lambda: os.path.exists(os.path.join(self.hold, "held"))),
                        server.report())

    def wait_for_the_end(self, server):
        try:
            code = server.process.wait(120)
        finally:
            server.stop()
        return code

    def test_a_stop_signal_while_the_server_runs_waits_for_the_write_it_keeps(self):
        # The stop's own save of the users comes after the held write: the stop ends once the
        # disk took both.
        with XSession(1024, 768, window_manager=True) as session:
            server = self.start(session)
            self.run_until_the_user_manager_waits(session, server, stop_server_first=False)
            session.screenshot("stop-during-wait", "user-manager-waits-for-the-disk")
            server.process.send_signal(signal.SIGTERM)
            server.wait_for_log("Shutting down the server.")
            self.release("write")
            self.assertEqual(self.wait_for_the_end(server), 0, server.report())
        self.assertTrue(any("FTP server stopped" in line for line in server.output()),
                        server.report())
        self.assertEqual(self.stored_names(server), ["ann", "NewUser1"])

    def test_a_stop_signal_after_stop_server_ends_the_wait_and_the_write_decides(self):
        # Nothing waits for the disk in this stop: the User Manager's wait ends with it, the
        # frame closes, and the write ends as the disk has it (a failure here) while the
        # program ends. The end of the terminal (SIGHUP) stops the run as SIGTERM does.
        for stop in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=stop.name):
                self.stop_after_stop_server(stop)

    def stop_after_stop_server(self, stop):
        with XSession(1024, 768, window_manager=True) as session:
            server = self.start(session)
            self.run_until_the_user_manager_waits(session, server, stop_server_first=True)
            server.process.send_signal(stop)
            # The command that waited has left: its frame is gone, the write still held.
            self.assertTrue(eventually(lambda: not session.visible_windows(USER_MANAGER)),
                            server.report())
            self.assertIsNone(server.process.poll(), server.report())
            self.release("fail")
            self.assertEqual(self.wait_for_the_end(server), 0, server.report())
            output = server.output()
            # Said by Stop Server; the end of the run has nothing more to stop.
            self.assertEqual(sum("FTP server stopped" in line for line in output), 1,
                             server.report())
            self.assertTrue(any("Profile Save Error" in line for line in output),
                            server.report())
            self.assertEqual(self.stored_names(server), ["ann"])


if __name__ == "__main__":
    unittest.main()
