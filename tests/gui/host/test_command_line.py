"""The words of the command line that start no server: the usage, the version and anything
that is no switch of the program. Each answers and ends at once, with nothing written,
listened on or told to a running instance."""

import os
import re
import unittest

from new_user import NewUser
from readme_text import README
from vintrell_server import VintrellServer

SWITCHES = ("-Service", "-RegServer", "-UnregServer", "-UninstallServer", "VINTRELL_HOME",
            "VINTRELL_INSTANCE_NAME")


def project_version():
    with open(os.path.join(os.path.dirname(README), "CMakeLists.txt")) as cmake:
        return re.search(r"project\(Vintrell VERSION (\S+)", cmake.read()).group(1)


class CommandLine(unittest.TestCase):
    def test_help_version_and_unknown_words_answer_and_start_nothing(self):
        usage = "Usage: vintrell "
        cases = [
            # words, exit code, on standard output, on standard error
            (["--help"], 0, usage, None),
            (["-h"], 0, usage, None),
            (["-?"], 0, usage, None),
            (["--version"], 0, "Vintrell FTP Server %s\n" % project_version(), None),
            (["--bogus"], 2, None, 'vintrell: unknown switch "--bogus"\n\n' + usage),
            # A path is no switch, though "/" begins switches too.
            (["/srv/ftp"], 2, None, 'vintrell: unknown switch "/srv/ftp"\n\n' + usage),
            (["-Service", "now"], 2, None, 'vintrell: unknown switch "now"\n\n' + usage),
        ]
        # A running instance of the same lock name, which none of them may wake.
        running = VintrellServer()
        self.addCleanup(running.__exit__, None, None, None)
        running.start_listening()
        user = NewUser()
        self.addCleanup(user.close)
        # Without VINTRELL_HOME: a server started by mistake would make its home in HOME.
        before = user.files()
        for words, code, out, err in cases:
            with self.subTest(words=words):
                run = user.run(["vintrell", *words],
                               env={"VINTRELL_INSTANCE_NAME": running.env["VINTRELL_INSTANCE_NAME"]},
                               timeout=30)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                if out is None:
                    self.assertEqual(run.stdout, "")
                else:
                    self.assertTrue(run.stdout.startswith(out), run.stdout)
                if err is None:
                    self.assertEqual(run.stderr, "")
                else:
                    self.assertTrue(run.stderr.startswith(err), run.stderr)
                usage_text = run.stdout + run.stderr
                if usage in usage_text:
                    for name in SWITCHES:
                        self.assertIn(name, usage_text)
                self.assertEqual(user.files(), before)
        self.assertFalse(any("Another start of the program" in line
                             for line in running.output()))
        self.assertEqual(running.stop(), 0)


if __name__ == "__main__":
    unittest.main()
