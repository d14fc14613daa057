#!/usr/bin/env python3
"""The program headless and with its window showing, side by side in one run: the same
fresh-session client, bursts and downloads against each, and each desktop figure as a ratio to
the headless one. Started by scripts/bench (which installs and builds what this needs).

    desktop_vs_headless.py --program build-bench/gui/vintrell --work build-bench [--quick]
                           [--cpus 4-7]

The desktop program runs on its own Xvfb display with a window manager (openbox), its window
showing (the Transfers tab while downloads run). Every measurement runs headless, desktop,
headless, desktop (H-D-H-D) and the table shows the median of each side, with the machine's
load average beside the figures, since other work on the machine moves them. The flood's
greeting waits alternate more often and are pooled over its runs. --cpus pins the
servers, the X server and the client to those CPUs (taskset), so that both sides get the same
cores. Screenshots of the four tabs under the download load go to <work>/screenshots.
"""

import argparse
import concurrent.futures
import ftplib
import math
import multiprocessing
import os
import secrets
import selectors
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(SOURCE, "tests", "support")]

import x_session  # noqa: E402
from users_file import DOWNLOAD, Root, User, write_users_file  # noqa: E402
from vintrell_server import VintrellServer, free_port, registry_text  # noqa: E402

MIB = 1024 * 1024
ACCOUNT = "benchuser"
TITLE = "^Vintrell FTP Server$"
TIMEOUT_S = 60
LISTED_FILES = 100
TABS = ("log", "connections", "transfers", "statistics")

FULL = dict(pairs=2, sessions=200, held=1000, downloaders=50, download_bytes=10 * MIB,
            short_sessions=20000, short_clients=12, burst=500, soak_s=60, warmup_s=5,
            flood_s=20, flood_pairs=4)
QUICK = dict(pairs=1, sessions=40, held=200, downloaders=10, download_bytes=4 * MIB,
             short_sessions=2000, short_clients=12, burst=100, soak_s=15, warmup_s=3,
             flood_s=10, flood_pairs=1)
# A probe's fresh session every this often while the clients download at full speed.
PROBE_INTERVAL_S = 0.5


def log(text):
    print(text, file=sys.stderr, flush=True)


def load_average():
    return os.getloadavg()[0]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(len(ordered) * fraction) - 1)]


def pin(pid, cpus):
    """Every thread of pid (and so the threads it makes later) on cpus."""
    if cpus:
        subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(pid)], check=True,
                       stdout=subprocess.DEVNULL)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as handle:
        fields = handle.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as handle:
        for line in handle:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


# --- the X session of the desktop program

class Desktop:
    """Xvfb with openbox, and xdotool against it."""

    def __init__(self, cpus):
        self.session = x_session.XSession(1280, 1024, window_manager=True)
        self.cpus = cpus

    def __enter__(self):
        self.session.start()
        for process in self.session._processes:
            pin(process.pid, self.cpus)
        return self

    def __exit__(self, *exc):
        self.session.stop()
        return False

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.session.env(),
                              capture_output=True, text=True, timeout=10).stdout

    def visible_windows(self, pid):
        return set(self.xdotool("search", "--onlyvisible", "--pid", str(pid)).split())

    def activate(self, window):
        self.xdotool("windowactivate", "--sync", window)

    def next_tab(self, window, steps):
        """Moves the window's tabs on by steps (Ctrl+Tab), as the keyboard does."""
        self.activate(window)
        if steps:
            self.xdotool("key", "--clearmodifiers", *(["ctrl+Tab"] * steps))

    def screenshot(self, folder, name):
        x_session.ARTIFACTS = folder
        return self.session.screenshot("desktop-under-load", name)


# --- the servers

