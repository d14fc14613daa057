"""The service end to end: the idle timeout and the stop with clients connected, driven by real
clients against the built server."""

import os
import socket
import struct
import time
import unittest

from vintrell_server import VintrellServer

TIMED_OUT = "Connection timed out. Shutting down connection..."


class Client:
    """A raw control connection that has read its welcome."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.stream = self.sock.makefile("rb")
        line = self.stream.readline()
        assert line.startswith(b"220"), line
        while line[3:4] == b"-":  # a multi-line welcome ends with "220 "
            line = self.stream.readline()

    def command(self, line):
        self.sock.sendall(line.encode() + b"\r\n")
        return self.stream.readline()

    def sees_end(self, timeout):
        """True when the server closes the connection within timeout seconds."""
        self.sock.settimeout(timeout)
        try:
            return self.stream.read(1) == b""
        except (socket.timeout, ConnectionResetError):
            return False

    def close(self):
        self.stream.close()
        self.sock.close()


class IdleTimeout(unittest.TestCase):
    def test_idle_client_is_dropped_and_busy_client_stays(self):
        # More than one whole second without a command ends a connection.
        with VintrellServer(settings={"UseTimeout": 1, "Timeout": 1000}) as server:
            server.wait_for_log("located at 127.0.0.1")
            idle = Client(server.port)
            busy = Client(server.port)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                self.assertTrue(busy.command("NOOP").startswith(b"530"))
                time.sleep(0.3)
            self.assertTrue(idle.sees_end(15))
            self.assertTrue(busy.command("NOOP").startswith(b"530"))
            server.wait_for_log(TIMED_OUT)
            idle.close()
            busy.close()
            self.assertEqual(server.stop(), 0)


    def test_a_client_that_drips_bytes_without_a_line_end_is_dropped_at_the_timeout(self):
        with VintrellServer(settings={"UseTimeout": 1, "Timeout": 1000}) as server:
            server.wait_for_log("located at 127.0.0.1")
            dripping = Client(server.port)
            dripping.sock.settimeout(0.3)
            deadline = time.monotonic() + 10
            closed = False
            while not closed and time.monotonic() < deadline:
                try:
                    dripping.sock.sendall(b"N")
                    closed = dripping.sock.recv(1) == b""
                except socket.timeout:
                    pass  # nothing yet: the line never ends, so no reply comes
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
            self.assertTrue(closed, "a connection that never sends a whole line outlived the "
                                    "idle timeout")
            server.wait_for_log(TIMED_OUT)
            dripping.close()
            self.assertEqual(server.stop(), 0)


class StopWithClients(unittest.TestCase):
    def test_stop_ends_clients_saves_files_and_records_each_connection(self):
        with VintrellServer() as server:
            server.wait_for_log("located at 127.0.0.1")
            started = int(time.time())
            clients = [Client(server.port) for _ in range(3)]
            self.assertEqual(server.stop(), 0)
            for client in clients:
                self.assertTrue(client.sees_end(5))
                client.close()
            server.wait_for_log("FTP server stopped")

            home = os.listdir(server.home)
            for name in ("users.pro", "blockList.xml", "registry.reg"):
                self.assertIn(name, home)
            self.assertEqual([name for name in home if ".tmp-" in name], [])

            with open(os.path.join(server.home, "Stats", "stats.dat"), "rb") as stats:
                data = stats.read()
            self.assertEqual(len(data), 4 + 3 * 24)
            self.assertEqual(struct.unpack_from("<i", data, 0), (102,))
            for offset in range(4, len(data), 24):
                kind, reserved, when, amount = struct.unpack_from("<iiqQ", data, offset)
                self.assertEqual((kind, reserved, amount), (1, 0, 1))
                self.assertLessEqual(started, when)
                self.assertLessEqual(when, time.time())


if __name__ == "__main__":
    unittest.main()
