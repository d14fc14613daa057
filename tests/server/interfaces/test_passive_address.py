"""The address a PASV reply names, end to end: an interface that holds a WAN address (as the
getting-started wizard leaves it, in automatic mode) and a client on the host itself."""

import ftplib
import os
import sys
import tempfile
import unittest

from users_file import Root, User, write_users_file
from vintrell_server import VintrellServer, free_port, registry_text

WAN = "198.51.100.7"


class PassiveAddress(unittest.TestCase):
    def serve(self, dont_use_external_ip_for_local):
        """A started server whose interface 127.0.0.1 holds the WAN address."""
        root = tempfile.mkdtemp(prefix="vintrell-pasv-")
        self.addCleanup(os.rmdir, root)
        interface = {"PassiveMode": 0, "PASVAddress": WAN,
                     "DontUseExternalIPForLocal": dont_use_external_ip_for_local}
        port = free_port()
        server = VintrellServer(files={"registry.reg": registry_text(
            defaults={"ListenPort": port}, keys={"127.0.0.1": interface})},
            defaults={"ListenPort": port})
        write_users_file(os.path.join(server.home, "users.pro"),
                         [User("ann", "secret", roots=[Root("files", root)])])
        server.start()
        self.addCleanup(server.__exit__, None, None, None)
        server.wait_for_log("FTP server started")
        server.wait_for_log("located at 127.0.0.1")
        return server

    def test_a_client_on_the_host_is_told_the_interface_address_unless_the_option_is_off(self):
        for option, announced in ((1, "127.0.0.1"), (0, WAN)):
            with self.subTest(DontUseExternalIPForLocal=option):
                server = self.serve(option)
                with ftplib.FTP() as client:
                    client.connect("127.0.0.1", server.port, timeout=30)
                    client.login("ann", "secret")
                    host, _ = ftplib.parse227(client.sendcmd("PASV"))
                    self.assertEqual(host, announced)
                    # The listing travels over a passive connection of its own.
                    self.assertEqual(client.nlst("/"), ["files"])


if __name__ == "__main__":
    sys.exit(unittest.main())
