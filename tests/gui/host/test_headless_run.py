"""The headless run: starts in a fresh home and ends cleanly on SIGTERM and on SIGINT."""

import os
import signal
import sys
import unittest

from vintrell_server import VintrellServer


class HeadlessRun(unittest.TestCase):
    def check_clean_stop(self, sig):
        with VintrellServer() as server:
            server.wait_for_log("FTP server started")
            self.assertEqual(server.stop(sig), 0, "\n".join(server.output()))
            output = "\n".join(server.output())
            self.assertIn("FTP server stopped", output)
            # The first start sets up its files in the home folder.
            for name in ("log4j.xml", "registry.reg"):
                self.assertTrue(os.path.exists(os.path.join(server.home, name)), name)

    def test_sigterm_stops_the_server(self):
        self.check_clean_stop(signal.SIGTERM)

    def test_sigint_stops_the_server(self):
        self.check_clean_stop(signal.SIGINT)

    def test_a_start_prints_nothing_on_standard_error_but_logs_all(self):
        for args in (("-Service",), ()):
            with self.subTest(args=args):
                server = VintrellServer(args=args, separate_stderr=True)
                # Read, and found readable by others, before logging is set up.
                os.chmod(os.path.join(server.home, "registry.reg"), 0o644)
                with server:
                    server.wait_for_log("FTP server started")
                    self.assertEqual(server.stop(), 0)
                    self.assertEqual(server.errors(), [])
                    finding = "registry.reg: was readable by other users; its mode is now 0600"
                    server.wait_for_log(finding)
                    with open(os.path.join(server.home, "Log", "vintrell.log")) as log:
                        self.assertIn(finding, log.read())

    def test_switch_in_any_case(self):
        with VintrellServer(args=("/service",)) as server:
            server.wait_for_log("FTP server started")
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    sys.exit(unittest.main())
