"""A window of the GUI on a real X server (Xvfb), with and without a system tray."""

import os
import subprocess
import sys
import tempfile
import threading
import unittest

from x_session import XSession, tools_missing

SHOW_WINDOW = os.path.join(os.environ.get("VINTRELL_BUILD_DIR", ""),
                           "tests", "gui", "xsession", "vintrell_show_window")
SUPPRESSIONS = os.path.join(os.environ.get("VINTRELL_SOURCE_DIR", ""),
                            "tests", "gui", "support", "lsan-suppressions.txt")


@unittest.skipIf(tools_missing(), "missing: %s (scripts/setup installs them)" % tools_missing())
class XSessionWindow(unittest.TestCase):
    def show(self, session):
        """Starts the window; returns the process and its first line (the tray report)."""
        errors = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(errors.close)
        window = subprocess.Popen(
            [SHOW_WINDOW], env=session.env(LSAN_OPTIONS="suppressions=" + SUPPRESSIONS),
            stdout=subprocess.PIPE, stderr=errors, text=True)
        self.addCleanup(self.stop, window)
        # A window that hangs before it reports is ended, so the reads below end too.
        watchdog = threading.Timer(30, window.kill)
        watchdog.start()
        try:
            tray = window.stdout.readline().strip()
            shown = window.stdout.readline().strip()
        finally:
            watchdog.cancel()
        if shown != "shown":
            self.stop(window)
            errors.seek(0)
            self.fail("the window did not show: %s" % errors.read())
        return window, tray

    def stop(self, window):
        if window.poll() is None:
            window.terminate()
            window.wait(10)

    def colours(self, path):
        return int(subprocess.run(["convert", path, "-format", "%k", "info:"],
                                  capture_output=True, text=True, check=True).stdout)

    def test_the_about_box_shows_on_a_plain_x_server_without_tray(self):
        with XSession(800, 600) as session:
            window, tray = self.show(session)
            self.assertEqual(tray, "tray: no")
            session.wait_for_window("About Vintrell FTP Server")
            path = session.screenshot("x-session", "about-without-tray")
            # The picture, the links and the button make many colours; an empty screen has one.
            self.assertGreater(self.colours(path), 50)
            self.stop(window)

    def test_a_tray_is_found_when_trayer_runs(self):
        with XSession(800, 600, tray=True) as session:
            window, tray = self.show(session)
            self.assertEqual(tray, "tray: yes")
            session.wait_for_window("About Vintrell FTP Server")
            session.screenshot("x-session", "about-with-tray")
            self.stop(window)


if __name__ == "__main__":
    sys.exit(unittest.main())
