"""Runs the built server headless for end-to-end tests.

    with VintrellServer() as server:       # a temporary home, removed afterwards
        server.wait_for_log("FTP server started")
        ...                                # drive it with real clients
    assert server.returncode == 0          # stopped with SIGTERM on leaving the block

The executable comes from VINTRELL_BIN (set by ctest). Its console log is collected, so tests
can wait for a line instead of sleeping.

Every program a test starts ends with the test, passed or failed: a server left running when
the test process exits (a test that forgot it, a failure between start and clean-up) is stopped
then and its home removed, and end_process_group stops what a shell started in the background
even when the shell itself has ended.
"""

import atexit
import fcntl
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import users_file


# Where test processes hold the ports they picked: one lock file per port, locked while the
# process that picked it lives. Machine-wide, as ports are: every checkout's tests share it.
PORT_LOCKS = "/tmp/vintrell-test-ports"
_held_ports = []  # the locked descriptors, closed (and the ports given up) at exit


def _ephemeral_range():
    """The ports the system hands out to port-0 binds and outgoing connections (inclusive)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            low, high = (int(word) for word in ports.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999  # the kernel's default


def _hold_port(port):
    """True when no other test process holds port; this one then holds it until it exits."""
    try:
        os.makedirs(PORT_LOCKS, exist_ok=True)
        os.chmod(PORT_LOCKS, 0o1777)  # tests run as other users share it
    except OSError:
        pass  # another user's: its files can still be opened and locked
    path = os.path.join(PORT_LOCKS, str(port))
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_CREAT, 0o644)
    except PermissionError:  # another user's file in a sticky folder: O_CREAT is refused
        try:
            descriptor = os.open(path, os.O_RDONLY)
        except OSError:
            return False
    except OSError:
        return False
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(descriptor)
        return False
    _held_ports.append(descriptor)
    return True


def _bindable(port):
    """Whether port is free on every address (no SO_REUSEADDR: nor in TIME_WAIT), so the
    program, or a test that holds the port itself, can bind it."""
    with socket.socket() as probe:
        try:
            probe.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


def free_port():
    """A TCP port for the program to listen on. It lies outside the ephemeral range, where no
    other program's outgoing connection or port-0 listener can take it before the program
    binds it; no other test process picked it (each holds its picks in PORT_LOCKS while it
    lives); and nothing is bound to it now. Only a program binding that very port itself can
    still take it: start_listening then picks again (tests/support/FreePort.cpp does the same
    for the unit tests)."""
    low, high = _ephemeral_range()
    # Anywhere when the ephemeral range leaves no room.
    outside = [ports for ports in (range(1024, low), range(high + 1, 65536)) if ports]
    outside = outside or [range(1024, 65536)]
    choose = random.SystemRandom()
    for _ in range(1000):
        ports = choose.choices(outside, weights=[len(ports) for ports in outside])[0]
        port = choose.choice(ports)
        if _bindable(port) and _hold_port(port) and _bindable(port):
            return port
    raise AssertionError("no free port outside the ephemeral range %d-%d" % (low, high))


# What the program logs when a port it was given is taken (FTP and remote administration).
PORT_TAKEN = "Address already in use"


def port_taken(lines):
    """True when the program's log lines say that a port it was given is taken."""
    return any(PORT_TAKEN in line for line in lines)


# What tests started and did not stop (programs, process groups, temporary homes): ended at exit.
_at_exit = []


def _group_members(group):
    """The live processes of a process group (zombies left out)."""
    members = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended meanwhile
        if fields[0] != "Z" and int(fields[2]) == group:
            members.append(int(pid))
    return members


def end_process_group(process, timeout=30):
    """Stops every process of the group that process leads (started with
    start_new_session=True), whether process itself has ended or not: SIGTERM, and SIGKILL for
    what still runs after timeout. A program a shell ran in the background ("vintrell &") is
    thus stopped even when a failed step ended the shell first."""
    group = process.pid
    for sig, wait in ((signal.SIGTERM, timeout), (signal.SIGKILL, timeout)):
        try:
            os.killpg(group, sig)
        except ProcessLookupError:
            break
        deadline = time.monotonic() + wait
        while _group_members(group) and time.monotonic() < deadline:
            process.poll()  # reaps the leader, which would otherwise stay in the group
            time.sleep(0.05)
        if not _group_members(group):
            break
    process.wait()