class Target:
    """The program in one mode: headless ("-Service") or desktop (its window on the display)."""

    def __init__(self, mode, program, files, password, desktop, cpus):
        self.mode = mode
        self.desktop = desktop
        self.cpus = cpus
        self.password = password
        self.window = None
        self.tab = 0
        os.environ["VINTRELL_BIN"] = program
        self.port = free_port()
        others = {address: {"InterfaceActive": 0} for address in local_ipv4_addresses()
                  if not address.startswith("127.")}
        keys = dict(others)
        keys["UI"] = {"FirstUse": 0, "HideAtStartup": 0}
        self.registry = registry_text(
            settings={"UseOptimizedSendFile": 1},
            defaults={"ListenPort": self.port, "ConnectionLimit": 100000}, keys=keys)
        self.files = files
        self.server = None

    @property
    def pid(self):
        return self.server.process.pid

    def start(self):
        env = {}
        args = ("-Service",)
        if self.mode == "desktop":
            args = ()
            env = dict(DISPLAY=self.desktop.session.display, QT_QPA_PLATFORM="xcb",
                       WAYLAND_DISPLAY="")
        self.server = VintrellServer(files={"registry.reg": self.registry}, args=args, env=env)
        write_users_file(os.path.join(self.server.home, "users.pro"),
                         [User(ACCOUNT, self.password, [Root("Files", self.files, DOWNLOAD)],
                               simple_directories=True)])
        self.server.start()
        pin(self.pid, self.cpus)
        self.server.wait_for_log("located at 127.0.0.1")
        wait_for_greeting(self.port)
        if self.mode == "desktop":
            deadline = time.monotonic() + 30
            while not self.desktop.visible_windows(self.pid):
                if time.monotonic() > deadline:
                    raise RuntimeError("the desktop program shows no window")
                time.sleep(0.1)
            self.window = self.desktop.session.wait_for_window(TITLE, timeout=30)
            self.tab = 0
            self.desktop.activate(self.window)
        return self

    def show_tab(self, tab):
        """Shows the tab (an index of TABS) of the desktop program's window; the tab shown is
        tracked from the start, where the Log tab shows."""
        if self.mode != "desktop":
            return
        self.desktop.next_tab(self.window, (tab - self.tab) % len(TABS))
        self.tab = tab

    def stop(self):
        if self.server is not None:
            self.server.__exit__(None, None, None)
            self.server = None


def local_ipv4_addresses():
    output = subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True,
                            text=True, check=True).stdout
    return [fields[3].split("/")[0] for fields in map(str.split, output.splitlines())]


def wait_for_greeting(port):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as probe:
                if probe.recv(1024).startswith(b"220"):
                    return
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError("nothing answers on port %d" % port)


def make_files(folder, download_bytes):
    """ten.bin to download and list/ with the files a fresh session lists."""
    listed = os.path.join(folder, "list")
    os.makedirs(listed, mode=0o755, exist_ok=True)
    for index in range(LISTED_FILES):
        path = os.path.join(listed, "file-%03d.txt" % index)
        if not os.path.exists(path):
            with open(path, "w") as handle:
                handle.write("line %d\n" % index)
    path = os.path.join(folder, "ten.bin")
    if not os.path.exists(path) or os.path.getsize(path) != download_bytes:
        with open(path, "wb") as handle:
            handle.write(os.urandom(download_bytes))
    for root, folders, names in os.walk(folder):
        os.chmod(root, 0o755)
        for name in names:
            os.chmod(os.path.join(root, name), 0o644)


# --- the clients

def read_reply(stream):
    line = stream.readline()
    while line[3:4] == b"-" or not line[:3].isdigit():
        if not line:
            raise RuntimeError("connection closed")
        line = stream.readline()
    return line


def fresh_session(port, password):
    """USER/PASS, PASV, LIST of the 100 files, QUIT: milliseconds."""
    started = time.perf_counter()
    client = ftplib.FTP()
    client.connect("127.0.0.1", port, timeout=TIMEOUT_S)
    client.login(ACCOUNT, password)
    lines = []
    client.retrlines("LIST list", lines.append)
    client.quit()
    elapsed = (time.perf_counter() - started) * 1000
    listed = sum(1 for line in lines if " file-" in line)
    if listed != LISTED_FILES:
        raise RuntimeError("LIST gave %d of the %d files" % (listed, LISTED_FILES))
    return elapsed


def greeting_wait(port):
    """Milliseconds from the connect to the 220."""
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S) as connection:
        stream = connection.makefile("rb")
        reply = read_reply(stream)
        elapsed = (time.perf_counter() - started) * 1000
        if not reply.startswith(b"220"):
            raise RuntimeError("greeted with %r" % reply)
        connection.sendall(b"QUIT\r\n")
        stream.close()
    return elapsed


