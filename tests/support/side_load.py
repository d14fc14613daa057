"""Load to run beside the suite, as other programs on a busy CI machine give it.

    python3 tests/support/side_load.py ports [--seconds 300] [--listeners 300]
                                             [--connections 3000] [--hold-ms 50]
    python3 tests/support/side_load.py accounts [--seconds 300] [--steps 20] [--pool 30]

ports: other programs' listeners and outgoing connections on loopback.
  - --listeners times a second it listens on port 0, takes one connection and closes the
    accepted end first, so that the listener's port sits in TIME_WAIT for a minute (at 300 a
    second about 18,000 ports: the even half of the ephemeral range that a port-0 bind prefers
    fills up, and such binds get odd ports);
  - --connections times a second it makes a short outgoing loopback connection (an odd port of
    the ephemeral range, the ones connect prefers), holds it --hold-ms and resets it on close
    (SO_LINGER 0, so these leave no TIME_WAIT behind).
  A port picked by a port-0 probe and bound a moment later is then often taken meanwhile.
accounts (root): other programs adding and removing system accounts. --steps times a second it
  adds a throwaway account (useradd) and, once --pool of them exist, removes the oldest
  (userdel): /etc/passwd, /etc/shadow and /etc/group are rewritten all the time, their locks
  are often held, and accounts listed before one a test made keep disappearing. Its accounts
  are named vtside<pid>n<count>; they are removed at the end, and those of an earlier run
  that was killed at the next start.

  The account tools' own speed bounds --steps (about 3 a second on a loaded 2-core machine).

Either ends after --seconds, or on SIGINT or SIGTERM, and prints what it did every 10 s. Use
it for a bounded proof run: at the rates above it takes most of a core and many loopback ports.
Give the TIME_WAIT ports a minute to fill before the tests start, e.g.

    python3 tests/support/side_load.py ports --seconds 1200 & sleep 70
    ctest --test-dir build -R 'test_quiet_output|test_crash_safety|test_changes_survive' \
        --repeat until-fail:5 --output-on-failure
"""

import argparse
import collections
import multiprocessing
import os
import pwd
import signal
import socket
import struct
import subprocess
import sys
import time

REPORT_SECONDS = 10
ACCOUNT_PREFIX = "vtside"


class Stop(Exception):
    """SIGTERM, raised in the main thread so that clean-up runs."""


def _raise_stop(*_):
    raise Stop()


def paced(rate, until):
    """Yields how many actions are due now, so that at most rate a second are done until the
    time until (monotonic); sleeps in between. Work that falls behind (actions slower than the
    rate) is dropped, not made up in a burst."""
    began = time.monotonic()
    done = 0
    slack = max(1, int(rate / 10))
    while time.monotonic() < until:
        target = int((time.monotonic() - began) * rate)
        done = max(done, target - slack)
        if target <= done:
            time.sleep(0.001)
            continue
        due, done = target - done, target
        yield due


def time_waits(rate, until, counter):
    """Listeners on port 0 that close their accepted connection first: their ports stay in
    TIME_WAIT."""
    for due in paced(rate, until):
        for _ in range(due):
            with socket.socket() as listener, socket.socket() as client:
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                client.connect(listener.getsockname())
                accepted, _ = listener.accept()
                accepted.close()  # the active close: TIME_WAIT is on the listener's port
                client.recv(1)    # its end of stream; the client's close ends the exchange
        with counter.get_lock():
            counter.value += due


def acceptor(listener, until):
    """Takes the outgoing connections and closes them normally: the client end then holds its
    port until it resets the connection."""
    listener.settimeout(0.5)
    while time.monotonic() < until:
        try:
            accepted, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            time.sleep(0.01)  # out of descriptors for a moment
            continue
        accepted.close()


def outgoing(address, rate, hold_seconds, until, counter):
    """Short outgoing connections to address, each held hold_seconds and reset on close."""
    linger = struct.pack("ii", 1, 0)
    held = collections.deque()
    for due in paced(rate, until):
        now = time.monotonic()
        while held and held[0][0] <= now:
            held.popleft()[1].close()
        made = 0
        for _ in range(due):
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
            try:
                sock.connect(address)
            except OSError:
                sock.close()
                continue
            held.append((now + hold_seconds, sock))
            made += 1
        with counter.get_lock():
            counter.value += made
    for _, sock in held:
        sock.close()


def sockets_in_time_wait():
    """How many IPv4 TCP sockets of this machine are in TIME_WAIT (state 06)."""
    with open("/proc/net/tcp") as table:
        next(table)
        return sum(1 for line in table if line.split()[3] == "06")


