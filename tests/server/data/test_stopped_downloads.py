"""A running download ends at once when it is stopped, while the client lags behind (the
server waits for room in the connection, far longer than any buffer would take): the client
aborts it, or the server stops. Plain downloads through the kernel's file-to-socket copy and
FTPS downloads through blocks alike, with real clients on loopback (Python's ftplib, curl)."""

import ftplib
import os
import shutil
import subprocess
import tempfile
import unittest

from ftps_client import SessionReusingFtpTls, client_context, make_certificate
from polling import eventually
from users_file import ALL, Root, User, write_users_file
from vintrell_server import start_server

GIB = 1024 * 1024 * 1024
BIG = "big.bin"
# Far below the data connection's time-out (90 s): a stop that waited for it fails.
PROMPT_S = 45


class StoppedDownloads(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="vintrell-stopped-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        data = os.path.join(self.tree, "data")
        os.makedirs(data)
        with open(os.path.join(data, BIG), "wb") as handle:
            handle.truncate(GIB)  # sparse: no disk space, more than any socket buffers hold
        certificate, key = make_certificate(self.tree)
        self.server = start_server(
            [User("alice", "secret", [Root("Data", data, ALL)])],
            settings={"AllowSSL": 1, "ServerCertificate": certificate,
                      "ServerPrivateKey": key, "UseOptimizedSendFile": 1})
        self.addCleanup(self.server.__exit__, None, None, None)

    def ftp(self, tls):
        client = SessionReusingFtpTls(context=client_context()) if tls else ftplib.FTP()
        client.connect("127.0.0.1", self.server.port, timeout=PROMPT_S)
        self.addCleanup(client.close)
        if tls:
            client.auth()
        client.login("alice", "secret")
        if tls:
            client.prot_p()
        client.cwd("Data")
        client.voidcmd("TYPE I")
        return client

    def test_abor_ends_a_download_the_client_stopped_reading(self):
        for tls in (False, True):
            with self.subTest("FTPS" if tls else "plain"):
                client = self.ftp(tls)
                data = client.transfercmd("RETR " + BIG)
                self.assertTrue(data.recv(65536))
                # As clients abort: the data connection closes, then ABOR goes.
                data.close()
                client.sock.sendall(b"ABOR\r\n")
                replies = [client.getmultiline() for _ in range(2)]
                # The download's failure, then the answer to ABOR.
                self.assertIn(replies[0][:1], ("4", "5"), replies)
                self.assertEqual(replies[1][:3], "226", replies)
                self.assertEqual(client.voidcmd("NOOP")[:3], "200")

    def test_the_server_stops_while_curl_downloads_slowly(self):
        target = os.path.join(self.tree, "got.bin")
        url = "ftp://127.0.0.1:%d/Data/%s" % (self.server.port, BIG)
        curl = subprocess.Popen(
            ["curl", "-sS", "--limit-rate", "4M", "--config", "-", "-o", target, url],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: curl.poll() is None and (curl.kill(), curl.wait()))
        curl.stdin.write(b'user = "alice:secret"\n')
        curl.stdin.close()
        self.assertTrue(eventually(lambda: os.path.exists(target)
                                   and os.path.getsize(target) > 0, timeout=PROMPT_S))
        # stop fails when the program has not ended within the time given.
        self.assertEqual(self.server.stop(timeout=PROMPT_S), 0)
        # curl still reads what its socket buffers hold at its rate, then sees the end.
        self.assertTrue(eventually(lambda: curl.poll() is not None, timeout=PROMPT_S))
        self.assertNotEqual(curl.returncode, 0)
        self.assertLess(os.path.getsize(target), GIB)


if __name__ == "__main__":
    unittest.main()
