"""The configuration frames from the keyboard alone, under openbox on Xvfb: the IP Manager's
list is one Tab from its Close button, and an address it blocks is deleted with Home, Space and
Alt+D."""

import os
import socket
import sys
import time
import unittest

from polling import eventually
from vintrell_server import VintrellServer
from x_session import XSession, tools_missing

SUPPRESSIONS = os.path.join(os.environ.get("VINTRELL_SOURCE_DIR", ""),
                            "tests", "gui", "support", "lsan-suppressions.txt")
TITLE = "^Vintrell FTP Server$"
IP_MANAGER = "^IP Manager - General$"
ARTIFACTS = "frame-keyboard"
WM_MISSING = tools_missing(window_manager=True)
# Two loopback addresses the block list refuses, in the list's order.
FIRST, SECOND = "127.0.0.9", "127.0.0.10"


def block_list(*addresses):
    """A blockList.xml that denies each of the single addresses for ever."""
    items = "".join('<item type="single"><address>%s</address><blockedSince time="0"/>'
                    '<blockFor minutes="-1"/></item>' % address for address in addresses)
    return ('<?xml version="1.0" encoding="ISO-8859-1"?>\n<vintrell><blockList version="1.0" '
            'mode="denyListed">%s</blockList></vintrell>\n' % items)


def welcomed(address, port):
    """Whether a connection from address gets the server's welcome (a blocked one is closed
    without it)."""
    with socket.create_connection(("127.0.0.1", port), timeout=30,
                                  source_address=(address, 0)) as connection:
        try:
            return connection.makefile("rb").readline().startswith(b"220")
        except ConnectionResetError:
            return False


@unittest.skipIf(WM_MISSING, "missing: %s (scripts/setup installs them)" % WM_MISSING)
class FrameKeyboard(unittest.TestCase):
    def start(self, session):
        """vintrell on session's display past its first use, its block list denying FIRST and
        SECOND; returns once it listens on 127.0.0.1."""
        server = VintrellServer(
            args=(), files={"blockList.xml": block_list(FIRST, SECOND)},
            keys={"UI": {"FirstUse": 0}}, env=dict(
                DISPLAY=session.display, QT_QPA_PLATFORM="xcb", WAYLAND_DISPLAY="",
                LSAN_OPTIONS="suppressions=" + SUPPRESSIONS))
        session.watch(server)
        self.addCleanup(server.__exit__, None, None, None)
        return server.start_listening(timeout=60)

    def key(self, session, *keys):
        for key in keys:
            session.run(["xdotool", "key", "--clearmodifiers", key])

    def test_tab_from_close_reaches_the_ip_managers_list_and_its_first_row_is_deleted(self):
        with XSession(1024, 768, window_manager=True) as session:
            server = self.start(session)
            self.assertFalse(welcomed(FIRST, server.port))
            window = session.wait_for_window(TITLE, timeout=30)
            session.run(["xdotool", "windowactivate", "--sync", window])
            self.key(session, "alt+c", "i")
            frame = session.wait_for_window(IP_MANAGER, timeout=30)
            session.run(["xdotool", "windowactivate", "--sync", frame])
            time.sleep(0.5)  # the frame paints; only the pictures depend on it
            session.screenshot(ARTIFACTS, "ip-manager-close-focused")
            # Close has the focus; one Tab reaches the list, whose first row Home and Space
            # select, and Alt+D deletes it from the live block list at once.
            self.key(session, "Tab")
            time.sleep(0.5)
            session.screenshot(ARTIFACTS, "ip-manager-after-tab")
            self.key(session, "Home", "space")
            time.sleep(0.5)
            session.screenshot(ARTIFACTS, "ip-manager-first-row-selected")
            self.key(session, "alt+d")
            self.assertTrue(eventually(lambda: welcomed(FIRST, server.port), interval=0.5),
                            "%s is still refused" % FIRST)
            self.assertFalse(welcomed(SECOND, server.port))
            time.sleep(0.5)
            session.screenshot(ARTIFACTS, "ip-manager-first-row-deleted")
            self.key(session, "Escape")
            self.assertTrue(eventually(lambda: not session.visible_windows(IP_MANAGER)))
            self.assertEqual(server.stop(), 0, server.report())


if __name__ == "__main__":
    sys.exit(unittest.main())
