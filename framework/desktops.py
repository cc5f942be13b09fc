"""The displays the tests run quadforge on, each of the caller's own: a bare
Xvfb server (the run command's, headless.xserver), Openbox on one, and
Wayland sessions with XWayland: Weston, GNOME's Mutter and KDE's KWin. Every
process started here ends with the process that started it. Under Wine
(framework.wine) every program a server starts goes through Wine."""
import getpass
import glob
import os
import pwd
import re
import shutil
import subprocess
import tempfile

from framework import settings, wine
from framework.xclient import Display
from headless import xserver
from headless.xserver import wait_for


class DesktopUnavailable(RuntimeError):
    """A desktop that this machine cannot start; the message says why."""


class XServer(xserver.XServer):
    """The run command's Xvfb server, with the harness's X client and the
    settings' driver probe (or probe: a path, None for none), and under Wine
    a Wine prefix of its own. A desktop starts its own server (_start_server)
    or starts more on it (_start_desktop)."""

    wine_prefix = None

    def __init__(self, probe=...):
        super().__init__(settings.read().probe if probe is ... else probe)

    def _prepare(self):
        self.wine_prefix = wine.new_prefix()
        if self.wine_prefix:
            self._start(wine.KEEPER, stdin=subprocess.PIPE, env=self.env())

    def _connect(self):
        return Display(self.display, self.xauthority)

    def _wait_for_manager(self, name, process, timeout=30):
        """Waits until a window manager has claimed the screen: EWMH's check
        window on the root names a window that exists."""
        def managed():
            check = self.x.property(self.x.root, "_NET_SUPPORTING_WM_CHECK")
            return (check and self.x.attributes(check[0]) is not None) or process.poll() is not None
        if not wait_for(managed, timeout) or process.poll() is not None:
            raise DesktopUnavailable(f"{name} did not take the screen within {timeout} s"
                                     f" (exit status {process.poll()})")

    def below_3_3(self):
        """The environment that gives quadforge a context below 3.3: the
        driver's own where that is below, else Mesa's 3.0."""
        if self.default_version < (3, 3):
            return dict.fromkeys(xserver.OVERRIDE_3_3)
        return {"MESA_GL_VERSION_OVERRIDE": "3.0", "MESA_GLSL_VERSION_OVERRIDE": "130"}

    def env(self, **extra):
        return super().env(**{**wine.env(self.wine_prefix), **extra})

    def command(self, program, *args):
        return wine.command(program, args)

    def stop(self):
        if hasattr(self, "x"):
            self.x.close()
            del self.x
        wine.stop(self.wine_prefix, self.env())
        super().stop()


class Openbox(XServer):
    """Openbox managing a private Xvfb: an X11 desktop with reparenting
    frames, focus and EWMH."""

    def _start_desktop(self):
        # No session manager to register with; the system's own rc.xml.
        self._wait_for_manager("Openbox", self._start(["openbox", "--sm-disable"],
                                                      env=self.env()))


class Compositor(XServer):
    """A Wayland session: a compositor, headless, with XWayland for X
    programs, which the compositor manages itself; a runtime folder and,
    with session_bus, a session bus of its own. name, _command and _display
    are the desktop's; with unprivileged, a compositor started by root runs
    as nobody."""

    name = ""
    session_bus = True
    unprivileged = False

    def _start_server(self):
        # Weston crashes at start where the X socket folder is missing.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        self.runtime_dir = tempfile.mkdtemp(prefix=self.name.lower() + "-")  # 0700
        self.log = os.path.join(self.runtime_dir, "log")
        user = pwd.getpwnam("nobody") if self.unprivileged and os.geteuid() == 0 else None
        if user:
            os.chown(self.runtime_dir, user.pw_uid, user.pw_gid)
        env = {name: value for name, value in os.environ.items()
               if name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env.update(XDG_RUNTIME_DIR=self.runtime_dir)
        if user:
            env["HOME"] = self.runtime_dir  # nobody's is not there
        try:
            bus_daemon = self.session_bus and self._start_bus(env, user)
            self.compositor = self._start(self._command(env), log=self.log, user=user, env=env)
            if bus_daemon:
                self._start(["sh", "-c", "while grep -qv ') Z' /proc/$0/stat 2>/dev/null;"
                             " do sleep 0.1; done; kill $1", str(self.compositor.pid),
                             str(bus_daemon.pid)], with_parent=False)
        except OSError as error:
            raise DesktopUnavailable(f"{self.name} cannot run: {error}") from None
        display = wait_for(lambda: self._display() or self.compositor.poll() is not None, 30)
        if display is True or not display:
            raise DesktopUnavailable(f"{self.name} with XWayland did not start (exit status "
                                     f"{self.compositor.poll()}): "
                                     + (" / ".join(self.log_text().strip().splitlines()[-3:])
                                        or "no log"))
        return display

    def _start_bus(self, env, user):
        """Started here, not through dbus-run-session, which passes no signal
        on. The compositor ends with this process, and XWayland with it; the
        bus once the compositor has gone: a compositor that loses its bus
        halfway through its shutdown leaves its X lock files behind."""
        bus = os.path.join(self.runtime_dir, "bus")
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        bus_daemon = self._start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--address=unix:path=" + bus], log=self.log, user=user,
                                 with_parent=False)
        wait_for(lambda: os.path.exists(bus), 10)
        return bus_daemon

    def log_text(self):
        with open(self.log, errors="replace") as file:
            return file.read()

    def _start_desktop(self):
        self._wait_for_manager(self.name, self.compositor)

    def stop(self):
        super().stop()
        if hasattr(self, "runtime_dir"):
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


