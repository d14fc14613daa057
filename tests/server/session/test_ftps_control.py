"""Explicit FTPS on the control connection, end to end: the built server, headless, with a
certificate made here, driven by openssl s_client and Python's ftplib."""

import ftplib
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

from ftps_client import client_context, make_certificate, read_reply
from vintrell_server import VintrellServer


class ExplicitTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vintrell-tls-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        certificate, key = make_certificate(cls.folder)
        cls.server = VintrellServer(settings={
            "AllowSSL": 1, "ServerCertificate": certificate, "ServerPrivateKey": key})
        cls.server.start()
        # Stopped even when the start fails below; a clean stop is part of the test.
        cls.addClassCleanup(cls.server.__exit__, None, None, None)
        cls.server.wait_for_log("TLS/SSL support initialized")
        cls.server.wait_for_log("located at 127.0.0.1")

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 0, "exit code %s" % code

    def test_openssl_starttls_ftp(self):
        result = subprocess.run(
            ["openssl", "s_client", "-starttls", "ftp", "-crlf", "-ign_eof",
             "-connect", "127.0.0.1:%d" % self.server.port],
            input="PBSZ 0\nPROT P\nNOOP\nQUIT\n", capture_output=True, text=True, timeout=60)
        output = result.stdout
        self.assertIn("TLSv1.3", output)
        self.assertIn("200 PBSZ=0", output)
        self.assertIn("200 PROT P OK, data channel will be secured", output)
        self.assertIn("530 Not logged in", output)  # NOOP meets the login gate, over TLS
        self.assertIn("221", output)
        self.server.wait_for_log("SSL connection established")

    def test_tls12_suites_without_forward_secrecy_or_with_cbc_are_refused(self):
        def starttls(cipher):
            return subprocess.run(
                ["openssl", "s_client", "-starttls", "ftp", "-crlf", "-ign_eof", "-tls1_2",
                 "-cipher", cipher, "-connect", "127.0.0.1:%d" % self.server.port],
                input="QUIT\n", capture_output=True, text=True, timeout=60).stdout
        for cipher in ("AES128-SHA", "AES256-GCM-SHA384", "ECDHE-RSA-AES128-SHA"):
            with self.subTest(cipher=cipher):
                self.assertFalse("221 Goodbye" in starttls(cipher), "a session over " + cipher)
        self.assertIn("Cipher    : ECDHE-RSA-AES256-GCM-SHA384", starttls("ALL"))
        # Real clients still connect, over TLS 1.2 as well.
        result = subprocess.run(
            ["curl", "-sS", "--max-time", "30", "--ssl-reqd", "-k", "--tls-max", "1.2",
             "ftp://127.0.0.1:%d/" % self.server.port], capture_output=True, text=True)
        self.assertIn("530", result.stderr)  # reached the login over TLS 1.2
        result = subprocess.run(
            ["lftp", "-c", "set ssl:verify-certificate no; set ftp:ssl-force yes; "
             "set net:max-retries 1; set net:timeout 20; open 127.0.0.1 -p %d; quote NOOP"
             % self.server.port], capture_output=True, text=True, timeout=60)
        self.assertIn("530", result.stdout + result.stderr)
        client = ftplib.FTP_TLS(context=client_context())
        client.connect("127.0.0.1", self.server.port, timeout=30)
        client.auth()
        self.assertTrue(client.quit().startswith("221"))

    def test_ftplib_ftp_tls(self):
        client = ftplib.FTP_TLS(context=client_context())
        client.connect("127.0.0.1", self.server.port, timeout=30)
        self.assertEqual(client.auth(), "234 Authentication method accepted")
        self.assertIsInstance(client.sock, ssl.SSLSocket)
        self.assertEqual(client.prot_p(), "200 PROT P OK, data channel will be secured")
        self.assertEqual(client.prot_c(), "200 Clearing data channel")
        with self.assertRaises(ftplib.error_perm) as refused:
            client.sendcmd("NOOP")
        self.assertTrue(str(refused.exception).startswith("530"))
        # A second AUTH on a secured connection changes nothing.
        with self.assertRaises(ftplib.error_perm) as again:
            client.sendcmd("AUTH TLS")
        self.assertTrue(str(again.exception).startswith("503"))
        self.assertTrue(client.quit().startswith("221"))

    def test_pbsz_and_prot_wait_for_auth_and_then_work(self):
        client = ftplib.FTP_TLS(context=client_context())
        client.connect("127.0.0.1", self.server.port, timeout=30)
        for command in ("PBSZ 0", "PROT P", "PROT C", "PROT X"):
            with self.subTest(command=command):
                with self.assertRaises(ftplib.error_perm) as refused:
                    client.sendcmd(command)
                self.assertEqual(str(refused.exception),
                                 "503 Secure the control connection with AUTH first")
        self.assertEqual(client.auth(), "234 Authentication method accepted")
        self.assertEqual(client.sendcmd("PBSZ 0"), "200 PBSZ=0")
        self.assertEqual(client.sendcmd("PROT P"), "200 PROT P OK, data channel will be secured")
        self.assertTrue(client.quit().startswith("221"))

    def test_commands_sent_in_the_clear_behind_auth_never_run(self):
        # A man in the middle appends a command to the client's AUTH; it must not run as if
        # it had come through TLS.
        raw = socket.create_connection(("127.0.0.1", self.server.port), timeout=30)
        stream = raw.makefile("rb")
        self.assertTrue(read_reply(stream).startswith(b"220"))
        raw.sendall(b"AUTH TLS\r\nPROT P\r\n")
        self.assertTrue(read_reply(stream).startswith(b"234"))
        secured = client_context().wrap_socket(raw, server_hostname="127.0.0.1")
        secured_stream = secured.makefile("rb")
        secured.sendall(b"PBSZ 0\r\n")
        self.assertEqual(read_reply(secured_stream), b"200 PBSZ=0\r\n")
        secured.sendall(b"QUIT\r\n")
        self.assertTrue(read_reply(secured_stream).startswith(b"221"))
        secured_stream.close()
        stream.close()
        secured.close()

    def test_a_failed_handshake_ends_the_session(self):
        raw = socket.create_connection(("127.0.0.1", self.server.port), timeout=30)
        stream = raw.makefile("rb")
        read_reply(stream)
        raw.sendall(b"AUTH TLS\r\n")
        self.assertTrue(read_reply(stream).startswith(b"234"))
        raw.sendall(b"this is no TLS handshake\r\n" * 20)
        # The refusal may or may not arrive; either way the server closes the connection.
        rest = stream.read()
        self.assertTrue(rest == b"" or rest.startswith(b"421"), rest)
        stream.close()
        raw.close()


