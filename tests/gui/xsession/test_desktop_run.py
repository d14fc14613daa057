"""`vintrell` with its window on a real X server (Xvfb), with and without a system tray."""

import ftplib
import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

import users_file
from polling import eventually
from vintrell_server import VintrellServer, free_port, read_registry_text, registry_text
from x_session import XSession, tools_missing

def x_client(display):
    """A connection to the X server of display that has passed the X setup, or None when the
    server refuses it (all its client slots taken)."""
    client = socket.socket(socket.AF_UNIX)
    client.connect("/tmp/.X11-unix/X" + display.lstrip(":"))
    client.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
    head = read_exactly(client, 8)
    read_exactly(client, 4 * struct.unpack_from("<H", head, 6)[0])
    if head[0] != 1:
        client.close()
        return None
    return client


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        part = connection.recv(count - len(data))
        if not part:
            raise EOFError("the X server closed the connection")
        data += part
    return data


def round_trip(client):
    """A GetInputFocus request and its reply: the server has handled what came before."""
    client.sendall(struct.pack("<BxH", 43, 1))
    read_exactly(client, 32)


def fill_client_slots(display, leave_free):
    """Connections that take every client slot of display's X server but leave_free."""
    held = []
    while (client := x_client(display)) is not None:
        held.append(client)
    for _ in range(leave_free):
        held.pop().close()
    # A closed connection's slot is free once the server read its end: the reading
    # happened by the second round trip on another connection.
    for _ in range(2):
        round_trip(held[0])
    return held


BUILD = os.environ.get("VINTRELL_BUILD_DIR", "")
CLOSE_WINDOW = os.path.join(BUILD, "tests", "gui", "xsession", "vintrell_close_window")
SUPPRESSIONS = os.path.join(os.environ.get("VINTRELL_SOURCE_DIR", ""),
                            "tests", "gui", "support", "lsan-suppressions.txt")
TITLE = "^Vintrell FTP Server$"
WIZARD = "^Getting Started Wizard - User Creation$"
WAN_QUESTION = "^Continue with WAN IP auto-detection$"
UI_KEY = "HKEY_LOCAL_MACHINE\\Software\\Vintrell FTP Server\\Vintrell FTP Server\\UI"
MARCH_2020 = 1583020800  # 2020-03-01 00:00 UTC