def _child(target, *args):
    """A worker: SIGTERM ends it at once (the parent's handler is for the parent)."""
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    target(*args)


def run_ports(options):
    until = time.monotonic() + options.seconds
    context = multiprocessing.get_context("fork")
    waits = context.Value("q", 0)
    connections = context.Value("q", 0)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4096)
    workers = [
        context.Process(target=_child, args=(time_waits, options.listeners, until, waits)),
        context.Process(target=_child, args=(acceptor, listener, until)),
        context.Process(target=_child, args=(outgoing, listener.getsockname(),
                                             options.connections, options.hold_ms / 1000.0,
                                             until, connections)),
    ]
    for worker in workers:
        worker.daemon = True
        worker.start()
    listener.close()
    try:
        while time.monotonic() < until and all(worker.is_alive() for worker in workers):
            time.sleep(min(REPORT_SECONDS, max(0.0, until - time.monotonic())))
            print("ports: %d listeners closed into TIME_WAIT, %d outgoing connections; "
                  "%d sockets in TIME_WAIT" % (waits.value, connections.value,
                                              sockets_in_time_wait()), flush=True)
    finally:
        for worker in workers:
            if worker.is_alive():
                worker.terminate()
            worker.join()
    return 0 if all(worker.exitcode in (0, -signal.SIGTERM) for worker in workers) else 1


def account_tool(arguments):
    """Runs an account tool; True when it succeeded (it fails while another holds the lock)."""
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def remove_account(name, attempts=200):
    for _ in range(attempts):
        if account_tool(["userdel", name]):
            return True
        try:
            pwd.getpwnam(name)
        except KeyError:
            return True
        time.sleep(0.05)
    return False


def remove_leftovers():
    """Removes the accounts of earlier runs whose process is gone."""
    for entry in pwd.getpwall():
        rest = entry.pw_name[len(ACCOUNT_PREFIX):]
        if not entry.pw_name.startswith(ACCOUNT_PREFIX) or "n" not in rest:
            continue
        owner = rest.split("n", 1)[0]
        if owner.isdigit() and not os.path.exists("/proc/" + owner):
            remove_account(entry.pw_name)


def run_accounts(options):
    if os.geteuid() != 0:
        print("accounts: needs root", file=sys.stderr)
        return 2
    remove_leftovers()
    until = time.monotonic() + options.seconds
    pool = collections.deque()
    made = removed = refused = 0
    next_report = time.monotonic() + REPORT_SECONDS
    try:
        for due in paced(options.steps, until):
            for _ in range(due):
                name = "%s%dn%d" % (ACCOUNT_PREFIX, os.getpid(), made + refused)
                pool.append(name)  # before the add: a stop may cut in once it is made
                if account_tool(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                 name]):
                    made += 1
                else:
                    pool.pop()
                    refused += 1  # a lock held by another tool; the next step tries again
                while len(pool) > options.pool:
                    if not account_tool(["userdel", pool[0]]):
                        refused += 1
                        break
                    pool.popleft()
                    removed += 1
            if time.monotonic() >= next_report:
                next_report += REPORT_SECONDS
                print("accounts: %d added, %d removed, %d refused (locked)"
                      % (made, removed, refused), flush=True)
    finally:
        left = [name for name in pool if not remove_account(name)]
        print("accounts: %d added, %d removed, %d refused (locked); at the end %d removed%s"
              % (made, removed, refused, len(pool) - len(left),
                 ", NOT removed: %s" % left if left else ""), flush=True)
    return 0 if not left else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    modes = parser.add_subparsers(dest="mode", required=True)
    ports = modes.add_parser("ports", help="listeners into TIME_WAIT, outgoing connections")
    ports.add_argument("--listeners", type=float, default=300, help="a second")
    ports.add_argument("--connections", type=float, default=3000, help="a second")
    ports.add_argument("--hold-ms", type=float, default=50, help="each connection's life")
    accounts = modes.add_parser("accounts", help="useradd and userdel of throwaway accounts")
    accounts.add_argument("--steps", type=float, default=20, help="added a second")
    accounts.add_argument("--pool", type=int, default=30, help="how many are kept at once")
    for mode in (ports, accounts):
        mode.add_argument("--seconds", type=float, default=300, help="how long it runs")
    options = parser.parse_args()
    signal.signal(signal.SIGTERM, _raise_stop)
    try:
        return run_ports(options) if options.mode == "ports" else run_accounts(options)
    except (Stop, KeyboardInterrupt):
        return 0


if __name__ == "__main__":
    sys.exit(main())
