"""What the server answers as done is on disk while it runs, not only after a clean stop: the
built server, headless, makes a change for a real client (SOAP over HTTP, Python's ftplib); a
change of the users is in users.pro when it is answered, a block in blockList.xml soon after.
The test kills the server with SIGKILL and starts it again in the same home, and the change is
still there: the user logs in with the new password, the blocked address is refused.

Adds from one client are each written before they are answered (the writes of users.pro,
renames into place seen through inotify, are one per add); password changes from 20 sessions at
once are all answered and all written, sharing writes.

Then bursts of changes from 4 SOAP clients and 4 FTP sessions (SITE PSWD) are cut by SIGKILL at
random moments, 20 times: after each, users.pro is whole and holds every change answered as
done (and no change older than it), and the next start leaves no temporary file behind. The
rounds are random; the seed is printed, and VINTRELL_KILL_SEED=<seed> replays a run. Each of
the 8 clients logs in from a loopback address of its own: with FailedAttempLimit 1, logins side
by side from one address past two at once are refused unchecked and counted as failures, and two
such block the address.

Blocks made from the main window go through the same server operation as the IP Manager's and
no client reaches it from outside; ServerSavesChangesTest covers it in-process."""

import ftplib
import hashlib
import itertools
import os
import random
import signal
import socket
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

from file_writes import RenamesInto
from polling import eventually
from soap_client import SoapClient
from users_file import ALL, Root, User, read_users_file, write_users_file
from vintrell_server import VintrellServer

ADMIN = ("admin", "persist-admin-secret")
WAIT = 20  # seconds any wait for the server may take
ROUNDS = 20
# Users besides the test's own, so that each write of users.pro takes a while and kills land
# inside writes as well as between them.
FILLERS = 400
BLOCKED = "127.0.0.77"  # a loopback source address of the automatic-block case


def digest(password):
    return hashlib.sha1(password.encode()).digest()


def connect_from(address, port):
    ftp = ftplib.FTP()
    try:
        ftp.connect("127.0.0.1", port, timeout=30, source_address=(address, 0))
    except BaseException:
        ftp.close()
        raise
    return ftp


def is_refused(address, port):
    """True when a connection from address is closed without a welcome."""
    with socket.create_connection(("127.0.0.1", port), timeout=30,
                                  source_address=(address, 0)) as connection:
        try:
            return not connection.makefile("rb").readline().startswith(b"220")
        except ConnectionResetError:
            return True


def log_in(server, name, password, source=None):
    ftp = ftplib.FTP()
    try:
        ftp.connect("127.0.0.1", server.port, timeout=30,
                    source_address=(source, 0) if source else None)
        ftp.login(name, password)
    except BaseException:
        ftp.close()
        raise
    return ftp


def stored(server, name):
    """The record of name in users.pro (see users_file.stored_user), or None."""
    for record in read_users_file(os.path.join(server.home, "users.pro")):
        if record[0] == name:
            return record
    return None


def blocked_on_disk(server):
    """The single addresses blockList.xml lists; empty while there is no file."""
    path = os.path.join(server.home, "blockList.xml")
    if not os.path.exists(path):
        return set()
    return {item.findtext("address") for item in ElementTree.parse(path).iter("item")
            if item.get("type") == "single"}


# --- The cases: what each changes for a client, what the file then holds, and what a client
# finds after the SIGKILL and a new start.

def add_user_and_root(test, server, soap):
    folder = os.path.join(server.home, "ftp")
    os.mkdir(folder)
    with open(os.path.join(folder, "hello.txt"), "w") as handle:
        handle.write("hello\n")
    test.assertTrue(soap.add_user("alice", "alice-secret"))
    test.assertTrue(soap.done("AddRoot", User="alice", RootName="ftp", RootPath=folder,
                              Permissions=31))
    return lambda: (stored(server, "alice") or (None, None, 0, 0, 0, 0, ()))[6] == (
        ("ftp", folder, 31),)


def alice_downloads_from_her_root(test, server):
    lines = []
    with log_in(server, "alice", "alice-secret") as ftp:
        ftp.retrlines("RETR /ftp/hello.txt", lines.append)
    test.assertEqual(lines, ["hello"])