@unittest.skipIf(tools_missing(), "missing: %s (scripts/setup installs them)" % tools_missing())
class DesktopRun(unittest.TestCase):
    def start(self, session, first_use=False, port=None, **env):
        """vintrell on session's display, with a user "ann" whose root holds a file of March;
        past its first use (no getting-started wizard) unless first_use; on port (a free one
        when none is given)."""
        port = port or free_port()
        keys = {} if first_use else {"UI": {"FirstUse": 0}}
        registry = registry_text(defaults={"ListenPort": port}, keys=keys)
        server = VintrellServer(args=(), files={"registry.reg": registry},
                                defaults={"ListenPort": port}, env=dict(
            DISPLAY=session.display, QT_QPA_PLATFORM="xcb", WAYLAND_DISPLAY="",
            LSAN_OPTIONS="suppressions=" + SUPPRESSIONS, **env))
        root = os.path.join(server.home, "files")
        os.makedirs(root)
        march = os.path.join(root, "march.txt")
        with open(march, "w") as handle:
            handle.write("spring\n")
        os.utime(march, (MARCH_2020, MARCH_2020))
        users_file.write_users_file(os.path.join(server.home, "users.pro"),
                                    [users_file.User("ann", "secret",
                                                     roots=[users_file.Root("files", root)])])
        session.watch(server)
        server.start()
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def connects(self, client, port):
        try:
            client.connect("127.0.0.1", port, timeout=20)
            return True
        except ConnectionRefusedError:
            return False

    def second_start(self, server, session):
        env = dict(os.environ, **server.env)
        return subprocess.run([os.environ["VINTRELL_BIN"]], env=env, capture_output=True,
                              text=True, timeout=30)

    def close(self, session, window):
        subprocess.run([CLOSE_WINDOW, window], env=session.env(), check=True, timeout=10)

    def stored_placement(self, server):
        with open(os.path.join(server.home, "registry.reg"), encoding="utf-8") as handle:
            ui = read_registry_text(handle.read()).get(UI_KEY, {})
        return {name: ui.get(name) for name in ("x", "y", "cx", "cy")}

    def test_without_a_tray_the_window_shows_serves_at_once_and_close_keeps_it(self):
        with XSession(1024, 768) as session:
            server = self.start(session, LANG="de_DE.UTF-8", LC_ALL="")
            window = session.wait_for_window(TITLE, timeout=30)
            # FTP is served as soon as the window shows (the listener takes a moment).
            client = ftplib.FTP()
            self.assertTrue(eventually(lambda: self.connects(client, server.port), timeout=30))
            self.assertTrue(client.getwelcome().startswith("220"), client.getwelcome())
            client.login("ann", "secret")
            session.wait_for_window("^Vintrell$", timeout=30)  # the login popup, for 7 s
            session.screenshot("desktop-run", "without-tray-after-login")
            listing = []
            client.retrlines("LIST /files", listing.append)
            march = [line for line in listing if line.endswith(" march.txt")]
            self.assertEqual(len(march), 1, listing)
            self.assertIn(" Mar 01  2020 ", march[0])  # English months on a German desktop
            client.quit()

            # Without a tray a closed window is only minimised: it stays, and so does the run.
            self.close(session, window)
            time.sleep(1)
            self.assertIsNone(server.process.poll())
            self.assertEqual(session.visible_windows(TITLE), [window])

            self.assertEqual(server.stop(), 0, "\n".join(server.output()))
            placement = self.stored_placement(server)
            self.assertTrue(all(value is not None for value in placement.values()), placement)
            self.assertEqual((placement["cx"], placement["cy"]), (824, 568))

    def test_a_display_that_goes_away_ends_the_run_without_a_crash(self):
        # Qt ends the process with exit(1) when its X server goes away, while the server's
        # threads run: the run saves and leaves before exit's clean-up destroys what they
        # use (it once crashed there, with a segmentation fault or a double free).
        with XSession(1024, 768) as session:
            server = self.start(session)
            session.wait_for_window(TITLE, timeout=30)
            server.wait_for_log("Listening on Port")
        # The session's end stopped its X server.
        try:
            code = server.process.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("the run outlived its display:\n" + "\n".join(server.output()))
        self.assertEqual(code, 1, server.report())
        self.assertTrue(any("The display went away: the server stops with it" in line
                            for line in server.output()), server.report())
        self.assertTrue(any("FTP server stopped" in line for line in server.output()),
                        server.report())
        with open(os.path.join(server.home, "users.pro"), "rb") as handle:
            self.assertIn(b"ann", handle.read())

    def test_with_a_tray_close_hides_and_the_icon_comes_back(self):
        with XSession(1024, 768, tray=True) as session:
            server = self.start(session)
            window = session.wait_for_window(TITLE, timeout=30)
            self.assertTrue(eventually(lambda: "vintrell" in session.tray_icons()),
                            session.tray_icons())
            session.screenshot("desktop-run", "with-tray")

            self.close(session, window)
            self.assertTrue(eventually(lambda: not session.visible_windows(TITLE)),
                            (window, session.visible_windows(TITLE), server.output()))
            self.assertIsNone(server.process.poll())

            # A second start shows the window of the first and ends.
            second = self.second_start(server, session)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(session.wait_for_window(TITLE, timeout=30), window)

            # A panel that comes back gets the icon back.
            session.restart_tray()
            server.wait_for_log("Detected taskbar restart. Reinstalling taskbar icon")
            self.assertTrue(eventually(lambda: "vintrell" in session.tray_icons()),
                            session.tray_icons())
            session.screenshot("desktop-run", "with-restarted-tray")
            self.assertEqual(server.stop(), 0, "\n".join(server.output()))

    def test_with_the_port_held_by_another_program_the_start_balloon_comes_with_the_state(self):
        # The balloon's text ("Offline", as the status bar says) is checked in-process; here
        # it is seen beside the tray's icon.
        with XSession(1024, 768, tray=True) as session:
            holder = socket.socket()
            self.addCleanup(holder.close)
            holder.bind(("0.0.0.0", 0))
            holder.listen(1)
            server = self.start(session, port=holder.getsockname()[1])
            session.wait_for_window(TITLE, timeout=30)
            server.wait_for_log("another program holds the port")

            def balloons():
                # Of the program's windows, neither its icon (22 pixels high) nor the main
                # window.
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class",
                                        "^vintrell$"], env=session.env(), capture_output=True,
                                       text=True).stdout.split()
                return [window for window in found if 30 < session.geometry(window)[3] < 200]
            self.assertTrue(eventually(balloons), session.report())
            time.sleep(0.5)  # the balloon paints; only the picture depends on it
            session.screenshot("desktop-run", "start-balloon-port-held")
            self.assertEqual(server.stop(), 0, "\n".join(server.output()))

    def test_the_first_start_opens_the_wizard_and_a_stop_meanwhile_keeps_it_for_the_next(self):
        with XSession(1024, 768) as session:
            server = self.start(session, first_use=True)
            session.wait_for_window(WIZARD, timeout=30)
            # The server serves while the wizard waits for the administrator.
            client = ftplib.FTP()
            self.assertTrue(eventually(lambda: self.connects(client, server.port), timeout=30))
            client.login("ann", "secret")
            client.quit()
            self.assertEqual(server.stop(), 0, "\n".join(server.output()))
            with open(os.path.join(server.home, "registry.reg"), encoding="utf-8") as handle:
                ui = read_registry_text(handle.read()).get(UI_KEY, {})
            self.assertNotEqual(ui.get("FirstUse", 1), 0, ui)
            with open(os.path.join(server.home, "users.pro"), "rb") as handle:
                self.assertNotIn(b"Anonymous", handle.read())


    def test_a_display_that_refuses_qt_after_the_check_leaves_the_server_running_headless(self):
        # The X server takes one more client only: the program's display check gets it, and
        # Qt's own connection is refused, as when the server goes away between the two.
        with XSession(800, 600) as session:
            held = fill_client_slots(session.display, leave_free=1)
            self.addCleanup(lambda: [client.close() for client in held])
            server = self.start(session)
            server.wait_for_log("FTP server started", timeout=60)
            self.assertTrue(eventually(lambda: any(
                "Unable to open the display (Qt could not open DISPLAY=%s)" % session.display
                in line for line in server.output())), server.report())
            client = ftplib.FTP()
            self.assertTrue(eventually(lambda: self.connects(client, server.port), timeout=30))
            client.login("ann", "secret")
            client.quit()
            self.assertEqual(server.stop(), 0, server.report())

    def test_on_a_bare_x_server_the_window_shows_at_every_start(self):
        # An X server started without -noreset resets when its last client leaves: the
        # program's display check must not be that client while Qt connects. Each start gets
        # a fresh server that no tool touches before the program's log says it runs (xdotool
        # leaving an idle server would reset it too).
        starts = int(os.environ.get("VINTRELL_BARE_X_STARTS", "8"))
        for start in range(starts):
            with self.subTest(start=start), XSession(800, 600, bare=True) as session:
                server = self.start(session)
                server.wait_for_log("FTP server started", timeout=60)
                session.wait_for_window(TITLE, timeout=30)
                self.assertEqual(server.stop(), 0, server.report())

    def test_on_a_bare_x_server_a_second_start_keeps_the_wizard_above_the_window(self):
        # Without a window manager nothing but the program keeps a modal dialog above the
        # window it blocks: the window that another start raises must not cover the wizard,
        # nor the box the wizard asks a question in.
        with XSession(1024, 768, bare=True) as session:
            server = self.start(session, first_use=True)
            server.wait_for_log("FTP server started", timeout=60)
            window = session.wait_for_window(TITLE, timeout=30)
            wizard = session.wait_for_window(WIZARD, timeout=30)
            self.assertTrue(eventually(lambda: above(session, wizard, window)),
                            stacking(session))
            session.screenshot("desktop-run-bare", "first-start-wizard")

            self.start_again(server, session, starts=1)
            self.assert_stays_above(session, [wizard, window])
            session.screenshot("desktop-run-bare", "second-start")

            # Next (it has the focus) leads to the Network Setup page, which asks first.
            session.run(["xdotool", "key", "space"])
            question = session.wait_for_window(WAN_QUESTION, timeout=30)
            self.start_again(server, session, starts=2)
            self.assert_stays_above(session, [question, wizard, window])
            session.screenshot("desktop-run-bare", "third-start-question")
            self.assertEqual(server.stop(), 0, server.report())

    def test_on_a_bare_x_server_the_wizard_gets_the_keyboard_back_when_its_box_closes(self):
        # Without a window manager the X server hands the focus of a closed box to the root
        # window: the program must give it back to the wizard, or every key goes nowhere.
        with XSession(1024, 768, bare=True) as session:
            server = self.start(session, first_use=True)
            server.wait_for_log("FTP server started", timeout=60)
            wizard = int(session.wait_for_window(WIZARD, timeout=30), 0)
            self.assertTrue(eventually(lambda: input_focus(session) == wizard),
                            hex(input_focus(session)))
            # Next has the focus: the Network Setup page asks first; Escape answers No.
            session.run(["xdotool", "key", "space"])
            question = int(session.wait_for_window(WAN_QUESTION, timeout=30), 0)
            self.assertTrue(eventually(lambda: input_focus(session) == question),
                            hex(input_focus(session)))
            session.run(["xdotool", "key", "Escape"])
            self.assertTrue(eventually(lambda: not session.visible_windows(WAN_QUESTION)))
            self.assertTrue(eventually(lambda: input_focus(session) == wizard),
                            "the keyboard went to %s" % hex(input_focus(session)))
            session.screenshot("desktop-run-bare", "wizard-after-its-box")
            # And the keys reach it: Next (it has the focus again) shows the last page.
            session.run(["xdotool", "key", "space"])
            session.wait_for_window("^Getting Started Wizard - Security$", timeout=30)
            self.assertEqual(server.stop(), 0, server.report())

    def start_again(self, server, session, starts):
        """Starts the program again, which wakes the running one, and waits until the running
        one heard of the starts-th such start."""
        second = self.second_start(server, session)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(eventually(lambda: sum(
            "Another start of the program found this instance running" in line
            for line in server.output()) == starts), server.report())

    def assert_stays_above(self, session, windows):
        """The first of windows gets the keyboard, and each lies above the next all through
        two seconds."""
        top = int(windows[0], 0)
        self.assertTrue(eventually(lambda: input_focus(session) == top),
                        (hex(input_focus(session)), windows))
        covered = []
        for _ in range(20):
            if not all(above(session, upper, lower) for upper, lower in zip(windows, windows[1:])):
                covered.append(stacking(session))
            time.sleep(0.1)
        if covered:
            self.fail("%s (top first) were out of order in %d of 20 looks, stacked as %s"
                      % (windows, len(covered), covered[0]))


