"""The harness's own checks, not quadforge's: a desktop whose starter is
killed with -9 leaves no process of its own and no X lock file behind, so
that no test run leaves a server running for the next. QUADFORGE_DESKTOP=Name
checks one desktop alone."""
import os
import shutil
import subprocess
import sys
import unittest

from framework.session import skip_unavailable
from headless.xserver import wait_for


# Starts a desktop by the name of its class, prints its display, runtime
# folder and the ids of every process it runs, and waits; or prints why it
# cannot start.
STARTER = """
import sys
from framework import desktops

def descendants(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as file:
        children = [int(child) for child in file.read().split()]
    return [pid] + [each for child in children for each in descendants(child)]

try:
    server = getattr(desktops, sys.argv[1])(probe=None)
except desktops.DesktopUnavailable as reason:
    print("unavailable", reason, flush=True)
    sys.exit()
with server:
    print(server.display, getattr(server, "runtime_dir", "-"),
          *(pid for process in server.processes for pid in descendants(process.pid)), flush=True)
    sys.stdin.read()
"""


def is_running(pid):
    """True while the process exists and has not exited (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class KilledStarterCases:
    """For a test case that names its desktop and the processes that make
    it up."""

    desktop, processes = "", ()

    def test_nothing_outlives_a_killed_starter(self):
        starter = subprocess.Popen([sys.executable, "-c", STARTER, self.desktop],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        # Whatever the outcome: a starter left waiting would hold the test.
        self.addCleanup(starter.wait)
        self.addCleanup(starter.kill)
        line = starter.stdout.readline()
        if line.startswith("unavailable "):
            skip_unavailable(self, line.split(" ", 1)[1].strip())
        display, runtime_dir, *pids = line.split()
        if runtime_dir != "-":  # what the killed starter could not remove
            self.addCleanup(shutil.rmtree, runtime_dir, True)
        pids = [int(pid) for pid in pids]
        running = {}
        for pid in pids:
            # A helper that has ended meanwhile (KWin's start-up script) outlives nothing.
            try:
                with open(f"/proc/{pid}/comm") as file:
                    running[pid] = file.read().strip()
            except FileNotFoundError:
                pass
        pids = list(running)
        self.assertTrue(set(self.processes) <= set(running.values()), f"running: {running}")
        starter.kill()
        self.assertTrue(wait_for(lambda: not any(map(is_running, pids)), 20), "still running: "
                        + ", ".join(running[pid] for pid in pids if is_running(pid)))
        lock = f"/tmp/.X{display[1:]}-lock"
        self.assertTrue(wait_for(lambda: not os.path.exists(lock), 10), f"{lock} left behind")


class OpenboxStarter(KilledStarterCases, unittest.TestCase):
    desktop, processes = "Openbox", ("Xvfb", "openbox")


class WestonStarter(KilledStarterCases, unittest.TestCase):
    desktop, processes = "Weston", ("weston", "Xwayland")


class MutterStarter(KilledStarterCases, unittest.TestCase):
    desktop, processes = "Mutter", ("dbus-daemon", "mutter", "Xwayland")


class KWinStarter(KilledStarterCases, unittest.TestCase):
    desktop, processes = "KWin", ("dbus-daemon", "kwin_wayland", "Xwayland")


def load_tests(loader, tests, _pattern):
    """The desktop QUADFORGE_DESKTOP names, or all of them."""
    desktop = os.environ.get("QUADFORGE_DESKTOP")
    return unittest.TestSuite(
        loader.loadTestsFromTestCase(case) for case in
        (OpenboxStarter, WestonStarter, MutterStarter, KWinStarter)
        if desktop in (None, case.desktop))
