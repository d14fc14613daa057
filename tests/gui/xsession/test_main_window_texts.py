"""The main window's numbers and titles on a real X server under a window manager (openbox), at
scale 1 and 2: the QTest that checks them whole runs in the session, where the fonts and the
scale are the desktop's (its screenshots, test-artifacts/MainWindowViewsTest/texts-whole-*-xcb-*,
are the window's own)."""

import os
import subprocess
import unittest

from x_session import XSession, tools_missing

BUILD = os.environ.get("VINTRELL_BUILD_DIR", "")
VIEWS_TEST = os.path.join(BUILD, "tests", "gui", "mainwindow", "MainWindowViewsTest")
SUPPRESSIONS = os.path.join(os.environ.get("VINTRELL_SOURCE_DIR", ""),
                            "tests", "gui", "support", "lsan-suppressions.txt")


@unittest.skipIf(tools_missing(window_manager=True),
                 "missing: %s (scripts/setup installs them)" % tools_missing(window_manager=True))
class MainWindowTexts(unittest.TestCase):
    def test_numbers_and_titles_show_whole_at_scale_one_and_two(self):
        for scale in ("1", "2"):
            with self.subTest(scale=scale):
                # Room for the window at twice its size.
                with XSession(2048, 1536, window_manager=True) as session:
                    run = subprocess.run(
                        [VIEWS_TEST, "numbersAndTitlesShowWhole"],
                        env=session.env(QT_SCALE_FACTOR=scale,
                                        LSAN_OPTIONS="suppressions=" + SUPPRESSIONS),
                        capture_output=True, text=True, timeout=300)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
