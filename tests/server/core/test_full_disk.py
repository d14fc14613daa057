"""A full disk, or a log folder that goes away, never stops the server. The built server runs
headless with its home on a small file system of its own (a tmpfs in a private mount namespace;
skipped, with the reason, where none can be mounted), which the test then fills: 1,000 FTP
logins with a listing still work, 20 uploads get "452 Transfer aborted: insufficient storage
space" (the reply for a full disk) and keep what arrived, 50 changes over remote administration and SITE PSWD are answered as failed and made
nowhere, the log file's failure is said once on standard error, and the stop logs "FTP server
stopped" and exits 0. A start on the full disk finds the users as they were; once there is
room, the next change succeeds and the log file takes lines again.

The log folder removed while the server runs is made anew and said once; a read-only folder
in its place is said once, and the file is written again when the folder is back. The whole
home folder removed while clients download and log in costs no session: the log file's loss is
said once, the file is written again once the folder is made again, and the stop exits 0."""

import concurrent.futures
import ftplib
import hashlib
import io
import os
import shutil
import signal
import tempfile
import threading
import time
import unittest

import mount_namespace
from polling import eventually
from soap_client import SoapClient
from users_file import ALL, Root, User, read_users_file, write_users_file
from vintrell_server import VintrellServer

ADMIN = ("admin", "full-disk-admin-secret")
HOME_BYTES = 8 * 1024 * 1024
LOGINS = 1000
UPLOADS = 20
WAIT = 30


def digest(password):
    return hashlib.sha1(password.encode()).digest()


def log_in(port, name, password):
    ftp = ftplib.FTP()
    try:
        ftp.connect("127.0.0.1", port, timeout=30)
        ftp.login(name, password)
    except BaseException:
        ftp.close()
        raise
    return ftp


def login_with_listing(port):
    """One session as alice: login, a listing of her root, QUIT; the names listed."""
    with log_in(port, "alice", "alice-pw") as ftp:
        names = ftp.nlst()
        ftp.quit()
    return names


def fifty_changes(soap, home):
    """(operation, answer) of 50 changes of every kind remote administration offers."""
    answers = []
    for number in range(20):
        answers.append(("AddUser", soap.add_user("new-%d" % number, "pw")))
    for number in range(10):
        answers.append(("ChangePassword", soap.done(
            "ChangePassword", UserName="bob", OldPassword="bob-pw", NewPassword="x%d" % number)))
    for number in range(10):
        answers.append(("AddRoot", soap.done("AddRoot", User="alice", RootName="r%d" % number,
                                             RootPath=home, Permissions=ALL)))
    for _ in range(5):
        answers.append(("DeleteRoot", soap.done("DeleteRoot", User="alice", RootName="ftp")))
    for number in range(4):
        answers.append(("RenameUser", soap.done("RenameUser", UserName="bob",
                                                NewUserName="bob%d" % number)))
    answers.append(("DeleteUser", soap.delete_user("bob")))
    return answers


