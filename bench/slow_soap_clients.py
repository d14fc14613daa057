#!/usr/bin/env python3
"""Remote administration while many clients hold its port by taking their time: the built
program headless, 200 connections from 127.0.0.2 to 127.0.0.9 each sending one byte every 5 s
for 60 s, and meanwhile an administrator's SOAP request from 127.0.0.1 every 2 s and a new FTP
session's greeting. Each kind of slow client runs in turn:

    headers      a request head, one byte at a time;
    body         a whole head without credentials declaring a 100 MB body, then its bytes;
    body-admin   the same with the administrator's credentials (even these hold only their own
                 connections).

For each: the request's answer time (every one must come within 1 s; median, 95th percentile,
worst), the FTP greeting time before the flood and during it, and the program's threads and
descriptors before, at their peak and after the clients left (and how long that took). The
table goes to stdout and to bench/results/slow_soap_clients.md.

    bench/slow_soap_clients.py [--program build/gui/vintrell] [--seconds 60] [--quick]

--quick runs 15 s a kind, to try the benchmark out. The machine's load average is shown,
since other work on it moves the figures.
"""

import argparse
import ftplib
import hashlib
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(SOURCE, "tests", "support")]

from process_figures import fd_count, memory_kib, thread_count  # noqa: E402
from slow_clients import SlowClients, loopback_sources, post_head  # noqa: E402
from soap_client import SoapClient  # noqa: E402
from vintrell_server import VintrellServer  # noqa: E402

