"""The headless run: starts in a fresh home and ends cleanly on SIGTERM and on SIGINT."""

import os
import signal
import socket
import subprocess
import sys
import unittest

from vintrell_server import VintrellServer


def processes_with(instance_name):
    """The ids of the processes whose environment names that instance."""
    marker = ("VINTRELL_INSTANCE_NAME=" + instance_name).encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as environ:
                if marker in environ.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass  # ended meanwhile, or not ours to read
    return found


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

    def test_a_taken_port_ends_the_run_with_the_reason(self):
        # Held on every address, so no interface of the host can listen on it.
        with socket.socket() as taken:
            taken.bind(("0.0.0.0", 0))
            taken.listen()
            port = taken.getsockname()[1]
            server = VintrellServer(defaults={"ListenPort": port})
            try:
                run = subprocess.run([os.environ["VINTRELL_BIN"], "-Service"],
                                     env=dict(os.environ, **server.env), cwd=server.home,
                                     capture_output=True, text=True, timeout=60)
            finally:
                server.__exit__(None, None, None)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        reason = "port %d: bind" % port
        self.assertIn("No interface is listening", run.stderr)
        self.assertIn(reason, run.stderr)
        self.assertIn("Address already in use", run.stderr)
        self.assertRegex(run.stdout, r"ERROR .*No interface is listening.*" + reason)
        self.assertNotIn("Stop signal", run.stdout)
        self.assertEqual(processes_with(server.env["VINTRELL_INSTANCE_NAME"]), [])


if __name__ == "__main__":
    sys.exit(unittest.main())
