"""A window of the GUI on a real X server (Xvfb), with and without a system tray."""

import os
import subprocess
import sys
import tempfile
import threading
import time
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


# The small popups, in the order the program shows them: dialog id, title, screenshot name,
# what is typed before Enter (xdotool key names).
POPUPS = (
    (100, "About Vintrell FTP Server", "about", ()),
    # Typing starts in "New Password:": the same password lands in both edits.
    (239, "Change Property", "password-popup", ("p", "w", "Tab", "p", "w")),
    (244, "Change Property", "value-popup", ("BackSpace", "BackSpace", "7")),
    (346, "Self-Signed Certificate Creation", "certificate-popup", ()),
)
WM_MISSING = tools_missing(window_manager=True)


@unittest.skipIf(WM_MISSING, "missing: %s (scripts/setup installs them)" % WM_MISSING)
class PopupsUnderAWindowManager(unittest.TestCase):
    def readline(self, process):
        """The next line the program prints; "" when it says nothing within 30 s."""
        watchdog = threading.Timer(30, process.kill)
        watchdog.start()
        try:
            return process.stdout.readline().strip()
        finally:
            watchdog.cancel()

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            process.wait(10)

    def test_each_popup_opens_centred_on_its_owner_inside_the_screen_and_enter_confirms_it(self):
        width, height = 1024, 768
        owners = {"in the middle": (200, 150, 620, 460), "at the bottom right": (720, 520, 300, 200)}
        for place, owner_frame in owners.items():
            with self.subTest(owner=place), XSession(width, height,
                                                      window_manager=True) as session:
                program = subprocess.Popen(
                    [SHOW_WINDOW, "popups", *map(str, owner_frame)],
                    env=session.env(LSAN_OPTIONS="suppressions=" + SUPPRESSIONS),
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                self.addCleanup(self.stop, program)
                self.assertEqual(self.readline(program), "owner")
                owner = session.wait_for_window("^Owner$")
                seen = {owner}
                for dialog_id, title, name, keys in POPUPS:
                    popup = session.wait_for_new_window("^%s$" % title, seen)
                    seen.add(popup)
                    frame, owner_box = session.frame(popup), session.frame(owner)
                    self.assertTrue(frame[0] >= 0 and frame[1] >= 0 and
                                    frame[0] + frame[2] <= width and
                                    frame[1] + frame[3] <= height, (title, frame))
                    if place == "in the middle":
                        offset = [abs(frame[i] + frame[i + 2] / 2 -
                                      owner_box[i] - owner_box[i + 2] / 2) for i in (0, 1)]
                        self.assertLessEqual(max(offset), 3, (title, frame, owner_box))
                        self.screenshot_when_painted(session, name, session.geometry(popup))
                    session.run(["xdotool", "windowactivate", "--sync", popup])
                    for key in keys + ("Return",):
                        session.run(["xdotool", "key", "--clearmodifiers", key])
                    self.assertEqual(self.readline(program), "ended %d 1" % dialog_id, title)
                self.assertEqual(program.wait(10), 0)

    def screenshot_when_painted(self, session, name, client, timeout=30):
        """A screenshot once the popup has painted its client area (many colours, not one)."""
        crop = "%dx%d+%d+%d" % (client[2], client[3], client[0], client[1])
        deadline = time.monotonic() + timeout
        while True:
            path = session.screenshot("x-session-window-manager", name)
            colours = int(subprocess.run(["convert", path, "-crop", crop, "-format", "%k",
                                          "info:"], capture_output=True, text=True,
                                         check=True).stdout)
            if colours > 20:
                return path
            if time.monotonic() > deadline:
                raise AssertionError("%s did not paint" % name)
            time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(unittest.main())
