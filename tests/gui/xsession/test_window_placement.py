"""The main window's placement on screens other than the one it was stored on, under openbox on
Xvfb, at scale 1 and at QT_SCALE_FACTOR=2; the User Manager and the wizard's pages there too."""

import os
import subprocess
import sys
import threading
import time
import unittest

import users_file
from polling import eventually
from vintrell_server import VintrellServer, free_port, registry_text
from x_session import XSession, tools_missing

SUPPRESSIONS = os.path.join(os.environ.get("VINTRELL_SOURCE_DIR", ""),
                            "tests", "gui", "support", "lsan-suppressions.txt")
SHOW_WINDOW = os.path.join(os.environ.get("VINTRELL_BUILD_DIR", ""),
                           "tests", "gui", "xsession", "vintrell_show_window")
# The configuration frames: the keys of their menu item, their caption, screenshot name.
FRAMES = (
    (("alt+c", "s"), "^Server Manager - General$", "server-manager"),
    (("alt+c", "u"), "^User Manager - Users$", "user-manager"),
    (("alt+c", "i"), "^IP Manager - General$", "ip-manager"),
    (("alt+c", "w"), "^Getting Started Wizard - User Creation$", "wizard"),
)
# The popups vintrell_show_window runs in turn: their captions.
POPUPS = ("About Vintrell FTP Server", "Change Property", "Change Property",
          "Self-Signed Certificate Creation")
# Where a frame's Cancel (or Close, which takes its place) sits: its middle, this far from the
# client area's bottom right, in device-independent pixels.
CANCEL_FROM_CORNER = (42, 24)
TITLE = "^Vintrell FTP Server$"
LONG_NAME = "a_user_whose_name_is_longer_than_the_tree"
ARTIFACTS = "window-placement"
WM_MISSING = tools_missing(window_manager=True)


def inside(frame, screen):
    """Whether the frame (x, y, width, height) lies wholly on a screen (width, height)."""
    x, y, width, height = frame
    return x >= 0 and y >= 0 and x + width <= screen[0] and y + height <= screen[1]


