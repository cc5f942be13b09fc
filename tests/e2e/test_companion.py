"""quadforge-watch: quadforge run by its companion and rebuilt on every save
of a shader file, while another program's window keeps the focus; whatever
becomes of resources/, however the companion was installed and started,
over a local or a TCP connection."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from framework import wine
from framework.desktops import Openbox, XServer
from framework.expect import RULE, VERTEX, expected_report, probe_log, solid_fragment
from framework.selection import linux_only, wine_only
from framework.session import XTestCase
from framework.xclient import Display
from headless.xserver import wait_for
from framework.selection import load_tests  # noqa: F401  (unittest's hook: this platform's tests)


COMPANION = os.environ.get("QUADFORGE_WATCH", "quadforge-watch")
QUADFORGE = os.environ.get("QUADFORGE", "quadforge")
FAIL_SHIM = os.environ.get("FAIL_SHIM", "")
GL_SHIM = os.environ.get("GL_SHIM", "")
COLOURS = [(200, 40, 40), (40, 190, 60), (30, 60, 210), (220, 200, 40), (40, 200, 200),
           (150, 60, 170), (230, 120, 30), (90, 90, 90)]
WHITE = (255, 255, 255)
LOADED = "Shader load successful.\n"
RELOADED = "Reloading shaders.\n" + LOADED
BROKEN = "#version 330 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0) }\n"
UNWATCHED = ("quadforge-watch: cannot watch resources/ for now, so saves will not rebuild"
             " (s still does): " + ("File not found" if wine.WINE else "No such file or directory")
             + "\n")  # Wine's words for ERROR_FILE_NOT_FOUND, Linux's for ENOENT
WATCHED = "quadforge-watch: watching resources/ now, so saves rebuild\n"
# Ample time for a save to have been relayed and built, had it been taken
# for one: the settle time and a rebuild, several times over.
QUIET = 0.6


def pair(colour):
    return {"full_screen_quad.vert": VERTEX, "full_screen_quad.frag": solid_fragment(colour)}


def write(path, text, mode="w"):
    with open(path, mode, newline="") as file:
        file.write(text)


def pair_folder(folder, colour):
    """A new folder in folder, beside resources/, holding a pair of colour."""
    made = tempfile.mkdtemp(prefix="pair-", dir=folder)
    for name, text in pair(colour).items():
        write(os.path.join(made, name), text)
    return made


# Saves as editors make them.
def in_place(path, text):
    write(path, text)


def in_pieces(path, text):
    """Truncated and written in two pieces, each closed, with pauses within
    and between them that the companion sees: one save all the same."""
    half = len(text) // 2
    for mode, piece in (("w", text[:half]), ("a", text[half:])):
        with open(path, mode, newline="") as file:
            file.write(piece)
            file.flush()
            time.sleep(0.02)
        time.sleep(0.02)


def by_rename(path, text):
    """A new file renamed over the old one (gedit, many IDEs)."""
    write(path + ".goutputstream-QF1", text)
    os.replace(path + ".goutputstream-QF1", path)


def as_vim(path, text):
    """vim's default: a probe file, the old file kept as a backup, a new one
    written, the backup removed."""
    folder = os.path.dirname(path)
    write(os.path.join(folder, "4913"), "")
    os.remove(os.path.join(folder, "4913"))
    os.replace(path, path + "~")
    write(path, text)
    os.remove(path + "~")


def recreated(path, text):
    os.remove(path)
    write(path, text)


# What becomes of resources/ (in the folder given) as users change it; each
# leaves a pair of the colour given there.
def replaced_by_a_copy(folder, colour):
    """rm -rf resources && cp -r examples/plasma resources"""
    shutil.rmtree(os.path.join(folder, "resources"))
    shutil.copytree(pair_folder(folder, colour), os.path.join(folder, "resources"))


def moved_away_and_replaced(folder, colour):
    """The folder renamed (kept as old/), a new one moved into its place."""
    os.rename(os.path.join(folder, "resources"), os.path.join(folder, "old"))
    shutil.move(pair_folder(folder, colour), os.path.join(folder, "resources"))


def linked_to_a_folder(folder, colour):
    """resources/ a symbolic link to a folder elsewhere, changed by ln -sfn."""
    link = os.path.join(folder, "resources")
    os.symlink(pair_folder(folder, colour), link + ".new")
    if os.path.isdir(link) and not os.path.islink(link):
        shutil.rmtree(link)
    os.replace(link + ".new", link)


def saved_through_the_link(folder, colour):
    by_rename(os.path.join(os.path.realpath(os.path.join(folder, "resources")),
                           "full_screen_quad.frag"), solid_fragment(colour))


def a_file_linked_elsewhere(folder, colour):
    """resources/ a folder again, its fragment stage a link to a file kept
    elsewhere under a name of its own."""
    resources = os.path.join(folder, "resources")
    os.remove(resources)
    shaders = pair_folder(folder, colour)
    os.rename(os.path.join(shaders, "full_screen_quad.frag"), os.path.join(shaders, "sky.frag"))
    os.symlink(os.path.join(shaders, "sky.frag"),
               os.path.join(shaders, "full_screen_quad.frag"))
    os.mkdir(os.path.join(folder, "shaders"))
    os.rename(os.path.join(shaders, "sky.frag"), os.path.join(folder, "shaders", "sky.frag"))
    os.symlink(os.path.join(folder, "shaders", "sky.frag"),
               os.path.join(shaders, "full_screen_quad.frag.new"))
    os.replace(os.path.join(shaders, "full_screen_quad.frag.new"),
               os.path.join(shaders, "full_screen_quad.frag"))
    os.rename(shaders, resources)


def saved_where_the_file_links(folder, colour):
    by_rename(os.path.join(folder, "shaders", "sky.frag"), solid_fragment(colour))


def said(err):
    """What the companion said on standard error, which quadforge shares (and
    a sanitizer runtime in it, whose warnings are not the companion's), its
    lines ended as on Linux."""
    return wine.console_text("".join(line for line in err.splitlines(True)
                                     if line.startswith("quadforge-watch:")))


def descendants(pid):
    """The processes pid started, and theirs."""
    found = []
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as file:
            children = [int(child) for child in file.read().split()]
    except FileNotFoundError:
        return found
    for child in children:
        found += [child] + descendants(child)
    return found


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def companion_beside(program):
    """A folder holding a copy of the companion and, as its quadforge,
    program (text: a script; None: nothing)."""
    folder = tempfile.mkdtemp(prefix="quadforge-watch-")
    shutil.copy(COMPANION, folder)
    if program is not None:
        write(os.path.join(folder, "quadforge"), program)
        os.chmod(os.path.join(folder, "quadforge"), 0o755)
    return folder


# A wrapper that does not exec quadforge, and one that runs it again after it ends.
WRAPPER = f'#!/bin/sh\n"{os.path.abspath(QUADFORGE)}" "$@"\n'
RUN_TWICE = f'#!/bin/sh\n"{os.path.abspath(QUADFORGE)}" "$@"\nsleep 1\n"{os.path.abspath(QUADFORGE)}" "$@"\n'


class CompanionCases:
    """What needs a companion and a display, for an XTestCase."""

    def start_companion(self, files, *args, **kwargs):
        kwargs.setdefault("shim", False)
        kwargs.setdefault("program", COMPANION)
        return self.start(files, args=args, **kwargs)

    def editor(self):
        """Another program's window, holding the focus; clear of quadforge's."""
        x = self.server.x
        window = x.create_window("editor", 100, 100)
        x.focus(window)
        self.addCleanup(x.destroy_window, window)
        self.assertTrue(wait_for(lambda: x.input_focus() == window, 10))
        return window

    def resource(self, session, name):
        return os.path.join(session.folder, "resources", name)

    def save_colour(self, session, colour, save=in_place):
        save(self.resource(session, "full_screen_quad.frag"), solid_fragment(colour))

    def quit(self, session):
        session.keys("Escape")
        return session.finish(timeout=10)


class CompanionTest(CompanionCases, XTestCase):

    def test_each_save_rebuilds_once_and_the_focus_stays(self):
        session = self.start_companion(pair(COLOURS[0]))
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        editor = self.editor()
        saves = (in_place, in_pieces, by_rename, as_vim, recreated)
        for save, colour in zip(saves, COLOURS[1:]):
            with self.subTest(save=save.__name__):
                self.save_colour(session, colour, save)
                session.wait_for_colour(colour, timeout=10)
                self.assertEqual(self.server.x.input_focus(), editor)
        # The other stage rebuilds too; files beside the pair do nothing.
        in_place(self.resource(session, "full_screen_quad.vert"), VERTEX)
        for name in (".full_screen_quad.frag.swp", "full_screen_quad.frag~", "notes.txt"):
            in_place(self.resource(session, name), BROKEN)
        time.sleep(QUIET)
        self.assertEqual(self.server.x.input_focus(), editor)
        status, out, err = self.quit(session)
        self.assertEqual(status, 0)
        self.assertEqual(out, expected_report(self.server) + LOADED + RELOADED * 6)
        self.assertEqual(said(err), "")

    def test_whatever_resources_is_now(self):
        """Saves rebuild from the folder resources/ names now, however it
        came to be there, and a folder moved away is left alone."""
        session = self.start_companion(pair(COLOURS[0]))
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        self.editor()
        changes = [replaced_by_a_copy, moved_away_and_replaced, replaced_by_a_copy]
        if not wine.WINE:  # Windows programs see no symbolic links here
            changes += [linked_to_a_folder, saved_through_the_link, linked_to_a_folder,
                        a_file_linked_elsewhere, saved_where_the_file_links]
        for change, colour in zip(changes, (COLOURS[1:] * 2)[:len(changes)]):
            with self.subTest(change=change.__name__):
                change(session.folder, colour)
                session.wait_for_colour(colour, timeout=10)
        # The folder moved away is watched no more.
        by_rename(os.path.join(session.folder, "old", "full_screen_quad.frag"),
                  solid_fragment(WHITE))
        time.sleep(QUIET)
        status, out, err = self.quit(session)
        self.assertEqual(status, 0)
        self.assertEqual(out, expected_report(self.server) + LOADED + RELOADED * len(changes))
        # While resources/ was away, if the companion looked then, it said so
        # once, and said when it watched again.
        self.assertIn(said(err).replace(UNWATCHED + WATCHED, ""), ("",))

    def test_resources_made_after_the_start(self):
        session = self.start_companion(None)
        session.find_window()
        self.assertTrue(wait_for(lambda: said(session.stderr_text()) == UNWATCHED, 10),
                        session.stderr_text())
        # A file by that name is no folder to watch, and changes nothing said.
        resources = os.path.join(session.folder, "resources")
        write(resources, "")
        time.sleep(QUIET)
        os.remove(resources)
        shutil.move(pair_folder(session.folder, COLOURS[1]), resources)
        session.wait_for_colour(COLOURS[1], timeout=10)
        self.save_colour(session, COLOURS[2])
        session.wait_for_colour(COLOURS[2], timeout=10)
        status, out, err = self.quit(session)
        self.assertEqual(status, 0)
        self.assertEqual(out, expected_report(self.server) + 'Unable to open shader file'
                         ' "resources/full_screen_quad.vert".Shader load unsuccessful.\n'
                         + RELOADED * 2)
        self.assertEqual(said(err), UNWATCHED + WATCHED)

    def test_a_pair_saved_broken_then_fixed(self):
        session = self.start_companion(pair(COLOURS[0]))
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        self.editor()
        self.save_colour(session, COLOURS[0], lambda path, _: in_place(path, BROKEN))
        # With no program in use the fixed pipeline draws the quad white.
        session.wait_for_colour(WHITE, timeout=10)
        self.save_colour(session, COLOURS[1])
        session.wait_for_colour(COLOURS[1], timeout=10)
        status, out, _ = self.quit(session)
        _, log = probe_log(self.server, BROKEN)
        self.assertEqual(status, 0)
        self.assertEqual(out, expected_report(self.server) + LOADED + "Reloading shaders.\n"
                         + "-- GLSL SHADER COMPILER ERRORS: --------------------------------\n"
                         + "Filename: resources/full_screen_quad.frag\n" + log[:-1] + "\n"
                         + RULE + "Shader load unsuccessful.\n" + RELOADED)

    def test_no_watch_leaves_the_key_to_the_user(self):
        session = self.start_companion(pair(COLOURS[0]), "--no-watch")
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        self.save_colour(session, COLOURS[1])
        time.sleep(QUIET)
        self.assertEqual(session.pixels().count_near(COLOURS[0]), 800 * 600)
        session.keys("s")
        session.wait_for_colour(COLOURS[1], timeout=10)
        status, out, err = self.quit(session)
        self.assertEqual((status, said(err)), (0, ""))
        self.assertEqual(out, expected_report(self.server) + LOADED + RELOADED)

    def test_the_command_line(self):
        """Its own switches, which start no quadforge; one of them among
        quadforge's arguments is refused rather than passed on."""
        for args, expected in {
            ("--version",): (0, "quadforge-watch 1.0\n", ""),
            ("--no-watch", "--help"): (0, "Usage: quadforge-watch [--no-watch]", ""),
            ("-geometry", "640x480", "--no-watch"):
                (2, "", "quadforge-watch: --no-watch must come before quadforge's arguments\n"),
            ("--no-watch", "--error-file"):
                (2, "", "quadforge-watch: --error-file needs the name of a file\n"),
            ("--no-watch", "-display", ":0", "--version"):
                (2, "", "quadforge-watch: --version must come before quadforge's arguments\n"),
        }.items():
            with self.subTest(args=args):
                status, out, err = self.start_companion(pair(COLOURS[0]), *args).finish(10)
                self.assertEqual((status, out[:len(expected[1])], said(err)), expected)
        usage = self.start_companion(None, "--help").finish(10)[1]
        for words in ("--no-watch", "--version", "every other argument goes to quadforge",
                      "127 when quadforge could not"):
            self.assertIn(words, usage.replace("\n", " ").replace("Every", "every"))

    def test_a_failed_start_waits_for_enter_and_gives_1(self):
        session = self.start_companion(pair(COLOURS[0]), **self.server.below_3_3())
        self.assertTrue(session.is_running(1.5), "should wait for Enter")
        session.press_enter()
        status, out, _ = session.finish(timeout=10)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("Initialization failed, press enter to exit.\n"), out)

    @linux_only
    def test_a_save_during_a_slow_rebuild(self):
        """A save that lands while quadforge still builds from the last key
        gets a key of its own: the last picture is the last save's."""
        session = self.start_companion(pair(COLOURS[0]), preload=GL_SHIM,
                                       QF_SHIM_CLOSE_MS="700")
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        self.save_colour(session, COLOURS[1])
        # After the first rebuild has read the files (the settle, then each
        # file closed 0.7 s late), before it has built them.
        time.sleep(1.0)
        self.save_colour(session, COLOURS[2])
        session.wait_for_colour(COLOURS[2], timeout=15)
        status, out, _ = self.quit(session)
        self.assertEqual(status, 0)
        self.assertEqual(out, expected_report(self.server) + LOADED + RELOADED * 2)

    @linux_only
    def test_nothing_outlives_a_kill_of_either(self):
        quadforge = os.path.realpath(QUADFORGE)
        for victim, program in (("companion", COMPANION), ("quadforge", COMPANION),
                                ("keeper", COMPANION), ("both by Ctrl-C", COMPANION),
                                ("companion", os.path.join(companion_beside(WRAPPER),
                                                           "quadforge-watch"))):
            with self.subTest(killed=victim, program=program):
                session = self.start_companion(pair(COLOURS[0]), program=program)
                session.find_window()
                companion = session.process.pid
                started = descendants(companion)
                real = [pid for pid in started if os.path.realpath(f"/proc/{pid}/exe") == quadforge]
                self.assertEqual(len(real), 1, started)
                if victim == "companion":
                    os.kill(companion, signal.SIGKILL)
                elif victim == "quadforge":
                    os.kill(real[0], signal.SIGKILL)
                elif victim == "keeper":  # the companion's child that runs quadforge
                    os.kill(started[0], signal.SIGKILL)
                else:
                    # What the terminal sends its foreground processes.
                    for pid in started + [companion]:
                        os.kill(pid, signal.SIGINT)
                status = session.finish(timeout=10)[0]
                self.assertEqual(status, {"companion": -signal.SIGKILL,
                                          "quadforge": 128 + signal.SIGKILL,
                                          "keeper": 128 + signal.SIGKILL}.get(victim,
                                                                                -signal.SIGINT))
                for pid in started:
                    self.assertTrue(wait_for(lambda: not running(pid), 10),
                                    f"{pid} outlived the {victim} kill")

    @linux_only
    def test_quadforge_found_beside_the_real_program(self):
        # quadforge's own -display, with no DISPLAY: the key goes there too.
        session = self.start_companion(pair(COLOURS[0]), "-display", self.server.display,
                                       DISPLAY=None)
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        self.save_colour(session, COLOURS[1])
        session.wait_for_colour(COLOURS[1], timeout=10)
        self.assertEqual(self.quit(session)[0], 0)
        # Started by name from the PATH: itself, or a link to it elsewhere
        # (as in ~/bin), by a relative target.
        links = tempfile.mkdtemp(prefix="quadforge-links-")
        self.addCleanup(shutil.rmtree, links)
        os.symlink(os.path.relpath(COMPANION, links), os.path.join(links, "quadforge-watch"))
        for folder in (os.path.dirname(os.path.abspath(COMPANION)), links):
            with self.subTest(path=folder):
                session = self.start_companion(pair(COLOURS[0]), program="quadforge-watch",
                                               PATH=folder + os.pathsep + os.environ["PATH"])
                session.find_window()
                session.wait_for_colour(COLOURS[0])
                self.save_colour(session, COLOURS[1])
                session.wait_for_colour(COLOURS[1], timeout=10)
                self.assertEqual(self.quit(session)[0], 0)
        # A copy alone in its folder has no quadforge to run.
        alone = companion_beside(None)
        self.addCleanup(shutil.rmtree, alone)
        session = self.start_companion(pair(COLOURS[0]),
                                       program=os.path.join(alone, "quadforge-watch"))
        status, _, err = session.finish(timeout=10)
        self.assertEqual((status, said(err)), (127, f"quadforge-watch: cannot run {alone}/quadforge:"
                                                    " No such file or directory\n"))

    @wine_only
    def test_quadforge_found_beside_the_linked_program(self):
        """Started by a symbolic link elsewhere (Linux's, which Wine follows
        and names by the link's own path), it runs the quadforge.exe beside
        the real file."""
        links = tempfile.mkdtemp(prefix="quadforge-links-")
        self.addCleanup(shutil.rmtree, links)
        link = os.path.join(links, "quadforge-watch.exe")
        os.symlink(os.path.relpath(COMPANION, links), link)
        session = self.start_companion(pair(COLOURS[0]), program=link)
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        self.save_colour(session, COLOURS[1])
        session.wait_for_colour(COLOURS[1], timeout=10)
        status, out, err = self.quit(session)
        self.assertEqual((status, said(err)), (0, ""))
        self.assertEqual(out, expected_report(self.server) + LOADED + RELOADED)

    @linux_only
    def test_a_wrapper_that_runs_quadforge_again(self):
        """The window found by the process that made it, a wrapper's child;
        found again when the wrapper runs quadforge anew."""
        folder = companion_beside(RUN_TWICE)
        self.addCleanup(shutil.rmtree, folder)
        session = self.start_companion(pair(COLOURS[0]),
                                       program=os.path.join(folder, "quadforge-watch"))
        first = session.find_window()
        self.save_colour(session, COLOURS[1])
        session.wait_for_colour(COLOURS[1], timeout=10)
        session.keys("Escape")
        self.assertTrue(wait_for(lambda: not self.server.x.is_viewable(first), 10))
        # Another client takes the connection quadforge had, so that the
        # next quadforge's window is another window, not one of the same ID.
        other = Display(self.server.display)
        self.addCleanup(other.close)
        self.assertNotEqual(session.find_window(), first)
        session.wait_for_colour(COLOURS[1])
        self.save_colour(session, COLOURS[2])
        session.wait_for_colour(COLOURS[2], timeout=10)
        status, out, err = self.quit(session)
        self.assertEqual((status, said(err)), (0, ""))
        report = expected_report(self.server)
        self.assertEqual(out, report + LOADED + RELOADED + report + LOADED + RELOADED)

    @linux_only
    def test_an_overflowed_queue_counts_as_a_save(self):
        """With the companion held still, a save drowned among more changes
        than the kernel queues (16384 by default) still rebuilds."""
        session = self.start_companion(pair(COLOURS[0]))
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        os.kill(session.process.pid, signal.SIGSTOP)
        try:
            noise = self.resource(session, "noise.txt")
            for _ in range(6000):
                write(noise, "")
                os.remove(noise)
            self.save_colour(session, COLOURS[1])
        finally:
            os.kill(session.process.pid, signal.SIGCONT)
        session.wait_for_colour(COLOURS[1], timeout=10)
        status, out, _ = self.quit(session)
        self.assertEqual(status, 0)
        self.assertEqual(out, expected_report(self.server) + LOADED + RELOADED)

    @linux_only
    def test_calls_that_fail(self):
        """Each call the companion checks, made to fail by a preload: what
        it says (once, over two saves), and what then still works."""
        cannot_start = {
            "fork": "cannot start quadforge: Resource temporarily unavailable\n",
            "fork2": "cannot start quadforge: Resource temporarily unavailable\n",
            "pipe2": "cannot start quadforge: Too many open files\n",
            "pidfd_open": "cannot follow quadforge: Function not implemented\n",
            "getppid": "",
            "readlink": "cannot run quadforge: No such file or directory\n",
        }
        for call, message in cannot_start.items():
            with self.subTest(call=call):
                session = self.start_companion(pair(COLOURS[0]), preload=FAIL_SHIM,
                                               QF_FAIL=call, PATH="/nonexistent")
                status, out, err = session.finish(timeout=20)
                self.assertEqual((status, said(err)),
                                 (127, message and "quadforge-watch: " + message))
        display = self.server.display
        no_window = (f"cannot find quadforge's window on {display}, so saves will not rebuild"
                     " (s still does)\n")
        # The call; what is said; whether saves rebuild.
        unwatched = {
            "inotify_init1": ("cannot watch resources/, so saves will not rebuild (s still does):"
                              " Too many open files\n", False),
            # quadforge's output then goes straight to the companion's own.
            "openpty": ("cannot give quadforge a terminal, so its output comes as it writes it:"
                        " No such file or directory\n", True),
            "XOpenDisplay": (f"cannot open display {display}, so saves will not rebuild"
                             " (s still does)\n", False),
            # Without X-Resource's answers, the window says whose it is.
            "XQueryExtension": ("", True),
            "XResQueryClientIds": ("", True),
            "XResQueryClients": ("", True),
            "XQueryTree": (no_window, False),
            "XSendEvent": ("", False),
            "connection": (f"lost the display {display}, so saves will not rebuild"
                           " (s still does)\n", False),
        }
        for call, (message, rebuilds) in unwatched.items():
            with self.subTest(call=call):
                session = self.start_companion(pair(COLOURS[0]), preload=FAIL_SHIM, QF_FAIL=call)
                session.find_window()
                session.wait_for_colour(COLOURS[0])
                self.editor()
                for colour in COLOURS[1:3]:
                    self.save_colour(session, colour)
                    time.sleep(QUIET)
                if rebuilds:
                    session.wait_for_colour(COLOURS[2])
                session.keys("s")
                session.wait_for_colour(COLOURS[2], timeout=10)
                status, out, err = self.quit(session)
                self.assertEqual((status, said(err)), (0, message and "quadforge-watch: " + message))
                self.assertEqual(out, expected_report(self.server) + LOADED
                                 + RELOADED * (3 if rebuilds else 1))


