"""A real X session for GUI tests: Xvfb on a free display, optionally with a window manager
(openbox) and a system tray (trayer), and screenshots of the whole screen as PNG files.

    with XSession(tray=True, window_manager=True) as session:
        window = subprocess.Popen([...], env=session.env())
        about = session.wait_for_window("About Vintrell FTP Server")
        session.frame(about)                         # (x, y, width, height) with its frame
        session.screenshot("x-session", "about")    # build/test-artifacts/x-session/about.png
        session.tray_icons()                         # ["vintrell"] once its icon is docked

The X server never resets under the session's own tools (-noreset), unless the session is
bare: then it resets whenever its last client leaves, as an X server started by hand does.
A program given to watch() is the one whose windows the test waits for: a wait fails at once
when it ends, and a failure in the block shows what it, the X server, the window manager and
the tray said.

Every process the session starts is stopped by its own pid when the block ends, or when the
test process exits or dies.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from vintrell_server import end_at_exit

ARTIFACTS = os.path.join(os.environ.get("VINTRELL_BUILD_DIR", os.getcwd()), "test-artifacts")


def tools_missing(window_manager=False):
    """The programs a session needs that are not installed (with a window manager: openbox,
    and xprop and xwininfo to read the frames, too)."""
    needed = ["Xvfb", "xdotool", "convert", "trayer"]
    if window_manager:
        needed += ["openbox", "xprop", "xwininfo"]
    return [tool for tool in needed if shutil.which(tool) is None]


_PR_SET_PDEATHSIG = 1


def _end_with_parent():
    """In a child before it runs its program: SIGTERM when the test process dies (a killed
    test never leaves an X server behind)."""
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _text_of(messages):
    messages.seek(0)
    return messages.read().decode("utf-8", "replace").strip()


class XSession:
    def __init__(self, width=1024, height=768, tray=False, window_manager=False, bare=False):
        self.size = (width, height)
        self.tray = tray
        self.window_manager = window_manager
        self.bare = bare
        self.display = None
        self._processes = []
        self._folders = []
        self._messages = {}  # program name -> the file its output goes to
        self._watched = []
        end_at_exit(self.stop)

    def _messages_of(self, name):
        """A file for the output of the session's program name, kept until the session ends."""
        if name not in self._messages:
            self._messages[name] = tempfile.TemporaryFile()
        return self._messages[name]

    def watch(self, program):
        """Makes program (a VintrellServer: .process and .report()) the one whose windows the
        session's waits are for."""
        self._watched.append(program)
        return program

    def report(self):
        """What the session's programs and the watched programs said, for a failure."""
        parts = ["%s on %s said: %s" % (name, self.display, _text_of(messages) or "nothing")
                 for name, messages in self._messages.items()]
        parts += [program.report() for program in self._watched]
        return "\n".join(parts)

    def _check_watched(self, what):
        for program in self._watched:
            process = program.process
            # One the test stopped (its stop() gave a return code) ended as asked.
            if getattr(program, "returncode", None) is not None:
                continue
            if process is not None and process.poll() is not None:
                raise AssertionError("the program ended (exit %d) before %s:\n%s"
                                     % (process.returncode, what, self.report()))

    def env(self, **extra):
        """The environment of a client of this session (Qt on xcb, not offscreen)."""
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def start(self):
        # The screen's memory, kept in a file: screenshots read what is on the screen (a
        # GetImage of the root window misses windows that lie over others of their program).
        self._screen_folder = tempfile.mkdtemp(prefix="x-session-screen-")
        self._folders.append(self._screen_folder)
        read_end, write_end = os.pipe()
        messages = self._messages_of("Xvfb")
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % self.size, "-fbdir", self._screen_folder, "-nolisten", "tcp",
             *([] if self.bare else ["-noreset"])],
            pass_fds=(write_end,), stdout=messages, stderr=messages,
            preexec_fn=_end_with_parent)
        os.close(write_end)
        self._processes.append(server)
        number = b""
        with os.fdopen(read_end, "rb") as announced:
            number = announced.readline().strip()
        if not number:
            said = _text_of(messages)
            self.stop()
            raise RuntimeError("Xvfb did not announce its display: %s" % said)
        self.display = ":" + number.decode()
        try:
            if self.window_manager:
                self._start_window_manager()
            if self.tray:
                self._start_tray()
        except BaseException:
            self.stop()  # a with-block that failed to start gets no __exit__
            raise
        return self

    def _start_window_manager(self, attempts=3):
        # Its own empty configuration folder: openbox's defaults, whatever the machine's user
        # set up.
        config = tempfile.mkdtemp(prefix="x-session-openbox-")
        self._folders.append(config)
        # On a busy machine openbox now and then ends at once (its messages say why): it is
        # started again, and its messages are shown when it never comes up.
        messages = self._messages_of("openbox")
        for _ in range(attempts):
            manager = subprocess.Popen(["openbox", "--sm-disable"],
                                       env=self.env(XDG_CONFIG_HOME=config),
                                       stdout=messages, stderr=messages,
                                       preexec_fn=_end_with_parent)
            self._processes.append(manager)
            # A window manager that runs names its check window on the root window.
            deadline = time.monotonic() + 30
            while b"window id #" not in self._root_property("_NET_SUPPORTING_WM_CHECK"):
                if manager.poll() is not None or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            else:
                if self._windows_are_managed(deadline):
                    return
                break  # running, but takes no window: a retry would find it in the way
            if manager.poll() is None:
                break  # running, but never came up: a retry would find it in the way
        raise RuntimeError("openbox did not start on %s: %s" % (self.display, _text_of(messages)))

    def _windows_are_managed(self, deadline):
        """openbox names its check window before it takes windows: on a busy machine a window
        mapped in between is now and then never managed, and so never shown. A small probe
        window is shown, a new one every 2 s, until openbox manages one."""
        while time.monotonic() < deadline:
            probe = subprocess.Popen(["xlogo", "-geometry", "16x16+0+0"], env=self.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=_end_with_parent)
            try:
                tried = time.monotonic() + 2
                while time.monotonic() < min(tried, deadline):
                    if b"window id # 0x" in self._root_property("_NET_CLIENT_LIST"):
                        return True
                    time.sleep(0.05)
            finally:
                probe.kill()
                probe.wait()
        return False

    def _root_property(self, name):
        found = subprocess.run(["xprop", "-root", name], env=self.env(), capture_output=True)
        return found.stdout

    def frame_extents(self, window, timeout=30):
        """(left, right, top, bottom) of the frame the window manager put around window,
        waiting until it did."""
        deadline = time.monotonic() + timeout
        while True:
            found = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"],
                                   env=self.env(), capture_output=True, text=True)
            if "=" in found.stdout:
                return tuple(int(part) for part in found.stdout.split("=")[1].split(","))
            if time.monotonic() > deadline:
                raise AssertionError("window %s got no frame: %s" % (window, found.stderr))
            time.sleep(0.05)

    def geometry(self, window):
        """(x, y, width, height) of window's client area on the screen."""
        info = self.run(["xwininfo", "-id", window], attempts=5).decode()
        values = {}
        for line in info.splitlines():
            name, _, value = line.strip().partition(":")
            values[name] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def frame(self, window):
        """(x, y, width, height) of window with the window manager's frame."""
        left, right, top, bottom = self.frame_extents(window)
        x, y, width, height = self.geometry(window)
        return (x - left, y - top, width + left + right, height + top + bottom)

    def _start_tray(self):
        # Its messages go to a file, to say why when its panel never shows.
        messages = self._messages_of("trayer")
        self._tray_process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
             "--width", "120", "--height", "24", "--SetDockType", "true"],
            env=self.env(), stdout=messages, stderr=messages, preexec_fn=_end_with_parent)
        self._processes.append(self._tray_process)
        try:
            self.wait_for_window(class_name="trayer", process=self._tray_process)
        except AssertionError as error:
            raise AssertionError("%s; trayer said: %s" % (error, _text_of(messages))) from None

    def restart_tray(self):
        """Ends the tray and starts another, as a panel that crashed and came back."""
        tray = self._tray_process
        os.kill(tray.pid, signal.SIGTERM)
        tray.wait(10)
        self._processes.remove(tray)
        self._start_tray()

    def tray_icons(self):
        """The names of the windows docked in the tray's panel."""
        tree = self.run(["xwininfo", "-root", "-tree"], attempts=5)
        tree = tree.decode("utf-8", "replace").splitlines()
        icons, panel_depth = [], None
        for line in tree:
            depth = len(line) - len(line.lstrip())
            if panel_depth is not None and depth <= panel_depth:
                panel_depth = None
            if '("panel" "trayer")' in line:
                panel_depth = depth
            elif panel_depth is not None and '"' in line:
                icons.append(line.split('"')[1])
        return icons

    def run(self, arguments, timeout=10, attempts=1):
        """Runs a command against the display and returns its output. A command that walks the
        windows (xwininfo -tree) fails when one goes away under it: such commands get more
        attempts."""
        for attempt in range(attempts):
            try:
                return subprocess.run(arguments, env=self.env(), capture_output=True,
                                      timeout=timeout, check=True).stdout
            except subprocess.CalledProcessError:
                if attempt + 1 == attempts:
                    raise
                time.sleep(0.1)

    def wait_for_window(self, name=None, class_name=None, timeout=30, process=None):
        """The id of a window with that name (or class), waiting for it to appear; the wait
        fails early if process, the window's program, or a watched program ends."""
        query = ["--name", name] if name else ["--class", class_name]
        what = "its window %r showed on %s" % (name or class_name, self.display)
        deadline = time.monotonic() + timeout
        while True:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", *query],
                                   env=self.env(), capture_output=True, text=True)
            if found.returncode == 0 and found.stdout.split():
                return found.stdout.split()[0]
            if process is not None and process.poll() is not None:
                raise AssertionError("%s ended (exit %d) before %s"
                                     % (process.args[0], process.returncode, what))
            self._check_watched(what)
            if time.monotonic() > deadline:
                raise AssertionError("no window %r on %s after %d s:\n%s"
                                     % (name or class_name, self.display, timeout,
                                        self.report()))
            time.sleep(0.1)

    def wait_for_new_window(self, name, seen, timeout=60):
        """The id of a visible window whose name matches name (a regular expression) and which
        is not in seen, waiting for it to appear; the wait fails early if a watched program ends."""
        what = "a new window %r showed on %s" % (name, self.display)
        deadline = time.monotonic() + timeout
        while True:
            fresh = [window for window in self.visible_windows(name) if window not in seen]
            if fresh:
                return fresh[0]
            self._check_watched(what)
            if time.monotonic() > deadline:
                raise AssertionError("no new window %r on %s after %d s:\n%s"
                                     % (name, self.display, timeout, self.report()))
            time.sleep(0.1)

    def visible_windows(self, name):
        """The ids of the visible windows whose name matches the regular expression name."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               env=self.env(), capture_output=True, text=True)
        return found.stdout.split()

    def screenshot(self, test, name):
        """Saves the whole screen as <artifacts>/<test>/<name>.png; returns the path."""
        folder = os.path.join(ARTIFACTS, test)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        screen = os.path.join(self._screen_folder, "Xvfb_screen0")
        subprocess.run(["convert", "xwd:" + screen, "png:" + path], check=True, timeout=30)
        return path

    def stop(self):
        """Stops every process of the session, last started first, each by its pid."""
        while self._processes:
            process = self._processes.pop()
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    os.kill(process.pid, signal.SIGKILL)
                    process.wait()
        while self._folders:
            shutil.rmtree(self._folders.pop(), ignore_errors=True)
        while self._messages:
            self._messages.popitem()[1].close()

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, error, trace):
        try:
            if kind is not None and not issubclass(kind, unittest.SkipTest):
                # A failure in the block: what the session's programs said tells why.
                sys.stderr.write("X session %s at the failure:\n%s\n"
                                 % (self.display, self.report()))
        finally:
            self.stop()
        return False
