"""Every line the headless server writes says something to an administrator: no debugging
output on standard error, no empty or context-less lines in the log, whatever remote
administration, FTP clients and a hand-edited registry make it do."""

import ftplib
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from log_noise import noise_in
from soap_client import curl_call, operation
from vintrell_server import SETTINGS_KEY, VintrellServer

ADMIN = ("admin", "admin-secret")
# Files gSOAP writes when it is built for debugging.
GSOAP_DEBUG_FILES = ("RECV.log", "SENT.log", "TEST.log")


def make_certificate(folder):
    """A self-signed certificate and its key in one PEM file."""
    pem = os.path.join(folder, "server.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-keyout", pem, "-out", pem + ".cert"],
                   check=True, capture_output=True)
    with open(pem, "a") as both, open(pem + ".cert") as certificate:
        both.write(certificate.read())
    return pem


class QuietOutput(unittest.TestCase):
    def run_server(self, args, secure, pem):
        settings = {"AllowSOAPAccess": 1, "EnableWebAccess": 1, "SOAPUser": ADMIN[0],
                    "SOAPPassword": hashlib.sha1(ADMIN[1].encode()).digest(),
                    "UseSecureSOAPAccess": int(secure), "ServerCertificate": pem,
                    "ServerPrivateKey": pem, "Timeout": 100000}
        # A value given twice: its warning is logged before logging is set up.
        twice = "[%s\\Settings]\r\n\"timeout\"=dword:000186a0\r\n" % SETTINGS_KEY
        server = VintrellServer(args=args, settings=settings, registry_tail=twice,
                                pick_soap_port=True, separate_stderr=True)
        self.addCleanup(server.__exit__, None, None, None)
        server.start_listening()
        soap_port, ftp_port = server.soap_port, server.port

        url = "%s://127.0.0.1:%d/" % ("https" if secure else "http", soap_port)
        curl = ["curl", "--silent", "--max-time", "30", "--insecure"]
        for _ in range(3):
            answer = curl_call(url, ADMIN, operation("ServerStarted"), ["--insecure"])
            self.assertIn("<vintrell:bResult>true</vintrell:bResult>", answer.stdout)
        page = subprocess.run(curl + ["--user", "%s:%s" % ADMIN, url], capture_output=True,
                              text=True)
        self.assertIn("Vintrell FTP Server is", page.stdout)
        refused = subprocess.run(curl + ["--output", "/dev/null", "--write-out", "%{http_code}",
                                         url], capture_output=True, text=True)
        self.assertEqual(refused.stdout, "401")
        client = ftplib.FTP()
        client.connect("127.0.0.1", ftp_port, timeout=30)
        with self.assertRaises(ftplib.error_perm):
            client.login("nobody", "wrong")
        client.quit()

        self.assertEqual(server.stop(), 0)
        with open(os.path.join(server.home, "Log", "vintrell.log")) as log:
            logged = log.read().splitlines()
        left = [name for name in GSOAP_DEBUG_FILES
                if os.path.exists(os.path.join(server.home, name))]
        return server, logged, left

    def test_remote_administration_and_ftp_write_nothing_but_news(self):
        folder = tempfile.mkdtemp(prefix="vintrell-quiet-")
        self.addCleanup(shutil.rmtree, folder, True)
        pem = make_certificate(folder)
        for args in (("-Service",), ()):
            for secure in (False, True):
                with self.subTest(args=args, secure=secure):
                    server, logged, left = self.run_server(args, secure, pem)
                    self.assertEqual(server.errors(), [])
                    self.assertEqual(noise_in(server.output()), [])
                    self.assertEqual(noise_in(logged), [])
                    self.assertEqual(left, [])
                    # What was logged before the set-up is there, as the server's.
                    self.assertTrue(any("[Server] Server - Registry file" in line and
                                        '"Timeout"' in line for line in logged), logged)


if __name__ == "__main__":
    unittest.main()