def soap_change_password(test, server, soap):
    test.assertTrue(soap.done("ChangePassword", UserName="bob", OldPassword="bob-old",
                              NewPassword="bob-new"))
    return lambda: stored(server, "bob")[1] == digest("bob-new")


def bob_logs_in_with_the_new_password(test, server):
    log_in(server, "bob", "bob-new").quit()
    with test.assertRaises(ftplib.error_perm):
        log_in(server, "bob", "bob-old")


def site_pswd(test, server, soap):
    with log_in(server, "bob", "bob-old") as ftp:
        test.assertEqual(ftp.sendcmd("SITE PSWD bob-old bob-new"), "200 Password changed")
    return lambda: stored(server, "bob")[1] == digest("bob-new")


def failed_logins_until_blocked(test, server, soap):
    # FailedAttempLimit 1: the second failure blocks; a third connection is refused at once.
    for attempt in range(5):
        try:
            ftp = connect_from(BLOCKED, server.port)
        except (EOFError, ConnectionError):
            break
        with ftp:
            with test.assertRaises(ftplib.error_perm):
                ftp.login("bob", "not-the-password")
    else:
        test.fail("still not blocked after %d failed logins" % attempt)
    test.assertEqual(attempt, 2)
    return lambda: BLOCKED in blocked_on_disk(server)


def the_address_stays_refused(test, server):
    test.assertTrue(is_refused(BLOCKED, server.port))
    log_in(server, "bob", "bob-old").quit()  # from 127.0.0.1


CASES = [
    # name, change (returns a test of the file), on disk when answered, check after the restart
    ("SOAP AddUser and AddRoot", add_user_and_root, True, alice_downloads_from_her_root),
    ("SOAP ChangePassword", soap_change_password, True, bob_logs_in_with_the_new_password),
    ("SITE PSWD", site_pswd, True, bob_logs_in_with_the_new_password),
    ("automatic block after failed logins", failed_logins_until_blocked, False,
     the_address_stays_refused),
]


