"""The managers by the keyboard alone, under openbox on Xvfb: Tab and Shift+Tab leave every
list, so the IP Manager blocks an address and deletes it again, and the User Manager makes a
user with a root and the Download permission that Escape keeps, as a real client finds."""

import ftplib
import io
import os
import sys
import time
import unittest

from desktop_keyboard import block_list, press, start_on_display, welcomed
from polling import eventually
from x_session import XSession, tools_missing

TITLE = "^Vintrell FTP Server$"
IP_MANAGER = "^IP Manager - General$"
USER_MANAGER = "^User Manager - Users$"
PASSWORD_POPUP = "^Change Property$"
ARTIFACTS = "manager-keyboard"
WM_MISSING = tools_missing(window_manager=True)
# An address the block list holds from the start, and one the test blocks, listed after it.
LISTED, BLOCKED = "127.0.0.5", "127.0.0.9"


def download(port, user, password, path):
    """The bytes of path as user, or None when the server refuses the login or the file."""
    client = ftplib.FTP()
    client.connect("127.0.0.1", port, timeout=30)
    try:
        client.login(user, password)
        data = io.BytesIO()
        client.retrbinary("RETR " + path, data.write)
        return data.getvalue()
    except ftplib.error_perm:
        return None
    finally:
        client.close()


@unittest.skipIf(WM_MISSING, "missing: %s (scripts/setup installs them)" % WM_MISSING)
class ManagerKeyboard(unittest.TestCase):
    def start(self, session):
        """vintrell on session's display past its first use, its block list denying LISTED;
        returns once it listens on 127.0.0.1."""
        return start_on_display(self, session, {"blockList.xml": block_list(LISTED)})

    def type(self, session, text):
        session.run(["xdotool", "type", "--delay", "20", text])

    def open_frame(self, session, command, title):
        window = session.wait_for_window(TITLE, timeout=30)
        session.run(["xdotool", "windowactivate", "--sync", window])
        press(session, "alt+c", command)
        frame = session.wait_for_window(title, timeout=30)
        session.run(["xdotool", "windowactivate", "--sync", frame])
        time.sleep(0.5)  # the frame takes the keyboard
        return frame

    def test_the_ip_manager_blocks_an_address_and_deletes_it_by_the_keyboard(self):
        with XSession(1024, 768, window_manager=True) as session:
            server = self.start(session)
            self.assertTrue(welcomed(BLOCKED, server.port))
            self.open_frame(session, "i", IP_MANAGER)
            # Close has the focus: Tab reaches the list (a row in it), and two more Tabs
            # leave it for the address field (past the range box).
            press(session, "Tab", "Tab", "Tab")
            self.type(session, BLOCKED)
            time.sleep(0.3)
            session.screenshot(ARTIFACTS, "ip-manager-address-typed")
            press(session, "alt+a")
            self.assertTrue(eventually(lambda: not welcomed(BLOCKED, server.port), interval=0.5),
                            "%s is still welcomed" % BLOCKED)
            time.sleep(0.3)
            session.screenshot(ARTIFACTS, "ip-manager-address-blocked")
            # Add leaves the keyboard in the address field: back past the range box to the
            # list, whose last row, the new one, Ctrl+End and Space select.
            press(session, "shift+Tab", "shift+Tab", "ctrl+End", "space")
            time.sleep(0.3)
            session.screenshot(ARTIFACTS, "ip-manager-row-selected")
            press(session, "alt+d")
            self.assertTrue(eventually(lambda: welcomed(BLOCKED, server.port), interval=0.5),
                            "%s is still refused" % BLOCKED)
            self.assertFalse(welcomed(LISTED, server.port))
            time.sleep(0.3)
            session.screenshot(ARTIFACTS, "ip-manager-row-deleted")
            press(session, "Escape")
            self.assertTrue(eventually(lambda: not session.visible_windows(IP_MANAGER)))
            self.assertEqual(server.stop(), 0, server.report())
            with open(os.path.join(server.home, "blockList.xml"), encoding="latin-1") as saved:
                text = saved.read()
            self.assertNotIn(BLOCKED, text)
            self.assertIn(LISTED, text)

    def test_a_user_made_by_the_keyboard_keeps_its_download_permission_after_escape(self):
        with XSession(1024, 768, window_manager=True) as session:
            server = self.start(session)
            shared = os.path.join(server.home, "shared")
            os.mkdir(shared)
            with open(os.path.join(shared, "file"), "wb") as handle:
                handle.write(b"made by the keyboard")
            self.open_frame(session, "u", USER_MANAGER)
            # Close has the focus; Tab reaches the users tree, Alt+N makes a user and opens
            # its name.
            press(session, "Tab", "alt+n")
            time.sleep(0.5)
            press(session, "ctrl+a")
            self.type(session, "keys")
            press(session, "Return")
            # Tab leaves the tree for the property list; Enter on Password opens its popup.
            press(session, "Tab", "Home", "Down", "Return")
            popup = session.wait_for_window(PASSWORD_POPUP, timeout=30)
            session.run(["xdotool", "windowactivate", "--sync", popup])
            self.type(session, "pw1")
            press(session, "Tab")
            self.type(session, "pw1")
            press(session, "Return")
            self.assertTrue(eventually(lambda: not session.visible_windows(PASSWORD_POPUP)))
            time.sleep(0.3)
            session.screenshot(ARTIFACTS, "user-manager-password-set")
            # From the property list past New, Delete, Clone and "..." to the path field.
            press(session, "Tab", "Tab", "Tab", "Tab", "Tab")
            self.type(session, shared)
            press(session, "alt+t")
            time.sleep(0.5)
            # The keyboard stays in the path field: past "Add to Root", the folder tree and its
            # Delete to the permissions, the new root's; Space ticks Download, the first.
            press(session, "Tab", "Tab", "Tab", "Tab", "Home", "space")
            time.sleep(0.3)
            session.screenshot(ARTIFACTS, "user-manager-download-ticked")
            press(session, "Escape")
            self.assertTrue(eventually(lambda: not session.visible_windows(USER_MANAGER)))
            self.assertEqual(download(server.port, "keys", "pw1", "/shared/file"),
                             b"made by the keyboard")
            self.assertEqual(server.stop(), 0, server.report())
            with open(os.path.join(server.home, "users.pro"), "rb") as saved:
                self.assertIn(b"keys", saved.read())


if __name__ == "__main__":
    sys.exit(unittest.main())