def open_idle_session(port, password):
    connection = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
    stream = connection.makefile("rb")
    try:
        for command, expected in ((None, b"220"), (b"USER " + ACCOUNT.encode(), b"331"),
                                  (b"PASS " + password.encode(), b"230")):
            if command:
                connection.sendall(command + b"\r\n")
            if not read_reply(stream).startswith(expected):
                raise RuntimeError("idle session refused")
    except BaseException:
        connection.close()
        raise
    finally:
        stream.close()
    return connection


def short_sessions(port, password, count):
    """count sessions of connect, USER, PASS, QUIT, one after another."""
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S) as connection:
            stream = connection.makefile("rb")
            read_reply(stream)
            connection.sendall(b"USER " + ACCOUNT.encode() + b"\r\nPASS " + password.encode()
                               + b"\r\n")
            read_reply(stream)
            read_reply(stream)
            connection.sendall(b"QUIT\r\n")
            read_reply(stream)
            stream.close()


def download_client(port, password, stop, buffer_bytes, done=None):
    """One client downloading ten.bin again and again until stop is set; done, when given,
    counts the transfers it finished."""
    buffer = bytearray(buffer_bytes)
    while not stop.is_set():
        try:
            session = ftplib.FTP()
            session.connect("127.0.0.1", port, timeout=TIMEOUT_S)
            session.login(ACCOUNT, password)
            session.voidcmd("TYPE I")
            while not stop.is_set():
                with session.transfercmd("RETR ten.bin") as connection:
                    while connection.recv_into(buffer):
                        pass
                session.voidresp()
                if done is not None:
                    with done.get_lock():
                        done.value += 1
            session.close()
        except (OSError, EOFError, ftplib.Error):
            time.sleep(0.1)  # the server went (the soak ends with SIGTERM)


