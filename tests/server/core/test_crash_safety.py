"""Crash safety of the state files: the built server, headless, is killed with SIGKILL at
random points (while starting, while serving remote-administration requests, and while it
stops and saves) as users are added and removed over the endpoint and failed logins block
addresses. The server saves each change soon after it makes it, so after every kill users.pro
and blockList.xml must parse and hold a state the server went through (the old one, the one
after any answered change, or with the unanswered change), registry.reg its settings, and the
next start must load them without complaint.

The rounds are random; the seed is printed, and VINTRELL_CRASH_SEED=<seed> replays a run."""

import functools
import hashlib
import os
import random
import signal
import socket
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

from soap_client import SoapClient
from users_file import Root, User, read_users_file, stored_user, write_users_file
from vintrell_server import SETTINGS_KEY, VintrellServer, read_registry_text

ROUNDS = 50
USERS = 1500
# Every BLOCK_EVERY-th round also blocks addresses through failed logins; each failed login
# costs the server's 4 s delay, so they are kept to a few rounds.
BLOCK_EVERY = 6
ADMIN = ("admin", "crash-admin-secret")
# Anything the server logs while it loads its files that would mean one did not load whole.
COMPLAINTS = ("ERROR", "WARN", "FATAL", "runtime error", "Sanitizer")


def read_block_list(path):
    """(mode, frozenset of entries) of a blockList.xml, None when there is none; raises on a
    file that does not parse or lacks its parts."""
    if not os.path.exists(path):
        return None
    root = ElementTree.parse(path).getroot()
    block_list = root.find("blockList")
    if root.tag != "vintrell" or block_list is None or block_list.get("mode") is None:
        raise ValueError("%s holds no block list" % path)
    entries = set()
    for item in block_list.findall("item"):
        if item.get("type") == "single":
            entries.add(item.findtext("address"))
        elif item.get("type") == "range":
            entries.add((item.findtext("addressFrom"), item.findtext("addressTo")))
        else:
            raise ValueError("%s: an item of type %r" % (path, item.get("type")))
    return block_list.get("mode"), frozenset(entries)


def read_welcome(stream):
    line = stream.readline()
    while line[3:4] == b"-":
        line = stream.readline()
    return line


def connect_from(address, port):
    return socket.create_connection(("127.0.0.1", port), timeout=30,
                                    source_address=(address, 0))


def is_refused(address, port):
    """True when a connection from address is closed without a welcome."""
    with connect_from(address, port) as connection:
        try:
            return not connection.makefile("rb").readline().startswith(b"220")
        except ConnectionResetError:
            return True


def fail_login(address, port):
    """One failed login from address; with the limit at 0 it blocks the address."""
    with connect_from(address, port) as connection:
        stream = connection.makefile("rb")
        if not read_welcome(stream).startswith(b"220"):
            raise AssertionError("no welcome for %s" % address)
        connection.sendall(b"USER nobody\r\n")
        stream.readline()
        connection.sendall(b"PASS wrong\r\n")
        if not stream.readline().startswith(b"530"):
            raise AssertionError("the wrong password of %s was not refused" % address)
        stream.read()  # the server ends the session once it has blocked the address


class Requests(threading.Thread):
    """Adds and removes users over the endpoint until told to end, keeping the list of users
    after each confirmed change; the change sent last may have been unanswered."""

    def __init__(self, soap, users, rng, round_number):
        super().__init__(daemon=True)
        self.soap = soap
        self.rng = rng
        self.round_number = round_number
        self.states = [dict(users)]  # users after 0, 1, 2... confirmed changes
        self.pending = None  # the state the unanswered change would make
        self.error = None
        self.signalled = threading.Event()  # set before the server gets a signal
        self.ending = threading.Event()
        self.first_answer = threading.Event()

    def run(self):
        serial = 0
        while not self.ending.is_set():
            users = dict(self.states[-1])
            names = sorted(users)
            if names and self.rng.random() < 0.4:
                name = self.rng.choice(names)
                del users[name]
                change = functools.partial(self.soap.delete_user, name)
            else:
                serial += 1
                user = User("u%d-%d" % (self.round_number, serial), "pw%d" % serial,
                            max_logins=self.rng.choice((-1, 1, 5)),
                            simple_directories=self.rng.random() < 0.5,
                            disabled=self.rng.random() < 0.3)
                users[user.name] = stored_user(user)
                change = functools.partial(self.soap.add_user, user.name, user.password,
                                           user.anonymous, user.max_logins,
                                           user.simple_directories, user.disabled)
            self.pending = users
            time.sleep(self.rng.uniform(0, 0.05))
            try:
                done = change()
            except Exception as error:  # the signal ends requests; before it, nothing may fail
                if not self.signalled.is_set():
                    self.error = error
                return
            if not done:
                self.error = AssertionError("a change was refused: %r" % self.pending)
                return
            self.states.append(users)
            self.pending = None
            self.first_answer.set()