ADMIN = ("admin", "bench-admin-secret")
CONNECTIONS = 200
SOURCES = loopback_sources(8)
TRICKLE_INTERVAL_S = 5
REQUEST_INTERVAL_S = 2
ANSWER_GOAL_S = 1.0
KINDS = [
    ("headers", b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", b"x"),
    ("body", post_head(100 * 1000 * 1000), b"<"),
    ("body-admin", post_head(100 * 1000 * 1000, ADMIN), b"<"),
]


def greeting_s(port):
    """How long a new FTP session waits for its greeting."""
    started = time.monotonic()
    with ftplib.FTP() as ftp:
        ftp.connect("127.0.0.1", port, timeout=30)
    return time.monotonic() - started


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def settled(pid):
    """The program's threads and descriptors once they stay put for a second."""
    last = None
    for _ in range(120):
        now = (thread_count(pid), fd_count(pid))
        if now == last:
            return now
        last = now
        time.sleep(1)
    return last


def run_kind(server, kind, start, trickle, seconds):
    pid = server.process.pid
    soap = SoapClient(server.soap_port, ADMIN)
    before = settled(pid)
    greetings_before = [greeting_s(server.port) for _ in range(10)]
    answers, greetings, failures = [], [], 0
    peak = before
    rss_before = peak_rss = memory_kib(pid)["Rss"]
    stop = threading.Event()

    def watch():
        nonlocal peak, peak_rss
        while not stop.wait(0.2):
            now = (thread_count(pid), fd_count(pid))
            peak = (max(peak[0], now[0]), max(peak[1], now[1]))
            peak_rss = max(peak_rss, memory_kib(pid)["Rss"])
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    with SlowClients(server.soap_port, CONNECTIONS, SOURCES, TRICKLE_INTERVAL_S, start=start,
                     trickle=trickle) as clients:
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            turn = time.monotonic()
            try:
                if not soap.done("ServerStarted"):
                    failures += 1
            except Exception:  # noqa: BLE001 - counted, the run goes on
                failures += 1
            answers.append(time.monotonic() - turn)
            greetings.append(greeting_s(server.port))
            time.sleep(max(0.0, REQUEST_INTERVAL_S - (time.monotonic() - turn)))
        held = clients.open_count()
        connects, cut = clients.connects, clients.cut
    stop.set()
    watcher.join()
    left = time.monotonic()
    after = before
    while time.monotonic() - left < 120:
        after = (thread_count(pid), fd_count(pid))
        if after == before:
            break
        time.sleep(0.1)
    return {
        "kind": kind, "requests": len(answers), "failures": failures,
        "over_goal": sum(1 for answer in answers if answer > ANSWER_GOAL_S),
        "answer_p50": statistics.median(answers), "answer_p95": percentile(answers, 0.95),
        "answer_max": max(answers),
        "greeting_before_p50": statistics.median(greetings_before),
        "greeting_p50": statistics.median(greetings), "greeting_max": max(greetings),
        "before": before, "peak": peak, "after": after,
        "back_s": time.monotonic() - left, "rss_before_mib": rss_before / 1024,
        "peak_rss_mib": peak_rss / 1024, "rss_after_mib": memory_kib(pid)["Rss"] / 1024,
        "connects": connects, "cut": cut, "held_at_end": held,
        "load": os.getloadavg()[0],
    }


def table(results, seconds):
    lines = [
        "# Remote administration under slow clients",
        "",
        "%s: %d connections from %s to %s, one byte every %d s for %d s a kind; an "
        "administrator's ServerStarted from 127.0.0.1 every %d s (goal: each answered within "
        "%.0f s) and a new FTP session's greeting with it. Machine: %d CPUs."
        % (time.strftime("%Y-%m-%d %H:%M"), CONNECTIONS, SOURCES[0], SOURCES[-1],
           TRICKLE_INTERVAL_S, seconds, REQUEST_INTERVAL_S, ANSWER_GOAL_S, os.cpu_count()),
        "",
        "| Kind | requests (failed, over 1 s) | answer p50 / p95 / max, ms | greeting before / "
        "during p50, during max, ms | threads before / peak / after | descriptors before / "
        "peak / after | back after, s | RSS before / peak / after, MiB | client connects (cut) | "
        "load |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in results:
        lines.append(
            "| %s | %d (%d, %d) | %.1f / %.1f / %.1f | %.1f / %.1f, %.1f | %d / %d / %d | "
            "%d / %d / %d | %.1f | %.1f / %.1f / %.1f | %d (%d) | %.1f |"
            % (r["kind"], r["requests"], r["failures"], r["over_goal"], 1000 * r["answer_p50"],
               1000 * r["answer_p95"], 1000 * r["answer_max"], 1000 * r["greeting_before_p50"],
               1000 * r["greeting_p50"], 1000 * r["greeting_max"], r["before"][0], r["peak"][0],
               r["after"][0], r["before"][1], r["peak"][1], r["after"][1], r["back_s"],
               r["rss_before_mib"], r["peak_rss_mib"], r["rss_after_mib"], r["connects"],
               r["cut"], r["load"]))
    met = all(r["failures"] == 0 and r["over_goal"] == 0 and r["after"] == r["before"]
              for r in results)
    lines += ["", "Goal met: %s." % ("yes" if met else "no")]
    return "\n".join(lines) + "\n", met


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(SOURCE, "build", "gui", "vintrell"))
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--quick", action="store_true")
    arguments = parser.parse_args()
    seconds = 15 if arguments.quick else arguments.seconds
    os.environ["VINTRELL_BIN"] = os.path.abspath(arguments.program)
    settings = {"AllowSOAPAccess": 1, "EnableWebAccess": 1, "SOAPUser": ADMIN[0],
                "SOAPPassword": hashlib.sha1(ADMIN[1].encode()).digest()}
    server = VintrellServer(settings=settings, pick_soap_port=True)
    try:
        server.start_listening()
        server.wait_for_log("FTP server started")
        results = [run_kind(server, kind, start, trickle, seconds)
                   for kind, start, trickle in KINDS]
    finally:
        server.__exit__(None, None, None)
    text, met = table(results, seconds)
    sys.stdout.write(text)
    if not arguments.quick:
        with open(os.path.join(HERE, "results", "slow_soap_clients.md"), "w") as out:
            out.write(text)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
