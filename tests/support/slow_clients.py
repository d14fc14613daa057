"""Clients that hold connections to a port by taking their time, for tests and benchmarks of
remote administration under load.

    with SlowClients(port, count=200, sources=loopback_sources(8), interval=5) as clients:
        ...                      # each sends its start, then one byte every interval seconds;
                                 # a connection the server ends is made again at the next turn
    clients.connects, clients.cut  # how many connections were made, and ended by the server

One thread drives every connection (non-blocking sockets), so hundreds cost the test little.
"""

import base64
import errno
import socket
import threading
import time


def loopback_sources(count, first=2):
    """count loopback addresses from 127.0.0.<first> on, each a client address of its own."""
    return ["127.0.0.%d" % (first + index) for index in range(count)]


# Linux: a socket bound to an address with port 0 gets its port only as it connects, so it
# never holds a port that another test picked and is about to listen on.
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


def connect_from(source, port, timeout=10):
    """A connection to 127.0.0.1:port from the loopback address source."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        sock.settimeout(timeout)
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
        return sock
    except OSError:
        sock.close()
        raise


def post_head(content_length, credentials=None):
    """The head of a SOAP POST that declares a body of content_length bytes."""
    authorization = ""
    if credentials:
        token = base64.b64encode(("%s:%s" % credentials).encode()).decode()
        authorization = "Authorization: Basic %s\r\n" % token
    return ("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "%sContent-Length: %d\r\n\r\n" % (authorization, content_length)).encode()


class SlowClients:
    """count connections to port, spread over sources. Each sends start at once, then a byte
    of trickle (repeated) every interval seconds; when the server ends one, it is made again
    at its next turn, so the pressure stays."""

    def __init__(self, port, count, sources, interval, start=b"", trickle=b"x"):
        self.port = port
        self.count = count
        self.sources = sources
        self.interval = interval
        self.start = start
        self.trickle = trickle
        self.connects = 0  # connections made
        self.cut = 0       # connections the server ended
        self.refused = 0   # connections that could not be made
        self._sockets = [None] * count
        self._sent = [0] * count
        self._stop = threading.Event()
        self._thread = None

    def __enter__(self):
        for index in range(self.count):
            self._connect(index)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self._stop.set()
        if self._thread:
            self._thread.join(60)
        for index, sock in enumerate(self._sockets):
            if sock:
                sock.close()
                self._sockets[index] = None

    def open_count(self):
        return sum(1 for sock in self._sockets if sock)

    def _connect(self, index):
        source = self.sources[index % len(self.sources)]
        try:
            sock = connect_from(source, self.port)
            if self.start:
                sock.sendall(self.start)
            sock.setblocking(False)
        except OSError:
            self.refused += 1
            self._sockets[index] = None
            return
        self.connects += 1
        self._sockets[index] = sock
        self._sent[index] = 0

    def _ended(self, sock):
        """True when the server closed sock (reads what it answered, without waiting)."""
        try:
            while True:
                data = sock.recv(65536)
                if not data:
                    return True
        except BlockingIOError:
            return False
        except OSError:
            return True

    def _run(self):
        while not self._stop.wait(self.interval):
            for index in range(self.count):
                if self._stop.is_set():
                    return
                sock = self._sockets[index]
                if sock and self._ended(sock):
                    sock.close()
                    self.cut += 1
                    sock = None
                if not sock:
                    self._connect(index)
                    continue
                byte = self.trickle[self._sent[index] % len(self.trickle):][:1]
                try:
                    sock.send(byte)
                    self._sent[index] += 1
                except OSError as error:
                    if error.errno not in (errno.EAGAIN, errno.EWOULDBLOCK):
                        sock.close()
                        self.cut += 1
                        self._sockets[index] = None