def block_list_between(found, old, new):
    """Whether found is old, new, or old with some of the entries new added: addresses are
    blocked one at a time, and each block is saved soon after."""
    if found in (old, new):
        return True
    if found is None or new is None:
        return False
    old_entries = old[1] if old else frozenset()
    return found[0] == new[0] and old_entries <= found[1] <= new[1]


def describe_difference(found, old, new):
    def names(left, right):
        different = sorted(set(left) - set(right))
        return "%d %s" % (len(different), different[:5])
    return "missing from old %s, extra to old %s; missing from new %s, extra to new %s" % (
        names(old, found), names(found, old), names(new, found), names(found, new))


class CrashSafety(unittest.TestCase):
    def setUp(self):
        seed = int(os.environ.get("VINTRELL_CRASH_SEED") or random.SystemRandom().randrange(2**32))
        print("crash-safety seed %d (VINTRELL_CRASH_SEED=%d replays it)" % (seed, seed),
              flush=True)
        self.rng = random.Random(seed)
        self.settings = {"AllowSOAPAccess": 1, "SOAPUser": ADMIN[0],
                         "SOAPPassword": hashlib.sha1(ADMIN[1].encode()).digest(),
                         "AllowAutoBlocking": 1, "FailedAttempLimit": 0,
                         "BlockTime": 0xFFFFFFFF}
        self.server = VintrellServer(settings=self.settings, pick_soap_port=True)
        self.addCleanup(self.server.__exit__, None, None, None)
        self.path = lambda name: os.path.join(self.server.home, name)
        # Many users, so that saving them takes a while and kills can land inside it.
        keeper = User("keeper", "keeper-pw", roots=[Root("data", self.server.home, 0x9F)])
        write_users_file(self.path("users.pro"), [keeper] + [
            User("filler-%d" % number, "pw") for number in range(USERS)])

    def disk_state(self):
        """What the files hold: users by name, the block list; fails on a broken file."""
        users = {record[0]: record for record in read_users_file(self.path("users.pro"))}
        with open(self.path("registry.reg"), encoding="utf-8", newline="") as handle:
            registry = read_registry_text(handle.read())
        settings = registry.get(SETTINGS_KEY + "\\Settings", {})
        for name, value in self.settings.items():
            self.assertEqual(settings.get(name), value, "registry value %s" % name)
        self.assertEqual(registry[SETTINGS_KEY + "\\Default"]["ListenPort"], self.server.port)
        return users, read_block_list(self.path("blockList.xml"))

    def start(self, users, blocks):
        """Starts the server and checks that it loaded the files as they are on disk."""
        self.server.start_listening()
        # Its ports, picked at the first start, are part of the state it keeps.
        self.settings["SOAPPort"] = self.server.soap_port
        self.soap = SoapClient(self.server.soap_port, ADMIN)
        self.assertEqual(sorted(self.soap.user_names()), sorted(users))
        if blocks and blocks[1]:
            self.assertTrue(is_refused(self.rng.choice(sorted(blocks[1])), self.server.port))
        complaints = [line for line in self.server.output()
                      if any(word in line for word in COMPLAINTS)]
        self.assertEqual(complaints, [], "the server complained while loading its files")

    def block_addresses(self, round_number):
        """Blocks a few fresh addresses through failed logins, in parallel; returns those that
        a new connection then finds refused."""
        addresses = ["127.1.%d.%d" % (round_number, host) for host in range(1, 4)]
        errors = []

        def fail(address):
            try:
                fail_login(address, self.server.port)
            except Exception as error:
                errors.append(error)

        threads = [threading.Thread(target=fail, args=(address,)) for address in addresses]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        self.assertEqual(errors, [])
        return {address for address in addresses if is_refused(address, self.server.port)}

    def test_files_hold_the_old_or_the_new_state_after_sigkill_at_random_points(self):
        users = {record[0]: record for record in read_users_file(self.path("users.pro"))}
        blocks = None
        # The longest start, stop, and time from the stop signal to the saved users file
        # seen, where the kills aim.
        timing = {"start": 0.0, "stop": 0.0, "save": 0.0}
        outcomes = {}
        for round_number in range(ROUNDS):
            kind = "clean stop" if round_number == 0 else self.rng.choice(
                ("kill while starting", "kill while serving", "kill while stopping",
                 "kill while stopping", "kill while stopping"))
            try:
                disk_users, disk_blocks, state = self.run_round(round_number, kind, users,
                                                                blocks, timing)
            except Exception as error:
                raise AssertionError("round %d (%s): %s\nserver output:\n%s" % (
                    round_number, kind, error, "\n".join(self.server.output()[-40:]))) from error
            outcomes[state] = outcomes.get(state, 0) + 1
            users, blocks = disk_users, disk_blocks
        print("rounds: %s" % outcomes, flush=True)
        self.start(users, blocks)
        self.assertEqual(self.server.stop(), 0)
        self.assertEqual(self.disk_state(), (users, blocks))

    def run_round(self, round_number, kind, users, blocks, timing):
        """One start and kill; checks the files and returns (users, blocks, which state)."""
        began = time.monotonic()
        if kind == "kill while starting":
            self.server.start()
            time.sleep(self.rng.uniform(0, timing["start"]))
            code = self.server.stop(signal.SIGKILL)
            went_through, new_users, new_blocks = [users], [users], blocks
        else:
            self.start(users, blocks)
            timing["start"] = max(timing["start"], time.monotonic() - began)
            requests = Requests(self.soap, users, random.Random(self.rng.random()), round_number)
            requests.start()
            self.assertTrue(requests.first_answer.wait(30), requests.error)
            new_blocks = blocks
            if round_number % BLOCK_EVERY == 0:
                mode, entries = blocks or ("denyListed", frozenset())
                new_blocks = (mode, entries | self.block_addresses(round_number))
            else:
                time.sleep(self.rng.uniform(0, 0.3))
            stopping, stopping_wall = time.monotonic(), time.time()
            requests.signalled.set()
            if kind == "clean stop":
                code = self.server.stop()
            elif kind == "kill while serving":
                code = self.server.stop(signal.SIGKILL)
            else:
                self.server.process.send_signal(signal.SIGTERM)
                # Most kills aim at the saves, the others at any point of the stop.
                aim = timing["save"] if self.rng.random() < 0.75 else timing["stop"]
                time.sleep(self.rng.uniform(0, aim * 1.3))
                code = self.server.stop(signal.SIGKILL)
            if code == 0:
                timing["stop"] = max(timing["stop"], time.monotonic() - stopping)
                saved = os.stat(self.path("users.pro")).st_mtime - stopping_wall
                timing["save"] = max(timing["save"], saved)
            requests.ending.set()
            requests.join(60)
            self.assertIsNone(requests.error)
            # The users as the server held them at some point: after each answered change,
            # or with the unanswered one too. A stop saves once its endpoint has finished the
            # request it serves: then every answered change is in, the unanswered one may be.
            went_through = requests.states + (
                [requests.pending] if requests.pending is not None else [])
            new_users = went_through[-2 if requests.pending is not None else -1:]
        self.assertIn(code, (0, -signal.SIGKILL))

        disk_users, disk_blocks = self.disk_state()
        # Each file on its own: the server saves them one after the other.
        users_new = disk_users in new_users
        blocks_new = disk_blocks == new_blocks
        if code == 0:  # stopped by itself before the kill: everything was saved
            self.assertTrue(users_new and blocks_new, "a clean stop lost changes")
        self.assertTrue(disk_users in went_through, "users.pro holds no state the server went "
                        "through: %s" % describe_difference(disk_users, users, new_users[0]))
        self.assertTrue(block_list_between(disk_blocks, blocks, new_blocks),
                        "blockList.xml holds no state the server went through: %s, old %s, "
                        "new %s" % (disk_blocks, blocks, new_blocks))
        # A kill inside a save leaves the save's temporary file behind.
        leftovers = [name for name in os.listdir(self.server.home) if ".tmp-" in name]
        for name in leftovers:
            os.remove(self.path(name))
        if code == 0:
            outcome = "stopped before the kill"
        elif leftovers:
            outcome = "killed inside a save"
        else:
            outcome = "killed, files %s" % (
                "new" if (disk_users, disk_blocks) != (users, blocks) else "as before")
        return disk_users, disk_blocks, outcome


if __name__ == "__main__":
    unittest.main()
