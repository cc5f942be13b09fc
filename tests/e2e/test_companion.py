"""quadforge-watch: quadforge run by its companion and rebuilt on every save
of a shader file, while another program's window keeps the focus."""
import os
import shutil
import signal
import tempfile
import time

from framework.expect import RULE, VERTEX, expected_report, probe_log, solid_fragment
from framework.selection import linux_only
from framework.session import XTestCase
from headless.xserver import wait_for
from framework.selection import load_tests  # noqa: F401  (unittest's hook: this platform's tests)


COMPANION = os.environ.get("QUADFORGE_WATCH", "quadforge-watch")
FAIL_SHIM = os.environ.get("FAIL_SHIM", "")
COLOURS = [(200, 40, 40), (40, 190, 60), (30, 60, 210), (220, 200, 40), (40, 200, 200),
           (150, 60, 170)]
LOADED = "Shader load successful.\n"
RELOADED = "Reloading shaders.\n" + LOADED
BROKEN = "#version 330 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0) }\n"
# Ample time for a save to have been relayed and built, had it been taken
# for one: the settle time and a rebuild, several times over.
QUIET = 0.6


def pair(colour):
    return {"full_screen_quad.vert": VERTEX, "full_screen_quad.frag": solid_fragment(colour)}


def write(path, text, mode="w"):
    with open(path, mode, newline="") as file:
        file.write(text)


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


def said(err):
    """What the companion said on standard error, which quadforge shares (and
    a sanitizer runtime in it, whose warnings are not the companion's)."""
    return "".join(line for line in err.splitlines(True) if line.startswith("quadforge-watch:"))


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


