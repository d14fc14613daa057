"""What the keyboard tests on a real X server share: the program started on a session's
display past its first use, keys pressed as a person would, a block list made to measure, and
whether an address is still welcomed."""

import os
import socket

from vintrell_server import VintrellServer

SUPPRESSIONS = os.path.join(os.environ.get("VINTRELL_SOURCE_DIR", ""),
                            "tests", "gui", "support", "lsan-suppressions.txt")


def start_on_display(test, session, files=None):
    """vintrell on session's display past its first use, with files in its home; returns once
    it listens on 127.0.0.1. test's clean-up stops it."""
    server = VintrellServer(
        args=(), files=files or {}, keys={"UI": {"FirstUse": 0}}, env=dict(
            DISPLAY=session.display, QT_QPA_PLATFORM="xcb", WAYLAND_DISPLAY="",
            LSAN_OPTIONS="suppressions=" + SUPPRESSIONS))
    session.watch(server)
    test.addCleanup(server.__exit__, None, None, None)
    return server.start_listening(timeout=60)


def press(session, *keys):
    """Each key in turn, as xdotool names them ("Tab", "alt+c"), to the focused window."""
    for key in keys:
        session.run(["xdotool", "key", "--clearmodifiers", key])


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