@unittest.skipIf(WM_MISSING, "missing: %s (scripts/setup installs them)" % WM_MISSING)
class WindowPlacement(unittest.TestCase):
    def start(self, session, placement=None, **env):
        """vintrell on session's display past its first use; placement: the stored (x, y,
        width, height) of its frame, or none stored (a first start)."""
        port = free_port()
        ui = {"FirstUse": 0}
        if placement:
            ui.update(zip(("x", "y", "cx", "cy"), placement))
        registry = registry_text(defaults={"ListenPort": port}, keys={"UI": ui})
        server = VintrellServer(args=(), files={"registry.reg": registry},
                                defaults={"ListenPort": port}, env=dict(
            DISPLAY=session.display, QT_QPA_PLATFORM="xcb", WAYLAND_DISPLAY="",
            LSAN_OPTIONS="suppressions=" + SUPPRESSIONS, **env))
        # A user whose name and root's path are cut off in the User Manager's lists.
        root = os.path.join(server.home, "a folder whose path is far longer than its column")
        os.makedirs(root)
        users_file.write_users_file(
            os.path.join(server.home, "users.pro"),
            [users_file.User(LONG_NAME, "secret", roots=[users_file.Root("files", root)])])
        session.watch(server)
        server.start()
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def key(self, session, *keys):
        for key in keys:
            session.run(["xdotool", "key", "--clearmodifiers", key])

    def assert_on_screen(self, session, window, screen, what):
        """The window's frame comes to lie on the screen, its title bar on it too."""
        self.assertTrue(eventually(lambda: inside(session.frame(window), screen)),
                        (what, session.frame(window), screen))

    def screenshots_of_the_frames(self, session, window, screen, scale):
        """The User Manager and each page of the wizard, each on the screen; Enter on the
        Network Setup page's question answers No."""
        session.run(["xdotool", "windowactivate", "--sync", window])
        self.key(session, "alt+c", "u")
        users = session.wait_for_window("^User Manager - Users$", timeout=30)
        self.assert_on_screen(session, users, screen, "User Manager")
        # Into the users tree below its items, then to its last user and on to the user's
        # properties, from the keyboard: the focused row shows its mark.
        session.run(["xdotool", "windowactivate", "--sync", users])
        x, y, width, height = session.geometry(users)
        session.run(["xdotool", "mousemove", "--sync", str(x + width // 4),
                     str(y + height * 3 // 10), "click", "1"])
        time.sleep(0.5)
        self.key(session, "Home", "Down", "Tab", "Down")
        time.sleep(0.5)  # the frame paints; only the picture depends on it
        session.screenshot(ARTIFACTS, "user-manager-scale-%d" % scale)
        # The pointer rests on the user's cut-off name (the tree's second row).
        session.run(["xdotool", "mousemove", "--sync", str(x + width * 3 // 10),
                     str(y + height // 10)])
        time.sleep(1.5)  # the tip comes after the pointer rested
        session.screenshot(ARTIFACTS, "user-manager-tip-scale-%d" % scale)
        self.key(session, "Escape")
        self.assertTrue(eventually(lambda: not session.visible_windows("^User Manager")))

        session.run(["xdotool", "windowactivate", "--sync", window])
        self.key(session, "alt+c", "w")
        wizard = session.wait_for_window("^Getting Started Wizard - User Creation$", timeout=30)
        self.assert_on_screen(session, wizard, screen, "wizard")
        time.sleep(0.5)
        session.screenshot(ARTIFACTS, "wizard-user-creation-scale-%d" % scale)
        # The frame's Next has the focus on each page (Enter is left to the pages' edits).
        self.key(session, "space")
        question = session.wait_for_window("^Continue with WAN IP auto-detection$", timeout=30)
        self.assert_on_screen(session, question, screen, "question")
        time.sleep(0.5)
        session.screenshot(ARTIFACTS, "wizard-question-scale-%d" % scale)
        # Enter is No: the page says nothing was detected, and nothing is probed.
        self.key(session, "Return")
        self.assertTrue(eventually(
            lambda: not session.visible_windows("^Continue with WAN IP auto-detection$")))
        session.wait_for_window("^Getting Started Wizard - Network Setup$", timeout=30)
        time.sleep(0.5)
        session.screenshot(ARTIFACTS, "wizard-network-setup-scale-%d" % scale)
        self.key(session, "space")
        session.wait_for_window("^Getting Started Wizard - Security$", timeout=30)
        time.sleep(0.5)
        session.screenshot(ARTIFACTS, "wizard-security-scale-%d" % scale)
        self.key(session, "Escape")
        self.assertTrue(eventually(
            lambda: not session.visible_windows("^Getting Started Wizard")))

    def test_every_window_fits_the_screen_and_its_buttons_take_the_mouse(self):
        # Scale 2 on 1600 x 1000 leaves 800 x 500 pixels to Qt: the Server Manager and the
        # User Manager need more, and scroll their pages.
        for screen, scale in (((1024, 768), 1), ((1600, 1000), 2)):
            with self.subTest(screen=screen, scale=scale), \
                    XSession(*screen, window_manager=True) as session:
                server = self.start(session, QT_SCALE_FACTOR=str(scale))
                window = session.wait_for_window(TITLE, timeout=30)
                self.assert_on_screen(session, window, screen, "main window")
                for keys, title, name in FRAMES:
                    session.run(["xdotool", "windowactivate", "--sync", window])
                    self.key(session, *keys)
                    frame = session.wait_for_window(title, timeout=30)
                    self.assert_on_screen(session, frame, screen, title)
                    time.sleep(0.5)  # the frame paints; only the picture depends on it
                    session.screenshot(ARTIFACTS, "fits-%s-scale-%d" % (name, scale))
                    # Cancel or Close ends the frame at a click, as the pointer reaches it.
                    x, y, width, height = session.geometry(frame)
                    click = (x + width - CANCEL_FROM_CORNER[0] * scale,
                             y + height - CANCEL_FROM_CORNER[1] * scale)
                    self.assertTrue(inside(click + (1, 1), screen), (title, click))
                    session.run(["xdotool", "mousemove", "--sync", str(click[0]), str(click[1]),
                                 "click", "1"])
                    self.assertTrue(eventually(lambda: not session.visible_windows(title)),
                                    (title, click, session.visible_windows(title)))
                self.assertEqual(server.stop(), 0, "\n".join(server.output()))
                self.popups_fit(session, screen, scale)

    def popups_fit(self, session, screen, scale):
        """The popups over an owner in the middle of the screen: each on the screen."""
        owner_frame = (screen[0] // 4, screen[1] // 4, screen[0] // 2, screen[1] // 2)
        program = subprocess.Popen(
            [SHOW_WINDOW, "popups", *(str(value // scale) for value in owner_frame)],
            env=session.env(LSAN_OPTIONS="suppressions=" + SUPPRESSIONS,
                            QT_SCALE_FACTOR=str(scale)),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: program.poll() is None and program.kill())
        watchdog = threading.Timer(120, program.kill)
        watchdog.start()
        self.addCleanup(watchdog.cancel)
        self.assertEqual(program.stdout.readline().strip(), "owner")
        seen = set(session.visible_windows("^Owner$"))
        for number, title in enumerate(POPUPS):
            popup = session.wait_for_new_window("^%s$" % title, seen)
            seen.add(popup)
            self.assert_on_screen(session, popup, screen, title)
            time.sleep(0.5)  # the popup paints; only the picture depends on it
            session.screenshot(ARTIFACTS, "fits-popup-%d-scale-%d" % (number, scale))
            session.run(["xdotool", "windowactivate", "--sync", popup])
            self.key(session, "Escape")
            self.assertTrue(program.stdout.readline().startswith("ended "), title)
        self.assertEqual(program.wait(30), 0)

    def test_a_placement_larger_than_the_screen_is_fitted_into_it(self):
        screen = (1024, 768)
        with XSession(*screen, window_manager=True) as session:
            server = self.start(session, placement=(900, 500, 2400, 1600))
            window = session.wait_for_window(TITLE, timeout=30)
            self.assertTrue(eventually(lambda: session.frame(window) == (0, 0) + screen),
                            session.frame(window))
            session.screenshot(ARTIFACTS, "fitted-scale-1")
            self.screenshots_of_the_frames(session, window, screen, 1)
            self.assertEqual(server.stop(), 0, "\n".join(server.output()))

    def test_a_placement_past_the_screens_corner_is_moved_onto_it(self):
        screen = (1024, 768)
        with XSession(*screen, window_manager=True) as session:
            server = self.start(session, placement=(700, 600, 640, 480))
            window = session.wait_for_window(TITLE, timeout=30)
            self.assertTrue(eventually(lambda: session.frame(window) == (384, 288, 640, 480)),
                            session.frame(window))
            self.assertEqual(server.stop(), 0, "\n".join(server.output()))

    def test_at_scale_factor_2_the_window_and_its_frames_stay_on_the_screen(self):
        # The first start takes the screen less 200 (device-independent) pixels each way at
        # the top-left; a smaller screen holds the window's minimum size, title bar first.
        # Frames are read in device pixels: the window manager's one-pixel border is half a
        # pixel to Qt, so edges may be a pixel off.
        def near(frame, expected):
            return all(abs(a - b) <= 2 for a, b in zip(frame, expected))

        for screen in ((1600, 1200), (1024, 768)):
            with self.subTest(screen=screen), XSession(*screen, window_manager=True) as session:
                server = self.start(session, QT_SCALE_FACTOR="2")
                window = session.wait_for_window(TITLE, timeout=30)
                if screen == (1600, 1200):
                    # 1200 x 800, or wider where the window's minimum width (its status bar's
                    # parts, as wide as their texts) asks for more.
                    def first_start(frame):
                        return (near(frame[:2], (0, 0)) and near(frame[3:], (800,))
                                and 1198 <= frame[2] and inside(frame, screen))
                    self.assertTrue(eventually(lambda: first_start(session.frame(window))),
                                    session.frame(window))
                    session.screenshot(ARTIFACTS, "first-start-scale-2")
                    self.screenshots_of_the_frames(session, window, screen, 2)
                else:
                    self.assertTrue(eventually(lambda: near(session.frame(window)[:2], (0, 0))),
                                    session.frame(window))
                    x, y = session.frame(window)[:2]
                    self.assertGreaterEqual(y, 0)
                    session.screenshot(ARTIFACTS, "first-start-small-screen-scale-2")
                self.assertEqual(server.stop(), 0, "\n".join(server.output()))

    def test_at_scale_factor_2_a_placement_larger_than_the_screen_is_fitted_into_it(self):
        screen = (1600, 1200)
        with XSession(*screen, window_manager=True) as session:
            server = self.start(session, placement=(900, 500, 2400, 1600), QT_SCALE_FACTOR="2")
            window = session.wait_for_window(TITLE, timeout=30)
            self.assertTrue(eventually(lambda: all(
                abs(a - b) <= 2 for a, b in zip(session.frame(window), (0, 0) + screen))),
                session.frame(window))
            session.screenshot(ARTIFACTS, "fitted-scale-2")
            self.assertEqual(server.stop(), 0, "\n".join(server.output()))


if __name__ == "__main__":
    sys.exit(unittest.main())
