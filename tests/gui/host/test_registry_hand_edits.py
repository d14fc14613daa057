"""registry.reg belongs to the administrator too: lines edited while the server runs survive
its stop, the first start writes every setting so there is something to edit, a refused
value is reported once per start, lines the server cannot read stay as they stand, and
something other than a file in its place is refused without a wait."""

import ftplib
import os
import stat
import subprocess
import unittest

from vintrell_server import SETTINGS_KEY, VintrellServer, read_registry_text


def read_registry(home):
    with open(os.path.join(home, "registry.reg"), encoding="utf-8", newline="") as handle:
        return read_registry_text(handle.read())


def host_addresses():
    """The host's IPv4 addresses on interfaces that are up: those the server listens on."""
    listed = subprocess.run(["ip", "-o", "-4", "addr", "show", "up"], capture_output=True,
                            text=True, check=True).stdout
    return [line.split()[3].split("/")[0] for line in listed.splitlines()]


def edit_registry(home, old, new):
    """Replaces one line as an editor would: the whole file rewritten in place."""
    path = os.path.join(home, "registry.reg")
    with open(path, encoding="utf-8", newline="") as handle:
        text = handle.read()
    assert old in text, "no line %r in:\n%s" % (old, text)
    with open(path, "w", encoding="utf-8", newline="") as handle:
        handle.write(text.replace(old, new))


class RegistryHandEdits(unittest.TestCase):
    def test_lines_edited_while_the_server_runs_survive_its_stop(self):
        # Three bytes are no SHA-1 digest: refused, with one warning for the whole start.
        server = VintrellServer(settings={"SOAPPassword": b"\x5e\xcc\xe7"})
        self.addCleanup(server.__exit__, None, None, None)
        server.start()
        server.wait_for_log("FTP server started")
        # The start is over once every interface has its key: the edits come after.
        for address in host_addresses():
            server.wait_for_log("located at " + address)
        started = read_registry(server.home)
        # The first start wrote every setting with its default.
        self.assertEqual(started[SETTINGS_KEY + r"\Settings"]["GoodbyeMsg"], "221 Goodbye\r\n")
        self.assertEqual(started[SETTINGS_KEY + r"\Default"]["ConnectionLimit"], 700)

        edit_registry(server.home, r'"GoodbyeMsg"="221 Goodbye\r\n"',
                      r'"GoodbyeMsg"="221 See you\r\n"')
        edit_registry(server.home, '"ConnectionLimit"=dword:000002bc',
                      '"ConnectionLimit"=dword:00000005')
        self.assertEqual(server.stop(), 0)
        output = "\n".join(server.output())

        stopped = read_registry(server.home)
        self.assertEqual(stopped[SETTINGS_KEY + r"\Settings"]["GoodbyeMsg"], "221 See you\r\n")
        self.assertEqual(stopped[SETTINGS_KEY + r"\Default"]["ConnectionLimit"], 5)
        # The refused value stays for the administrator to mend.
        self.assertEqual(stopped[SETTINGS_KEY + r"\Settings"]["SOAPPassword"], b"\x5e\xcc\xe7")
        # An interface keeps following "\Default" in what nobody changed for it.
        interface = stopped.get(SETTINGS_KEY + r"\127.0.0.1", {})
        self.assertNotIn("ConnectionLimit", interface)
        self.assertNotIn("ListenPort", interface)
        self.assertEqual(output.count("SOAPPassword is not a 20-byte digest"), 1, output)
        self.assertNotIn("was changed in the file and by the server", output)

    def test_a_value_added_below_the_written_one_wins_and_the_log_says_so(self):
        server = VintrellServer()
        self.addCleanup(server.__exit__, None, None, None)
        server.start()
        server.wait_for_log("FTP server started")
        self.assertEqual(server.stop(), 0)
        # As an administrator adds a setting once the first start has written them all.
        path = os.path.join(server.home, "registry.reg")
        with open(path, "a", encoding="utf-8", newline="") as handle:
            handle.write("[%s\\Settings]\r\n\"goodbyemsg\"=\"221 Added below\\r\\n\"\r\n"
                         % SETTINGS_KEY)
        with open(path, encoding="utf-8", newline="") as handle:
            lines = handle.read().split("\n")
        written = 1 + next(index for index, line in enumerate(lines)
                           if line.startswith('"GoodbyeMsg"='))
        added = 1 + next(index for index, line in enumerate(lines)
                         if line.startswith('"goodbyemsg"='))

        server.start()
        server.wait_for_log("located at 127.0.0.1")
        client = ftplib.FTP()
        client.connect("127.0.0.1", server.port, timeout=30)
        self.assertEqual(client.quit(), "221 Added below")
        self.assertEqual(server.stop(), 0)
        warning = ('WARN    [Server] Server - Registry file %s: [%s\\Settings] gives the value '
                   '"GoodbyeMsg" on lines %d and %d; line %d wins' % (path, SETTINGS_KEY, written,
                                                                      added, added))
        output = "\n".join(server.output())
        self.assertEqual(output.count(warning), 1, output)
        with open(os.path.join(server.home, "Log", "vintrell.log")) as log:
            self.assertIn(warning, log.read())

    def test_lines_the_server_cannot_read_stay_as_they_stand(self):
        server = VintrellServer()
        self.addCleanup(server.__exit__, None, None, None)
        path = os.path.join(server.home, "registry.reg")
        listen_port = '"ListenPort"=dword:%08x\r\n' % server.port
        bad_limit = '"ConnectionLimit"=dword:2bcq'
        stray = "a line of no registry file"
        edit_registry(server.home, listen_port, listen_port + bad_limit + "\r\n")
        edit_registry(server.home, "\\Settings]\r\n", "\\Settings]\r\n" + stray + "\r\n")
        with open(path, encoding="utf-8", newline="") as handle:
            lines = handle.read().split("\r\n")
        bad_line = 1 + lines.index(bad_limit)

        server.start()
        server.wait_for_log("FTP server started")
        self.assertEqual(server.stop(), 0)

        with open(path, encoding="utf-8", newline="") as handle:
            stopped = handle.read()
        # The first start wrote the settings missing from the file: every one but the value
        # of the line it cannot read, which stays where it was, as the stray line does.
        self.assertIn('"GoodbyeMsg"=', stopped)
        self.assertIn("\\Settings]\n%s\n" % stray, stopped)
        self.assertIn(listen_port.replace("\r\n", "\n") + bad_limit + "\n", stopped)
        self.assertEqual(stopped.count('"ConnectionLimit"='), 1, stopped)
        warning = ("Registry file %s: line %d: bad dword number; the line is kept as it stands, "
                   "and [%s\\Default] has no other line for \"ConnectionLimit\": its default is "
                   "in force" % (path, bad_line, SETTINGS_KEY))
        output = "\n".join(server.output())
        self.assertIn(warning, output)

    def test_a_fifo_in_place_of_the_file_is_refused_without_a_wait(self):
        server = VintrellServer()
        self.addCleanup(server.__exit__, None, None, None)
        path = os.path.join(server.home, "registry.reg")
        os.remove(path)
        os.mkfifo(path, 0o600)
        server.start()
        refused = "Registry file %s: is not a regular file; it is left as it is" % path
        server.wait_for_log(refused)
        # Stopped at once: with no settings it would take port 21. SIGTERM ends it as any
        # other start (stop fails when it does not end).
        self.assertEqual(server.stop(), 0)
        output = "\n".join(server.output())
        self.assertEqual(output.count(refused), 1, output)
        self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode))


if __name__ == "__main__":
    unittest.main()
