"""The home folder without VINTRELL_HOME: a user's XDG data folder (root's /var/lib/vintrell is
chosen by the same code; its unit test covers it), made private at the first start; never the
program's folder, unless an earlier run kept its files there; and the systemd unit of
-RegServer keeps the same home as the run of the user who registered it.

Each run is a newcomer's (new_user.py): a copy of the program in a folder of its own, a
temporary HOME, unprivileged when the tests run as root."""

import os
import re
import subprocess
import time
import unittest

from new_user import NewUser, hand_over
from vintrell_server import end_process_group, free_port, registry_text


def read_text(path):
    try:
        with open(path, errors="replace") as handle:
            return handle.read()
    except FileNotFoundError:
        return ""


def run_briefly(user, env=None):
    """Runs `vintrell` (headless) as the newcomer until it ends by itself or listens, then
    stops it; its output."""
    log = os.path.join(user.folder, "run.log")
    shell = user.start("exec vintrell > '%s' 2>&1" % log, env=env)
    deadline = time.monotonic() + 60
    while (time.monotonic() < deadline and shell.poll() is None
           and "located at 127.0.0.1" not in read_text(log)):
        time.sleep(0.05)
    end_process_group(shell)
    return read_text(log)


def mode(path):
    return os.stat(path).st_mode & 0o777


class HomeFolder(unittest.TestCase):
    def newcomer(self):
        user = NewUser()
        self.addCleanup(user.close)
        return user

    def test_without_vintrell_home_the_files_go_to_the_users_data_folder(self):
        for data_home in (True, False):
            with self.subTest(XDG_DATA_HOME=data_home):
                user = self.newcomer()
                env = {}
                if data_home:
                    env["XDG_DATA_HOME"] = user.path("data")
                    home = user.path("data", "vintrell")
                else:
                    home = user.path(".local", "share", "vintrell")
                output = run_briefly(user, env)
                self.assertIn("FTP server started", output)
                self.assertEqual(mode(home), 0o700, output)
                for made in ("registry.reg", "log4j.xml", os.path.join("Log", "vintrell.log")):
                    self.assertTrue(os.path.exists(os.path.join(home, made)), made)
                # Nothing beside the program, and no other folder made in HOME.
                self.assertEqual(os.listdir(user.bin), ["vintrell"])
                self.assertEqual(os.listdir(user.home), ["data" if data_home else ".local"])
                self.assertNotIn("beside the program", output)

    def test_an_earlier_home_beside_the_program_stays_in_use_and_is_named(self):
        user = self.newcomer()
        port = free_port()
        with open(os.path.join(user.bin, "registry.reg"), "w", newline="") as registry:
            registry.write(registry_text(defaults={"ListenPort": port}))
        os.chmod(os.path.join(user.bin, "registry.reg"), 0o600)
        hand_over(user.bin)
        env = {"XDG_DATA_HOME": user.path("data")}
        output = run_briefly(user, env)
        self.assertIn("Listening on Port %d" % port, output)
        self.assertRegex(output, r"WARN .*The home folder is %s, beside the program, where an "
                         r"earlier run kept its files\. To move them to %s, stop the server" % (
                             re.escape(user.bin), re.escape(user.path("data", "vintrell"))))
        self.assertIn("set VINTRELL_HOME=%s" % user.bin, output)
        self.assertTrue(os.path.exists(os.path.join(user.bin, "Log", "vintrell.log")))
        self.assertFalse(os.path.exists(user.path("data")))

    def test_a_relative_vintrell_home_stays_the_same_folder_for_the_whole_run(self):
        # The server moves into its home: the name must not be read again from there.
        user = self.newcomer()
        home = user.path("relative")
        port = free_port()
        os.mkdir(home)
        with open(os.path.join(home, "registry.reg"), "w", newline="") as registry:
            registry.write(registry_text(defaults={"ListenPort": port}))
        os.chmod(os.path.join(home, "registry.reg"), 0o600)
        hand_over(home)
        output = run_briefly(user, {"VINTRELL_HOME": "relative"})
        self.assertIn("Listening on Port %d" % port, output)
        self.assertIn("FTP server stopped", read_text(os.path.join(home, "Log", "vintrell.log")))
        self.assertFalse(os.path.exists(os.path.join(home, "relative")), os.listdir(home))

    def unit_environment(self, user, run, env):
        """-RegServer's unit written into a folder of the newcomer's: its Environment lines."""
        units = os.path.join(user.folder, "units")
        os.makedirs(units, exist_ok=True)
        hand_over(units)
        # systemctl is never run: the unit file is all that is looked at.
        env = dict(env, VINTRELL_SYSTEMD_UNIT_DIR=units, VINTRELL_SYSTEMCTL="")
        result = run(["vintrell", "-RegServer"], env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(os.path.join(units, "vintrell.service")) as unit:
            return [line for line in unit.read().splitlines() if line.startswith("Environment=")]

    def test_the_service_keeps_the_home_of_the_user_who_registers_it(self):
        user = self.newcomer()
        data = user.path("data")
        own = user.path("own home")
        as_newcomer = lambda words, env: user.run(words, env=env)
        # The service runs as root: only a home other than root's own is named in the unit.
        cases = [
            ("a user's data folder", as_newcomer, {"XDG_DATA_HOME": data},
             ['Environment="VINTRELL_HOME=%s/vintrell"' % data]),
            ("VINTRELL_HOME", as_newcomer, {"VINTRELL_HOME": own},
             ['Environment="VINTRELL_HOME=%s"' % own]),
        ]
        if os.geteuid() == 0:
            as_root = lambda words, env: subprocess.run(
                words, cwd=user.home, env=dict(user.env, **env), capture_output=True, text=True,
                timeout=60)
            cases.append(("root without VINTRELL_HOME", as_root, {}, []))
        for name, run, env, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.unit_environment(user, run, env), expected)
        # The user's own run keeps its files where the unit says.
        run_briefly(user, {"XDG_DATA_HOME": data})
        self.assertEqual(mode(os.path.join(data, "vintrell")), 0o700)
        self.assertTrue(os.path.exists(os.path.join(data, "vintrell", "registry.reg")))


if __name__ == "__main__":
    unittest.main()
