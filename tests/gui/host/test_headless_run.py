"""The headless run: starts in a fresh home and ends cleanly on SIGTERM, SIGINT and SIGHUP
(unless started under nohup), and says why when it can listen nowhere."""

import base64
import hashlib
import http.client
import os
import signal
import socket
import subprocess
import sys
import unittest

from new_user import hand_over, unprivileged_prefix
from users_file import read_users_file
from vintrell_server import VintrellServer

ADMIN = ("admin", "hang-up-admin-secret")
# Starts the program with SIGHUP at its default, as an interactive shell does, whatever the
# tests were started with; nohup starts it with SIGHUP ignored.
HANG_UP_DEFAULT = ["env", "--default-signal=HUP"]
ADD_USER = ('<?xml version="1.0"?><e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:v="urn:vintrell"><e:Body><v:AddUser><User>%s</User><Pass>%s</Pass>'
            '<bAnon>false</bAnon><nMaxLogins>-1</nMaxLogins><bSimpleDirectories>true'
            '</bSimpleDirectories><bEnabled>false</bEnabled></v:AddUser></e:Body></e:Envelope>')


def add_user_over_soap(port, name, password):
    """The AddUser answer's body (it holds bResult)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        auth = base64.b64encode(("%s:%s" % ADMIN).encode()).decode()
        connection.request("POST", "/", ADD_USER % (name, password),
                           {"Content-Type": "text/xml", "Authorization": "Basic " + auth})
        return connection.getresponse().read().decode()
    finally:
        connection.close()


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

    def test_a_hang_up_stops_the_server_cleanly_and_keeps_a_user_added_over_soap(self):
        server = VintrellServer(launcher=HANG_UP_DEFAULT, pick_soap_port=True, settings={
            "AllowSOAPAccess": 1, "SOAPUser": ADMIN[0],
            "SOAPPassword": hashlib.sha1(ADMIN[1].encode()).digest()})
        self.addCleanup(server.__exit__, None, None, None)
        server.start_listening()
        answer = add_user_over_soap(server.soap_port, "hugh", "hugh-secret")
        self.assertIn("<vintrell:bResult>true</vintrell:bResult>", answer)
        # The terminal of "vintrell &" closes.
        self.assertEqual(server.stop(signal.SIGHUP), 0, "\n".join(server.output()))
        output = "\n".join(server.output())
        self.assertIn("Stop signal %d received" % signal.SIGHUP, output)
        self.assertIn("FTP server stopped", output)
        users = read_users_file(os.path.join(server.home, "users.pro"))
        self.assertIn("hugh", [record[0] for record in users])

    def test_under_nohup_a_hang_up_goes_unnoticed(self):
        for launcher, stops in ((["nohup"], False), (HANG_UP_DEFAULT, True)):
            with self.subTest(launcher=launcher):
                with VintrellServer(launcher=launcher) as server:
                    server.wait_for_log("located at 127.0.0.1")
                    server.process.send_signal(signal.SIGHUP)
                    # Behind the hang-up: a hang-up taken as a stop is taken first (lower
                    # number), one ignored is gone before this is sent.
                    self.assertEqual(server.stop(signal.SIGTERM), 0)
                    output = "\n".join(server.output())
                    taken = signal.SIGHUP if stops else signal.SIGTERM
                    self.assertIn("Stop signal %d received" % taken, output)
                    self.assertEqual(output.count("Stop signal"), 1, output)
                    self.assertIn("FTP server stopped", output)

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

    def run_without_a_port(self, port, launcher=()):
        """A headless run whose every interface is to listen on port; the finished run."""
        server = VintrellServer(defaults={"ListenPort": port})
        try:
            hand_over(server.home)
            return subprocess.run([*launcher, os.environ["VINTRELL_BIN"], "-Service"],
                                  env=dict(os.environ, **server.env), cwd=server.home,
                                  capture_output=True, text=True, timeout=60), server
        finally:
            server.__exit__(None, None, None)

    def check_reason(self, run, server, port, cause):
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        reason = "No interface is listening. Unable to listen on 127.0.0.1 port %d: " % port
        self.assertIn(reason + cause, run.stderr)
        self.assertRegex(run.stdout, r"ERROR .*" + reason)
        # What to do, in the file of this run's home: there may be others.
        registry = os.path.join(server.home, "registry.reg")
        instruction = ". Set another port as ListenPort under the \\Default key of %s and " \
                      "start again.\n" % registry
        self.assertIn(cause + instruction, run.stderr)
        self.assertIn(instruction, run.stdout)
        self.assertNotIn("Stop signal", run.stdout)
        self.assertEqual(processes_with(server.env["VINTRELL_INSTANCE_NAME"]), [])

    def test_a_port_another_program_holds_is_named_with_its_address(self):
        # Held on every address, so no interface of the host can listen on it.
        with socket.socket() as taken:
            taken.bind(("0.0.0.0", 0))
            taken.listen()
            port = taken.getsockname()[1]
            run, server = self.run_without_a_port(port)
        self.check_reason(run, server, port, "another program holds the port (bind 127.0.0.1:%d: "
                          "Address already in use; \"ss -ltnp\" shows which)" % port)
        # Root would not help.
        self.assertNotIn("root", run.stderr.replace(server.home, "<home>"))

    def test_only_a_port_refused_for_want_of_privileges_speaks_of_root(self):
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as first_free:
            port = int(first_free.read()) - 1
        if port < 1:
            self.skipTest("every port is open to unprivileged programs here")
        run, server = self.run_without_a_port(port, unprivileged_prefix())
        self.check_reason(run, server, port, "bind 127.0.0.1:%d: Permission denied (ports "
                          "below 1024 need root)" % port)


if __name__ == "__main__":
    sys.exit(unittest.main())
