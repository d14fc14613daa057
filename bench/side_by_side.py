#!/usr/bin/env python3
"""Our server side by side with two other FTP servers (vsftpd and pure-ftpd, black boxes run
from their Debian packages), on loopback, in one run. Started by scripts/bench, which installs
and builds what this needs; run as root (the peers log in a local account made here).

    side_by_side.py --program build-bench/gui/vintrell --work build-bench [--quick]

Every server serves the same folder to the same account name and password. Each measurement
runs in rounds: a round measures every server once, in an order that rotates from round to
round, so the servers meet the same state of the machine and none always goes first. The table
shows the median over the rounds, with each figure as a ratio to the best peer's, and goes to
bench/results/latest.md as well as stdout. Two clients: this Python process (no client start-up
is timed) and curl, a process per transfer or session, timed by curl itself.
"""

import argparse
import concurrent.futures
import ftplib
import math
import os
import platform
import pwd
import resource
import secrets
import selectors
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(SOURCE, "tests", "support")]

from ftps_client import SessionReusingFtpTls, client_context, make_certificate  # noqa: E402
from process_figures import fd_count, memory_kib, thread_count  # noqa: E402
from users_file import DOWNLOAD, Root, User, write_users_file  # noqa: E402
from vintrell_server import VintrellServer, free_port, registry_text  # noqa: E402

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB
MB = 1000 * 1000  # throughput is in decimal megabytes per second

ACCOUNT = "vintrellbench"
ACCOUNT_COMMENT = "Vintrell benchmark account"
TIMEOUT_S = 60
BURST_TIMEOUT_S = 10  # a burst session that takes longer counts as not completed

# Sizes and counts: the full run, and a quick one for trying the benchmark out.
# idle_sessions is the most held at once (pure-ftpd turns away its 1,001st session whatever
# its --maxclientsnumber, and the fresh client's come on top); the descriptor limit may allow
# fewer (see idle_session_count). held_sessions: sessions of a fresh client timed while they
# are held.
FULL = dict(rounds=5, big_bytes=GIB, text_bytes=100 * MIB, sessions=200, clients=100,
            client_bytes=10 * MIB, burst=100, idle_sessions=900, held_sessions=100)
QUICK = dict(rounds=1, big_bytes=128 * MIB, text_bytes=16 * MIB, sessions=40, clients=20,
             client_bytes=4 * MIB, burst=100, idle_sessions=200, held_sessions=20)
# Descriptors an idle session holds in our server (its socket, the copy its thread watches and
# its stop event), and those the servers and the client keep besides.
DESCRIPTORS_PER_SESSION = 3
DESCRIPTOR_RESERVE = 200


class Unsupported(Exception):
    """The server does not offer what a measurement needs (shown as n/a)."""


# --- the servers

