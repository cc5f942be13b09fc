"""An X server of the caller's own: Xvfb on the first free display, with one
connection to it, and the context the driver gives there. Every process
started here ends with the process that started it."""
import ctypes
import os
import random
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

from headless.xclient import Display

GL_PROBE = os.environ.get("GL_PROBE", "gl_probe")
OVERRIDE_3_3 = {"MESA_GL_VERSION_OVERRIDE": "3.3COMPAT", "MESA_GLSL_VERSION_OVERRIDE": "330"}


def context_version(version):
    """(major, minor) from the start of a GL_VERSION string."""
    major, minor = re.match(r"(\d+)\.(\d+)", version).groups()
    return int(major), int(minor)


_LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def end_with_parent():
    """Run in a child before it starts its program: the kernel sends it
    SIGTERM when its parent ends, however that ends (kill -9, a CI job cut
    short), so no X server or quadforge outlives its starter."""
    _LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def wait_for(condition, timeout=20.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


class XServer:
    """An Xvfb server of the caller's own, on the first free display, with one
    connection to it (x). probe is the driver probe (gl_probe); with None the
    driver's context is taken as it comes. Where the driver's default
    context is below 3.3, Mesa is asked for 3.3 (override). The hooks
    _prepare, _connect and _start_desktop let the tests' servers and
    desktops build on this one."""

    # Reached through its socket alone, unless a subclass listens on TCP too.
    tcp = False

    def __init__(self, probe=GL_PROBE):
        self.probe, self.override = probe, {}
        self.xauthority = None  # the cookie file a server wants, where it wants one
        self.processes = []  # started here, ended in reverse order by stop()
        try:
            self.display = self._start_server()
            self._prepare()
            self.x = self._connect()
            self._start_desktop()
            self.default_version = probe and context_version(self.run(probe).splitlines()[0])
        except BaseException:
            self.stop()
            raise
        if probe and self.default_version < (3, 3):
            # Older Mesa offers 3.3 only when asked; the below-3.3 path is
            # then tested on the default context.
            self.override = OVERRIDE_3_3
            version = ".".join(map(str, self.default_version))
            print(f"\nThe driver's default context is OpenGL {version}: quadforge"
                  " runs with " + " ".join(f"{k}={v}" for k, v in OVERRIDE_3_3.items()),
                  file=sys.stderr)

    def _start(self, command, log=None, user=None, with_parent=True, **options):
        """Starts a process that ends with this one (unless with_parent is
        false: it ends by itself), as user (a pwd entry) if given; its output
        goes to the file log, or nowhere."""
        def become_user():
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
            if with_parent:
                end_with_parent()  # after the change of user, which clears it
        output = open(log, "ab") if log else subprocess.DEVNULL
        try:
            process = subprocess.Popen(
                command, stdout=output, stderr=subprocess.STDOUT, **options,
                preexec_fn=become_user if user else end_with_parent if with_parent else None)
        finally:
            if log:
                output.close()
        self.processes.append(process)
        return process

    def _start_server(self, until_last_client=False):
        """Starts the X server; returns its display name. With
        until_last_client, the server ends when its last client leaves,
        rather than with this process."""
        # Concurrent servers (other suites, benchmarks) cannot share a number:
        # with -displayfd Xvfb takes no lock file, but a server whose number is
        # taken cannot listen and exits without answering, and the next
        # number is tried.
        for _ in range(50):
            number = random.randrange(100, 1000)
            if not os.path.exists(f"/tmp/.X{number}-lock") and self._start_xvfb(
                    number, until_last_client):
                return f":{number}"
        raise RuntimeError("no Xvfb server would start")

    def _start_xvfb(self, number, until_last_client):
        read_end, write_end = os.pipe()
        process = self._start(
            # -noreset: a server that resets when its last client leaves
            # drops clients that connect meanwhile. The screen has room for
            # the benchmark's 1920x1080 window at 140,140.
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0",
             "2200x1300x24", "-listen" if self.tcp else "-nolisten", "tcp",
             "-terminate" if until_last_client else "-noreset"],
            with_parent=not until_last_client, pass_fds=[write_end])
        os.close(write_end)
        # The server writes its number and a line feed once it listens; the
        # pipe stays open until the line feed is in.
        answer = b""
        while not answer.endswith(b"\n") and select.select([read_end], [], [], 30)[0]:
            chunk = os.read(read_end, 32)
            if not chunk:
                break
            answer += chunk
        os.close(read_end)
        if answer.strip() == str(number).encode():
            return True
        self.processes.remove(process)
        process.kill()
        process.wait()
        return False

    def _prepare(self):
        """What a server needs before its first client; a bare one nothing."""

    def _connect(self):
        return Display(self.display, self.xauthority)

    def _start_desktop(self):
        """A bare server has nothing more to start."""

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display, MESA_SHADER_CACHE_DISABLE="true",
                   GALLIUM_DRIVER="llvmpipe", LIBGL_ALWAYS_SOFTWARE="1")
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        env.update(self.override)
        env.update(extra)
        return {name: value for name, value in env.items() if value is not None}

    def command(self, program, *args):
        """The command line that starts program."""
        return [program, *args]

    def run(self, program, *args, cwd=None, **extra):
        """Runs a program to its end; returns its standard output, line ends
        as "\\n" whatever the platform writes. A file, not a pipe: processes
        that a program starts may keep a pipe open after it ends."""
        with tempfile.TemporaryFile("w+") as out:
            subprocess.run(self.command(program, *args), env=self.env(**extra), cwd=cwd,
                           check=True, stdout=out, stderr=subprocess.DEVNULL, timeout=120)
            out.seek(0)
            return out.read()

    def stop(self):
        if hasattr(self, "x"):
            self.x.close()
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
