"""Remote administration of the built server while many clients from other addresses hold
connections to its port by taking their time: every request of the administrator is answered,
new FTP sessions are greeted, and the program's threads and descriptors stay within a bound and
come back to where they were once the clients leave. (A shorter run of bench/slow_soap_clients.py,
which times the same for a minute.)"""

import ftplib
import hashlib
import os
import time
import unittest

from polling import eventually
from process_figures import fd_count, thread_count
from slow_clients import SlowClients, loopback_sources, post_head
from soap_client import SoapClient
from vintrell_server import VintrellServer

ADMIN = ("admin", "admin-secret")
# The endpoint keeps at most 128 connections, 8 from one address; each costs the program a
# thread and a descriptor. Room is left for the test's own FTP sessions and the server's
# housekeeping.
ENDPOINT_BOUND = 128
ROOM = 16
# 10 connections from each of 8 addresses: more than an address may hold. Each test has
# addresses of its own: closures are logged once per address and minute.
CONNECTIONS = 80
TRICKLE_INTERVAL_S = 1
ADMINISTERED_S = 8


class SlowClientsCannotStallRemoteAdministration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        settings = {"AllowSOAPAccess": 1, "EnableWebAccess": 1, "SOAPUser": ADMIN[0],
                    "SOAPPassword": hashlib.sha1(ADMIN[1].encode()).digest()}
        cls.server = VintrellServer(settings=settings, pick_soap_port=True)
        cls.addClassCleanup(cls.server.__exit__, None, None, None)
        cls.server.start_listening()
        cls.server.wait_for_log("FTP server started")
        cls.pid = cls.server.process.pid
        cls.soap = SoapClient(cls.server.soap_port, ADMIN)

    def figures(self):
        return thread_count(self.pid), fd_count(self.pid)

    def settled_figures(self):
        """The program's threads and descriptors once they stay put for a moment."""
        seen = [None]

        def settled():
            now = self.figures()
            still, seen[0] = now == seen[0], now
            return still
        self.assertTrue(eventually(settled, 30, interval=0.5))
        return seen[0]

    def administer_while_held(self, sources, start=b"", trickle=b"x"):
        threads, descriptors = self.settled_figures()
        log_lines = len(self.server.output())
        with SlowClients(self.server.soap_port, CONNECTIONS, sources, TRICKLE_INTERVAL_S,
                         start=start, trickle=trickle) as clients:
            answered = 0
            until = time.monotonic() + ADMINISTERED_S
            while time.monotonic() < until:
                self.assertTrue(self.soap.done("ServerStarted"))
                answered += 1
                with ftplib.FTP() as ftp:
                    self.assertTrue(ftp.connect("127.0.0.1", self.server.port,
                                                timeout=30).startswith("220"))
                now_threads, now_descriptors = self.figures()
                self.assertLessEqual(now_threads, threads + ENDPOINT_BOUND + ROOM)
                self.assertLessEqual(now_descriptors, descriptors + ENDPOINT_BOUND + ROOM)
                time.sleep(0.5)
            self.assertGreater(clients.connects, 0)
        self.assertGreater(answered, 0)
        self.assertTrue(eventually(lambda: self.figures() == (threads, descriptors), 60),
                        "threads and descriptors %s, before %s"
                        % (self.figures(), (threads, descriptors)))
        return self.server.output()[log_lines:]

    def check_closures_logged_once(self, lines, sources):
        # More connections than an address may hold, and connections cut at their deadlines:
        # one line per address within the minute, and nothing per connection.
        for address in sources:
            with self.subTest(address=address):
                logged = [line for line in lines if "closed a connection from %s:" % address in line]
                self.assertEqual(len(logged), 1, "\n".join(logged))
        refusals = [line for line in lines if "refused a request" in line]
        return refusals

    def test_clients_trickling_their_headers(self):
        sources = loopback_sources(8, first=10)
        lines = self.administer_while_held(sources,
                                           start=b"POST / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
        # Cut off, their headers are no request: nothing is answered or logged for each.
        self.assertEqual(self.check_closures_logged_once(lines, sources), [])

    def test_clients_trickling_a_declared_large_body_without_credentials(self):
        # Refused (401) as soon as their headers are in: their bodies are never read.
        sources = loopback_sources(8, first=20)
        self.administer_while_held(sources, start=post_head(100 * 1000 * 1000))
        
    def test_clients_trickling_a_declared_large_body_with_credentials(self):
        # Even an administrator's own slow uploads hold only their own connections.
        sources = loopback_sources(8, first=30)
        lines = self.administer_while_held(sources, start=post_head(1000 * 1024, ADMIN))
        self.check_closures_logged_once(lines, sources)


if __name__ == "__main__":
    unittest.main()
