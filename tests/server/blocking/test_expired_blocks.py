"""The block list at a start, end to end against the built server: a block whose time ran out
before the start refuses nobody, though the timer has not swept it yet; one still running
refuses."""

import socket
import sys
import time
import unittest

from vintrell_server import VintrellServer


def block_list(entries):
    """blockList.xml in deny mode with entries of (address, blocked since, minutes)."""
    items = "".join('<item type="single"><address>%s</address><blockedSince time="%d"/>'
                    '<blockFor minutes="%d"/></item>' % entry for entry in entries)
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\n'
            '<vintrell><blockList version="1.0" mode="denyListed">%s</blockList></vintrell>\n'
            % items)


def first_line(port, source):
    """The first line the server sends to a client from source; b"" when it closes first."""
    with socket.create_connection(("127.0.0.1", port), timeout=30,
                                  source_address=(source, 0)) as client:
        line = b""
        try:
            while not line.endswith(b"\n"):
                byte = client.recv(1)
                if not byte:
                    break
                line += byte
        except ConnectionResetError:
            pass
        return line


class ExpiredBlocks(unittest.TestCase):
    def test_a_block_expired_before_the_start_refuses_nobody_right_after_it(self):
        now = int(time.time())
        server = VintrellServer(files={"blockList.xml": block_list([
            ("127.0.0.1", now - 600, 1),  # ran out nine minutes ago
            ("127.0.0.2", now - 60, 60),  # runs for another 59 minutes
        ])})
        self.addCleanup(server.__exit__, None, None, None)
        server.start_listening()
        # The timer's first sweep comes half a minute or more after the start.
        self.assertTrue(first_line(server.port, "127.0.0.1").startswith(b"220"))
        self.assertEqual(first_line(server.port, "127.0.0.2"), b"")
        self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    sys.exit(unittest.main())
