"""The process entry: service switches with a systemd unit folder of the test's own, events in a
system log of the test's own, one running instance per lock name, the desktop run."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from vintrell_server import VintrellServer, registry_text

BIN = os.environ["VINTRELL_BIN"]
INSTALLED = "The Vintrell FTP Server service was installed."
UNINSTALLED = "The Vintrell FTP Server service was uninstalled."


class SystemLog:
    """A syslog socket of the test's own: the lines the program sends, without time stamps."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "syslog")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.lines = []

    def wait_for(self, text, timeout=30):
        """The first line received so far or within timeout that ends with text."""
        deadline = time.monotonic() + timeout
        while True:
            for line in self.lines:
                if line.endswith(text):
                    return line
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no system log line with %r in %r" % (text, self.lines))
            self.socket.settimeout(left)
            try:
                self.lines.append(self.socket.recv(4096).decode())
            except socket.timeout:
                pass

    def close(self):
        self.socket.close()


class ProcessHost(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vintrell-host-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.home = os.path.join(self.folder, "home")
        self.units = os.path.join(self.folder, "units")
        os.makedirs(self.home)
        os.makedirs(self.units)
        self.unit = os.path.join(self.units, "vintrell.service")
        self.syslog = SystemLog(self.folder)
        self.addCleanup(self.syslog.close)
        # A systemctl that records its calls and exits with the status in its status file.
        self.calls = os.path.join(self.folder, "calls")
        self.status = os.path.join(self.folder, "status")
        self.systemctl = os.path.join(self.folder, "systemctl")
        with open(self.systemctl, "w") as script:
            script.write("#!/bin/sh\necho \"$*\" >> '%s'\nexit $(cat '%s' 2>/dev/null || echo 0)\n"
                         % (self.calls, self.status))
        os.chmod(self.systemctl, 0o755)
        self.instance = "vintrell-test-" + os.path.basename(self.folder)
        self.env = dict(os.environ, VINTRELL_HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.folder, "user-config"),
                        VINTRELL_SYSTEMD_UNIT_DIR=self.units, VINTRELL_SYSTEMCTL=self.systemctl,
                        VINTRELL_SYSLOG_SOCKET=self.syslog.path,
                        VINTRELL_INSTANCE_NAME=self.instance, DISPLAY="", WAYLAND_DISPLAY="")

    def run_program(self, *args, program=BIN, stdin=subprocess.DEVNULL, timeout=60):
        return subprocess.run([program, *args], env=self.env, stdin=stdin, capture_output=True,
                              text=True, timeout=timeout)

    def take_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as recorded:
            calls = recorded.read().splitlines()
        os.remove(self.calls)
        return calls

    def exec_start(self):
        with open(self.unit) as unit:
            return [line for line in unit.read().splitlines() if line.startswith("ExecStart=")]

    def test_reg_and_unreg_server_in_every_spelling(self):
        program = os.path.realpath(BIN)
        for reg, unreg in (("-RegServer", "-UnregServer"), ("/regserver", "/UNREGSERVER"),
                           ("-rEgSeRvEr", "/unRegServer")):
            with self.subTest(reg=reg, unreg=unreg):
                result = self.run_program(reg)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), [INSTALLED])
                self.assertEqual(self.exec_start(), ['ExecStart="%s" -Service' % program])
                self.assertEqual(self.take_calls(), ["daemon-reload", "enable vintrell.service"])

                # Again: removed first, then made anew.
                result = self.run_program(reg)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), [UNINSTALLED, INSTALLED])
                self.assertEqual(self.take_calls(),
                                 ["stop vintrell.service", "disable vintrell.service",
                                  "daemon-reload", "daemon-reload", "enable vintrell.service"])

                result = self.run_program(unreg)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), [UNINSTALLED])
                self.assertFalse(os.path.exists(self.unit))
                self.assertEqual(self.take_calls(), ["stop vintrell.service",
                                                     "disable vintrell.service", "daemon-reload"])

    def test_the_unit_names_a_program_path_with_blanks_and_percent_escaped(self):
        # The program's path is its real one: a hard link (or a copy) in an awkward folder.
        folder = tempfile.mkdtemp(prefix="vintrell my ftp%d ",
                                  dir=os.path.dirname(os.path.realpath(BIN)))
        self.addCleanup(shutil.rmtree, folder, True)
        program = os.path.join(folder, "vintrell")
        try:
            os.link(os.path.realpath(BIN), program)
        except OSError:
            shutil.copy2(BIN, program)
        result = self.run_program("-RegServer", program=program)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.exec_start(),
                         ['ExecStart="%s" -Service' % program.replace("%", "%%")])
        # The service keeps the home folder this start was given.
        with open(self.unit) as unit:
            self.assertIn('Environment="VINTRELL_HOME=%s"\n' % self.home, unit.read())

    def test_failed_reg_server_exits_non_zero_and_says_why(self):
        self.env["VINTRELL_SYSTEMD_UNIT_DIR"] = os.path.join(self.folder, "missing")
        result = self.run_program("-RegServer")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Couldn't create service", result.stderr)
        self.assertIn("<27>", self.syslog.wait_for("No such file or directory"))

        self.env["VINTRELL_SYSTEMD_UNIT_DIR"] = self.units
        with open(self.status, "w") as status:
            status.write("1")
        result = self.run_program("-RegServer")
        self.assertEqual(result.returncode, 1)
        self.assertIn("systemctl daemon-reload (exit status 1)", result.stderr)

    def test_failed_unreg_server_exits_non_zero_and_keeps_the_unit(self):
        self.assertEqual(self.run_program("-RegServer").returncode, 0)
        with open(self.status, "w") as status:
            status.write("1")
        result = self.run_program("/UnregServer")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Service could not be deleted", result.stderr)
        self.assertIn("systemctl disable vintrell.service (exit status 1)", result.stderr)
        self.syslog.wait_for("systemctl disable vintrell.service (exit status 1): "
                             "Input/output error")
        self.assertTrue(os.path.exists(self.unit))

    def write_registry(self):
        registry = os.path.join(self.home, "registry.reg")
        descriptor = os.open(registry, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with open(descriptor, "w", newline="") as handle:
            handle.write(registry_text(settings={"Timeout": 600}))
        return registry

    def test_uninstall_server_removes_the_settings_only_when_told_on_a_terminal(self):
        for answer, removed in (("y\n", True), ("YES\n", True), ("n\n", False), ("\n", False)):
            with self.subTest(answer=answer):
                registry = self.write_registry()
                self.assertEqual(self.run_program("-RegServer").returncode, 0)
                master, slave = os.openpty()
                try:
                    os.write(master, answer.encode())
                    result = self.run_program("/UninstallServer", stdin=slave)
                finally:
                    os.close(slave)
                    os.close(master)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Remove all registry settings?", result.stdout)
                self.assertIn(UNINSTALLED, result.stdout)
                self.assertFalse(os.path.exists(self.unit))
                with open(registry) as text:
                    self.assertEqual("Timeout" not in text.read(), removed)

    def test_uninstall_server_without_a_terminal_keeps_the_settings(self):
        registry = self.write_registry()
        # Nothing installed: the settings are still asked about.
        result = self.run_program("-uninstallserver")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("The registry settings stay in %s" % registry, result.stdout)
        self.assertNotIn("Remove all registry settings?", result.stdout)
        with open(registry) as text:
            self.assertIn("Timeout", text.read())

    def test_service_run_reports_start_and_stop_to_the_system_log(self):
        with VintrellServer(env={"VINTRELL_SYSLOG_SOCKET": self.syslog.path}) as server:
            server.wait_for_log("FTP server started")
            started = self.syslog.wait_for("The service was started.")
            self.assertTrue(started.startswith("<30>"), started)
            self.assertIn(" vintrell[%d]: " % server.process.pid, started)
            self.assertEqual(server.stop(signal.SIGTERM), 0, "\n".join(server.output()))
            self.assertIn(" vintrell[%d]: " % server.process.pid,
                          self.syslog.wait_for("The service was stopped."))

    def test_a_second_start_wakes_the_first_and_exits(self):
        with VintrellServer(env={"VINTRELL_INSTANCE_NAME": self.instance}) as server:
            server.wait_for_log("FTP server started")
            # The timeout only guards against a hang; how fast it is belongs to no test.
            result = self.run_program(timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("is already running", result.stdout)
            server.wait_for_log("Another start of the program found this instance running")
            self.assertEqual(server.stop(), 0)

    def test_a_hung_first_instance_is_given_up_on(self):
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind("\0" + self.instance)
        holder.listen(4)  # and never accepts
        begun = time.monotonic()
        result = self.run_program("-Service", timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is already running but does not answer", result.stderr)
        self.assertLess(time.monotonic() - begun, 10)

    def test_without_a_display_that_opens_the_run_is_headless(self):
        # No display named: headless without a word; a display nobody serves: said on stderr.
        for display, note in (("", False), (":9999", True)):
            with self.subTest(display=display):
                with VintrellServer(args=(), env={"DISPLAY": display, "WAYLAND_DISPLAY": "",
                                                  "QT_QPA_PLATFORM": ""}) as server:
                    server.wait_for_log("FTP server started")
                    said = any("Unable to open the display" in line
                               for line in server.output())
                    self.assertEqual(said, note)
                    self.assertEqual(server.stop(signal.SIGINT), 0)

if __name__ == "__main__":
    sys.exit(unittest.main())