def process_tree(root_pid):
    """root_pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, queue = [], [root_pid]
    while queue:
        pid = queue.pop()
        found.append(pid)
        queue.extend(children.get(pid, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            total += memory_kib(pid, ("Pss",))["Pss"]
        except OSError:
            pass  # a session process that just left
    return total


class Target:
    """One server under measurement: its process, port and passive ports."""

    name = ""
    supports_mode_z = False

    def __init__(self, work, port, passive_ports):
        self.work = work
        self.port = port
        self.passive_ports = passive_ports
        self.process = None

    @property
    def pid(self):
        return self.process.pid

    def resources(self):
        """What must come back to its start value once the sessions leave."""
        return {"processes": len(process_tree(self.pid))}

    def wait_until_ready(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("%s ended at start-up (exit %s); see %s"
                                   % (self.name, self.process.returncode, self.work))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as probe:
                    if probe.recv(1024).startswith(b"220"):
                        return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("%s does not answer on port %d" % (self.name, self.port))

    def stop(self):
        """Ends the server and any session process left below it, each by its own pid."""
        if self.process is None or self.process.poll() is not None:
            return
        for pid in reversed(process_tree(self.pid)):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Vintrell(Target):
    name = "Vintrell"
    supports_mode_z = True

    def __init__(self, work, port, passive_ports, program, files, certificate, key, password):
        super().__init__(work, port, passive_ports)
        os.environ["VINTRELL_BIN"] = program
        # Listen on loopback only: every other local address gets an inactive interface.
        others = {address: {"InterfaceActive": 0} for address in local_ipv4_addresses()
                  if not address.startswith("127.")}
        registry = registry_text(
            settings={"AllowSSL": 1, "ServerCertificate": certificate, "ServerPrivateKey": key,
                      "UseOptimizedSendFile": 1, "StartPASVPort": passive_ports[0],
                      "EndPASVPort": passive_ports[1]},
            defaults={"ListenPort": port, "ConnectionLimit": 10000}, keys=others)
        self.server = VintrellServer(files={"registry.reg": registry})
        write_users_file(os.path.join(self.server.home, "users.pro"),
                         [User(ACCOUNT, password, [Root("Files", files, DOWNLOAD)],
                               simple_directories=True)])

    def start(self):
        self.process = self.server.start().process
        self.server.wait_for_log("located at 127.0.0.1")
        self.wait_until_ready()

    def resources(self):
        return {"threads": thread_count(self.pid), "fds": fd_count(self.pid)}

    def stop(self):
        if self.process is not None:
            self.server.__exit__(None, None, None)


class Vsftpd(Target):
    name = "vsftpd"

    def __init__(self, work, port, passive_ports, peers, certificate, key):
        super().__init__(work, port, passive_ports)
        self.program = os.path.join(peers, "vsftpd", "usr", "sbin", "vsftpd")
        empty = os.path.join(work, "vsftpd-empty")  # its sessions' empty chroot
        os.makedirs(empty, mode=0o755, exist_ok=True)
        self.config = os.path.join(work, "vsftpd.conf")
        options = {
            "listen": "YES", "listen_ipv6": "NO", "listen_address": "127.0.0.1",
            "listen_port": port, "background": "NO", "anonymous_enable": "NO",
            "local_enable": "YES", "write_enable": "NO", "pam_service_name": "vintrell",
            "secure_chroot_dir": empty, "pasv_min_port": passive_ports[0],
            "pasv_max_port": passive_ports[1], "max_clients": 0, "max_per_ip": 0,
            "ssl_enable": "YES", "rsa_cert_file": certificate, "rsa_private_key_file": key,
            "ssl_ciphers": "HIGH", "require_ssl_reuse": "NO",
            "force_local_logins_ssl": "NO", "force_local_data_ssl": "NO",
            "xferlog_enable": "NO", "syslog_enable": "NO"}
        with open(self.config, "w") as handle:
            handle.writelines("%s=%s\n" % item for item in options.items())

    def start(self):
        log = open(os.path.join(self.work, "vsftpd.out"), "wb")
        self.process = subprocess.Popen([self.program, self.config], stdout=log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        self.wait_until_ready()


class PureFtpd(Target):
    name = "pure-ftpd"

    def __init__(self, work, port, passive_ports, peers, certificate, key):
        super().__init__(work, port, passive_ports)
        self.command = [
            os.path.join(peers, "pure-ftpd", "usr", "sbin", "pure-ftpd"),
            "--bind", "127.0.0.1,%d" % port, "--passiveportrange", "%d:%d" % passive_ports,
            "--login", "unix", "--noanonymous", "--maxclientsnumber", "10000",
            "--maxclientsperip", "10000", "--dontresolve", "--tls", "1",
            "--certfile", "%s,%s" % (certificate, key)]

    def start(self):
        log = open(os.path.join(self.work, "pure-ftpd.out"), "wb")
        self.process = subprocess.Popen(self.command, stdout=log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        log.close()
        self.wait_until_ready()


def local_ipv4_addresses():
    output = subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True,
                            text=True, check=True).stdout
    return [fields[3].split("/")[0] for fields in map(str.split, output.splitlines())]


def free_port_range(count, start=20000, stop=32000):
    """count consecutive ports below the ephemeral range that nothing is bound to now."""
    base = start + secrets.randbelow((stop - start) // count) * count
    for base in list(range(base, stop - count, count)) + list(range(start, base, count)):
        try:
            for port in range(base, base + count):
                with socket.socket() as probe:
                    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    probe.bind(("127.0.0.1", port))
            return base
        except OSError:
            continue
    raise RuntimeError("no %d free consecutive ports" % count)


# --- the account and the files

class PeerAccount:
    """The local account the peers log in: a cheap (MD5-crypt) hash of a random password, the
    shared files as its home, and /bin/sh (pure-ftpd turns away shells not in /etc/shells).
    Removed again on leaving."""

    def __init__(self, home, password):
        self.home = home
        self.password = password

    def __enter__(self):
        try:
            existing = pwd.getpwnam(ACCOUNT)
        except KeyError:
            existing = None
        if existing is not None:
            if existing.pw_gecos != ACCOUNT_COMMENT:
                raise RuntimeError("an account %r exists that this benchmark did not make"
                                   % ACCOUNT)
            self._remove()  # left by an interrupted run
        digest = subprocess.run(["openssl", "passwd", "-1", "-stdin"], input=self.password,
                                capture_output=True, text=True, check=True).stdout.strip()
        subprocess.run(["useradd", "--no-create-home", "--home-dir", self.home, "--shell",
                        "/bin/sh", "--comment", ACCOUNT_COMMENT, "--password", digest,
                        ACCOUNT], check=True)
        return self

    def __exit__(self, *exc):
        self._remove()
        return False

    @staticmethod
    def _remove():
        subprocess.run(["userdel", ACCOUNT], check=False)


def make_files(folder, sizes):
    """The served files: random big.bin and ten.bin, compressible text.txt. Reused when a
    file of the right size is there already; read once, so all are in the page cache."""
    os.makedirs(folder, mode=0o755, exist_ok=True)
    os.chmod(folder, 0o755)
    line = ("%08d 2024-05-17T10:%02d:%02d INFO request from 127.0.0.1 served "
            "/files/report-%d.html in %d ms\n")
    wanted = {"big.bin": (sizes["big_bytes"], None), "ten.bin": (sizes["client_bytes"], None),
              "text.txt": (sizes["text_bytes"], line)}
    for name, (size, pattern) in wanted.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path) or os.path.getsize(path) != size:
            with open(path, "wb") as handle:
                written, number = 0, 0
                while written < size:
                    if pattern:
                        chunk = "".join(pattern % (number + i, i % 60, i % 59, i % 1000, i % 97)
                                        for i in range(4096)).encode()
                        number += 4096
                    else:
                        chunk = os.urandom(4 * MIB)
                    chunk = chunk[:size - written]
                    handle.write(chunk)
                    written += len(chunk)
        os.chmod(path, 0o644)
        with open(path, "rb") as handle:
            while handle.read(8 * MIB):
                pass


# --- the client

_client_context = []


def login(target, tls=False, timeout=TIMEOUT_S):
    # One TLS context for every session: making one loads the system's CA store, which would
    # cost each session more than the server's share.
    if tls and not _client_context:
        _client_context.append(client_context())
    client = SessionReusingFtpTls(context=_client_context[0]) if tls else ftplib.FTP()
    client.connect("127.0.0.1", target.port, timeout=timeout)
    client.login(ACCOUNT, target.password)
    if tls:
        client.prot_p()
    return client


def download(client, name, mode_z=False):
    """RETR of name, read as fast as it comes: (payload bytes, bytes on the wire)."""
    client.voidcmd("TYPE I")
    if mode_z:
        try:
            client.voidcmd("MODE Z")
        except ftplib.error_perm as refused:
            raise Unsupported(str(refused))
    inflater = zlib.decompressobj() if mode_z else None
    buffer = bytearray(MIB)
    view = memoryview(buffer)
    payload = wire = 0
    connection = client.transfercmd("RETR " + name)
    with connection:
        while True:
            count = connection.recv_into(buffer)
            if not count:
                break
            wire += count
            if inflater:
                payload += len(inflater.decompress(view[:count]))
            else:
                payload += count
        if inflater:
            payload += len(inflater.flush())
        if isinstance(connection, ssl.SSLSocket):
            connection.unwrap()
    client.voidresp()
    if mode_z:
        client.voidcmd("MODE S")
    return payload, wire


def timed_download(target, name, size, tls=False, mode_z=False):
    """(MB/s, bytes on the wire, the client's CPU use in % of one core)."""
    client = login(target, tls)
    try:
        started, cpu = time.perf_counter(), time.process_time()
        payload, wire = download(client, name, mode_z)
        seconds, cpu = time.perf_counter() - started, time.process_time() - cpu
    finally:
        client.close()
    if payload != size:
        raise RuntimeError("%s sent %d bytes of %s, not %d" % (target.name, payload, name, size))
    return payload / MB / seconds, wire, 100 * cpu / seconds


def curl(target, path, tls, output=os.devnull):
    """One curl process fetching path (a file, or a listing for a path ending in /): curl's
    own figures (size_download, time_pretransfer, time_total), and its CPU time in seconds.
    The account goes in on standard input, so no password shows in the process list."""
    command = ["curl", "--silent", "--show-error", "--config", "-", "--output", output,
               "--max-time", str(TIMEOUT_S * 10), "--write-out",
               "%{size_download} %{time_pretransfer} %{time_total}"]
    if tls:
        command += ["--ssl-reqd", "--cacert", target.certificate]
    command.append("ftp://127.0.0.1:%d/%s" % (target.port, path))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(command, input='user = "%s:%s"\n' % (ACCOUNT, target.password),
                            capture_output=True, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        raise RuntimeError("curl on %s: exit %d, %s" % (target.name, result.returncode,
                                                         result.stderr.strip()))
    size, pretransfer, total = result.stdout.split()
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return int(size), float(pretransfer), float(total), cpu


def curl_download(target, name, size, tls=False):
    """(MB/s, the client's CPU use in % of one core) of curl's RETR of name: the time from
    the end of login and data-connection set-up (time_pretransfer) to the end (time_total),
    as the Python client times from TYPE I to the last byte."""
    received, pretransfer, total, cpu = curl(target, name, tls)
    if received != size:
        raise RuntimeError("%s sent %d bytes of %s to curl, not %d"
                           % (target.name, received, name, size))
    seconds = total - pretransfer
    return received / MB / seconds, 100 * cpu / seconds


def curl_session(target):
    """curl's login, EPSV and LIST, in milliseconds (time_total: from the connect to the
    listing's end, without curl's start-up)."""
    _, _, total, _ = curl(target, "", False)
    return total * 1000


def one_session(target, tls):
    """login + PASV + LIST + QUIT, in milliseconds."""
    started = time.perf_counter()
    client = login(target, tls)
    lines = []
    client.retrlines("LIST", lines.append)
    client.quit()
    elapsed = (time.perf_counter() - started) * 1000
    if not any("big.bin" in line for line in lines):
        raise RuntimeError("%s listed %r" % (target.name, lines))
    return elapsed


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(len(ordered) * fraction) - 1)]