class ChangesSurviveSigkill(unittest.TestCase):
    def start_server(self, extra_users=()):
        server = VintrellServer(pick_soap_port=True, settings={
            "AllowSOAPAccess": 1, "SOAPUser": ADMIN[0], "SOAPPassword": digest(ADMIN[1]),
            "AllowAutoBlocking": 1, "FailedAttempLimit": 1, "BlockTime": 0xFFFFFFFF})
        self.addCleanup(server.__exit__, None, None, None)
        write_users_file(os.path.join(server.home, "users.pro"),
                         [User("bob", "bob-old", roots=[Root("home", server.home, ALL)])]
                         + list(extra_users))
        self.restart(server)
        return server, SoapClient(server.soap_port, ADMIN)

    def restart(self, server):
        server.start_listening()
        server.wait_for_log("FTP server started")

    def wait_until(self, condition, what):
        if not eventually(condition, WAIT, interval=0.01):
            self.fail("%s not on disk after %d s" % (what, WAIT))

    def test_each_change_is_on_disk_before_a_sigkill(self):
        for name, change, at_once, check in CASES:
            with self.subTest(name):
                server, soap = self.start_server()
                on_disk = change(self, server, soap)
                answered = time.monotonic()
                if at_once:
                    self.assertTrue(on_disk(), "%s not on disk when answered" % name)
                self.wait_until(on_disk, name)
                print("%s: on disk %.2f s after the answer" % (name, time.monotonic() - answered),
                      flush=True)
                self.assertEqual(server.stop(signal.SIGKILL), -signal.SIGKILL)
                self.restart(server)
                check(self, server)
                server.__exit__(None, None, None)

    def test_adds_are_each_written_before_their_answer_and_sessions_at_once_share_writes(self):
        server, soap = self.start_server()
        users_pro = os.path.join(server.home, "users.pro")
        renames = RenamesInto(server.home, "users.pro")
        self.addCleanup(renames.close)
        names = ["burst-%04d" % number for number in range(200)]
        began = time.monotonic()
        for count, name in enumerate(names, 1):
            self.assertTrue(soap.add_user(name, "pw"))
            self.assertEqual(len(read_users_file(users_pro)), count + 1, name)
        took = time.monotonic() - began
        writes = renames.read()
        print("%d AddUser answered in %.2f s (%.0f a second) in %d writes of users.pro"
              % (len(names), took, len(names) / took, writes), flush=True)
        self.assertEqual(writes, len(names))

        # 20 sessions change their passwords at once: each answer is on disk, and an answer
        # never waits for more than the write under way and the next.
        sessions = [log_in(server, name, "pw") for name in names[:20]]
        changes_each = 10
        failures = []

        def change_passwords(ftp, name):
            try:
                for serial in range(changes_each):
                    reply = ftp.sendcmd("SITE PSWD %s %s" % (
                        "pw" if serial == 0 else "pw%d" % (serial - 1), "pw%d" % serial))
                    if reply != "200 Password changed":
                        failures.append((name, reply))
                    elif stored(server, name)[1] != digest("pw%d" % serial):
                        failures.append((name, "answered before it was on disk"))
            except Exception as error:
                failures.append((name, error))

        before = renames.read()
        threads = [threading.Thread(target=change_passwords, args=(ftp, name))
                   for ftp, name in zip(sessions, names)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        writes = renames.read() - before
        for ftp in sessions:
            ftp.quit()
        print("%d SITE PSWD from 20 sessions at once in %d writes of users.pro"
              % (20 * changes_each, writes), flush=True)
        self.assertEqual(failures, [])
        self.assertLessEqual(writes, 20 * changes_each)

        # 8 SOAP clients, each from an address of its own, add users at once: each answer is
        # on disk, though the operations take their turns one at a time.
        added = []

        def add_users(number):
            client = SoapClient(soap.port, ADMIN, source="127.0.1.%d" % (number + 1))
            try:
                for serial in range(changes_each):
                    name = "at-once-%d-%d" % (number, serial)
                    if not client.add_user(name, "pw"):
                        failures.append((name, "answered false"))
                    elif name not in [user[0] for user in read_users_file(users_pro)]:
                        failures.append((name, "answered before it was on disk"))
                    else:
                        added.append(name)
            except Exception as error:
                failures.append((number, error))

        before = renames.read()
        threads = [threading.Thread(target=add_users, args=(number,)) for number in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        writes = renames.read() - before
        print("%d AddUser from 8 SOAP clients at once in %d writes of users.pro"
              % (8 * changes_each, writes), flush=True)
        self.assertEqual(failures, [])
        self.assertLessEqual(writes, 8 * changes_each)

        self.assertEqual(server.stop(signal.SIGKILL), -signal.SIGKILL)
        self.restart(server)
        self.assertEqual(sorted(soap.user_names()), sorted(names + added + ["bob"]))
        log_in(server, names[0], "pw%d" % (changes_each - 1)).quit()

    def test_every_answered_change_survives_sigkill_amid_bursts(self):
        seed = int(os.environ.get("VINTRELL_KILL_SEED") or random.SystemRandom().randrange(2**32))
        print("kill seed %d (VINTRELL_KILL_SEED=%d replays it)" % (seed, seed), flush=True)
        rng = random.Random(seed)
        server, soap = self.start_server(extra_users=[
            User("ftp%d" % index, "start", roots=[Root("home", "/tmp", ALL)]) for index in range(4)
        ] + [User("filler-%d" % number, "pw") for number in range(FILLERS)])
        users_pro = os.path.join(server.home, "users.pro")
        passwords = {"ftp%d" % index: ("start", None) for index in range(4)}  # (answered, sent)
        present, absent = set(), set()
        outcomes = {"killed inside a write": 0, "killed between writes": 0}
        for round_number in range(ROUNDS):
            try:
                self.kill_amid_a_burst(server, soap, rng, round_number, passwords, present,
                                       absent, outcomes)
            except Exception as error:
                raise AssertionError("round %d: %s\nserver output:\n%s" % (
                    round_number, error, "\n".join(server.output()[-30:]))) from error
        print("rounds: %s; %d users added and kept, %d deleted" % (
            outcomes, len(present), len(absent)), flush=True)
        names = set(soap.user_names())
        self.assertTrue(present <= names)
        self.assertFalse(absent & names)

    def kill_amid_a_burst(self, server, soap, rng, round_number, passwords, present, absent,
                          outcomes):
        """4 SOAP clients add and delete users, 4 sessions change their passwords, until a
        SIGKILL at a random moment; then the file is checked and the server started again."""
        killed = threading.Event()
        errors = []
        pending = []  # changes sent and not answered: either way is right

        # Each client from an address of its own (see the module's text).
        def soap_client(client):
            remote = SoapClient(soap.port, ADMIN, source="127.0.2.%d" % (client + 1))
            mine = []
            serial = 0
            while not killed.is_set():
                if mine and serial % 3 == 2:
                    change = ("delete", mine.pop(0))
                else:
                    change = ("add", "r%d-c%d-%d" % (round_number, client, serial))
                kind, name = change
                pending.append(change)
                try:
                    done = (remote.delete_user(name) if kind == "delete"
                            else remote.add_user(name, "pw"))
                except Exception as error:  # the kill; before it, nothing may fail
                    if not killed.is_set():
                        errors.append((name, error))
                    return
                pending.remove(change)
                if not done:
                    errors.append("%s of %s answered false" % change)
                    return
                if kind == "add":
                    present.add(name)
                    mine.append(name)
                else:
                    present.discard(name)
                    absent.add(name)
                serial += 1

        def session(name, source):
            ftp = None
            try:
                ftp = log_in(server, name, passwords[name][0], source)
                for serial in itertools.count():
                    if killed.is_set():
                        return
                    new = "r%d-%d" % (round_number, serial)
                    passwords[name] = (passwords[name][0], new)
                    reply = ftp.sendcmd("SITE PSWD %s %s" % (passwords[name][0], new))
                    if reply != "200 Password changed":
                        errors.append((name, reply))
                        return
                    passwords[name] = (new, None)
            except Exception as error:
                if not killed.is_set():
                    errors.append((name, error))
            finally:
                if ftp:
                    ftp.close()

        threads = ([threading.Thread(target=soap_client, args=(client,)) for client in range(4)]
                   + [threading.Thread(target=session, args=(name, "127.0.3.%d" % (number + 1)))
                      for number, name in enumerate(sorted(passwords))])
        for thread in threads:
            thread.start()
        time.sleep(rng.uniform(0.05, 0.6))
        killed.set()
        self.assertEqual(server.stop(signal.SIGKILL), -signal.SIGKILL)
        for thread in threads:
            thread.join(60)
        self.assertEqual(errors, [])

        # What the next start reads: a whole file with every answered change.
        users = {record[0]: record for record in
                 read_users_file(os.path.join(server.home, "users.pro"))}
        undecided = {name for _, name in pending}
        missing = sorted(name for name in present - undecided if name not in users)
        self.assertEqual(missing, [], "answered adds missing from users.pro")
        kept = sorted(name for name in absent - undecided if name in users)
        self.assertEqual(kept, [], "answered deletes still in users.pro")
        for name, (answered, sent) in passwords.items():
            found = users[name][1]
            if sent is not None and found == digest(sent):
                passwords[name] = (sent, None)  # the unanswered change was written
            else:
                self.assertEqual(found, digest(answered), "the password of %s" % name)
                passwords[name] = (answered, None)
        for kind, name in pending:
            if name in users:
                present.add(name)
                absent.discard(name)
            else:
                absent.add(name)
                present.discard(name)
        leftovers = [name for name in os.listdir(server.home) if ".tmp-" in name]
        outcomes["killed inside a write" if leftovers else "killed between writes"] += 1

        self.restart(server)
        self.assertEqual([name for name in os.listdir(server.home) if ".tmp-" in name], [],
                         "a temporary file left after the start")
        for name in leftovers:
            server.wait_for_log("Removed %s, left by a save that was cut short"
                                % os.path.join(server.home, name))


if __name__ == "__main__":
    unittest.main()