def track_process_group(process):
    """Has the group process leads stopped at exit should the test not stop it itself."""
    _at_exit.append(lambda: end_process_group(process))
    return process


def end_at_exit(clean_up):
    """Runs clean_up when the test process exits (it must be harmless when already done)."""
    _at_exit.append(clean_up)


def _stop_leftovers():
    for clean_up in _at_exit:
        try:
            clean_up()
        except Exception as error:  # the others still run
            print("clean-up at exit failed: %r" % error)


atexit.register(_stop_leftovers)


SETTINGS_KEY = r"HKEY_LOCAL_MACHINE\Software\Vintrell FTP Server\Vintrell FTP Server"


def registry_text(settings=None, defaults=None, keys=None):
    """A registry file: settings (name -> int or str) under "\\Settings", defaults (the
    values a new interface starts with: ListenPort, ConnectionLimit...) under "\\Default",
    plus keys (subkey below the server's key -> {name: value}). ints are DWORDs, strs texts,
    bytes binary values."""
    def value_line(name, value):
        if isinstance(value, int):
            return '"%s"=dword:%08x' % (name, value)
        if isinstance(value, bytes):
            return '"%s"=hex:%s' % (name, ",".join("%02x" % byte for byte in value))
        escaped = (value.replace("\\", "\\\\").replace('"', '\\"').replace("\r", "\\r")
                   .replace("\n", "\\n").replace("\t", "\\t"))
        return '"%s"="%s"' % (name, escaped)

    sections = {"Settings": dict(settings or {}), "Default": dict(defaults or {})}
    sections.update(keys or {})
    lines = ["Windows Registry Editor Version 5.00", ""]
    for subkey, values in sections.items():
        lines.append("[%s\\%s]" % (SETTINGS_KEY, subkey))
        lines.extend(value_line(name, value) for name, value in values.items())
        lines.append("")
    return "\r\n".join(lines) + "\r\n"



_UNESCAPED = {"\\": "\\", '"': '"', "r": "\r", "n": "\n", "t": "\t"}


def _registry_string(text):
    out, index = [], 0
    while index < len(text):
        char = text[index]
        if char == "\\":
            if index + 1 >= len(text) or text[index + 1] not in _UNESCAPED:
                raise ValueError("bad escape in %r" % text)
            out.append(_UNESCAPED[text[index + 1]])
            index += 2
        else:
            out.append(char)
            index += 1
    return "".join(out)


def read_registry_text(text):
    """The keys of a registry file as the server writes it: {key path: {name: value}}, with
    DWORDs as ints, texts as strs and hex values as bytes. Raises ValueError on any line it
    cannot read, so a cut or mangled file never passes for a whole one."""
    lines = [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]
    if lines[0] != "Windows Registry Editor Version 5.00" or lines[-1] != "":
        raise ValueError("no registry header, or a file cut inside its last line")
    keys, current, index = {}, None, 1
    while index < len(lines):
        line = lines[index]
        index += 1
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
            continue
        match = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=(.*)', line)
        if current is None or not match:
            raise ValueError("unreadable line %d: %r" % (index, line))
        name, data = _registry_string(match.group(1)), match.group(2)
        if data.startswith('"') and data.endswith('"') and len(data) >= 2:
            current[name] = _registry_string(data[1:-1])
        elif re.fullmatch(r"dword:[0-9a-f]{8}", data):
            current[name] = int(data[6:], 16)
        elif re.fullmatch(r"hex(\([0-9a-f]+\))?:.*", data):
            listed = data.split(":", 1)[1]
            while listed.endswith("\\"):
                if index >= len(lines) or not lines[index].startswith("  "):
                    raise ValueError("hex list of %r continued past its end" % name)
                listed = listed[:-1] + lines[index].strip()
                index += 1
            current[name] = bytes(int(byte, 16) for byte in listed.split(",") if byte)
        else:
            raise ValueError("unreadable value of %r: %r" % (name, data))
    return keys

