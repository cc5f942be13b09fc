"""One quadforge process looked at from outside (its window, keys, exit
status and standard output) and checked at its exit, and test cases that
share a display."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from framework import preloads, selection, settings, wine
from framework.desktops import DesktopUnavailable, XServer
from framework.expect import context_report
from framework.pictures import Picture
from headless.xserver import end_with_parent, wait_for

SANITIZER_REPORT = re.compile(r"\w+Sanitizer|runtime error:")


class Session:
    """One quadforge process run from a folder holding its own resources/
    (none with files None): quadforge, or program. preload names one more
    library to preload; shim preloads the shim too."""

    def __init__(self, server, files, args=(), shim=False, program=None,
                 title="quadforge", preload=None, **env):
        self.server, self.title = server, title
        self.folder = tempfile.mkdtemp(prefix="quadforge-test-")
        if files is not None:
            os.mkdir(os.path.join(self.folder, "resources"))
            for name, text in files.items():
                self.write(name, text)
        self.shim = shim
        self.stdout_file = tempfile.TemporaryFile(mode="w+b")
        self.stderr_file = tempfile.TemporaryFile(mode="w+b")
        self.program = program or settings.read().quadforge
        self.started = time.perf_counter()
        self.process = subprocess.Popen(
            server.command(self.program, *args), cwd=self.folder,
            env=server.env(**preloads.environment(env, preload, shim)),
            stdin=subprocess.PIPE, stdout=self.stdout_file, stderr=self.stderr_file,
            preexec_fn=end_with_parent)
        self.window = None

    def write(self, name, text):
        # Replaced whole, as editors save, so a build never reads half a file.
        path = os.path.join(self.folder, "resources", name)
        with open(path + ".new", "w", newline="") as file:
            file.write(text)
        os.replace(path + ".new", path)

    def find_window(self, showing=None, step=0.05):
        """quadforge's window, once it shows (with showing, the colour it
        shows all over)."""
        x = self.server.x
        self.window = wait_for(lambda: x.find(self.title) or self.process.poll() is not None,
                               step=step)
        assert self.window is not True and self.window, (
            f"no {self.title} window appeared (exit status {self.process.poll()}, "
            f"stdout {self.output_text(self.stdout_file)!r}, stderr {self.stderr_text()!r})")
        if showing:
            self.wait_for_colour(showing)
        return self.window

    def geometry(self):
        """(x, y, width, height, title) of the window from the X server."""
        return self.server.x.geometry(self.window)

    def gl_config(self):
        """What GLX says of the visual quadforge draws with (xclient's
        gl_config): its window's, or under Wine that of the child window in
        which Wine gives OpenGL the pixel format's visual."""
        return self.server.x.gl_config(wine.drawing_window(self.server.x, self.window))

    def pixels(self):
        image = self.server.x.image(self.window)
        assert image is not None, f"cannot read the pixels of window {self.window}"
        return image

    def centre(self):
        """The colour at the window's centre, or None while it cannot be read."""
        attributes = self.server.x.attributes(self.window)
        image = attributes and self.server.x.image(
            self.window, attributes.width // 2, attributes.height // 2, 1, 1)
        return image and image.pixel(0, 0)

    def wait_for_capture(self, accept, timeout=settings.WAIT):
        """Captures until accept(image) holds; returns the last capture."""
        last = {}

        def accepted():
            image = last["capture"] = self.pixels()
            return accept(image)
        wait_for(accepted, timeout, step=0.2)
        return last["capture"]

    def wait_for_colour(self, colour, timeout=settings.WAIT):
        """Waits until every pixel shows colour, and fails, saying what they
        show, where they never do; returns the capture."""
        def all_of_it(image):
            return image.count_near(colour) == image.width * image.height
        image = self.wait_for_capture(all_of_it, timeout)
        assert all_of_it(image), f"expected all {colour}, observed {image.colours().most_common(3)}"
        return image

    def wait_for_picture(self, timeout=settings.WAIT):
        """Waits until the window shows more than a flat colour."""
        return self.wait_for_capture(Picture.is_picture, timeout)

    def keys(self, *names):
        self.server.x.focus(self.window)
        self.server.x.press(*names)

    def close_window(self):
        """Closes the window as the user does with its close box."""
        if not wine.close_window(self.server, self.program):
            self.server.x.delete_window(self.window)

    def stderr_text(self):
        """Standard error so far."""
        return self.output_text(self.stderr_file)

    @staticmethod
    def output_text(file):
        """What the process wrote to file so far. pread leaves the file
        offset, which the process shares, where the process writes."""
        size = os.fstat(file.fileno()).st_size
        return os.pread(file.fileno(), size, 0).decode(errors="replace")

    def is_running(self, seconds=1.0):
        time.sleep(seconds)
        return self.process.poll() is None

    def press_enter(self):
        self.process.stdin.write(b"\n")
        self.process.stdin.flush()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.end()

    def end(self):
        """Ends the process if it still runs and waits for it."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self._clear_up()

    def _clear_up(self):
        # The next session must not find this window: the server drops it
        # only once it has seen the connection close.
        if self.window:
            wait_for(lambda: not self.server.x.is_viewable(self.window), 10, step=0.001)
        shutil.rmtree(self.folder, ignore_errors=True)

    def finish(self, timeout=settings.EXIT):
        """Waits for the exit; returns (status, stdout, stderr). Fails on any
        sanitizer report, whatever the exit status, and under the shim on any
        shader object or program, but the one in use, never deleted, and on
        any of quadforge's files never closed."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        finally:
            self._clear_up()
        self.process.stdin.close()
        outputs = []
        for file in (self.stdout_file, self.stderr_file):
            file.seek(0)
            outputs.append(file.read().decode())
            file.close()
        assert not SANITIZER_REPORT.search(outputs[1]), "sanitizer report:\n" + outputs[1]
        if self.shim:
            preloads.assert_released(outputs[1])
        outputs[0] = wine.console_text(outputs[0])
        return (status, *outputs)


class XTestCase(unittest.TestCase):
    """Test cases sharing one display per class, of the class's kind of
    display (desktop), started by the first test that runs (a class whose
    tests are all skipped starts none). Where that desktop cannot start on
    this machine, its tests are skipped or fail (selection.unavailable)."""

    desktop = XServer
    server = None
    unavailable = None

    def setUp(self):
        cls = type(self)
        if cls.server is None and cls.unavailable is None:
            try:
                cls.server = cls.desktop()
            except DesktopUnavailable as reason:
                cls.unavailable = str(reason)
        if cls.unavailable:
            selection.unavailable(self, cls.unavailable)

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None:
            cls.server.stop()
            cls.server = None

    def start(self, files, **kwargs):
        """A session, under the shim wherever it reaches, so that every exit
        is checked for objects left behind."""
        kwargs.setdefault("shim", preloads.shim_reaches())
        session = Session(self.server, files, **kwargs)
        # Whatever the outcome, so the next case cannot find this window.
        self.addCleanup(session.end)
        return session

    def start_companion(self, files, *args, **kwargs):
        """A session of quadforge-watch, args its command line, without the
        shim, whose report at exit would be the companion's too."""
        kwargs.setdefault("shim", False)
        kwargs.setdefault("program", settings.read().companion)
        return self.start(files, args=args, **kwargs)

    def assert_exit(self, session, printed, status=0, **report):
        """Waits for the exit: status, and on standard output the context
        report (expect.context_report(**report)) and then printed. Returns
        standard error."""
        exit_status, out, err = session.finish()
        self.assertEqual((exit_status, out),
                         (status, context_report(self.server, **report) + printed))
        return err

    def start_and_close(self, files, printed, blank=(), **kwargs):
        """Runs quadforge until its window shows, closes the window, and
        checks the clean exit (assert_exit); returns standard error."""
        with self.start(files, **kwargs) as session:
            session.find_window()
            session.close_window()
            return self.assert_exit(session, printed, blank=blank)