def stacking(session):
    """The ids of the root window's children, the top one first (no window manager frames
    them)."""
    tree = session.run(["xwininfo", "-root", "-children"], attempts=5).decode("utf-8", "replace")
    return [int(line.split()[0], 0) for line in tree.splitlines()
            if line.strip().startswith("0x")]


def above(session, upper, lower):
    """Whether the window upper lies above lower."""
    order = stacking(session)
    return order.index(int(upper, 0)) < order.index(int(lower, 0))


def input_focus(session):
    """The window that has the keyboard, as a number (1: the pointer's window)."""
    found = subprocess.run(["xdotool", "getwindowfocus", "-f"], env=session.env(),
                           capture_output=True, text=True)
    return int(found.stdout.strip() or "1")


WM_MISSING = tools_missing(window_manager=True)
ABOUT = "^About Vintrell FTP Server$"
TABS = ("log", "connections", "transfers", "statistics")
LONG_NAME = "a folder whose name is longer than any column of the lists"
# Where the pointer rests on a cut-off cell of a tab, from the client area's left and top (a
# negative y counts from its bottom): the log's RETR line (the one before the last), the login
# time and the file.
TIP_POINTS = {"log": (380, -55), "connections": (90, 116), "transfers": (545, 116)}


@unittest.skipIf(WM_MISSING, "missing: %s (scripts/setup installs them)" % WM_MISSING)
class DesktopRunUnderAWindowManager(unittest.TestCase):
    """The run as an administrator's desktop has it: openbox frames the windows."""

    start = DesktopRun.start
    connects = DesktopRun.connects
    stored_placement = DesktopRun.stored_placement

    def key(self, session, *keys):
        for key in keys:
            session.run(["xdotool", "key", "--clearmodifiers", key])

    def about_box_over(self, session, window):
        """Opens the About box from the Help menu; its frame and the window's."""
        session.run(["xdotool", "windowactivate", "--sync", window])
        self.key(session, "alt+h", "a")
        about = session.wait_for_window(ABOUT, timeout=30)
        return about, session.frame(about), session.frame(window)

    def test_three_runs_keep_the_frame_in_place_and_size_and_the_about_box_centred(self):
        with XSession(1024, 768, window_manager=True) as session:
            server = self.start(session)
            # The first start takes the screen less 200 each way, frame included.
            expected = (0, 0, 824, 568)
            for run in range(3):
                if run:
                    server.start()
                window = session.wait_for_window(TITLE, timeout=30)
                self.assertTrue(eventually(lambda: session.frame(window) == expected),
                                ("run", run, session.frame(window), expected))
                about, about_frame, frame = self.about_box_over(session, window)
                centres = [(box[0] + box[2] / 2, box[1] + box[3] / 2)
                           for box in (about_frame, frame)]
                self.assertLessEqual(max(abs(centres[0][i] - centres[1][i]) for i in (0, 1)), 3,
                                     ("run", run, about_frame, frame))
                if run == 0:
                    session.screenshot("desktop-run-window-manager", "about")
                # Enter is the About box's OK.
                self.key(session, "Return")
                self.assertTrue(eventually(lambda: about not in session.visible_windows(ABOUT)))
                if run == 0:
                    self.screenshot_each_tab(session, window, server)
                self.assertEqual(server.stop(), 0, "\n".join(server.output()))
                placement = self.stored_placement(server)
                stored = tuple(placement[name] for name in ("x", "y", "cx", "cy"))
                self.assertEqual(stored, expected, ("run", run))
                if run == 0:
                    # The next runs start from a place off the screen's corner.
                    expected = (40, 30, 700, 500)
                    self.store_placement(server, expected)

    def store_placement(self, server, placement):
        path = os.path.join(server.home, "registry.reg")
        with open(path, encoding="utf-8", newline="") as handle:
            text = handle.read()
        for name, value in zip(("x", "y", "cx", "cy"), placement):
            text, count = re.subn(r'(?m)^"%s"=dword:[0-9a-f]{8}' % name,
                                  '"%s"=dword:%08x' % (name, value), text)
            self.assertEqual(count, 1, name)
        with open(path, "w", encoding="utf-8", newline="") as handle:
            handle.write(text)

    def screenshot_each_tab(self, session, window, server):
        """The main window on each tab, a client logged in with a long command and a download
        of a file with a long name under way; the pointer rests on a cut-off cell."""
        folder = os.path.join(server.home, "files", LONG_NAME)
        os.makedirs(folder)
        with open(os.path.join(folder, LONG_NAME + ".bin"), "wb") as handle:
            handle.truncate(512 << 20)  # far more than the sockets hold: the download waits
        client = ftplib.FTP()
        self.assertTrue(eventually(lambda: self.connects(client, server.port)))
        client.login("ann", "secret")
        client.cwd("/files/" + LONG_NAME)
        client.voidcmd("TYPE I")
        data = client.transfercmd("RETR " + LONG_NAME + ".bin")
        try:
            session.run(["xdotool", "windowactivate", "--sync", window])
            client_area = session.geometry(window)
            for index, tab in enumerate(TABS):
                if index:
                    self.key(session, "ctrl+Tab")
                time.sleep(0.5)  # the tab paints; only a picture depends on it
                session.screenshot("desktop-run-window-manager", "main-window-" + tab)
                if tab in TIP_POINTS:
                    x, y = TIP_POINTS[tab]
                    session.run(["xdotool", "mousemove", "--sync", str(client_area[0] + x),
                                 str(client_area[1] + y if y > 0 else
                                     client_area[1] + client_area[3] + y)])
                    time.sleep(1.5)  # the tip comes after the pointer rested
                    session.screenshot("desktop-run-window-manager", "main-window-tip-" + tab)
                    session.run(["xdotool", "mousemove", "--sync", "0", "0"])
        finally:
            data.close()
            try:
                client.quit()
            except (EOFError, OSError, ftplib.Error):
                pass


if __name__ == "__main__":
    sys.exit(unittest.main())
