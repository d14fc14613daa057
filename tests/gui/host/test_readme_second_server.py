"""The README's second, separate server, run as written beside a first one: its block is read
from the README's "Set up and run" section and run in a newcomer's bash (new_user.py). Only
its lock name and its port are swapped for ones of the test's own (tests never take fixed
names or ports; a port another test takes first is swapped again)."""

import ftplib
import os
import time
import unittest

from new_user import NewUser
from readme_text import section_blocks
from vintrell_server import VintrellServer, end_process_group, free_port, port_taken

README_LINE = "VINTRELL_INSTANCE_NAME=second VINTRELL_HOME=~/second vintrell"
README_PORT = 0x852
ATTEMPTS = 5


def welcome(port):
    with ftplib.FTP() as client:
        return client.connect("127.0.0.1", port, timeout=20)


class ReadmeSecondServer(unittest.TestCase):
    def block(self):
        found = [block for block in section_blocks("## Set up and run") if README_LINE in block]
        self.assertEqual(len(found), 1, "one block should hold %r" % README_LINE)
        block = found[0]
        self.assertEqual(block.strip().splitlines()[-1], README_LINE)
        self.assertIn('"ListenPort"=dword:%08x' % README_PORT, block)
        return block

    def start_second(self, port):
        """The block in a new newcomer's shell with its own port and lock name: the newcomer and
        the shell once the second server listens on 127.0.0.1; None when its port was taken."""
        user = NewUser()
        self.addCleanup(user.close)
        instance = "vintrell-readme-second-" + os.path.basename(user.folder)
        script = (self.block()
                  .replace("dword:%08x" % README_PORT, "dword:%08x" % port)
                  .replace("VINTRELL_INSTANCE_NAME=second", "VINTRELL_INSTANCE_NAME=" + instance))
        shell = user.start("set -eu\n" + script + " > server.log 2>&1\n")
        log_path = user.path("server.log")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and shell.poll() is None:
            lines = open(log_path).read().splitlines() if os.path.exists(log_path) else []
            if port_taken(lines):
                user.close()
                return None
            if any("Listening on Port %d" % port in line for line in lines):
                return user, shell
            time.sleep(0.05)
        out, err = shell.communicate(timeout=60)
        self.fail("the second server never listened:\n%s%s%s" % (
            out, err, open(log_path).read() if os.path.exists(log_path) else ""))

    def test_a_second_server_runs_beside_the_first_on_its_own_port_and_home(self):
        first = VintrellServer(args=())
        self.addCleanup(first.__exit__, None, None, None)
        first.start_listening()
        for _ in range(ATTEMPTS):
            port = free_port()
            started = self.start_second(port)
            if started:
                break
        else:
            self.fail("another program took the port of every attempt")
        user, shell = started

        # Both serve, each on its own port, and neither found the other's lock.
        self.assertTrue(welcome(port).startswith("220"))
        self.assertTrue(welcome(first.port).startswith("220"))
        self.assertFalse(any("Another start of the program" in line for line in first.output()))

        # SIGTERM to the shell's group: the second server stops cleanly, its files in ~/second.
        end_process_group(shell)
        with open(user.path("second", "Log", "vintrell.log")) as log:
            self.assertIn("FTP server stopped", log.read())
        self.assertTrue(os.path.exists(user.path("second", "users.pro")))
        self.assertEqual(os.listdir(user.bin), ["vintrell"])
        self.assertFalse(os.path.exists(user.path(".local")))
        self.assertEqual(first.stop(), 0)


if __name__ == "__main__":
    unittest.main()
