"""The configuration frames from the keyboard alone, under openbox on Xvfb: the IP Manager's
list is one Tab from its Close button, and an address it blocks is deleted with Home, Space and
Alt+D."""

import sys
import time
import unittest

from desktop_keyboard import block_list, press, start_on_display, welcomed
from polling import eventually
from x_session import XSession, tools_missing

TITLE = "^Vintrell FTP Server$"
IP_MANAGER = "^IP Manager - General$"
ARTIFACTS = "frame-keyboard"
WM_MISSING = tools_missing(window_manager=True)
# Two loopback addresses the block list refuses, in the list's order.
FIRST, SECOND = "127.0.0.9", "127.0.0.10"


@unittest.skipIf(WM_MISSING, "missing: %s (scripts/setup installs them)" % WM_MISSING)
class FrameKeyboard(unittest.TestCase):
    def start(self, session):
        """vintrell on session's display past its first use, its block list denying FIRST and
        SECOND; returns once it listens on 127.0.0.1."""
        return start_on_display(self, session, {"blockList.xml": block_list(FIRST, SECOND)})

    def test_tab_from_close_reaches_the_ip_managers_list_and_its_first_row_is_deleted(self):
        with XSession(1024, 768, window_manager=True) as session:
            server = self.start(session)
            self.assertFalse(welcomed(FIRST, server.port))
            window = session.wait_for_window(TITLE, timeout=30)
            session.run(["xdotool", "windowactivate", "--sync", window])
            press(session, "alt+c", "i")
            frame = session.wait_for_window(IP_MANAGER, timeout=30)
            session.run(["xdotool", "windowactivate", "--sync", frame])
            time.sleep(0.5)  # the frame paints; only the pictures depend on it
            session.screenshot(ARTIFACTS, "ip-manager-close-focused")
            # Close has the focus; one Tab reaches the list, whose first row Home and Space
            # select, and Alt+D deletes it from the live block list at once.
            press(session, "Tab")
            time.sleep(0.5)
            session.screenshot(ARTIFACTS, "ip-manager-after-tab")
            press(session, "Home", "space")
            time.sleep(0.5)
            session.screenshot(ARTIFACTS, "ip-manager-first-row-selected")
            press(session, "alt+d")
            self.assertTrue(eventually(lambda: welcomed(FIRST, server.port), interval=0.5),
                            "%s is still refused" % FIRST)
            self.assertFalse(welcomed(SECOND, server.port))
            time.sleep(0.5)
            session.screenshot(ARTIFACTS, "ip-manager-first-row-deleted")
            press(session, "Escape")
            self.assertTrue(eventually(lambda: not session.visible_windows(IP_MANAGER)))
            self.assertEqual(server.stop(), 0, server.report())


if __name__ == "__main__":
    sys.exit(unittest.main())
