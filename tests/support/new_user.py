"""A newcomer's shell, as the README's recipes expect one: a temporary HOME, the built program
as `vintrell` on the PATH (a copy in a folder of its own, so that whatever it would write
beside itself shows there), none of the test's VINTRELL_ or XDG_ variables, no display. When
the tests run as root, the newcomer is an unprivileged account (nobody), so a program that
lost its VINTRELL_HOME writes into the temporary HOME, never into /var/lib/vintrell.

    user = NewUser()
    self.addCleanup(user.close)             # stops what it started, removes its folders
    shell = user.start("vintrell &\\n...")    # bash -c, in a process group of its own
    user.run(["vintrell", "--help"])        # subprocess.run as the newcomer
"""

import os
import shutil
import subprocess
import tempfile

from vintrell_server import end_at_exit, end_process_group, track_process_group

# Run as root, the tests hand the newcomer's commands to this account.
UNPRIVILEGED_ID = 65534


def unprivileged_prefix():
    """The command that runs what follows as the unprivileged account; empty when the tests
    already run unprivileged."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=%d" % UNPRIVILEGED_ID, "--regid=%d" % UNPRIVILEGED_ID,
            "--clear-groups"]


def hand_over(path):
    """Gives path and everything below it to the unprivileged account (when running as root)."""
    if os.geteuid() != 0:
        return
    for folder, folders, files in os.walk(path):
        os.chown(folder, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
        for name in folders + files:
            os.lchown(os.path.join(folder, name), UNPRIVILEGED_ID, UNPRIVILEGED_ID)


class NewUser:
    def __init__(self, prefix="vintrell-newcomer-"):
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.home = os.path.join(self.folder, "home")
        self.bin = os.path.join(self.folder, "bin")
        os.mkdir(self.home)
        os.mkdir(self.bin)
        self.program = os.path.join(self.bin, "vintrell")
        shutil.copy(os.environ["VINTRELL_BIN"], self.program)
        hand_over(self.folder)
        self.env = {key: value for key, value in os.environ.items()
                    if not key.lower().endswith("_proxy") and not key.startswith("VINTRELL_")
                    and not key.startswith("XDG_") and key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update({
            "HOME": self.home,
            "PATH": self.bin + os.pathsep + os.environ["PATH"],
            # Kept to this test: its own one-instance lock name unless a recipe sets one, and a
            # system log where nobody listens.
            "VINTRELL_INSTANCE_NAME": "vintrell-newcomer-" + os.path.basename(self.folder),
            "VINTRELL_SYSLOG_SOCKET": os.path.join(self.folder, "no-syslog"),
        })
        self._shells = []
        end_at_exit(self.close)

    def path(self, *parts):
        """A path below the newcomer's HOME."""
        return os.path.join(self.home, *parts)

    def run(self, arguments, env=None, **options):
        """subprocess.run of arguments as the newcomer, in HOME, its output as text."""
        options.setdefault("timeout", 60)
        return subprocess.run(unprivileged_prefix() + list(arguments), cwd=self.home,
                              env=dict(self.env, **(env or {})), capture_output=True, text=True,
                              **options)

    def start(self, script, env=None):
        """bash -c script as the newcomer, in HOME and a process group of its own, its output
        collected (communicate); close() stops the group, whatever the script left running."""
        shell = subprocess.Popen(unprivileged_prefix() + ["bash", "-c", script], cwd=self.home,
                                 env=dict(self.env, **(env or {})), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
        self._shells.append(track_process_group(shell))
        return shell

    def files(self):
        """Every path below the newcomer's folder (relative to it), folders ending in "/"."""
        found = []
        for folder, folders, files in os.walk(self.folder):
            relative = os.path.relpath(folder, self.folder)
            found += [os.path.normpath(os.path.join(relative, name)) + "/" for name in folders]
            found += [os.path.normpath(os.path.join(relative, name)) for name in files]
        return sorted(found)

    def close(self):
        try:
            for shell in self._shells:
                end_process_group(shell)
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)
