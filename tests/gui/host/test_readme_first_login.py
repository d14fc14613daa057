"""The README's headless "First login" recipe, run as written: its commands are read from the
README itself, so the test fails when the README drifts from what the program does.

The recipe runs in one bash of a newcomer (new_user.py: a temporary HOME, `vintrell` on the
PATH standing for the built program, unprivileged when the tests run as root). Only its two
port numbers are swapped for free ports (tests never take fixed ports; should another test
take one before the program binds it, the recipe runs again on new ones), and between starting
the server and the first request the test waits until the log says the server listens, as a
reader would read it.
"""

import os
import re
import time
import unittest

from new_user import NewUser
from readme_text import section_blocks
from vintrell_server import free_port, port_taken

FTP_PORT = 2121
SOAP_PORT = 10000
ATTEMPTS = 5


def two_free_ports():
    first = free_port()
    second = free_port()
    while second == first:
        second = free_port()
    return first, second


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as handle:
            return handle.read()
    except FileNotFoundError:
        return ""


class ReadmeFirstLogin(unittest.TestCase):
    def setUp(self):
        self.blocks = section_blocks("### Headless: a user made through remote administration")

    def block_with(self, text):
        found = [block for block in self.blocks if text in block]
        self.assertEqual(len(found), 1, "one block of the recipe should hold %r" % text)
        return found[0]

    def test_the_password_command_makes_the_recipes_password_line(self):
        user = NewUser()
        self.addCleanup(user.close)
        command = self.block_with("sha1sum")
        password_line = re.search(r'^"SOAPPassword"=hex:.*$', self.block_with("registry.reg"),
                                  re.M)
        self.assertIsNotNone(password_line)
        made = user.run(["bash", "-c", command])
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(made.stdout.strip(), password_line.group(0))
        # The password it digests is the one the requests send.
        self.assertIn("printf '%s' 'change-me'", command)
        self.assertIn("-u Admin:change-me", self.block_with("soap()"))

    def recipe(self):
        """The recipe's steps in order, from setting up the home to stopping the server: the
        blocks before the one that starts it with "vintrell &" (and waits until it listens)
        and those after it, the last of which stops it and unsets VINTRELL_HOME."""
        starts = [block for block in self.blocks if block.splitlines()[0].strip() == "vintrell &"]
        self.assertEqual(len(starts), 1, "one block of the recipe should start the server")
        index = self.blocks.index(starts[0])
        before = [block for block in self.blocks[:index] if "sha1sum" not in block]
        after = self.blocks[index + 1:]
        self.assertEqual(after[-1].split(), ["kill", "%vintrell", "&&", "wait", "%vintrell",
                                             "unset", "VINTRELL_HOME"])
        for port in (FTP_PORT, SOAP_PORT):
            self.assertIn("dword:%08x" % port, "\n".join(before))
            self.assertIn("127.0.0.1:%d/" % port, "\n".join(after))
        return before, after

    def run_recipe(self, ftp_port, soap_port, kill_after=None):
        """Runs the recipe in a new newcomer's shell on these ports. Returns the newcomer, the
        shell's output and error, and the server's log; None when a port was taken. With
        kill_after, the server is killed with SIGKILL right after the block holding that text
        and started again, as a crash and a restart would."""
        before, after = self.recipe()
        if kill_after:
            index = after.index(self.block_with(kill_after)) + 1
            after = after[:index] + [
                "kill -9 %1\nwait %1 || true\nvintrell > server2.log 2>&1 &\n"
                "while [ ! -e listening2 ]; do sleep 0.05; done"] + after[index:]

        def ports(text):
            text = text.replace("dword:%08x" % FTP_PORT, "dword:%08x" % ftp_port)
            text = text.replace("dword:%08x" % SOAP_PORT, "dword:%08x" % soap_port)
            text = text.replace("127.0.0.1:%d/" % FTP_PORT, "127.0.0.1:%d/" % ftp_port)
            return text.replace("127.0.0.1:%d/" % SOAP_PORT, "127.0.0.1:%d/" % soap_port)

        user = NewUser()
        self.addCleanup(user.close)
        # "vintrell &" with its log kept apart; the requests wait until the server listens.
        script = ports("set -euo pipefail\n" + "\n".join(before) + "\n"
                       "vintrell > server.log 2>&1 &\n"
                       "while [ ! -e listening ]; do sleep 0.05; done\n"
                       + "\n".join(after) + "\n"
                       # Under set -e, reached only when the recipe's wait saw the server exit 0.
                       "echo \"server exit 0, VINTRELL_HOME ${VINTRELL_HOME-unset}\"\n")
        shell = user.start(script)
        log_path = user.path("server.log")
        expected = ("Remote administration listening on port %d" % soap_port,
                    "Listening on Port %d" % ftp_port)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and shell.poll() is None:
            lines = read_text(log_path).splitlines()
            if port_taken(lines):
                user.close()
                return None
            if all(any(text in line for line in lines) for text in expected):
                break
            time.sleep(0.05)
        open(user.path("listening"), "w").close()
        if kill_after:
            self.wait_for_log(user.path("server2.log"), expected, shell)
            open(user.path("listening2"), "w").close()
            log_path = user.path("server2.log")
        out, err = shell.communicate(timeout=120)
        log = read_text(log_path)
        self.assertTrue(all(text in log for text in expected),
                        "the server never listened:\n" + log + err)
        return user, out, err, log

    @staticmethod
    def wait_for_log(path, expected, shell):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and shell.poll() is None:
            lines = read_text(path).splitlines()
            if all(any(text in line for line in lines) for text in expected):
                return
            time.sleep(0.05)

    def run_with_free_ports(self, kill_after=None):
        for _ in range(ATTEMPTS):
            ran = self.run_recipe(*two_free_ports(), kill_after=kill_after)
            if ran:
                return ran
        self.fail("another program took the ports of every attempt")

    def test_the_headless_recipe_moves_a_file_both_ways(self):
        user, out, err, log = self.run_with_free_ports()
        self.assertIn("server exit 0, VINTRELL_HOME unset", out, err + log)

        self.assertEqual(out.count("<vintrell:bResult>true</vintrell:bResult>"), 2, out)
        self.assertNotIn("false", out)
        self.assertIn("hello.txt", out)       # the listing
        self.assertIn("\nhello\n", out)       # the download
        with open(user.path("ftp", "note.txt")) as uploaded:
            self.assertEqual(uploaded.read(), "from curl\n")
        self.assertIn("FTP server stopped", log)
        # The user is in the users file, and the log where the README says.
        with open(user.path("vintrell", "users.pro"), "rb") as users:
            self.assertIn(b"alice", users.read())
        self.assertIn("FTP server stopped", read_text(user.path("vintrell", "Log",
                                                                "vintrell.log")))
        # Nothing went anywhere else: not beside the program, not to the default home.
        self.assertEqual(os.listdir(user.bin), ["vintrell"])
        self.assertFalse(os.path.exists(user.path(".local")))

    def test_what_the_recipe_was_answered_survives_kill_9_right_after(self):
        # "a crash or kill -9 right after the answer loses nothing"
        user, out, err, log = self.run_with_free_ports(kill_after="v:AddRoot")
        self.assertIn("server exit 0, VINTRELL_HOME unset", out, err + log)
        self.assertEqual(out.count("<vintrell:bResult>true</vintrell:bResult>"), 2, out)
        self.assertIn("hello.txt", out)       # alice and her root came back
        self.assertIn("\nhello\n", out)
        with open(user.path("ftp", "note.txt")) as uploaded:
            self.assertEqual(uploaded.read(), "from curl\n")


if __name__ == "__main__":
    unittest.main()