class SecureControlRequired(unittest.TestCase):
    def test_commands_wait_for_tls_where_the_interface_requires_it(self):
        folder = tempfile.mkdtemp(prefix="vintrell-tls-")
        self.addCleanup(shutil.rmtree, folder, True)
        certificate, key = make_certificate(folder)
        with VintrellServer(
                settings={"AllowSSL": 1, "ServerCertificate": certificate,
                          "ServerPrivateKey": key},
                defaults={"RequiresSecureControl": 1}) as server:
            server.wait_for_log("TLS/SSL support initialized")
            server.wait_for_log("located at 127.0.0.1")
            client = ftplib.FTP_TLS(context=client_context())
            client.connect("127.0.0.1", server.port, timeout=30)
            with self.assertRaises(ftplib.error_perm) as refused:
                client.sendcmd("USER someone")
            self.assertTrue(str(refused.exception).startswith("521"))
            client.auth()
            # Past the TLS gate now (the login itself is another matter).
            try:
                reply = client.sendcmd("USER someone")
            except ftplib.Error as error:
                reply = str(error)
            self.assertFalse(reply.startswith("521"), reply)
            client.quit()
            self.assertEqual(server.stop(), 0)


class TlsNotAllowed(unittest.TestCase):
    def test_auth_is_refused_and_the_session_goes_on_in_the_clear(self):
        with VintrellServer() as server:
            server.wait_for_log("located at 127.0.0.1")
            client = ftplib.FTP()
            client.connect("127.0.0.1", server.port, timeout=30)
            with self.assertRaises(ftplib.error_perm) as refused:
                client.sendcmd("AUTH TLS")
            self.assertEqual(str(refused.exception),
                             "534 The server is currently not accepting secure connections")
            # Nothing to protect data connections with.
            for command in ("PBSZ 0", "PROT P"):
                with self.assertRaises(ftplib.error_perm) as protection:
                    client.sendcmd(command)
                self.assertTrue(str(protection.exception).startswith("503"), command)
            self.assertTrue(client.quit().startswith("221"))
            self.assertEqual(server.stop(), 0)


class PrivateKeyMode(unittest.TestCase):
    def test_a_key_that_its_group_or_others_can_read_is_named_with_its_mode(self):
        folder = tempfile.mkdtemp(prefix="vintrell-tls-")
        self.addCleanup(shutil.rmtree, folder, True)
        certificate, key = make_certificate(folder)
        for mode, warned in ((0o600, False), (0o640, True), (0o604, True)):
            with self.subTest(mode=oct(mode)):
                os.chmod(key, mode)
                with VintrellServer(settings={"AllowSSL": 1, "ServerCertificate": certificate,
                                              "ServerPrivateKey": key}) as server:
                    server.wait_for_log("TLS/SSL support initialized")
                    warnings = [line for line in server.output()
                                if " WARN " in line and "private key file" in line]
                    expected = ["The private key file %s can be read by its group or by others "
                                "(mode %04o)" % (key, mode)] if warned else []
                    self.assertEqual([text for text in expected
                                      if any(text in line for line in warnings)], expected)
                    self.assertEqual(len(warnings), len(expected), warnings)
                    self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    sys.exit(unittest.main())
