"""Connection limits under load, end to end against the built server: the descriptor limit a
service manager starts it with, running out of descriptors, and a burst of clients against
ConnectionLimit."""

import os
import resource
import socket
import sys
import time
import unittest

from polling import eventually
from vintrell_server import VintrellServer

FULL = b"421 Max connections reached. Try again later.\r\n"
OUT_OF_DESCRIPTORS = "Too many open files"
# A client that leaves with part of the welcome unread resets the connection.
SESSION_ENDS = ("The connection was closed by the remote socket", "Error closing connection")


def first_line(sock, timeout=30):
    """The first line the server sends; b"" when it closes first, None when nothing comes."""
    sock.settimeout(timeout)
    line = b""
    try:
        while not line.endswith(b"\n"):
            byte = sock.recv(1)
            if not byte:
                break
            line += byte
    except socket.timeout:
        return None
    except ConnectionResetError:
        pass
    return line


def connect(port, count):
    """count connections opened back to back; nothing read from them yet."""
    return [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(count)]


def close_all(clients):
    for client in clients:
        client.close()


def wait_for_lines(server, texts, count, since, timeout=30):
    """Waits until count lines after the first since lines of the server's output hold one of
    texts."""
    def found():
        return sum(1 for line in server.output()[since:]
                   if any(text in line for text in texts)) >= count
    if not eventually(found, timeout, interval=0.05):
        raise AssertionError("fewer than %d lines with one of %r" % (count, texts))


def cpu_seconds(pid):
    """User and system time the process used so far, all its threads."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def lowest_free_descriptor(pid):
    used = {int(name) for name in os.listdir("/proc/%d/fd" % pid)}
    number = 0
    while number in used:
        number += 1
    return number


class ConnectionLimits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The test itself holds several hundred sockets.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        cls.hard = hard
        if hard != resource.RLIM_INFINITY and hard < 4096:
            raise unittest.SkipTest("the hard descriptor limit %d is too low" % hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        cls.addClassCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

    def start(self, **options):
        server = VintrellServer(**options)
        server.start()
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_for_log("located at 127.0.0.1")
        return server

    def stop(self, server):
        self.assertEqual(server.stop(), 0)

    def test_a_soft_limit_of_1024_still_holds_connection_limit_sessions(self):
        server = self.start(nofile=(1024, self.hard))
        clients = connect(server.port, 700)  # the default ConnectionLimit
        self.addCleanup(close_all, clients)
        welcomed = sum(1 for client in clients if (first_line(client, 10) or b"").startswith(b"220-"))
        self.assertEqual(welcomed, 700)
        with socket.create_connection(("127.0.0.1", server.port), timeout=30) as extra:
            self.assertEqual(first_line(extra), FULL)
        self.assertFalse([line for line in server.output() if OUT_OF_DESCRIPTORS in line])
        server.wait_for_log("Open file limit: %d descriptors (raised from 1024)" % self.hard)
        close_all(clients)
        self.stop(server)

    # The sanitizers' runtime needs descriptors of its own (a pipe for each memory check) and
    # ends a process it finds without them.
    @unittest.skipIf(os.environ.get("VINTRELL_SANITIZE") == "1",
                     "a sanitizer build cannot run out of descriptors")
    def test_out_of_descriptors_the_listener_waits_quietly_and_recovers(self):
        server = self.start()
        pid = server.process.pid
        clients = connect(server.port, 20)
        self.addCleanup(close_all, clients)
        for client in clients:
            self.assertTrue(first_line(client).startswith(b"220-"))
        # Every descriptor the server may open is taken: the next client cannot be accepted.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free_descriptor(pid), self.hard))
        waiting = connect(server.port, 5)
        self.addCleanup(close_all, waiting)
        server.wait_for_log(OUT_OF_DESCRIPTORS)

        lines_before, cpu_before = len(server.output()), cpu_seconds(pid)
        time.sleep(5)
        busy = (cpu_seconds(pid) - cpu_before) / 5
        logged = server.output()[lines_before:]
        self.assertLess(busy, 0.10, "share of a core used while out of descriptors")
        self.assertLessEqual(len(logged), 3, "\n".join(logged))

        # Descriptors free again: the clients that waited are served, the first ones still are.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (self.hard, self.hard))
        for client in waiting:
            self.assertTrue(first_line(client).startswith(b"220-"))
        self.assertTrue(first_line(clients[0]).startswith(b"220 "))  # the welcome's last line
        clients[0].sendall(b"NOOP\r\n")
        self.assertTrue(first_line(clients[0]).startswith(b"530"))
        close_all(clients + waiting)
        self.stop(server)

    def test_a_burst_against_the_limit_welcomes_exactly_the_limit(self):
        server = self.start(defaults={"ConnectionLimit": 50})
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                self.assertEqual(self.burst_once_every_place_is_back(server), (50, 150))
        self.stop(server)

    def burst_once_every_place_is_back(self, server, clients=200, limit=50, timeout=60):
        """(welcomed, refused) of a burst of clients. A place comes back when the server
        thread removes its ended session, a little after the session logged its end: a burst
        that meets places not yet back is tried again, up to timeout. More than limit welcomed
        fails at once; a place never given back fails at the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            sockets = connect(server.port, clients)
            answers = [first_line(client) for client in sockets]
            welcomed = sum(1 for answer in answers if answer.startswith(b"220-"))
            refused = sum(1 for answer in answers if answer == FULL)
            self.assertEqual(welcomed + refused, clients, answers)
            self.assertLessEqual(welcomed, limit)
            seen = len(server.output())
            close_all(sockets)
            wait_for_lines(server, SESSION_ENDS, welcomed, seen)
            if welcomed == limit or time.monotonic() > deadline:
                return welcomed, refused
            time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(unittest.main())