def run_together(count, work):
    """Runs work(index) on count threads released at the same moment: (results, the moment
    of the release). A failure is the exception in place of the result."""
    barrier = threading.Barrier(count + 1)
    results = [None] * count

    def body(index):
        barrier.wait()
        try:
            results[index] = work(index)
        except Exception as failure:
            results[index] = failure

    threads = [threading.Thread(target=body, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    barrier.wait()
    started = time.perf_counter()
    for thread in threads:
        thread.join()
    return results, started


def read_all(connections):
    """Reads every connection to its end on this one thread: bytes per connection. (A thread
    per connection would spend the time handing Python's interpreter lock round.)"""
    received = {connection: 0 for connection in connections}
    buffer = bytearray(MIB)
    with selectors.DefaultSelector() as selector:
        for connection in connections:
            connection.setblocking(False)
            selector.register(connection, selectors.EVENT_READ)
        left = len(connections)
        while left:
            ready = selector.select(TIMEOUT_S)
            if not ready:
                raise RuntimeError("no data for %d s" % TIMEOUT_S)
            for key, _ in ready:
                try:
                    count = key.fileobj.recv_into(buffer)
                except BlockingIOError:
                    continue
                received[key.fileobj] += count
                if not count:
                    selector.unregister(key.fileobj)
                    left -= 1
    return [received[connection] for connection in connections]


def listen_overflows():
    output = subprocess.run(["nstat", "-asz", "TcpExtListenOverflows"], capture_output=True,
                            text=True, check=True).stdout
    return sum(int(line.split()[1]) for line in output.splitlines()
               if line.startswith("TcpExtListenOverflows"))


# --- the measurements: each returns {row key: figure} for one run on one server

def measure_plain(target, sizes):
    speed, _, client_cpu = timed_download(target, "big.bin", sizes["big_bytes"])
    return {"plain": speed, "plain_client": client_cpu}


def measure_plain_curl(target, sizes):
    speed, client_cpu = curl_download(target, "big.bin", sizes["big_bytes"])
    return {"plain_curl": speed, "plain_curl_client": client_cpu}


def measure_tls(target, sizes):
    speed, _, client_cpu = timed_download(target, "big.bin", sizes["big_bytes"], tls=True)
    return {"tls": speed, "tls_client": client_cpu}


def measure_tls_curl(target, sizes):
    speed, client_cpu = curl_download(target, "big.bin", sizes["big_bytes"], tls=True)
    return {"tls_curl": speed, "tls_curl_client": client_cpu}


def measure_mode_z(target, sizes):
    if not target.supports_mode_z:
        raise Unsupported("no MODE Z")
    speed, wire, _ = timed_download(target, "text.txt", sizes["text_bytes"], mode_z=True)
    return {"modez": speed, "modez_wire": wire / MIB}


def measure_sessions(target, sizes):
    figures = {}
    for tls, key in ((False, "session"), (True, "session_tls")):
        times = [one_session(target, tls) for _ in range(sizes["sessions"])]
        figures[key + "_p50"] = percentile(times, 0.50)
        figures[key + "_p99"] = percentile(times, 0.99)
    return figures


def measure_sessions_curl(target, sizes):
    # Plain only: curl ends every FTPS session with a wait of its own of about 200 ms,
    # whichever server it talks to, which would hide the servers' share.
    times = [curl_session(target) for _ in range(sizes["sessions"])]
    return {"session_curl_p50": percentile(times, 0.50),
            "session_curl_p99": percentile(times, 0.99)}


def measure_concurrent(target, sizes):
    clients = [login(target) for _ in range(sizes["clients"])]
    try:
        def start(index):
            clients[index].voidcmd("TYPE I")
            return clients[index].transfercmd("RETR ten.bin")

        connections, started = run_together(len(clients), start)
        failed = [result for result in connections if isinstance(result, Exception)]
        if failed:
            raise RuntimeError("%d of %d downloads did not start: %r"
                               % (len(failed), len(clients), failed[0]))
        received = read_all(connections)
        seconds = time.perf_counter() - started
        for client, connection in zip(clients, connections):
            connection.close()
            client.voidresp()
    finally:
        for client in clients:
            client.close()
    if any(count != sizes["client_bytes"] for count in received):
        raise RuntimeError("short downloads: %r" % received)
    return {"concurrent": sum(received) / MB / seconds}


def measure_burst(target, sizes):
    def session(tls):
        client = login(target, tls, BURST_TIMEOUT_S)
        client.quit()
        return True

    figures = {}
    for tls, key in ((False, "burst"), (True, "burst_tls")):
        before = listen_overflows()
        results, started = run_together(sizes["burst"], lambda index: session(tls))
        figures[key + "_wall"] = time.perf_counter() - started
        figures[key + "_done"] = sum(result is True for result in results)
        figures[key + "_overflows"] = listen_overflows() - before
    return figures


def open_idle_session(target):
    connection = socket.create_connection(("127.0.0.1", target.port), timeout=TIMEOUT_S)
    stream = connection.makefile("rb")
    try:
        for command, expected in ((None, b"220"), (b"USER " + ACCOUNT.encode(), b"331"),
                                  (b"PASS " + target.password.encode(), b"230")):
            if command:
                connection.sendall(command + b"\r\n")
            reply = stream.readline()
            while reply[3:4] == b"-" or not reply[:3].isdigit():
                reply = stream.readline()
            if not reply.startswith(expected):
                raise RuntimeError("%s answered %r" % (target.name, reply))
    except BaseException:
        connection.close()
        raise
    finally:
        stream.close()
    return connection


def idle_session_count(wanted):
    """As many idle sessions as the descriptor hard limit allows (the servers and this client
    run under it), up to wanted."""
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard == resource.RLIM_INFINITY:
        return wanted
    return max(1, min(wanted, (hard - DESCRIPTOR_RESERVE) // DESCRIPTORS_PER_SESSION))


def measure_memory(target, sizes):
    before_resources = target.resources()
    before_pss = pss_kib(process_tree(target.pid))
    opened = []
    try:
        with concurrent.futures.ThreadPoolExecutor(32) as pool:
            for connection in pool.map(lambda index: open_idle_session(target),
                                       range(sizes["idle_sessions"])):
                opened.append(connection)
        time.sleep(1)  # let the sessions settle into their idle wait
        with_sessions = pss_kib(process_tree(target.pid))
        # A fresh client is served as fast while the idle sessions are held.
        held = [one_session(target, False) for _ in range(sizes["held_sessions"])]
    finally:
        for connection in opened:
            connection.close()
    deadline = time.monotonic() + 60
    after = target.resources()
    while after != before_resources and time.monotonic() < deadline:
        time.sleep(0.1)
        after = target.resources()
    back = ", ".join("%s %d→%d" % (name, before_resources[name], after[name])
                     for name in before_resources)
    return {"pss": (with_sessions - before_pss) / len(opened),
            "held_p50": percentile(held, 0.5),
            "baseline": ("yes" if after == before_resources else "NO") + " (" + back + ")"}


# Each measurement with the rows it fills.
MEASUREMENTS = [
    (measure_plain, ("plain", "plain_client")),
    (measure_plain_curl, ("plain_curl", "plain_curl_client")),
    (measure_tls, ("tls", "tls_client")),
    (measure_tls_curl, ("tls_curl", "tls_curl_client")),
    (measure_mode_z, ("modez", "modez_wire")),
    (measure_sessions, ("session_p50", "session_p99", "session_tls_p50", "session_tls_p99")),
    (measure_sessions_curl, ("session_curl_p50", "session_curl_p99")),
    (measure_concurrent, ("concurrent",)),
    (measure_burst, tuple(prefix + suffix for prefix in ("burst", "burst_tls")
                          for suffix in ("_done", "_wall", "_overflows"))),
    (measure_memory, ("pss", "held_p50", "baseline")),
]

# Measurements that run fewer rounds than the others: thousands of sessions per server
# make a round of the memory rows cost minutes.
ROUND_LIMITS = {"measure_memory": 3}


def rounds_of(measure, sizes):
    return min(sizes["rounds"], ROUND_LIMITS.get(measure.__name__, sizes["rounds"]))


# Goals: their text and a test of our figure, given the best peer's figure and the sizes.
def at_most(limit, text):
    return (text, lambda ours, best, sizes: ours <= limit)


AS_BEST_PEER = ("≥ 1.0× best peer", lambda ours, best, sizes: ours >= best)
ALL_COMPLETED = ("all", lambda ours, best, sizes: ours == sizes["burst"])


def burst_rows(key, label, wall_goal):
    return [
        (key + "_done", label + " of {burst} sessions: completed", "{:.0f}", True,
         ALL_COMPLETED),
        (key + "_wall", label + " wall time, s", "{:.2f}", False, wall_goal),
        (key + "_overflows", label + " listen-queue overflows", "{:.0f}", False,
         at_most(0, "0")),
    ]


# Rows of the table: key, label, format, higher is better (None: no ratio), goal or None.
ROWS = [
    ("plain", "Plain download of {big}, Python, MB/s", "{:,.0f}", True, AS_BEST_PEER),
    ("plain_client", "(the client's CPU meanwhile, % of a core)", "{:.0f}", None, None),
    ("plain_curl", "Plain download of {big}, curl, MB/s", "{:,.0f}", True, AS_BEST_PEER),
    ("plain_curl_client", "(curl's CPU meanwhile, start-up included, % of a core)", "{:.0f}",
     None, None),
    ("tls", "FTPS (PROT P) download of {big}, Python, MB/s", "{:,.0f}", True, AS_BEST_PEER),
    ("tls_client", "(the client's CPU meanwhile, % of a core)", "{:.0f}", None, None),
    ("tls_curl", "FTPS (PROT P) download of {big}, curl, MB/s", "{:,.0f}", True,
     AS_BEST_PEER),
    ("tls_curl_client", "(curl's CPU meanwhile, start-up included, % of a core)", "{:.0f}",
     None, None),
    ("modez", "MODE Z download of {text} text, MB/s", "{:,.0f}", True, None),
    ("modez_wire", "MODE Z bytes on the wire, MiB", "{:,.1f}", False, None),
    ("session_p50", "Session (login, PASV, LIST, QUIT), Python, p50, ms", "{:,.2f}", False,
     at_most(3, "≤ 3 ms")),
    ("session_p99", "Session, Python, p99, ms", "{:,.2f}", False, None),
    ("session_tls_p50", "FTPS session, Python, p50, ms", "{:,.2f}", False,
     at_most(10, "≤ 10 ms")),
    ("session_tls_p99", "FTPS session, Python, p99, ms", "{:,.2f}", False, None),
    ("session_curl_p50", "Session (login, EPSV, LIST), curl, p50, ms", "{:,.2f}", False,
     None),
    ("session_curl_p99", "Session, curl, p99, ms", "{:,.2f}", False, None),
    ("concurrent", "{clients} clients × {client} download, aggregate MB/s", "{:,.0f}", True,
     ("≥ 1,000 MB/s", lambda ours, best, sizes: ours >= 1000)),
    *burst_rows("burst", "Burst", at_most(1, "≤ 1 s")),
    *burst_rows("burst_tls", "FTPS burst", at_most(5, "≤ 5 s")),
    ("pss", "Pss per idle session ({idle} open), KiB", "{:,.0f}", False,
     at_most(256, "≤ 256 KiB")),
    ("held_p50", "Session p50 while they are held, ms", "{:,.2f}", False, None),
    ("baseline", "Back to the start once the sessions left", "{}", None,
     ("yes", lambda ours, best, sizes: ours.startswith("yes"))),
]


def curl_version():
    return " ".join(subprocess.run(["curl", "--version"], capture_output=True, text=True,
                                   check=True).stdout.split()[:2])


def load_average():
    """The 1- and 5-minute load averages."""
    return os.getloadavg()[:2]


def size_text(size):
    return "%d GiB" % (size // GIB) if size % GIB == 0 else "%d MiB" % (size // MIB)


def median(values):
    if not values:
        return None
    if isinstance(values[0], str):
        return values[-1]  # a verdict: the last run's
    return statistics.median(values)


def table(targets, figures, sizes, mode, notes, load):
    ours, peers = targets[0], targets[1:]
    labels = dict(big=size_text(sizes["big_bytes"]), text=size_text(sizes["text_bytes"]),
                  clients=sizes["clients"], client=size_text(sizes["client_bytes"]),
                  burst=sizes["burst"], idle="{:,}".format(sizes["idle_sessions"]))
    lines = ["| Measurement | " + " | ".join(t.name for t in targets) + " | Goal | Met |",
             "|---|" + "---:|" * len(targets) + "---|---|"]
    for key, label, form, higher, goal in ROWS:
        values = {t.name: figures[t.name].get(key) for t in targets}
        numbers = [values[p.name] for p in peers if isinstance(values[p.name], (int, float))]
        best = (max(numbers) if higher else min(numbers)) if numbers and higher is not None \
            else None
        cells = []
        for t in targets:
            value = values[t.name]
            if value is None or isinstance(value, Exception):
                cells.append("n/a" if value is None or isinstance(value, Unsupported)
                             else "failed")
                continue
            cell = form.format(value)
            if best and isinstance(value, (int, float)):
                cell += " (%.2f×)" % (value / best)
            cells.append(cell)
        goal_text, met = "", ""
        if goal:
            goal_text = goal[0]
            ours_value = values[ours.name]
            if ours_value is not None and not isinstance(ours_value, Exception):
                if best is None and "peer" in goal_text:
                    met = "?"
                else:
                    met = "yes" if goal[1](ours_value, best, sizes) else "**no**"
        lines.append("| " + label.format(**labels) + " | " + " | ".join(cells) + " | "
                     + goal_text + " | " + met + " |")
    header = [
        "# Side by side on loopback",
        "",
        "%s run, %s: %d rounds (the memory rows: %d), each measuring every server once in "
        "an order that rotates from round to round (a measurement's rounds run back to back, "
        "before the next measurement's); the median over the rounds. (r×) is the figure "
        "divided by the best peer's (higher is better for MB/s and completed sessions, lower "
        "for the rest). MB = 10^6 bytes."
        % (mode, time.strftime("%Y-%m-%d %H:%M"), sizes["rounds"],
           rounds_of(measure_memory, sizes)),
        "Machine: %d CPUs, Linux %s; load average (1 min / 5 min) %.1f / %.1f at the start, "
        "%.1f / %.1f at the end. Clients: one Python %s process (rows \"Python\"), and %s, "
        "a process per transfer or session (rows \"curl\")."
        % ((os.cpu_count(), platform.release()) + load["start"] + load["end"]
           + (platform.python_version(), curl_version())),
        "",
    ]
    return "\n".join(header + lines + [""] + ["- " + note for note in notes]) + "\n"


# --- the run

def collect(targets, sizes, notes):
    figures = {t.name: {} for t in targets}
    for measure, keys in MEASUREMENTS:
        runs = {t.name: [] for t in targets}
        for run in range(rounds_of(measure, sizes)):
            # Each round starts with another server, so none always goes first.
            for target in targets[run % len(targets):] + targets[:run % len(targets)]:
                print("%s, round %d: %s" % (measure.__name__[8:], run + 1, target.name),
                      file=sys.stderr, flush=True)
                try:
                    runs[target.name].append(measure(target, sizes))
                except Unsupported as missing:
                    runs[target.name].append(missing)
                except Exception as failure:
                    print("  failed: %r" % failure, file=sys.stderr, flush=True)
                    runs[target.name].append(failure)
        for target in targets:
            results = runs[target.name]
            good = [result for result in results if isinstance(result, dict)]
            if not good:
                for key in keys:
                    figures[target.name][key] = results[-1]
                if not isinstance(results[-1], Unsupported):
                    notes.append("%s, %s: %r" % (target.name, measure.__name__[8:],
                                                 results[-1]))
                continue
            for key in keys:
                figures[target.name][key] = median([result[key] for result in good])
    return figures


def stop_on_signals():
    """Ctrl-C, SIGTERM and SIGHUP end the run through the clean-up (servers, account), even
    when the shell that started it ignores them."""
    def leave(signum, frame):
        raise SystemExit("stopped by signal %d" % signum)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, leave)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built vintrell executable")
    parser.add_argument("--work", required=True, help="the benchmark's own folder")
    parser.add_argument("--quick", action="store_true", help="one round of smaller sizes")
    parser.add_argument("--output", default=os.path.join(HERE, "results", "latest.md"))
    options = parser.parse_args()
    sizes = dict(QUICK if options.quick else FULL)
    stop_on_signals()
    # Thousands of open sessions need more descriptors than the usual 1,024, here and in the
    # servers (which inherit the limit).
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sizes["idle_sessions"] = idle_session_count(sizes["idle_sessions"])

    work = os.path.abspath(options.work)
    peers = os.path.join(work, "peers")
    files = os.path.join(work, "files-quick" if options.quick else "files")
    make_files(files, sizes)
    certificate, key = make_certificate(work)
    password = secrets.token_hex(12)
    notes = ["vsftpd %s and pure-ftpd %s from their Debian packages, black boxes: each with "
             "its defaults but for loopback, ports, limits, logging and TLS (certificate; vsftpd: "
             "ciphers HIGH, data connections need not resume the TLS session)."
             % tuple(open(os.path.join(peers, name, "VERSION")).read().strip()
                     for name in ("vsftpd", "pure-ftpd")),
             "Vintrell: the Release build, a users-file account, kernel file sending on.",
             "The memory rows come last and hold thousands of sessions per server (vsftpd: "
             "processes), which raises the load average at the end by itself.",
             "Downloads: the Python client times from TYPE I to the last byte, reading into "
             "a 1 MiB buffer; curl writes to /dev/null and its time runs from its "
             "time_pretransfer (logged in, data connection set up) to its time_total, so "
             "neither its start-up nor the login is timed. Sessions: the Python client times "
             "login, PASV, LIST and QUIT; curl's time_total covers the connect, login, PWD, "
             "EPSV and LIST, without its start-up (plain sessions only: curl ends each FTPS "
             "session with a wait of its own of about 200 ms with every server). FTPS with "
             "curl: --ssl-reqd (AUTH TLS, PROT P) checking the bench's certificate."]

    base = free_port_range(3 * 2000)
    targets = [
        Vintrell(work, free_port(), (base, base + 1999), os.path.abspath(options.program),
                 files, certificate, key, password),
        Vsftpd(work, free_port(), (base + 2000, base + 3999), peers, certificate, key),
        PureFtpd(work, free_port(), (base + 4000, base + 5999), peers, certificate, key),
    ]
    for target in targets:
        target.password = password
        target.certificate = certificate
    with PeerAccount(files, password):
        try:
            for target in targets:
                target.start()
            load = {"start": load_average()}
            figures = collect(targets, sizes, notes)
            load["end"] = load_average()
        finally:
            for target in targets:
                target.stop()
    text = table(targets, figures, sizes, "Quick" if options.quick else "Full", notes, load)
    print(text)
    os.makedirs(os.path.dirname(options.output), exist_ok=True)
    with open(options.output, "w") as handle:
        handle.write(text)
    print("written to %s" % options.output, file=sys.stderr)


if __name__ == "__main__":
    main()