def download_loop(port, password, stop, threads):
    """threads clients, each downloading ten.bin again and again until stop is set."""
    workers = [threading.Thread(target=download_client, args=(port, password, stop, MIB))
               for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()


class Downloads:
    """clients downloading in a loop from processes of ten clients each."""

    def __init__(self, port, password, clients):
        self.stop_event = multiprocessing.Event()
        self.processes = []
        for first in range(0, clients, 10):
            process = multiprocessing.Process(
                target=download_loop,
                args=(port, password, self.stop_event, min(10, clients - first)))
            process.start()
            self.processes.append(process)

    def stop(self):
        self.stop_event.set()
        for process in self.processes:
            process.join(TIMEOUT_S)
            if process.is_alive():
                process.kill()
                process.join()


class FastDownloads(Downloads):
    """clients downloading in a loop at full speed, each a process of its own (no client
    waits for another's turn at the interpreter)."""

    def __init__(self, port, password, clients):
        self.stop_event = multiprocessing.Event()
        self.done = multiprocessing.Value("q", 0)
        self.processes = [
            multiprocessing.Process(target=download_client,
                                    args=(port, password, self.stop_event, 4 * MIB, self.done))
            for _ in range(clients)]
        for process in self.processes:
            process.start()

    def transfers(self):
        with self.done.get_lock():
            return self.done.value


def burst(port, count):
    """count connections at once: seconds from the first connect to the last 220."""
    connections = []
    with selectors.DefaultSelector() as selector:
        started = time.perf_counter()
        for _ in range(count):
            connection = socket.socket()
            connection.setblocking(False)
            connection.connect_ex(("127.0.0.1", port))
            selector.register(connection, selectors.EVENT_READ)
            connections.append(connection)
        left, last = count, started
        while left:
            ready = selector.select(TIMEOUT_S)
            if not ready:
                raise RuntimeError("%d of %d connections got no greeting" % (left, count))
            for key, _ in ready:
                data = key.fileobj.recv(1024)
                if not data.startswith(b"220"):
                    raise RuntimeError("burst connection greeted with %r" % data)
                last = time.perf_counter()
                selector.unregister(key.fileobj)
                left -= 1
    for connection in connections:
        try:
            connection.setblocking(True)
            connection.sendall(b"QUIT\r\n")
        except OSError:
            pass
        connection.close()
    return last - started


# --- the measurements: each returns {key: figure} for one run on one target

def measure_fresh(target, sizes):
    cpu = cpu_seconds(target.pid)
    times = [fresh_session(target.port, target.password) for _ in range(sizes["sessions"])]
    cpu = cpu_seconds(target.pid) - cpu
    return {"fresh_p50": percentile(times, 0.5), "cpu_ms": cpu * 1000 / len(times)}


def measure_held(target, sizes):
    opened = []
    try:
        with concurrent.futures.ThreadPoolExecutor(32) as pool:
            opened.extend(pool.map(lambda index: open_idle_session(target.port, target.password),
                                   range(sizes["held"])))
        time.sleep(1)
        times = [fresh_session(target.port, target.password) for _ in range(sizes["sessions"])]
    finally:
        for connection in opened:
            connection.close()
    time.sleep(2)  # their ends reach the server before the next measurement
    return {"held_p50": percentile(times, 0.5)}


def measure_downloads(target, sizes):
    target.show_tab(TABS.index("transfers"))
    downloads = Downloads(target.port, target.password, sizes["downloaders"])
    try:
        time.sleep(sizes["warmup_s"])
        times = [fresh_session(target.port, target.password) for _ in range(sizes["sessions"])]
    finally:
        downloads.stop()
    target.show_tab(TABS.index("log"))
    time.sleep(2)
    return {"downloads_p50": percentile(times, 0.5)}


def measure_flood(target, sizes):
    """Clients downloading at full speed (each transfer a Transfers row and log lines that
    come and go) with the Transfers tab showing, and a probe opening a fresh session every
    PROBE_INTERVAL_S: how long the probe waits for its greeting."""
    target.show_tab(TABS.index("transfers"))
    downloads = FastDownloads(target.port, target.password, sizes["downloaders"])
    try:
        time.sleep(sizes["warmup_s"])
        first, started = downloads.transfers(), time.monotonic()
        waits, ends = [], started + sizes["flood_s"]
        while time.monotonic() < ends:
            waits.append(greeting_wait(target.port))
            time.sleep(PROBE_INTERVAL_S)
        rate = (downloads.transfers() - first) / (time.monotonic() - started)
    finally:
        downloads.stop()
    target.show_tab(TABS.index("log"))
    time.sleep(2)
    return {"flood_rate": rate, "flood_waits": waits}


def measure_short(target, sizes):
    per_client = sizes["short_sessions"] // sizes["short_clients"]
    with concurrent.futures.ProcessPoolExecutor(sizes["short_clients"]) as pool:
        started = time.perf_counter()
        list(pool.map(short_sessions, [target.port] * sizes["short_clients"],
                      [target.password] * sizes["short_clients"],
                      [per_client] * sizes["short_clients"]))
        seconds = time.perf_counter() - started
    time.sleep(2)
    return {"short_rate": per_client * sizes["short_clients"] / seconds}


def measure_burst(target, sizes):
    menu = {}
    if target.mode == "desktop":
        target.desktop.activate(target.window)
        before = target.desktop.visible_windows(target.pid)

        def open_file_menu():
            sent = time.perf_counter()
            target.desktop.xdotool("key", "--clearmodifiers", "alt+f")
            while time.perf_counter() - sent < 30:
                if target.desktop.visible_windows(target.pid) - before:
                    menu["ms"] = (time.perf_counter() - sent) * 1000
                    return
            menu["ms"] = float("inf")

        opener = threading.Timer(0.05, open_file_menu)
        opener.start()
    seconds = burst(target.port, sizes["burst"])
    figures = {"burst_s": seconds}
    if target.mode == "desktop":
        opener.join()
        # The first Escape closes the menu, the second takes the keyboard from the menu bar
        # back to the tabs (Ctrl+Tab goes there).
        for _ in range(2):
            time.sleep(0.3)
            target.desktop.xdotool("key", "Escape")
        figures["menu_ms"] = menu["ms"]
    time.sleep(3)
    return figures


def measure_soak(target, sizes, screenshots):
    """Downloads for soak_s with the Transfers tab showing: a fresh client's greeting wait,
    the growth of the process and how long SIGTERM takes to end it. The target ends here."""
    target.show_tab(TABS.index("transfers"))
    downloads = Downloads(target.port, target.password, sizes["downloaders"])
    try:
        time.sleep(sizes["warmup_s"])
        start_rss = rss_kib(target.pid)
        waits, ends = [], time.monotonic() + sizes["soak_s"]
        while time.monotonic() < ends:
            waits.append(greeting_wait(target.port))
            time.sleep(0.2)
        growth = (rss_kib(target.pid) - start_rss) / 1024
        if target.mode == "desktop" and screenshots:
            for index, tab in enumerate(TABS):
                target.show_tab(index)
                time.sleep(1)
                target.desktop.screenshot(screenshots, "tab-" + tab)
            target.show_tab(TABS.index("transfers"))
        sent = time.perf_counter()
        target.server.process.send_signal(signal.SIGTERM)
        try:
            target.server.process.wait(TIMEOUT_S)
        except subprocess.TimeoutExpired:
            pass
        term_s = time.perf_counter() - sent
    finally:
        downloads.stop()
        target.stop()
    return {"greet_p95": percentile(waits, 0.95), "growth_mib": growth, "term_s": term_s}


# --- the table

# key, label, format, goal text, test of (desktop, headless) or None
def ratio_at_most(limit):
    return ("≤ %.2f×" % limit, lambda desktop, headless: desktop <= limit * headless)


ROWS = [
    ("fresh_p50", "Fresh session p50 (USER/PASS, PASV, LIST of 100, QUIT), ms", "{:.2f}",
     ratio_at_most(1.25)),
    ("held_p50", "The same with {held} idle sessions held, ms", "{:.2f}", ratio_at_most(1.25)),
    ("downloads_p50", "The same under {downloaders} downloads (Transfers tab), ms", "{:.2f}",
     ratio_at_most(1.25)),
    ("cpu_ms", "Server CPU per fresh session, ms", "{:.2f}", None),
    ("flood_rate", "{downloaders} clients downloading at full speed (Transfers tab), "
     "transfers/s", "{:,.0f}", None),
    ("flood_p50", "Greeting wait p50 meanwhile (a probe every 0.5 s, {flood_pairs} runs of "
     "{flood_s} s pooled), ms",
     "{:.1f}", ratio_at_most(1.25)),
    ("flood_p95", "Greeting wait p95 meanwhile, ms", "{:.1f}", ratio_at_most(2.0)),
    ("short_rate", "{short_sessions} short sessions from {short_clients} clients, sessions/s",
     "{:,.0f}", ("≥ 0.70×", lambda desktop, headless: desktop >= 0.7 * headless)),
    ("burst_s", "Burst of {burst}: last 220 after, s", "{:.2f}", ratio_at_most(2.0)),
    ("menu_ms", "File menu open during the burst, ms", "{:.0f}",
     ("≤ 200 ms", lambda desktop, headless: desktop <= 200)),
    ("greet_p95", "Greeting wait p95 under {downloaders} downloads for {soak_s} s, ms", "{:.1f}",
     ("≤ max(50 ms, 2× headless)", lambda desktop, headless: desktop <= max(50, 2 * headless))),
    ("growth_mib", "Process growth over those {soak_s} s, MiB", "{:.1f}",
     ("≤ 2 MiB", lambda desktop, headless: desktop <= 2)),
    ("term_s", "SIGTERM to exit under that load, s", "{:.2f}",
     ("≤ 2 s", lambda desktop, headless: desktop <= 2 and headless <= 2)),
]


def table(figures, loads, sizes, mode, cpus=""):
    lines = ["| Measurement | headless | desktop | desktop/headless | load (H; D) | Goal | Met |",
             "|---|---:|---:|---:|---|---|---|"]
    for key, label, form, goal in ROWS:
        headless, desktop = figures["headless"].get(key), figures["desktop"].get(key)
        cells = [form.format(value) if isinstance(value, (int, float)) else "n/a"
                 for value in (headless, desktop)]
        ratio, met = "", ""
        numeric = all(isinstance(v, (int, float)) for v in (headless, desktop))
        if numeric and headless:
            ratio = "%.2f×" % (desktop / headless)
        if goal and (numeric or (key == "menu_ms" and isinstance(desktop, (int, float)))):
            met = "yes" if goal[1](desktop, headless) else "**no**"
        elif goal:
            met = "failed"
        load = "; ".join(" ".join("%.0f" % value for value in loads[side].get(key, []))
                         for side in ("headless", "desktop"))
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            label.format(**sizes), cells[0], cells[1], ratio, load,
            goal[0] if goal else "", met))
    header = [
        "# Headless and desktop side by side",
        "",
        "%s run, %s: each figure the median of %d run(s) per side, taken headless, desktop, "
        "headless, desktop (the flood's greeting waits: every probe of its %d runs per side, "
        "pooled); the load column is the machine's 1-minute load average at each run. "
        "The desktop program runs on Xvfb with openbox, its window showing." % (
            mode, time.strftime("%Y-%m-%d %H:%M"), sizes["pairs"], sizes["flood_pairs"]),
        "Machine: %d CPUs%s, load average %.1f at the end." % (
            os.cpu_count(), ", the run pinned to CPUs %s" % cpus if cpus else "", load_average()),
        "",
    ]
    return "\n".join(header + lines) + "\n"


