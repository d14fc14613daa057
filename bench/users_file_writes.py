#!/usr/bin/env python3
"""Changes of the users as remote administration and sessions make them, and the writes of
users.pro they cost: 1,000 AddUser calls from one SOAP client in a row, 20 SOAP clients with 50
AddUser each at once, and 20 FTP sessions with 50 SITE PSWD each at once. For each, the calls
per second and the writes of users.pro (renames into place, counted through inotify) until the
file holds every change. With --before, an older build runs the same loads, round by round
beside this one, so the table shows both under the same load of the machine.

    users_file_writes.py --program build/gui/vintrell [--before OLD/gui/vintrell]
                         [--rounds 3] [--out bench/results/users_file_writes.md]

Each figure is the median of the rounds; the machine's load average is printed beside them.
"""

import argparse
import concurrent.futures
import datetime
import ftplib
import hashlib
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(os.path.dirname(HERE), "tests", "support")]

from file_writes import RenamesInto  # noqa: E402
from soap_client import SoapClient  # noqa: E402
from users_file import User, read_users_file, write_users_file  # noqa: E402
from vintrell_server import VintrellServer  # noqa: E402

ADMIN = ("admin", "bench-admin-secret")
SEQUENTIAL_CALLS = 1000
CLIENTS = 20
CALLS_EACH = 50
SETTLE_S = 30  # how long a deferred write may take to reach the file


def start(program):
    os.environ["VINTRELL_BIN"] = program
    server = VintrellServer(
        settings={"AllowSOAPAccess": 1, "SOAPUser": ADMIN[0],
                  "SOAPPassword": hashlib.sha1(ADMIN[1].encode()).digest()},
        pick_soap_port=True)
    write_users_file(os.path.join(server.home, "users.pro"),
                     [User("session-%d" % number, "pw0") for number in range(CLIENTS)])
    server.start_listening()
    return server, SoapClient(server.soap_port, ADMIN)


def settled(server, condition):
    """Waits until the users file holds what condition wants; the time it took."""
    began = time.monotonic()
    path = os.path.join(server.home, "users.pro")
    while time.monotonic() - began < SETTLE_S:
        try:
            if condition(read_users_file(path)):
                return time.monotonic() - began
        except (OSError, ValueError):
            pass  # between a save's steps
        time.sleep(0.01)
    raise AssertionError("users.pro did not take the changes within %d s" % SETTLE_S)


def measure(server, load, wanted):
    """(calls a second, writes of users.pro) of load, counted until the file is as wanted."""
    renames = RenamesInto(server.home, "users.pro")
    try:
        began = time.monotonic()
        calls = load()
        took = time.monotonic() - began
        settled(server, wanted)
        return calls / took, renames.read()
    finally:
        renames.close()


def sequential_adds(server, soap, tag):
    names = ["%s-%04d" % (tag, number) for number in range(SEQUENTIAL_CALLS)]

    def load():
        for name in names:
            if not soap.add_user(name, "pw"):
                raise AssertionError("AddUser %s answered false" % name)
        return len(names)
    return measure(server, load, lambda users: len(users) >= CLIENTS + len(names))


def concurrent_adds(server, soap, tag, before):
    def client(number):
        # Each client from an address of its own, as 20 administrators' machines.
        own = SoapClient(soap.port, ADMIN, source="127.0.1.%d" % (number + 1))
        for serial in range(CALLS_EACH):
            if not own.add_user("%s-c%d-%d" % (tag, number, serial), "pw"):
                raise AssertionError("AddUser answered false")

    def load():
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            list(pool.map(client, range(CLIENTS)))
        return CLIENTS * CALLS_EACH
    return measure(server, load,
                   lambda users: len(users) >= before + CLIENTS * CALLS_EACH)


def concurrent_passwords(server, tag):
    sessions = []
    for number in range(CLIENTS):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=60)
        ftp.login("session-%d" % number, "pw0")
        sessions.append(ftp)
    final = hashlib.sha1(("%s-%d" % (tag, CALLS_EACH - 1)).encode()).digest()

    def session(ftp):
        old = "pw0"
        for serial in range(CALLS_EACH):
            new = "%s-%d" % (tag, serial)
            reply = ftp.sendcmd("SITE PSWD %s %s" % (old, new))
            if not reply.startswith("200"):
                raise AssertionError(reply)
            old = new

    def load():
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            list(pool.map(session, sessions))
        return CLIENTS * CALLS_EACH
    try:
        return measure(server, load, lambda users: all(
            user[1] == final for user in users if user[0].startswith("session-")))
    finally:
        for ftp in sessions:
            ftp.close()


def one_round(program, round_number):
    server, soap = start(program)
    try:
        figures = {}
        figures["sequential"] = sequential_adds(server, soap, "r%d-seq" % round_number)
        count = len(read_users_file(os.path.join(server.home, "users.pro")))
        figures["soap-concurrent"] = concurrent_adds(server, soap, "r%d" % round_number, count)
        figures["pswd-concurrent"] = concurrent_passwords(server, "r%d" % round_number)
        return figures
    finally:
        server.__exit__(None, None, None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--before")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out")
    args = parser.parse_args()
    programs = [("before", args.before)] if args.before else []
    programs.append(("after", args.program))
    results = {name: [] for name, _ in programs}
    loads = []
    for round_number in range(args.rounds):
        for name, program in programs:  # interleaved: both sides see the same machine
            loads.append(os.getloadavg()[0])
            results[name].append(one_round(os.path.abspath(program), round_number))
            print("round %d %s: %s" % (round_number, name, results[name][-1]), flush=True)

    rows = [("sequential", "1,000 AddUser, one client in a row"),
            ("soap-concurrent", "1,000 AddUser, 20 SOAP clients x 50 at once"),
            ("pswd-concurrent", "1,000 SITE PSWD, 20 sessions x 50 at once")]
    lines = ["Users file writes, %s, median of %d rounds (load average %.1f to %.1f, %d cores)"
             % (datetime.date.today().isoformat(), args.rounds, min(loads), max(loads),
                os.cpu_count()), "",
             "| load | " + " | ".join("%s calls/s | %s writes" % (name, name)
                                    for name, _ in programs) + " |",
             "|---|" + "---:|---:|" * len(programs)]
    for key, label in rows:
        cells = []
        for name, _ in programs:
            rates = [figures[key][0] for figures in results[name]]
            writes = [figures[key][1] for figures in results[name]]
            cells.append("%.0f | %d" % (statistics.median(rates), statistics.median(writes)))
        lines.append("| %s | %s |" % (label, " | ".join(cells)))
    table = "\n".join(lines) + "\n"
    print(table)
    if args.out:
        with open(args.out, "w") as handle:
            handle.write(table)


if __name__ == "__main__":
    main()