class FullDisk(unittest.TestCase):
    def setUp(self):
        why = mount_namespace.enter()
        if why:
            self.skipTest("no file system can be mounted here (%s)" % why)

    def start_on_a_small_file_system(self):
        """A server whose home is a tmpfs of HOME_BYTES holding users alice (a root, ftp, with
        one file) and bob; started and listening."""
        server = VintrellServer(
            settings={"AllowSOAPAccess": 1, "SOAPUser": ADMIN[0], "SOAPPassword": digest(ADMIN[1])},
            pick_soap_port=True, separate_stderr=True)
        self.addCleanup(server.__exit__, None, None, None)
        written = {name: open(os.path.join(server.home, name), "rb").read()
                   for name in os.listdir(server.home)}
        mount_namespace.mount_tmpfs(server.home, HOME_BYTES)
        self.addCleanup(mount_namespace.unmount, server.home)
        self.addCleanup(lambda: server.process.poll() is None and server.stop())
        for name, data in written.items():
            descriptor = os.open(os.path.join(server.home, name), os.O_WRONLY | os.O_CREAT,
                                 0o600)
            with open(descriptor, "wb") as handle:
                handle.write(data)
        folder = os.path.join(server.home, "ftp")
        os.mkdir(folder)
        with open(os.path.join(folder, "hello.txt"), "w") as handle:
            handle.write("hello\n")
        write_users_file(os.path.join(server.home, "users.pro"), [
            User("alice", "alice-pw", roots=[Root("ftp", folder, ALL)], simple_directories=True),
            User("bob", "bob-pw")])
        server.start_listening()
        return server, SoapClient(server.soap_port, ADMIN)

    def test_a_full_disk_costs_the_writes_and_nothing_else(self):
        server, soap = self.start_on_a_small_file_system()
        users_pro = os.path.join(server.home, "users.pro")
        log_file = os.path.join(server.home, "Log", "vintrell.log")
        users_before = open(users_pro, "rb").read()
        filler = mount_namespace.fill(server.home)

        answers = fifty_changes(soap, server.home)
        self.assertEqual([operation for operation, done in answers if done], [])
        self.assertEqual(sorted(soap.user_names()), ["alice", "bob"])
        with log_in(server.port, "bob", "bob-pw") as ftp:
            self.assertEqual(ftp.sendcmd("NOOP")[:3], "200")
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.sendcmd("SITE PSWD bob-pw bob-new")
            self.assertEqual(str(refused.exception), "550 Password not changed")

        began = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            listings = list(pool.map(lambda _: login_with_listing(server.port), range(LOGINS)))
        print("%d logins with a listing on the full disk in %.1f s"
              % (LOGINS, time.monotonic() - began), flush=True)
        self.assertEqual(listings, [["hello.txt"]] * LOGINS)

        with log_in(server.port, "alice", "alice-pw") as ftp:
            for number in range(UPLOADS):
                with self.assertRaises(ftplib.error_temp) as failed:
                    ftp.storbinary("STOR upload-%d.bin" % number, io.BytesIO(b"u" * 1000))
                self.assertEqual(str(failed.exception),
                                 "452 Transfer aborted: insufficient storage space")
                # What arrived is kept, as far as it could be written.
                self.assertTrue(os.path.exists(os.path.join(server.home, "ftp",
                                                            "upload-%d.bin" % number)))
            self.assertEqual(ftp.retrlines("RETR hello.txt", lambda line: None)[:3], "226")

        self.assertEqual(open(users_pro, "rb").read(), users_before)
        self.assertEqual(server.stop(), 0)
        self.assertTrue(any("FTP server stopped" in line for line in server.output()))
        said = [line for line in server.errors() if "Unable to write the log file" in line]
        self.assertEqual(said, ["Unable to write the log file %s: No space left on device. The "
                                "console and the window keep logging; the file is written again "
                                "as soon as it can be." % log_file])
        self.assertEqual(sum("Unable to write a statistics record" in line
                             for line in server.output()), 1)

        # Started again on the full disk: the users as they were.
        server.start_listening()
        self.assertEqual(sorted(soap.user_names()), ["alice", "bob"])
        self.assertIn("hello.txt", login_with_listing(server.port))

        # Room again: the next change is written, and the log file takes lines again.
        os.remove(filler)
        self.assertTrue(soap.add_user("after", "pw"))
        self.assertIn("after", [record[0] for record in read_users_file(users_pro)])
        log_in(server.port, "bob", "bob-pw").quit()

        def log_file_written_again():
            login_with_listing(server.port)  # lines to write
            with open(log_file, errors="replace") as handle:
                return "Writing the log file %s again" % log_file in handle.read()
        self.assertTrue(eventually(log_file_written_again, WAIT, interval=0.3))
        with open(log_file, errors="replace") as handle:
            resumed = [line for line in handle
                       if "Writing the log file %s again" % log_file in line]
        # The line the full disk cut off ends there: the file goes on on a line of its own.
        self.assertRegex(resumed[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d WARN ")
        self.assertTrue(eventually(lambda: any(
            "is written again" in line and "statistics" in line for line in server.output()),
            WAIT))
        self.assertEqual(server.stop(), 0)


class LogFolderGoesAway(unittest.TestCase):
    def test_the_log_folder_removed_or_read_only_is_said_once_and_serving_goes_on(self):
        # Before the start: the server must see the test's mounts.
        cannot_mount = mount_namespace.enter()
        server = VintrellServer(separate_stderr=True)
        self.addCleanup(server.__exit__, None, None, None)
        write_users_file(os.path.join(server.home, "users.pro"),
                         [User("alice", "alice-pw", roots=[Root("home", server.home, ALL)])])
        server.start_listening()
        folder = os.path.join(server.home, "Log")
        log_file = os.path.join(folder, "vintrell.log")

        def logins_until(condition):
            def step():
                log_in(server.port, "alice", "alice-pw").quit()
                return condition()
            return eventually(step, WAIT, interval=0.3)

        def said(text):
            return [line for line in server.errors() if text in line]

        shutil.rmtree(folder)
        self.assertTrue(logins_until(lambda: said("was removed while in use")))
        def written_anew():
            if not os.path.exists(log_file):
                return False
            with open(log_file, errors="replace") as handle:
                return "USER alice" in handle.read()
        self.assertTrue(logins_until(written_anew))
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)

        with self.subTest("a read-only folder in its place"):
            if cannot_mount:
                self.skipTest("no file system can be mounted here (%s)" % cannot_mount)
            mount_namespace.mount_tmpfs(folder, 1024 * 1024, read_only=True)
            self.addCleanup(lambda: os.path.ismount(folder) and mount_namespace.unmount(folder))
            self.assertTrue(logins_until(lambda: said("Unable to write the log file")))
            for _ in range(5):
                log_in(server.port, "alice", "alice-pw").quit()
                time.sleep(0.3)
            mount_namespace.unmount(folder)
            self.assertTrue(logins_until(lambda: said("Writing the log file %s again" % log_file)))
            self.assertEqual(said("Unable to write the log file"), [
                "Unable to write the log file %s: it went away while in use and cannot be made "
                "again: Read-only file system. The console and the window keep logging; the file "
                "is written again as soon as it can be." % log_file])

        self.assertEqual(len(said("was removed while in use")), 1)
        self.assertEqual(server.stop(), 0)
        self.assertTrue(any("FTP server stopped" in line for line in server.output()))


class HomeFolderGoesAway(unittest.TestCase):
    DOWNLOADERS = 4
    FILE_BYTES = 4 * 1024 * 1024

    def test_the_home_removed_costs_no_session_and_its_log_comes_back_with_it(self):
        files = tempfile.mkdtemp(prefix="vintrell-files-")
        self.addCleanup(shutil.rmtree, files, True)
        payload = os.urandom(self.FILE_BYTES)
        with open(os.path.join(files, "big.bin"), "wb") as handle:
            handle.write(payload)
        server = VintrellServer(separate_stderr=True)
        self.addCleanup(server.__exit__, None, None, None)
        write_users_file(os.path.join(server.home, "users.pro"),
                         [User("alice", "alice-pw", roots=[Root("files", files, ALL)],
                               simple_directories=True)])
        server.start_listening()
        log_file = os.path.join(server.home, "Log", "vintrell.log")

        stop = threading.Event()
        failures = []
        sessions = [0]

        def client(download):
            while not stop.is_set():
                try:
                    with log_in(server.port, "alice", "alice-pw") as ftp:
                        if download:
                            received = bytearray()
                            ftp.retrbinary("RETR big.bin", received.extend)
                            if bytes(received) != payload:
                                failures.append("a download came short")
                        ftp.quit()
                    sessions[0] += 1
                except Exception as error:  # a session cut is what the test looks for
                    failures.append(repr(error))
                if not download:
                    time.sleep(0.3)

        threads = [threading.Thread(target=client, args=(number < self.DOWNLOADERS,))
                   for number in range(self.DOWNLOADERS + 1)]
        for thread in threads:
            thread.start()

        def clients_stopped():
            stop.set()
            for thread in threads:
                thread.join(60)
        self.addCleanup(clients_stopped)

        def said(text):
            return [line for line in server.errors() if text in line]

        def sessions_after(count):
            return lambda: sessions[0] >= count

        self.assertTrue(eventually(sessions_after(5), WAIT))
        def home_removed():
            # The server may make its Log or Stats folder again while the home is being
            # removed, as it may under an administrator's rm -rf: remove until it is gone.
            shutil.rmtree(server.home, ignore_errors=True)
            return not os.path.exists(server.home)
        self.assertTrue(eventually(home_removed, WAIT))
        self.assertTrue(eventually(lambda: said("Unable to write the log file"), WAIT),
                        server.report())
        # Served on without a home for a while.
        began = sessions[0]
        self.assertTrue(eventually(sessions_after(began + 20), WAIT))
        os.mkdir(server.home, 0o700)

        def written_again():
            if not os.path.exists(log_file):
                return False
            with open(log_file, errors="replace") as handle:
                return "USER alice" in handle.read()
        self.assertTrue(eventually(written_again, WAIT), server.report())
        clients_stopped()
        self.assertEqual(failures, [])

        self.assertEqual(said("Unable to write the log file"), [
            "Unable to write the log file %s: it went away while in use and cannot be made "
            "again: No such file or directory. The console and the window keep logging; the "
            "file is written again as soon as it can be." % log_file])
        self.assertEqual(len(said("Writing the log file %s again" % log_file)), 1)
        self.assertEqual(server.stop(), 0, server.report())
        with open(log_file, errors="replace") as handle:
            self.assertIn("FTP server stopped", handle.read())


if __name__ == "__main__":
    unittest.main()