# --- the run

MEASUREMENTS = [measure_fresh, measure_held, measure_downloads, measure_flood, measure_short,
                measure_burst]


# Figures taken from the waits of every run pooled: a p50 of a few dozen probes moves with the
# machine's load from one run to the next more than the desktop's cost does.
POOLED = {"flood_waits": {"flood_p50": 0.5, "flood_p95": 0.95}}


def record(figures, loads, target, result):
    for key, value in result.items():
        figures[target.mode].setdefault(key, []).append(value)
        for shown in POOLED.get(key, [key]):
            loads[target.mode].setdefault(shown, []).append(load_average())


def summarize(found):
    """The median of each figure's runs; the pooled figures from all their runs' values."""
    summary = {}
    for key, values in found.items():
        if key in POOLED:
            pooled = [value for run in values for value in run]
            for shown, fraction in POOLED[key].items():
                summary[shown] = percentile(pooled, fraction)
        else:
            summary[key] = statistics.median(values)
    return summary


def collect(targets, sizes, screenshots):
    figures = {"headless": {}, "desktop": {}}
    loads = {"headless": {}, "desktop": {}}
    for target in targets:
        target.start()
    for measure in MEASUREMENTS:
        pairs = sizes["flood_pairs"] if measure is measure_flood else sizes["pairs"]
        for pair in range(pairs):
            for target in targets:
                log("%s, run %d: %s" % (measure.__name__[8:], pair + 1, target.mode))
                try:
                    record(figures, loads, target, measure(target, sizes))
                except Exception as failure:
                    log("  failed: %r" % failure)
    for pair in range(sizes["pairs"]):
        for target in targets:
            log("soak, run %d: %s" % (pair + 1, target.mode))
            if target.server is None:
                target.start()
            try:
                record(figures, loads, target,
                       measure_soak(target, sizes, screenshots if pair == 0 else None))
            except Exception as failure:
                log("  failed: %r" % failure)
    return {side: summarize(found) for side, found in figures.items()}, loads


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built vintrell executable")
    parser.add_argument("--work", required=True, help="the benchmark's own folder")
    parser.add_argument("--quick", action="store_true", help="one pair of smaller runs")
    parser.add_argument("--cpus", default="", help="CPU list for taskset, e.g. 4-7")
    parser.add_argument("--output", default=os.path.join(HERE, "results", "desktop.md"))
    options = parser.parse_args()
    sizes = dict(QUICK if options.quick else FULL)

    import resource
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if options.cpus:
        cpus = set()
        for part in options.cpus.split(","):
            first, _, last = part.partition("-")
            cpus.update(range(int(first), int(last or first) + 1))
        os.sched_setaffinity(0, cpus)

    work = os.path.abspath(options.work)
    files = os.path.join(work, "desktop-files")
    make_files(files, sizes["download_bytes"])
    screenshots = os.path.join(work, "screenshots")
    password = secrets.token_hex(12)
    program = os.path.abspath(options.program)
    with Desktop(options.cpus) as desktop:
        targets = [Target("headless", program, files, password, desktop, options.cpus),
                   Target("desktop", program, files, password, desktop, options.cpus)]
        try:
            figures, loads = collect(targets, sizes, screenshots)
        finally:
            for target in targets:
                target.stop()
    text = table(figures, loads, sizes, "Quick" if options.quick else "Full", options.cpus)
    print(text)
    os.makedirs(os.path.dirname(options.output), exist_ok=True)
    with open(options.output, "w") as handle:
        handle.write(text)
    log("written to %s; screenshots in %s" % (options.output, screenshots))


if __name__ == "__main__":
    main()