class Weston(Compositor):
    """Weston's headless backend, no GPU, with XWayland, managed by Weston's
    own X window manager; no session bus."""

    name = "Weston"
    session_bus = False

    def _command(self, env):
        return ["weston", "--backend=headless-backend.so", "--xwayland",
                f"--socket=quadforge-{os.getpid()}", "--no-config", "--idle-time=0"]

    def _display(self):
        found = re.search(r"xserver listening on display (:\d+)", self.log_text())
        return found and found.group(1)

    def _connect(self):
        # The first connection starts XWayland.
        try:
            return super()._connect()
        except RuntimeError as error:
            raise DesktopUnavailable(f"Weston's XWayland did not answer: {error}") from None


class Mutter(Compositor):
    """GNOME's compositor, Mutter, with one virtual monitor."""

    name = "Mutter"

    def _command(self, env):
        version = subprocess.run(["mutter", "--version"], stdout=subprocess.PIPE, text=True,
                                 check=False).stdout
        if int(re.search(r"(\d+)\.", version).group(1)) >= 40:
            return ["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x1024",
                    f"--wayland-display=quadforge-{os.getpid()}"]
        # Mutter 3.38 (Debian 11) has no headless backend: it runs nested,
        # its monitor a window on an Xvfb server of its own. That server ends
        # when Mutter leaves it: one that ended with Mutter would take Mutter
        # down before it removed its lock files.
        env.update(DISPLAY=XServer._start_server(self, until_last_client=True),
                   MUTTER_DEBUG_DUMMY_MODE_SPECS="1280x1024")
        return ["mutter", "--wayland", "--nested"]

    def _display(self):
        """Its public X display, once its cookie is written: its XWayland
        admits the clients that hold the cookie alone. 3.38 names no display:
        its lock files hold its process id, the lower number the public one."""
        cookies = glob.glob(os.path.join(self.runtime_dir, ".mutter-Xwaylandauth.*"))
        found = re.search(r"Using public X11 display (:\d+)", self.log_text())
        numbers = sorted(int(re.search(r"(\d+)-lock$", lock).group(1))
                         for lock in glob.glob("/tmp/.X*-lock")
                         if _holder(lock) == self.compositor.pid)
        if not cookies or not (found or numbers):
            return None
        self.xauthority = cookies[0]
        return found.group(1) if found else f":{numbers[0]}"


def _holder(lock):
    """The process id in an X lock file, or None."""
    try:
        with open(lock) as file:
            return int(file.read().strip() or 0)
    except (OSError, ValueError):
        return None


class KWin(Compositor):
    """KDE's compositor, KWin, on a virtual output. KWin 5.20 (Debian 11)
    refuses to run as root, so it runs as nobody wherever the tests are root."""

    name = "KWin"
    unprivileged = True

    def _command(self, env):
        # A copy: Debian's binary carries a file capability that a process
        # may be denied ("Operation not permitted"); the copy has none. KWin
        # finds its platform plugin by the binary's name.
        binary = os.path.join(self.runtime_dir, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland") or "kwin_wayland", binary)
        # Its log names no X display: a program it starts with XWayland up
        # lets this user's clients in and writes the display down.
        return [binary, "--virtual", "--xwayland", "--no-lockscreen", "--width", "1280",
                "--height", "1024", "--socket", f"quadforge-{os.getpid()}",
                f"sh -c 'xhost +si:localuser:{getpass.getuser()} >/dev/null;"
                " echo $DISPLAY > \"$XDG_RUNTIME_DIR/x-display\"'"]

    def _display(self):
        path = os.path.join(self.runtime_dir, "x-display")
        if not os.path.exists(path):
            return None
        with open(path) as file:
            display = file.read().strip()
        return display if display.startswith(":") else None
