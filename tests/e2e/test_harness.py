"""The harness's own checks, not quadforge's: a desktop whose starter is
killed with -9 leaves no process of its own and no X lock file behind, so
that no test run leaves a server running for the next."""
import os
import shutil
import subprocess
import sys
import unittest

from framework.desktops import KWin, Mutter, Openbox, Weston
from framework import processes
from framework.selection import unavailable
from headless.xserver import wait_for


# Starts a desktop by the name of its class, prints its display, runtime
# folder and the ids of every process it runs, and waits; or prints why it
# cannot start.
STARTER = """
import sys
from framework import desktops
from framework.processes import descendants

try:
    server = getattr(desktops, sys.argv[1])(probe=None)
except desktops.DesktopUnavailable as reason:
    print("unavailable", reason, flush=True)
    sys.exit()
with server:
    print(server.display, getattr(server, "runtime_dir", "-"),
          *(pid for process in server.processes for pid in [process.pid]
            + descendants(process.pid)), flush=True)
    sys.stdin.read()
"""


class KilledStarterCases:
    """For a test case that names its desktop (its class) and the names of
    the processes that make it up."""

    desktop, names = None, ()

    def test_nothing_outlives_a_killed_starter(self):
        starter = subprocess.Popen([sys.executable, "-c", STARTER, self.desktop.__name__],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        # Whatever the outcome: a starter left waiting would hold the test.
        self.addCleanup(starter.wait)
        self.addCleanup(starter.kill)
        line = starter.stdout.readline()
        if line.startswith("unavailable "):
            unavailable(self, line.split(" ", 1)[1].strip())
        display, runtime_dir, *pids = line.split()
        if runtime_dir != "-":  # what the killed starter could not remove
            self.addCleanup(shutil.rmtree, runtime_dir, True)
        # A helper that has ended meanwhile (KWin's start-up script) outlives nothing.
        running = {int(pid): name for pid in pids if (name := processes.name(pid))}
        self.assertTrue(set(self.names) <= set(running.values()), f"running: {running}")
        starter.kill()
        self.assertTrue(wait_for(lambda: not any(map(processes.is_running, running)), 20),
                        "still running: " + ", ".join(name for pid, name in running.items()
                                                      if processes.is_running(pid)))
        lock = f"/tmp/.X{display[1:]}-lock"
        self.assertTrue(wait_for(lambda: not os.path.exists(lock), 10), f"{lock} left behind")


class OpenboxStarter(KilledStarterCases, unittest.TestCase):
    desktop, names = Openbox, ("Xvfb", "openbox")


class WestonStarter(KilledStarterCases, unittest.TestCase):
    desktop, names = Weston, ("weston", "Xwayland")


class MutterStarter(KilledStarterCases, unittest.TestCase):
    desktop, names = Mutter, ("dbus-daemon", "mutter", "Xwayland")


class KWinStarter(KilledStarterCases, unittest.TestCase):
    desktop, names = KWin, ("dbus-daemon", "kwin_wayland", "Xwayland")
