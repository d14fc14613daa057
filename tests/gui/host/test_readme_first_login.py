"""The README's headless "First login" recipe, run as written: its commands are read from the
README itself, so the test fails when the README drifts from what the program does.

The recipe runs in one bash, in a temporary HOME, with `vintrell` on the PATH standing for the
built program. Only its two port numbers are swapped for free ports (tests never take fixed
ports), and between starting the server and the first request the test waits for remote
administration to listen, where a reader would simply read the log.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from vintrell_server import free_port

README = os.path.join(os.environ.get("VINTRELL_SOURCE_DIR", "."), "README.md")
FTP_PORT = 2121
SOAP_PORT = 10000


def section(text, heading):
    """The lines below heading up to the next heading of the same or a higher level."""
    level = heading.split(" ", 1)[0]
    lines = text.split("\n")
    start = lines.index(heading) + 1
    for end in range(start, len(lines)):
        if re.match(r"#{1,%d} " % len(level), lines[end]):
            return lines[start:end]
    return lines[start:]


def code_blocks(lines):
    """The indented code blocks of markdown lines, each as its text without the indent."""
    blocks, current = [], None
    for index, line in enumerate(lines):
        if line.startswith("    "):
            current = current if current is not None else []
            current.append(line[4:])
        elif not line.strip() and current is not None:
            following = next((rest for rest in lines[index + 1:] if rest.strip()), "")
            if following.startswith("    "):
                current.append("")
            else:
                blocks.append("\n".join(current))
                current = None
        elif current is not None:
            blocks.append("\n".join(current))
            current = None
    if current is not None:
        blocks.append("\n".join(current))
    return blocks


def wait_for_port(port, process, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class ReadmeFirstLogin(unittest.TestCase):
    def setUp(self):
        with open(README, encoding="utf-8") as handle:
            self.readme = handle.read()
        self.blocks = code_blocks(section(self.readme, "### Headless: a user made through "
                                                       "remote administration"))
        self.home = tempfile.mkdtemp(prefix="vintrell-readme-")
        self.addCleanup(shutil.rmtree, self.home, True)
        bin_dir = os.path.join(self.home, "bin")
        os.mkdir(bin_dir)
        # A copy, not a link: should the recipe lose its VINTRELL_HOME, the program's folder
        # (its home then) is this temporary one and not the build's.
        shutil.copy(os.environ["VINTRELL_BIN"], os.path.join(bin_dir, "vintrell"))
        self.env = {key: value for key, value in os.environ.items()
                    if not key.lower().endswith("_proxy") and not key.startswith("VINTRELL_")}
        self.env.update({
            "HOME": self.home,
            "PATH": bin_dir + os.pathsep + os.environ["PATH"],
            # Kept to this test: its own one-instance lock, user registry and system log.
            "VINTRELL_INSTANCE_NAME": "vintrell-readme-" + os.path.basename(self.home),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "VINTRELL_SYSLOG_SOCKET": os.path.join(self.home, "no-syslog"),
        })
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def block_with(self, text):
        found = [block for block in self.blocks if text in block]
        self.assertEqual(len(found), 1, "one block of the recipe should hold %r" % text)
        return found[0]

    def test_the_password_command_makes_the_recipes_password_line(self):
        command = self.block_with("sha1sum")
        password_line = re.search(r'^"SOAPPassword"=hex:.*$', self.block_with("registry.reg"),
                                  re.M)
        self.assertIsNotNone(password_line)
        made = subprocess.run(["bash", "-c", command], capture_output=True, text=True,
                              env=self.env, timeout=30)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(made.stdout.strip(), password_line.group(0))
        # The password it digests is the one the requests send.
        self.assertIn("printf '%s' 'change-me'", command)
        self.assertIn("-u Admin:change-me", self.block_with("soap()"))

    def test_the_headless_recipe_moves_a_file_both_ways(self):
        ftp_port, soap_port = free_port(), free_port()
        # The recipe's steps in order, from setting up the home to stopping the server.
        start = self.block_with("vintrell &")
        self.assertEqual(start.strip(), "vintrell &")
        index = self.blocks.index(start)
        before = [block for block in self.blocks[:index] if "sha1sum" not in block]
        after = self.blocks[index + 1:]
        self.assertEqual(after[-1].strip(), "kill %1")

        def ports(text):
            text = text.replace("dword:%08x" % FTP_PORT, "dword:%08x" % ftp_port)
            text = text.replace("dword:%08x" % SOAP_PORT, "dword:%08x" % soap_port)
            text = text.replace("127.0.0.1:%d/" % FTP_PORT, "127.0.0.1:%d/" % ftp_port)
            return text.replace("127.0.0.1:%d/" % SOAP_PORT, "127.0.0.1:%d/" % soap_port)

        for port in (FTP_PORT, SOAP_PORT):
            self.assertIn("dword:%08x" % port, "\n".join(before))
            self.assertIn("127.0.0.1:%d/" % port, "\n".join(after))

        # "vintrell &" with its log kept apart; the requests wait until the server listens.
        script = ports("set -euo pipefail\n" + "\n".join(before) + "\n"
                       "vintrell > server.log 2>&1 &\n"
                       "while [ ! -e soap.ready ]; do sleep 0.05; done\n"
                       + "\n".join(after) + "\nwait %1\necho \"server exit $?\"\n")
        shell = subprocess.Popen(["bash", "-c", script], cwd=self.home, env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 start_new_session=True)
        self.addCleanup(self.end_process_group, shell)
        listening = wait_for_port(soap_port, shell) and wait_for_port(ftp_port, shell)
        open(os.path.join(self.home, "soap.ready"), "w").close()
        out, err = shell.communicate(timeout=120)
        with open(os.path.join(self.home, "server.log"), encoding="utf-8",
                  errors="replace") as server_log:
            log = server_log.read()
        self.assertTrue(listening, "the server never listened:\n" + log)
        self.assertEqual(shell.returncode, 0, err + log)

        self.assertEqual(out.count("<vintrell:bResult>true</vintrell:bResult>"), 2, out)
        self.assertNotIn("false", out)
        self.assertIn("hello.txt", out)       # the listing
        self.assertIn("\nhello\n", out)       # the download
        with open(os.path.join(self.home, "ftp", "note.txt")) as uploaded:
            self.assertEqual(uploaded.read(), "from curl\n")
        self.assertIn("server exit 0", out, log)
        self.assertIn("FTP server stopped", log)
        # The stop wrote the new user to the users file.
        with open(os.path.join(self.home, "vintrell", "users.pro"), "rb") as users:
            self.assertIn(b"alice", users.read())

    @staticmethod
    def end_process_group(process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


if __name__ == "__main__":
    unittest.main()