class VintrellServer:
    """The server as a child process with its own home folder.

    files: relative path -> text, written into the home before the start (log4j.xml...).
    settings, defaults: registry values under "\\Settings" and "\\Default" (see
    registry_text; ignored when files holds "registry.reg"). The server listens on self.port,
    a free port (never 21), unless defaults name a ListenPort. env: extra environment variables.
    nofile: (soft, hard) descriptor limit the program starts with, as a service manager sets it.
    launcher: words before the program (["nohup"]: it starts as nohup starts it).
    pick_soap_port: SOAPPort under "\\Settings" is a free port too, self.soap_port.
    keys: further registry keys below the server's key (see registry_text).
    registry_tail: text added after the registry's keys (hand-edited lines).
    separate_stderr: standard error is collected apart (errors()) instead of with the output.
    Each server keeps to its home: its own one-instance lock (named after the home, so servers
    of parallel tests do not find each other), per-user registry and system-log socket (where
    nothing listens, unless env names another).
    """

    def __init__(self, files=None, args=("-Service",), settings=None, defaults=None, env=None,
                 nofile=None, separate_stderr=False, launcher=(), pick_soap_port=False,
                 keys=None, registry_tail=""):
        self.home = tempfile.mkdtemp(prefix="vintrell-home-")
        files = dict(files or {})
        defaults = dict(defaults or {})
        settings = dict(settings or {})
        # A port picked here may be picked anew (start_listening); one the test gave is its own.
        own_registry = "registry.reg" not in files
        self._picks_port = "ListenPort" not in defaults and own_registry
        self._picks_soap_port = pick_soap_port and "SOAPPort" not in settings and own_registry
        if "ListenPort" not in defaults:
            defaults["ListenPort"] = free_port()
        self.port = defaults["ListenPort"]
        self.soap_port = None
        if pick_soap_port:
            self.soap_port = settings["SOAPPort"] = settings.get("SOAPPort") or free_port()
        self._settings, self._defaults, self._keys = settings, defaults, keys
        self._registry_tail = registry_tail
        self._listened = False
        files.setdefault("registry.reg", self._registry())
        for relative, text in files.items():
            self._write(relative, text)
        self.args = list(args)
        self.launcher = list(launcher)
        self.env = {"VINTRELL_HOME": self.home,
                    "VINTRELL_INSTANCE_NAME": "vintrell-test-" + os.path.basename(self.home),
                    "XDG_CONFIG_HOME": os.path.join(self.home, "user-config"),
                    "VINTRELL_SYSLOG_SOCKET": os.path.join(self.home, "no-syslog")}
        self.env.update(env or {})
        self.nofile = nofile
        self.separate_stderr = separate_stderr
        self.process = None
        self.returncode = None
        self._lines = []
        self._error_lines = []
        self._changed = threading.Condition()
        self._reader = None
        end_at_exit(self._end_at_exit)

    def _write(self, relative, text):
        path = os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # The server keeps its registry private (0600), as every file it writes itself.
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with open(descriptor, "w", encoding="utf-8", newline="") as handle:
            handle.write(text)

    def start_listening(self, attempts=5, timeout=30):
        """Starts the program and waits until it listens on 127.0.0.1 (and for remote
        administration with pick_soap_port). When a port picked here was taken by another
        program meanwhile (the program says PORT_TAKEN), new ones are picked and the program
        started again; only until it first listened, though: from then on the ports are the
        home's own (the program may have saved them, a test compares them), and a restart
        keeps them."""
        listening = ["located at 127.0.0.1"]
        if self.soap_port:
            listening.append("Remote administration listening on port")
        for attempt in range(attempts):
            self.start()
            deadline = time.monotonic() + timeout
            with self._changed:
                while not all(any(text in line for line in self._lines) for text in listening):
                    left = deadline - time.monotonic()
                    taken = (not self._listened and (self._picks_port or self._picks_soap_port)
                             and port_taken(self._lines))
                    if taken or left <= 0 or self.process.poll() is not None:
                        break
                    self._changed.wait(min(left, 0.5))
                else:
                    self._listened = True
                    return self
            if not (taken and attempt + 1 < attempts):
                raise AssertionError("the server does not listen on 127.0.0.1; output:\n%s"
                                     % "\n".join(self.output()))
            self.stop()
            if self._picks_port:
                self.port = self._defaults["ListenPort"] = free_port()
            if self._picks_soap_port:
                self.soap_port = self._settings["SOAPPort"] = free_port()
            self._write("registry.reg", self._registry())
        return self

    def _registry(self):
        return registry_text(self._settings, self._defaults, self._keys) + self._registry_tail

    def start(self):
        """Starts the program; after a stop it starts again in the same home, with a fresh log."""
        env = dict(os.environ, **self.env)
        self.returncode = None
        with self._changed:
            self._lines = []
        limit = None
        if self.nofile:
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, self.nofile)
        with self._changed:
            self._error_lines = []
        self.process = subprocess.Popen(
            [*self.launcher, os.environ["VINTRELL_BIN"], *self.args], env=env, cwd=self.home,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE if self.separate_stderr else subprocess.STDOUT,
            preexec_fn=limit)
        self._reader = threading.Thread(target=self._collect,
                                        args=(self.process.stdout, self._lines), daemon=True)
        self._reader.start()
        self._error_reader = None
        if self.separate_stderr:
            self._error_reader = threading.Thread(
                target=self._collect, args=(self.process.stderr, self._error_lines), daemon=True)
            self._error_reader.start()
        return self

    def _collect(self, stream, lines):
        for raw in stream:
            with self._changed:
                lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def errors(self):
        """Every line written on standard error so far (with separate_stderr)."""
        with self._changed:
            return list(self._error_lines)

    def output(self):
        """Every line the process wrote so far."""
        with self._changed:
            return list(self._lines)

    # What a desktop run says on standard error when it shows no window.
    NO_WINDOW = "the server runs without the administration window"

    def report(self, log_lines=30):
        """What the program said, for a failure: whether it runs or how it ended, and whether
        headless; its output; the last lines of its log file."""
        lines = self.output() + self.errors()
        if self.process is None:
            state = "not started"
        elif self.process.poll() is None:
            state = "running"
        else:
            state = "ended with exit code %d" % self.process.returncode
        if any(self.NO_WINDOW in line for line in lines):
            state += ", headless (no window)"
        try:
            with open(os.path.join(self.home, "Log", "vintrell.log"), "rb") as log:
                tail = log.read().decode("utf-8", "replace").splitlines()[-log_lines:]
        except OSError as error:
            tail = ["(unreadable: %s)" % error]
        return ("the program (%s) said:\n%s\nthe last lines of its log file:\n%s"
                % (state, "\n".join(lines) or "nothing", "\n".join(tail)))

    def wait_for_log(self, text, timeout=30):
        """Waits until a line of the console log holds text; fails when the process ends first."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not any(text in line for line in self._lines):
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise AssertionError(
                        "no log line with %r; output:\n%s" % (text, "\n".join(self._lines)))
                self._changed.wait(min(left, 0.5))

    def stop(self, sig=signal.SIGTERM, timeout=60):
        """Sends sig and waits for the end; returns the exit code."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            self.returncode = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.returncode = self.process.wait()
            raise AssertionError("the server did not stop within %s s" % timeout)
        self._reader.join(timeout)
        self.process.stdout.close()
        if self._error_reader:
            self._error_reader.join(timeout)
            self.process.stderr.close()
        return self.returncode

    def _end_at_exit(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        try:
            if self.process and self.returncode is None:
                self.stop()
        finally:
            shutil.rmtree(self.home, ignore_errors=True)
        return False


def start_server(users=(), settings=None):
    """A started server whose users file holds users; stopped by the caller's cleanup."""
    server = VintrellServer(settings=settings)
    users_file.write_users_file(os.path.join(server.home, "users.pro"), users)
    try:
        server.start_listening()
        server.wait_for_log("FTP server started")
    except AssertionError:
        server.__exit__(None, None, None)
        raise
    return server


def stop_server(server):
    code = server.stop()
    server.__exit__(None, None, None)
    assert code == 0, "exit code %s" % code