class TcpServer(XServer):
    tcp = True


class OpenboxOverTcp(Openbox):
    tcp = True


class OverTcp(CompanionCases):
    """quadforge on a display reached over TCP, as ssh -X gives it, where
    the X server cannot name the process behind a window."""

    # Whether the windows say whose process made them: a window manager asks
    # freeglut for that; without one a window has its title and host alone.
    names_processes = True

    def tcp(self):
        return {"DISPLAY": "127.0.0.1" + self.server.display}

    @linux_only
    def test_saves_rebuild_beside_another_quadforge(self):
        """Alone, quadforge's window is found. Beside another quadforge,
        it is told apart by its process where the windows name one; where
        they do not, the companion says it cannot tell."""
        session = self.start_companion(pair(COLOURS[0]), **self.tcp())
        window = session.find_window()
        session.wait_for_colour(COLOURS[0])
        self.save_colour(session, COLOURS[1])
        session.wait_for_colour(COLOURS[1], timeout=10)
        status, out, err = self.quit(session)
        self.assertEqual((status, out, said(err)),
                         (0, expected_report(self.server) + LOADED + RELOADED, ""))
        self.assertTrue(wait_for(lambda: not self.server.x.is_viewable(window), 10))
        other = self.start(pair(COLOURS[3]), shim=False, **self.tcp())
        other_window = other.find_window()
        session = self.start_companion(pair(COLOURS[0]), **self.tcp())
        self.assertTrue(wait_for(lambda: (self.server.x.find("quadforge") or other_window)
                                 != other_window, 10))
        session.window = self.server.x.find("quadforge")
        session.wait_for_colour(COLOURS[0])
        self.save_colour(session, COLOURS[1])
        if not self.names_processes:
            time.sleep(QUIET)
            session.keys("s")
        session.wait_for_colour(COLOURS[1], timeout=10)
        status, out, err = self.quit(session)
        self.assertEqual(status, 0)
        self.assertEqual(out, expected_report(self.server) + LOADED + RELOADED)
        self.assertEqual(said(err), "" if self.names_processes else
                         "quadforge-watch: cannot find quadforge's window on 127.0.0.1"
                         f"{self.server.display}, so saves will not rebuild (s still does)\n")
        self.assertEqual(other.pixels().count_near(COLOURS[3]), 800 * 600)


class CompanionOverTcpTest(OverTcp, XTestCase):
    desktop = TcpServer
    names_processes = False


class CompanionOverTcpUnderOpenboxTest(OverTcp, XTestCase):
    desktop = OpenboxOverTcp
