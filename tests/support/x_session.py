"""A real X session for GUI tests: Xvfb on a free display, optionally with a system tray
(trayer), and screenshots of the whole screen as PNG files.

    with XSession(tray=True) as session:
        window = subprocess.Popen([...], env=session.env())
        session.wait_for_window("About Vintrell FTP Server")
        session.screenshot("x-session", "about")    # build/test-artifacts/x-session/about.png
        session.tray_icons()                         # ["vintrell"] once its icon is docked

Every process the session starts is stopped by its own pid when the block ends.
"""

import os
import shutil
import signal
import subprocess
import time

ARTIFACTS = os.path.join(os.environ.get("VINTRELL_BUILD_DIR", os.getcwd()), "test-artifacts")


def tools_missing():
    """The programs a session needs that are not installed."""
    needed = ["Xvfb", "xdotool", "xwd", "convert", "trayer"]
    return [tool for tool in needed if shutil.which(tool) is None]


class XSession:
    def __init__(self, width=1024, height=768, tray=False):
        self.size = (width, height)
        self.tray = tray
        self.display = None
        self._processes = []

    def env(self, **extra):
        """The environment of a client of this session (Qt on xcb, not offscreen)."""
        env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def start(self):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % self.size, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self._processes.append(server)
        number = b""
        with os.fdopen(read_end, "rb") as announced:
            number = announced.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not announce its display")
        self.display = ":" + number.decode()
        if self.tray:
            self._start_tray()
        return self

    def _start_tray(self):
        self._tray_process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
             "--width", "120", "--height", "24", "--SetDockType", "true"],
            env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(self._tray_process)
        self.wait_for_window(class_name="trayer")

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
        windows (xwininfo -tree, xwd -root) fails when one goes away under it: such commands
        get more attempts."""
        for attempt in range(attempts):
            try:
                return subprocess.run(arguments, env=self.env(), capture_output=True,
                                      timeout=timeout, check=True).stdout
            except subprocess.CalledProcessError:
                if attempt + 1 == attempts:
                    raise
                time.sleep(0.1)

    def wait_for_window(self, name=None, class_name=None, timeout=10):
        """The id of a window with that name (or class), waiting for it to appear."""
        query = ["--name", name] if name else ["--class", class_name]
        deadline = time.monotonic() + timeout
        while True:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", *query],
                                   env=self.env(), capture_output=True, text=True)
            if found.returncode == 0 and found.stdout.split():
                return found.stdout.split()[0]
            if time.monotonic() > deadline:
                raise AssertionError("no window %r on %s" % (name or class_name, self.display))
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
        dump = self.run(["xwd", "-root", "-silent"], attempts=5)
        subprocess.run(["convert", "xwd:-", "png:" + path], input=dump, check=True, timeout=30)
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

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
