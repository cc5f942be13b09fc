"""The run command on a machine without a display, on a terminal: a virtual
display of its own, keys typed in the terminal, the window saved as a PNG."""
import os
import pty
import re
import select
import shutil
import tempfile
import unittest

from framework.expect import BLUE, RED, solid_fragment
from framework.pictures import read_png
from framework.settings import ROOT
from headless.xserver import wait_for


SAVED = "Saved the window as build/quadforge.png."
NO_XWAYLAND = ("quadforge is an X11 program, and this Wayland session offers no X server"
               " (XWayland): it runs on a virtual display instead.")


class Run:
    """bash scripts/run.sh in tree, without a display, on a terminal."""

    def __init__(self, tree, **extra):
        env = {name: value for name, value in os.environ.items()
               if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QUADFORGE_BUILD_DIR")}
        env.update(extra)
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            os.chdir(tree)
            os.execvpe("bash", ["bash", "scripts/run.sh"], env)
        self.output, self.status = bytearray(), None

    def text(self):
        return self.output.decode(errors="replace")

    def printed(self, text, count=1):
        while select.select([self.terminal], [], [], 0)[0]:
            try:
                self.output.extend(os.read(self.terminal, 4096))
            except OSError:  # the terminal's other end is closed
                break
        return self.text().count(text) >= count

    def type(self, keys):
        os.write(self.terminal, keys)

    def exit_status(self):
        self.printed("")
        if self.status is None:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def end(self):
        """Esc, then the run's exit status."""
        self.type(b"\x1b")
        wait_for(lambda: self.exit_status() is not None, timeout=20)
        if self.exit_status() is None:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.terminal)
        return self.status


class RunWithoutDisplayTest(unittest.TestCase):

    def assert_saved_in(self, run, tree, count, colour):
        """The count-th picture saved, all of it in colour."""
        self.assertTrue(wait_for(lambda: run.printed(SAVED, count), timeout=30), run.text())
        picture, mode = read_png(os.path.join(tree, "build", "quadforge.png"))
        self.assertEqual((picture.width, picture.height, mode), (800, 600, "RGB"))
        self.assertEqual(picture.count_near(colour), 800 * 600, picture.colours().most_common(3))

    def test_keys_from_the_terminal_and_a_picture_after_each_frame(self):
        # A copy of the project, so that the run builds and edits its own.
        tree = tempfile.mkdtemp(prefix="quadforge-run-")
        self.addCleanup(shutil.rmtree, tree, True)
        shutil.copytree(ROOT, tree, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns(".git", "build*", "__pycache__"))
        run = Run(tree)
        try:
            self.assertTrue(wait_for(lambda: run.printed(SAVED), timeout=400), run.text())
            display = re.search(r"virtual display \((:\d+)\)", run.text()).group(1)
            picture, mode = read_png(os.path.join(tree, "build", "quadforge.png"))
            self.assertEqual((picture.width, picture.height, mode), (800, 600, "RGB"))
            self.assertGreater(len(picture.colours()), 100, "the shipped pair draws a picture")

            path = os.path.join(tree, "resources", "full_screen_quad.frag")
            with open(path + ".new", "w") as file:
                file.write(solid_fragment(RED))
            os.replace(path + ".new", path)
            run.type(b"s")
            self.assert_saved_in(run, tree, 2, RED)
            # A save alone, in place, rebuilds through quadforge-watch.
            with open(path, "w") as file:
                file.write(solid_fragment(BLUE))
            self.assert_saved_in(run, tree, 3, BLUE)
        finally:
            status = run.end()
        self.assertEqual(status, 0, run.text())
        self.assertNotIn(NO_XWAYLAND, run.text())
        self.assertTrue(wait_for(lambda: not os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"),
                                 timeout=10), f"Xvfb {display} still runs")

        # Once everything is in place, a second run goes straight to quadforge:
        # no apt, no configuring, nothing built. This one in a Wayland session
        # without XWayland, which it says.
        again = Run(tree, WAYLAND_DISPLAY="wayland-0")
        try:
            self.assertTrue(wait_for(lambda: again.printed(SAVED), timeout=60), again.text())
        finally:
            status = again.end()
        self.assertEqual(status, 0, again.text())
        self.assertEqual(again.text().count(NO_XWAYLAND), 1, again.text())
        for sign in ("Installing:", "-- Configuring", "Building CXX", "Linking CXX"):
            self.assertNotIn(sign, again.text())

