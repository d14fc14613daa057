"""Files that only the server's own account may read, end to end: the block list (blocked
addresses), the logs and the statistics (user names, addresses, every command and path), made
private by the built server and tightened when found readable by others."""

import ftplib
import glob
import os
import stat
import sys
import time
import unittest

from polling import eventually
from vintrell_server import VintrellServer

# The shipped log set-up, but with a new period every second instead of every day.
LOG_EVERY_SECOND = """<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="file" class="org.apache.log4j.rolling.RollingFileAppender">
    <param name="File" value="Log/vintrell.log"/>
    <param name="Append" value="true"/>
    <rollingPolicy class="org.apache.log4j.rolling.TimeBasedRollingPolicy">
      <param name="FileNamePattern" value="Log/vintrell-%d{yyyy-MM-dd-HH-mm-ss}.log"/>
    </rollingPolicy>
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%d{HH:mm:ss} %-7p [%x] %c - %m%n"/>
    </layout>
  </appender>
  <appender name="console" class="org.apache.log4j.ConsoleAppender">
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%d{HH:mm:ss} %-7p [%x] %c - %m%n"/>
    </layout>
  </appender>
  <root>
    <level value="INFO"/>
    <appender-ref ref="file"/>
    <appender-ref ref="console"/>
  </root>
</log4j:configuration>
"""

BLOCK_LIST = ('<?xml version="1.0" encoding="ISO-8859-1"?>\n'
              '<vintrell><blockList version="1.0" mode="denyListed"/></vintrell>\n')


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class PrivateFiles(unittest.TestCase):
    def modes(self, home):
        names = ("blockList.xml", "Log", "Log/vintrell.log", "Stats", "Stats/stats.dat")
        return {name: oct(mode_of(os.path.join(home, name))) for name in names}

    def server(self, **options):
        """A server not started yet; removed with its home at the end of the test."""
        server = VintrellServer(**options)
        self.addCleanup(server.__exit__, None, None, None)
        return server

    def run_once(self, server):
        server.start()
        server.wait_for_log("FTP server started")
        self.assertEqual(server.stop(), 0)

    def test_a_new_home_gets_its_private_files_made_private(self):
        server = self.server()
        self.run_once(server)
        self.assertEqual(self.modes(server.home), {
            "blockList.xml": "0o600", "Log": "0o700", "Log/vintrell.log": "0o600",
            "Stats": "0o700", "Stats/stats.dat": "0o600"})

    def test_private_files_readable_by_others_are_tightened_with_a_warning(self):
        server = self.server(files={"blockList.xml": BLOCK_LIST, "Log/old.log": "old\n",
                                    "Stats/stats.dat": ""})
        home = server.home
        for name, mode in (("blockList.xml", 0o644), ("Log", 0o755), ("Log/old.log", 0o644),
                           ("Stats", 0o755), ("Stats/stats.dat", 0o664)):
            os.chmod(os.path.join(home, name), mode)
        outside = os.path.join(home, "outside.txt")
        with open(outside, "w") as handle:
            handle.write("not the server's\n")
        os.chmod(outside, 0o644)
        os.symlink(outside, os.path.join(home, "Log", "link.log"))
        self.run_once(server)
        output = "\n".join(server.output())
        for name, mode in (("blockList.xml", "0600"), ("Log", "0700"),
                           ("Log/old.log", "0600"), ("Stats", "0700"),
                           ("Stats/stats.dat", "0600")):
            with self.subTest(name=name):
                warning = "Server - %s was readable by other users; its mode is now %s" % (
                    os.path.join(home, name), mode)
                lines = [line for line in server.output() if warning in line]
                self.assertEqual(len(lines), 1, output)
                self.assertIn(" WARN ", lines[0])
                self.assertEqual(mode_of(os.path.join(home, name)), int(mode, 8))
        # A link in the log folder is never followed.
        self.assertEqual(mode_of(outside), 0o644)
        # Made by this start, not found: tightened without a warning.
        self.assertNotIn("vintrell.log was readable", output)

    def start_under_umask_000(self, server):
        mask = os.umask(0)
        self.addCleanup(os.umask, mask)
        server.start()
        server.wait_for_log("FTP server started")

    def test_under_umask_000_the_web_folder_is_made_private(self):
        server = self.server()
        self.start_under_umask_000(server)
        self.assertEqual(oct(mode_of(os.path.join(server.home, "webadmin"))), "0o700")
        self.assertEqual(server.stop(), 0)

    def test_under_umask_000_the_log_of_a_new_period_is_made_private(self):
        server = self.server(files={"log4j.xml": LOG_EVERY_SECOND})
        self.start_under_umask_000(server)
        # Lines in later seconds: the file is renamed and made anew, as at midnight.
        log = os.path.join(server.home, "Log")

        def rolled():
            try:
                with ftplib.FTP() as client:
                    client.connect("127.0.0.1", server.port, timeout=30)
            except OSError:
                pass
            time.sleep(0.3)
            return len(glob.glob(os.path.join(log, "vintrell-*.log"))) >= 2
        self.assertTrue(eventually(rolled, timeout=60), os.listdir(log))
        self.assertTrue(eventually(
            lambda: mode_of(os.path.join(log, "vintrell.log")) == 0o600, timeout=10),
            oct(mode_of(os.path.join(log, "vintrell.log"))))
        # The file made at the first rename has been renamed in turn.
        for rolled_file in glob.glob(os.path.join(log, "vintrell-*.log")):
            self.assertEqual(oct(mode_of(rolled_file)), "0o600", rolled_file)
        self.assertEqual(oct(mode_of(log)), "0o700")
        self.assertEqual(server.stop(), 0)

if __name__ == "__main__":
    sys.exit(unittest.main())