class CompanionTest(XTestCase):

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

    def quit(self, session):
        session.keys("Escape")
        return session.finish(timeout=10)

    def test_each_save_rebuilds_once_and_the_focus_stays(self):
        session = self.start_companion(pair(COLOURS[0]))
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        editor = self.editor()
        fragment = self.resource(session, "full_screen_quad.frag")
        saves = (in_place, in_pieces, by_rename, as_vim, recreated)
        for save, colour in zip(saves, COLOURS[1:]):
            with self.subTest(save=save.__name__):
                save(fragment, solid_fragment(colour))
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

    def test_a_pair_saved_broken_then_fixed(self):
        session = self.start_companion(pair(COLOURS[0]))
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        self.editor()
        fragment = self.resource(session, "full_screen_quad.frag")
        in_place(fragment, BROKEN)
        # With no program in use the fixed pipeline draws the quad white.
        session.wait_for_colour((255, 255, 255), timeout=10)
        in_place(fragment, solid_fragment(COLOURS[1]))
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
        in_place(self.resource(session, "full_screen_quad.frag"), solid_fragment(COLOURS[1]))
        time.sleep(QUIET)
        self.assertEqual(session.pixels().count_near(COLOURS[0]), 800 * 600)
        session.keys("s")
        session.wait_for_colour(COLOURS[1], timeout=10)
        status, out, err = self.quit(session)
        self.assertEqual((status, said(err)), (0, ""))
        self.assertEqual(out, expected_report(self.server) + LOADED + RELOADED)

    def test_a_failed_start_waits_for_enter_and_gives_1(self):
        session = self.start_companion(pair(COLOURS[0]), **self.server.below_3_3())
        self.assertTrue(session.is_running(1.5), "should wait for Enter")
        session.press_enter()
        status, out, _ = session.finish(timeout=10)
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("Initialization failed, press enter to exit.\n"), out)

    @linux_only
    def test_nothing_outlives_a_kill_of_either(self):
        for victim in ("companion", "quadforge", "both by Ctrl-C"):
            with self.subTest(killed=victim):
                session = self.start_companion(pair(COLOURS[0]))
                session.find_window()
                companion = session.process.pid
                quadforge = descendants(companion)
                self.assertEqual(len(quadforge), 1, quadforge)
                if victim == "companion":
                    os.kill(companion, signal.SIGKILL)
                elif victim == "quadforge":
                    os.kill(quadforge[0], signal.SIGKILL)
                else:
                    # What the terminal sends its foreground processes.
                    os.kill(quadforge[0], signal.SIGINT)
                    os.kill(companion, signal.SIGINT)
                status = session.finish(timeout=10)[0]
                self.assertEqual(status, {"companion": -signal.SIGKILL,
                                          "quadforge": 128 + signal.SIGKILL}.get(victim,
                                                                                -signal.SIGINT))
                self.assertTrue(wait_for(lambda: not os.path.exists(f"/proc/{quadforge[0]}"),
                                         10), f"quadforge outlived the {victim} kill")

    @linux_only
    def test_display_and_program_found_as_given(self):
        # quadforge's own -display, with no DISPLAY: the key goes there too.
        session = self.start_companion(pair(COLOURS[0]), "-display", self.server.display,
                                       DISPLAY=None)
        session.find_window()
        session.wait_for_colour(COLOURS[0])
        in_place(self.resource(session, "full_screen_quad.frag"), solid_fragment(COLOURS[1]))
        session.wait_for_colour(COLOURS[1], timeout=10)
        self.assertEqual(self.quit(session)[0], 0)
        # Started by name from the PATH, it runs the quadforge beside it there.
        folder = os.path.dirname(COMPANION)
        session = self.start_companion(pair(COLOURS[0]), program=os.path.basename(COMPANION),
                                       PATH=folder + os.pathsep + os.environ["PATH"])
        session.find_window()
        self.assertEqual(self.quit(session)[0], 0)
        # Alone in its folder, it has no quadforge to run.
        alone = tempfile.mkdtemp(prefix="quadforge-watch-")
        self.addCleanup(shutil.rmtree, alone)
        shutil.copy(COMPANION, alone)
        session = self.start_companion(pair(COLOURS[0]),
                                       program=os.path.join(alone, "quadforge-watch"))
        status, _, err = session.finish(timeout=10)
        self.assertEqual((status, said(err)), (127, f"quadforge-watch: cannot run {alone}/quadforge:"
                                                    " No such file or directory\n"))

    @linux_only
    def test_without_resources_quadforge_runs_on_unwatched(self):
        session = self.start_companion(None)
        session.find_window()
        status, out, err = self.quit(session)
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith('Unable to open shader file "resources/full_screen_quad.vert"'
                                     ".Shader load unsuccessful.\n"), out)
        self.assertEqual(said(err), "quadforge-watch: cannot watch resources/, so saves will not"
                                    " rebuild (s still does): No such file or directory\n")

    @linux_only
    def test_calls_that_fail(self):
        """Each call the companion checks, made to fail by a preload: what
        it says, and what then still works."""
        cannot_start = {
            "fork": "cannot start quadforge: Resource temporarily unavailable\n",
            "pidfd_open": "cannot follow quadforge: Function not implemented\n",
            "getppid": "",
        }
        for call, message in cannot_start.items():
            with self.subTest(call=call):
                session = self.start_companion(pair(COLOURS[0]), preload=FAIL_SHIM,
                                               QF_FAIL=call)
                status, out, err = session.finish(timeout=20)
                self.assertEqual((status, said(err)),
                                 (127, message and "quadforge-watch: " + message))
        unwatched = {
            "inotify_init1": "cannot watch resources/, so saves will not rebuild (s still does):"
                             " Too many open files\n",
            "XOpenDisplay": f"cannot open display: {self.server.display}\n",
            "XResQueryClientIds": "cannot find quadforge's window: the X server does not name"
                                  " the process behind a window (X-Resource)\n",
            "XResQueryClients": "cannot find quadforge's window: the X server does not name"
                                " the process behind a window (X-Resource)\n",
            "XQueryTree": "",
            "XSendEvent": "",
        }
        for call, message in unwatched.items():
            with self.subTest(call=call):
                session = self.start_companion(pair(COLOURS[0]), preload=FAIL_SHIM, QF_FAIL=call)
                session.find_window()
                session.wait_for_colour(COLOURS[0])
                in_place(self.resource(session, "full_screen_quad.frag"),
                         solid_fragment(COLOURS[1]))
                time.sleep(QUIET)
                session.keys("s")
                session.wait_for_colour(COLOURS[1], timeout=10)
                status, out, err = self.quit(session)
                self.assertEqual((status, said(err)), (0, message and "quadforge-watch: " + message))
                self.assertEqual(out, expected_report(self.server) + LOADED + RELOADED)
