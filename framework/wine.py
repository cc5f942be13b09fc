"""Everything the tests do differently under Wine, in one place. With
QUADFORGE_WINE naming a Wine prefix, every program (quadforge.exe, its
companion, the probe) starts through Wine, in a copy of that prefix per
display, and what the tests check of it follows what Windows does."""
import os
import shutil
import subprocess
import tempfile

PREFIX = os.environ.get("QUADFORGE_WINE", "")
WINE = bool(PREFIX)
# The most a Windows frame puts between its outer edge and its client area.
WINDOWS_FRAME = (16, 64)
# The shim is a preload into a Linux process: it cannot reach a Windows one.
HAS_SHIM = not WINE
SHIM_REASON = "needs the preloaded shim, which cannot reach a Windows program"


def command(program, args):
    """The command line that starts program."""
    return ["wine", program, *args] if WINE else [program, *args]


def start(server):
    """A prefix of the server's own, beside the original (where the next
    set-up clears any that a killed run left): one Wine server per display,
    and taskkill finds only this server's programs. Its Wine server is kept
    up until stop(): a server whose last program ends shuts down and first
    kills, with status 1 and not a word, any program that started meanwhile,
    the next one of a test. cmd waits on a pipe that only the harness holds,
    so it ends with it."""
    if not WINE:
        return
    server.wine_prefix = tempfile.mkdtemp(prefix="prefix-", dir=os.path.dirname(PREFIX))
    subprocess.run(["cp", "-a", PREFIX + "/.", server.wine_prefix], check=True)
    server._start(["wine", "cmd"], stdin=subprocess.PIPE, env=server.env())


def env(server):
    """No installer dialogs that nobody could answer; no Wine chatter."""
    prefix = getattr(server, "wine_prefix", None)
    return dict(WINEPREFIX=prefix, WINEDLLOVERRIDES="mscoree,mshtml=",
                WINEDEBUG="-all") if prefix else {}


def stop(server):
    prefix = getattr(server, "wine_prefix", None)
    if prefix:
        subprocess.run(["wineserver", "-k"], env=server.env(), check=False, timeout=60)
        shutil.rmtree(prefix, ignore_errors=True)


def close_window(server, program):
    """Closes the program's window as its close box does. Wine heeds no
    WM_DELETE_WINDOW without a window manager; taskkill without /f posts
    WM_CLOSE, as the close box does. False where this is not Wine."""
    if WINE:
        server.run("taskkill", "/im", os.path.basename(program))
    return WINE


def drawing_window(x, window):
    """The window OpenGL draws into: quadforge's own, or under Wine the child
    window in which Wine gives OpenGL the pixel format's visual."""
    if not WINE:
        return window
    children = x.tree(window)[1]
    assert len(children) == 1, f"Wine's window has {len(children)} child windows"
    return children[0]


def console_text(out):
    """Standard output as the tests compare it: a Windows console program
    ends every line with CR LF, which must hold of every line."""
    if not WINE:
        return out
    assert "\n" not in out.replace("\r\n", ""), f"a line feed without a carriage return: {out!r}"
    return out.replace("\r\n", "\n")


def placed_at(corner, x, y):
    """Whether a window whose top left corner is at corner was placed at x, y:
    exactly, or under Wine within a Windows frame of it, as Windows places its
    frame's outer edge there."""
    dx, dy = corner[0] - x, corner[1] - y
    if WINE:
        return 0 <= dx <= WINDOWS_FRAME[0] and 0 <= dy <= WINDOWS_FRAME[1]
    return (dx, dy) == (0, 0)

