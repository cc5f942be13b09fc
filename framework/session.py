"""One quadforge process looked at from outside (its window, keys, exit
status and standard output), and test cases that share a display."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from framework import wine
from framework.desktops import DesktopUnavailable, XServer
from framework.pictures import Picture
from framework.wine import HAS_SHIM
from headless.xserver import end_with_parent, wait_for

QUADFORGE = os.environ.get("QUADFORGE", "quadforge")
GL_SHIM = os.environ.get("GL_SHIM", "")
# Libraries every session preloads ahead of the shim (sanitizer builds only).
PRELOAD = os.environ.get("QUADFORGE_PRELOAD", "")
SANITIZER_REPORT = re.compile(r"\w+Sanitizer|runtime error:")
# What the shim found left at exit (tests/gl_shim.c).
SHIM_LEFT = re.compile(
    r"shim: left at exit: shaders (.+), programs (.+), in use (\d+), files (.+)\n")


class Session:
    """One quadforge process run from a folder holding its own resources/
    (none with files None). preload names one more library to preload."""

    def __init__(self, server, files, args=(), shim=False, program=QUADFORGE,
                 title="quadforge", preload=None, **env):
        self.server, self.title = server, title
        self.folder = tempfile.mkdtemp(prefix="quadforge-test-")
        if files is not None:
            os.mkdir(os.path.join(self.folder, "resources"))
            for name, text in files.items():
                self.write(name, text)
        # ASan's runtime must be the first library loaded or it refuses to
        # start, so it goes ahead of the shim rather than switching the check
        # off; the GL driver comes along so that it is still mapped when
        # LeakSanitizer reports at exit, where tests/lsan.supp can name it.
        preload = ([PRELOAD] if PRELOAD else []) + ([preload] if preload else [])
        self.shim = shim
        if shim:
            preload.append(GL_SHIM)
            env.setdefault("QF_SHIM_COUNT", "1")
        if preload:
            env["LD_PRELOAD"] = " ".join(preload)
        self.stdout_file = tempfile.TemporaryFile(mode="w+b")
        self.stderr_file = tempfile.TemporaryFile(mode="w+b")
        self.program = program
        self.started = time.perf_counter()
        self.process = subprocess.Popen(
            server.command(program, *args), cwd=self.folder, env=server.env(**env),
            stdin=subprocess.PIPE, stdout=self.stdout_file, stderr=self.stderr_file,
            preexec_fn=end_with_parent)
        self.window = None

    def write(self, name, text):
        # Replaced whole, as editors save, so a build never reads half a file.
        path = os.path.join(self.folder, "resources", name)
        with open(path + ".new", "w", newline="") as file:
            file.write(text)
        os.replace(path + ".new", path)

    def find_window(self, step=0.05):
        x = self.server.x
        self.window = wait_for(lambda: x.find(self.title) or self.process.poll() is not None,
                               step=step)
        assert self.window is not True and self.window, (
            f"no {self.title} window appeared (exit status {self.process.poll()}, "
            f"stdout {self.output_text(self.stdout_file)!r}, stderr {self.stderr_text()!r})")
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

    def wait_for_capture(self, accept, timeout=20.0):
        """Captures until accept(image) holds; returns the last capture."""
        last = {}

        def accepted():
            image = last["capture"] = self.pixels()
            return accept(image)
        wait_for(accepted, timeout, step=0.2)
        return last["capture"]

    def wait_for_colour(self, colour, timeout=20.0):
        """Waits until every pixel shows colour; returns the last capture."""
        return self.wait_for_capture(
            lambda image: image.count_near(colour) == image.width * image.height, timeout)

    def wait_for_picture(self, timeout=20.0):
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

    def descriptors(self):
        """What each open descriptor of the process refers to, from Linux's
        /proc."""
        folder = f"/proc/{self.process.pid}/fd"
        return {fd: os.readlink(os.path.join(folder, fd)) for fd in os.listdir(folder)}

    def is_running(self, seconds=1.0):
        time.sleep(seconds)
        return self.process.poll() is None

    def press_enter(self):
        self.process.stdin.write(b"\n")
        self.process.stdin.flush()

    @staticmethod
    def assert_released(stderr):
        left = SHIM_LEFT.search(stderr)
        assert left, "the shim reported nothing at exit: " + stderr
        shaders, programs, in_use, files = left.groups()
        assert shaders == "none", f"shader objects never deleted: {shaders}"
        assert programs == ("none" if in_use == "0" else in_use), (
            f"programs never deleted: {programs}, with {in_use} in use")
        assert files == "none", f"files never closed: {files}"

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

    def finish(self, timeout=20):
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
            self.assert_released(outputs[1])
        outputs[0] = wine.console_text(outputs[0])
        return (status, *outputs)


def skip_unavailable(case, reason):
    """A desktop that cannot start here: the case is skipped with the
    reason, or fails with it where QUADFORGE_DESKTOPS_REQUIRED is set, as the
    scripts that install every desktop before they run the suite set it."""
    if os.environ.get("QUADFORGE_DESKTOPS_REQUIRED"):
        case.fail(reason)
    case.skipTest(reason)


class XTestCase(unittest.TestCase):
    """Test cases sharing one display per class, of the class's kind of
    display (desktop), started by the first test that runs (a class whose
    tests are all skipped starts none). Where that desktop cannot start on
    this machine, its tests are skipped with the reason; they fail instead
    with QUADFORGE_DESKTOPS_REQUIRED set, as the scripts that install every
    desktop before they run the suite set it."""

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
            skip_unavailable(self, cls.unavailable)

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None:
            cls.server.stop()
            cls.server = None

    def start(self, files, **kwargs):
        """A session, under the shim wherever it reaches, so that every exit
        is checked for objects left behind."""
        kwargs.setdefault("shim", HAS_SHIM)
        session = Session(self.server, files, **kwargs)
        # Whatever the outcome, so the next case cannot find this window.
        self.addCleanup(session.end)
        return session

    def start_and_close(self, files, **kwargs):
        """Runs quadforge until its window shows, then closes the window;
        returns (stdout, stderr) of the clean exit."""
        with self.start(files, **kwargs) as session:
            session.find_window()
            session.close_window()
            status, out, err = session.finish(timeout=10)
        self.assertEqual(status, 0)
        return out, err
