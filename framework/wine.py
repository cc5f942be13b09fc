"""Everything the tests do differently under Wine, in one place. Where the
settings name a Wine prefix, every program (quadforge.exe, its companion, the
probe) starts through Wine, in a copy of that prefix per display, and what
the tests check of it follows what Windows does. `python3 -m framework.wine
ZIP DIR` (e2e_wine_setup) unpacks the Windows zip into DIR and makes the
prefix there, DIR/prefix, that each display copies."""
import os
import shutil
import subprocess
import sys
import tempfile

from framework import settings

# The most a Windows frame puts between its outer edge and its client area.
WINDOWS_FRAME = (16, 64)


def active():
    return settings.read().platform == "wine"


def env(prefix):
    """No installer dialogs that nobody could answer; no Wine chatter."""
    return dict(WINEPREFIX=prefix, WINEDLLOVERRIDES="mscoree,mshtml=",
                WINEDEBUG="-all") if prefix else {}


def command(program, args):
    """The command line that starts program."""
    return ["wine", program, *args] if active() else [program, *args]


def new_prefix():
    """A copy of the prefix for one display (None where this is not Wine),
    beside the original, where the next set-up clears any that a killed run
    left: a Wine server per display, and taskkill finds only its programs."""
    original = settings.read().wine_prefix
    prefix = original and tempfile.mkdtemp(prefix="prefix-", dir=os.path.dirname(original))
    if prefix:
        subprocess.run(["cp", "-a", original + "/.", prefix], check=True)
    return prefix or None


# Keeps the prefix's Wine server up while the display lasts: a server whose
# last program ends shuts down and first kills, with status 1 and not a word,
# any program that started meanwhile, the next one of a test. cmd waits on a
# pipe that only the harness holds, so it ends with it.
KEEPER = ["wine", "cmd"]


def stop(prefix, server_env):
    if prefix:
        subprocess.run(["wineserver", "-k"], env=server_env, check=False, timeout=60)
        shutil.rmtree(prefix, ignore_errors=True)


def close_window(server, program):
    """Closes the program's window as its close box does. Wine heeds no
    WM_DELETE_WINDOW without a window manager; taskkill without /f posts
    WM_CLOSE, as the close box does. False where this is not Wine."""
    if active():
        server.run("taskkill", "/im", os.path.basename(program))
    return active()


def drawing_window(x, window):
    """The window OpenGL draws into: quadforge's own, or under Wine the child
    window in which Wine gives OpenGL the pixel format's visual."""
    if not active():
        return window
    children = x.tree(window)[1]
    assert len(children) == 1, f"Wine's window has {len(children)} child windows"
    return children[0]


def console_text(out):
    """Standard output as the tests compare it: a Windows console program
    ends every line with CR LF, which must hold of every line."""
    if not active():
        return out
    assert "\n" not in out.replace("\r\n", ""), f"a line feed without a carriage return: {out!r}"
    return out.replace("\r\n", "\n")


def placed_at(corner, x, y):
    """Whether a window whose top left corner is at corner was placed at x, y:
    exactly, or under Wine within a Windows frame of it, as Windows places its
    frame's outer edge there."""
    dx, dy = corner[0] - x, corner[1] - y
    if active():
        return 0 <= dx <= WINDOWS_FRAME[0] and 0 <= dy <= WINDOWS_FRAME[1]
    return (dx, dy) == (0, 0)


def set_up(zip_path, folder):
    """The zip unpacked into folder and the prefix made at folder/prefix,
    with no display: the prefix needs none, and no window may open anywhere."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.unpack_archive(zip_path, folder)
    prefix_env = dict(os.environ, **env(os.path.join(folder, "prefix")))
    prefix_env.pop("DISPLAY", None)
    for command_line in (["wineboot", "-i"], ["wineserver", "-w"]):
        subprocess.run(command_line, env=prefix_env, check=True)
    assert os.path.isfile(os.path.join(folder, "prefix", "system.reg")), "no prefix made"


if __name__ == "__main__":
    set_up(*sys.argv[1:])
