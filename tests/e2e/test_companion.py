"""quadforge-watch: quadforge run by its companion and rebuilt on every save
of a shader file, while another program's window keeps the focus; whatever
becomes of resources/, however the companion was installed and started,
over a local or a TCP connection."""
import os
import shutil
import signal
import tempfile
import time

from framework import processes, settings, wine
from framework.desktops import Openbox, XServer
from framework.expect import (BROKEN, COLOURS, FRAGMENT_PATH, INIT_FAILED, LOADED, NOT_LOADED,
                              RELOADED, RELOADING, VERTEX, VERTEX_PATH, WHITE, CANNOT_OPEN,
                              compiler_report, context_report, pair, probe_log, solid_fragment)
from framework.selection import linux_only, wine_only
from framework.session import XTestCase
from framework.xclient import Display
from headless.xserver import wait_for


WATCHED = "quadforge-watch: watching resources/ now, so saves rebuild\n"
# Ample time for a save to have been relayed and built, had it been taken
# for one: the settle time and a rebuild, several times over.
QUIET = 0.6


def unwatched():
    """What the companion says while there is no resources/ to watch: in
    Wine's words for ERROR_FILE_NOT_FOUND, or Linux's for ENOENT."""
    reason = "File not found" if wine.active() else "No such file or directory"
    return f"quadforge-watch: {no_rebuilds('cannot watch resources/ for now')}: {reason}\n"


def no_rebuilds(reason):
    """What the companion says when saves cannot rebuild."""
    return f"{reason}, so saves will not rebuild (s still does)"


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


def companion_beside(program):
    """A folder holding a copy of the companion and, as its quadforge,
    program (text: a script; None: nothing)."""
    folder = tempfile.mkdtemp(prefix="quadforge-watch-")
    shutil.copy(settings.read().companion, folder)
    if program is not None:
        write(os.path.join(folder, "quadforge"), program)
        os.chmod(os.path.join(folder, "quadforge"), 0o755)
    return folder


def wrapper(runs=1):
    """A script that runs quadforge, without exec, runs times, a second apart."""
    quadforge = f'"{os.path.abspath(settings.read().quadforge)}" "$@"\n'
    return "#!/bin/sh\n" + "sleep 1\n".join([quadforge] * runs)


class CompanionCases:
    """What needs a companion and a display, for an XTestCase."""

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

    def save_rebuilds(self, session, colour, save=in_place):
        """A save of colour's pair, and the picture it gives."""
        self.save_colour(session, colour, save)
        session.wait_for_colour(colour)

    def started(self, *args, **kwargs):
        """The companion on a pair of the first colour, once its window shows it."""
        session = self.start_companion(pair(COLOURS[0]), *args, **kwargs)
        session.find_window(showing=COLOURS[0])
        return session

    def quit(self, session, printed):
        """Esc, and the exit checked (assert_exit); returns what the
        companion said."""
        session.keys("Escape")
        return said(self.assert_exit(session, printed))


class CompanionTest(CompanionCases, XTestCase):

    def test_each_save_rebuilds_once_and_the_focus_stays(self):
        session = self.started()
        editor = self.editor()
        saves = (in_place, in_pieces, by_rename, as_vim, recreated)
        for save, colour in zip(saves, COLOURS[1:]):
            with self.subTest(save=save.__name__):
                self.save_rebuilds(session, colour, save)
                self.assertEqual(self.server.x.input_focus(), editor)
        # The other stage rebuilds too; files beside the pair do nothing.
        in_place(self.resource(session, "full_screen_quad.vert"), VERTEX)
        for name in (".full_screen_quad.frag.swp", "full_screen_quad.frag~", "notes.txt"):
            in_place(self.resource(session, name), BROKEN)
        time.sleep(QUIET)
        self.assertEqual(self.server.x.input_focus(), editor)
        self.assertEqual(self.quit(session, LOADED + RELOADED * 6), "")

    def test_whatever_resources_is_now(self):
        """Saves rebuild from the folder resources/ names now, however it
        came to be there, and a folder moved away is left alone."""
        session = self.started()
        self.editor()
        changes = [replaced_by_a_copy, moved_away_and_replaced, replaced_by_a_copy]
        if not wine.active():  # Windows programs see no symbolic links here
            changes += [linked_to_a_folder, saved_through_the_link, linked_to_a_folder,
                        a_file_linked_elsewhere, saved_where_the_file_links]
        for change, colour in zip(changes, (COLOURS[1:] * 2)[:len(changes)]):
            with self.subTest(change=change.__name__):
                change(session.folder, colour)
                session.wait_for_colour(colour)
        # The folder moved away is watched no more.
        by_rename(os.path.join(session.folder, "old", "full_screen_quad.frag"),
                  solid_fragment(WHITE))
        time.sleep(QUIET)
        # While resources/ was away, if the companion looked then, it said so
        # once, and said when it watched again.
        self.assertIn(self.quit(session, LOADED + RELOADED * len(changes)).replace(
            unwatched() + WATCHED, ""), ("",))

    def test_resources_made_after_the_start(self):
        session = self.start_companion(None)
        session.find_window()
        self.assertTrue(wait_for(lambda: said(session.stderr_text()) == unwatched(), 10),
                        session.stderr_text())
        # A file by that name is no folder to watch, and changes nothing said.
        resources = os.path.join(session.folder, "resources")
        write(resources, "")
        time.sleep(QUIET)
        os.remove(resources)
        shutil.move(pair_folder(session.folder, COLOURS[1]), resources)
        session.wait_for_colour(COLOURS[1])
        self.save_rebuilds(session, COLOURS[2])
        self.assertEqual(self.quit(session, CANNOT_OPEN.format(VERTEX_PATH) + NOT_LOADED
                                   + RELOADED * 2),
                         unwatched() + WATCHED)

    def test_a_pair_saved_broken_then_fixed(self):
        session = self.started()
        self.editor()
        in_place(self.resource(session, "full_screen_quad.frag"), BROKEN)
        # With no program in use the fixed pipeline draws the quad white.
        session.wait_for_colour(WHITE)
        self.save_rebuilds(session, COLOURS[1])
        self.quit(session, LOADED + RELOADING
                  + compiler_report(FRAGMENT_PATH, probe_log(self.server, BROKEN)[1])
                  + NOT_LOADED + RELOADED)

    def test_no_watch_leaves_the_key_to_the_user(self):
        session = self.started("--no-watch")
        self.save_colour(session, COLOURS[1])
        time.sleep(QUIET)
        self.assertEqual(session.pixels().count_near(COLOURS[0]), 800 * 600)
        session.keys("s")
        session.wait_for_colour(COLOURS[1])
        self.assertEqual(self.quit(session, LOADED + RELOADED), "")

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
                status, out, err = self.start_companion(pair(COLOURS[0]), *args).finish()
                self.assertEqual((status, out[:len(expected[1])], said(err)), expected)
        usage = self.start_companion(None, "--help").finish()[1]
        for words in ("--no-watch", "--version", "every other argument goes to quadforge",
                      "127 when quadforge could not"):
            self.assertIn(words, usage.replace("\n", " ").replace("Every", "every"))

    def test_a_failed_start_waits_for_enter_and_gives_1(self):
        session = self.start_companion(pair(COLOURS[0]), **self.server.below_3_3())
        self.assertTrue(session.is_running(1.5), "should wait for Enter")
        session.press_enter()
        status, out, _ = session.finish()
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith(INIT_FAILED), out)

    @linux_only
    def test_saves_during_slow_builds(self):
        """A save that lands while quadforge still builds, its first build
        (before its window exists) or a rebuild from the last key, gets a
        key of its own: the last picture is the last save's, and nothing is
        said of a window not found."""
        session = self.start_companion(pair(COLOURS[0]), preload=settings.read().gl_shim,
                                       QF_SHIM_WINDOW_MS="1500", QF_SHIM_CLOSE_MS="700")
        self.assertTrue(wait_for(lambda: "quadforge" in map(
            processes.name, processes.descendants(session.process.pid)), 10))
        self.save_colour(session, COLOURS[1])
        session.find_window(showing=COLOURS[1])
        self.save_colour(session, COLOURS[2])
        # After the rebuild has read the files (the settle, then each file
        # closed 0.7 s late), before it has built them.
        time.sleep(1.0)
        self.save_rebuilds(session, COLOURS[3])
        self.assertEqual(self.quit(session, LOADED + RELOADED * 3), "")

    @linux_only
    def test_nothing_outlives_a_kill_of_either(self):
        quadforge = os.path.realpath(settings.read().quadforge)
        companion = settings.read().companion
        for victim, program in (("companion", companion), ("quadforge", companion),
                                ("keeper", companion), ("both by Ctrl-C", companion),
                                ("companion", os.path.join(companion_beside(wrapper()),
                                                           "quadforge-watch"))):
            with self.subTest(killed=victim, program=program):
                session = self.start_companion(pair(COLOURS[0]), program=program)
                session.find_window()
                pid = session.process.pid
                started = processes.descendants(pid)
                real = [pid for pid in started if processes.executable(pid) == quadforge]
                self.assertEqual(len(real), 1, started)
                if victim == "companion":
                    os.kill(pid, signal.SIGKILL)
                elif victim == "quadforge":
                    os.kill(real[0], signal.SIGKILL)
                elif victim == "keeper":  # the companion's child that runs quadforge
                    os.kill(started[0], signal.SIGKILL)
                else:
                    # What the terminal sends its foreground processes.
                    for each in started + [pid]:
                        os.kill(each, signal.SIGINT)
                killed = {"companion": -signal.SIGKILL, "both by Ctrl-C": -signal.SIGINT}
                self.assertEqual(session.finish()[0], killed.get(victim, 128 + signal.SIGKILL))
                for each in started:
                    self.assertTrue(wait_for(lambda: not processes.is_running(each), 10),
                                    f"{each} outlived the {victim} kill")

    @linux_only
    def test_quadforge_found_beside_the_real_program(self):
        # quadforge's own -display, with no DISPLAY: the key goes there too.
        session = self.started("-display", self.server.display, DISPLAY=None)
        self.save_rebuilds(session, COLOURS[1])
        self.quit(session, LOADED + RELOADED)
        # Started by name from the PATH: itself, or a link to it elsewhere
        # (as in ~/bin), by a relative target.
        links = tempfile.mkdtemp(prefix="quadforge-links-")
        self.addCleanup(shutil.rmtree, links)
        companion = settings.read().companion
        os.symlink(os.path.relpath(companion, links), os.path.join(links, "quadforge-watch"))
        for folder in (os.path.dirname(os.path.abspath(companion)), links):
            with self.subTest(path=folder):
                session = self.started(program="quadforge-watch",
                                       PATH=folder + os.pathsep + os.environ["PATH"])
                self.save_rebuilds(session, COLOURS[1])
                self.quit(session, LOADED + RELOADED)
        # A copy alone in its folder has no quadforge to run.
        alone = companion_beside(None)
        self.addCleanup(shutil.rmtree, alone)
        session = self.start_companion(pair(COLOURS[0]),
                                       program=os.path.join(alone, "quadforge-watch"))
        status, _, err = session.finish()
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
        os.symlink(os.path.relpath(settings.read().companion, links), link)
        session = self.started(program=link)
        self.save_rebuilds(session, COLOURS[1])
        self.assertEqual(self.quit(session, LOADED + RELOADED), "")

    @linux_only
    def test_a_wrapper_that_runs_quadforge_again(self):
        """The window found by the process that made it, a wrapper's child;
        found again when the wrapper runs quadforge anew."""
        folder = companion_beside(wrapper(runs=2))
        self.addCleanup(shutil.rmtree, folder)
        session = self.start_companion(pair(COLOURS[0]),
                                       program=os.path.join(folder, "quadforge-watch"))
        first = session.find_window()
        self.save_rebuilds(session, COLOURS[1])
        session.keys("Escape")
        # The first quadforge gone, and its connection closed in the server:
        # the second of two requests made after its exit comes after the
        # server's round that saw the close.
        quadforge = os.path.realpath(settings.read().quadforge)
        self.assertTrue(wait_for(lambda: quadforge not in map(
            processes.executable, processes.descendants(session.process.pid)), 10))
        self.server.x.input_focus()
        self.server.x.input_focus()
        # Another client takes the connection quadforge had, so that the
        # next quadforge's window is another window, not one of the same ID.
        other = Display(self.server.display)
        self.addCleanup(other.close)
        self.assertNotEqual(session.find_window(), first)
        session.wait_for_colour(COLOURS[1])
        self.save_rebuilds(session, COLOURS[2])
        self.assertEqual(self.quit(session, LOADED + RELOADED + context_report(self.server)
                                   + LOADED + RELOADED), "")

    @linux_only
    def test_an_overflowed_queue_counts_as_a_save(self):
        """With the companion held still, a save drowned among more changes
        than the kernel queues (16384 by default) still rebuilds."""
        session = self.started()
        os.kill(session.process.pid, signal.SIGSTOP)
        try:
            noise = self.resource(session, "noise.txt")
            for _ in range(6000):
                write(noise, "")
                os.remove(noise)
            self.save_colour(session, COLOURS[1])
        finally:
            os.kill(session.process.pid, signal.SIGCONT)
        session.wait_for_colour(COLOURS[1])
        self.quit(session, LOADED + RELOADED)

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
                session = self.start_companion(pair(COLOURS[0]), preload=settings.read().fail_shim,
                                               QF_FAIL=call, PATH="/nonexistent")
                status, out, err = session.finish(timeout=settings.WAIT)
                self.assertEqual((status, said(err)),
                                 (127, message and "quadforge-watch: " + message))
        display = self.server.display
        no_window = no_rebuilds(f"cannot find quadforge's window on {display}") + "\n"
        # The call; what is said; whether saves rebuild.
        running_on = {
            "inotify_init1": (no_rebuilds("cannot watch resources/") + ": Too many open files\n",
                              False),
            # quadforge's output then goes straight to the companion's own.
            "openpty": ("cannot give quadforge a terminal, so its output comes as it writes it:"
                        " No such file or directory\n", True),
            "XOpenDisplay": (no_rebuilds(f"cannot open display {display}") + "\n", False),
            # Without X-Resource's answers, the window says whose it is.
            "XQueryExtension": ("", True),
            "XResQueryClientIds": ("", True),
            "XResQueryClients": ("", True),
            "XQueryTree": (no_window, False),
            "XSendEvent": ("", False),
            "connection": (no_rebuilds(f"lost the display {display}") + "\n", False),
        }
        for call, (message, rebuilds) in running_on.items():
            with self.subTest(call=call):
                session = self.started(preload=settings.read().fail_shim, QF_FAIL=call)
                self.editor()
                for colour in COLOURS[1:3]:
                    self.save_colour(session, colour)
                    time.sleep(QUIET)
                if rebuilds:
                    session.wait_for_colour(COLOURS[2])
                session.keys("s")
                session.wait_for_colour(COLOURS[2])
                self.assertEqual(self.quit(session, LOADED + RELOADED * (3 if rebuilds else 1)),
                                 message and "quadforge-watch: " + message)


class TcpServer(XServer):
    tcp = True


class OpenboxOverTcp(Openbox):
    tcp = True


class OverTcp(CompanionCases):
    """quadforge on a display reached over TCP, as ssh -X gives it, where
    the X server cannot name the process behind a window."""

    def tcp(self):
        return {"DISPLAY": "127.0.0.1" + self.server.display}

    @linux_only
    def test_saves_rebuild_beside_another_quadforge(self):
        """Alone, quadforge's window is found. Beside another quadforge,
        it is told apart by its process where the windows name one; where
        they do not, the companion says it cannot tell."""
        session = self.started(**self.tcp())
        window = session.window
        self.save_rebuilds(session, COLOURS[1])
        self.assertEqual(self.quit(session, LOADED + RELOADED), "")
        self.assertTrue(wait_for(lambda: not self.server.x.is_viewable(window), 10))
        other = self.start(pair(COLOURS[3]), shim=False, **self.tcp())
        other_window = other.find_window()
        # Whether the windows say whose process made them: freeglut 3 does
        # where a window manager asks; without one, or with freeglut 2.8, a
        # window has its title and host alone.
        names_processes = bool(self.server.x.property(other_window, "_NET_WM_PID"))
        session = self.start_companion(pair(COLOURS[0]), **self.tcp())
        self.assertTrue(wait_for(lambda: (self.server.x.find("quadforge") or other_window)
                                 != other_window, 10))
        session.window = self.server.x.find("quadforge")
        session.wait_for_colour(COLOURS[0])
        self.save_colour(session, COLOURS[1])
        if not names_processes:
            time.sleep(QUIET)
            session.keys("s")
        session.wait_for_colour(COLOURS[1])
        unfound = no_rebuilds(f"cannot find quadforge's window on 127.0.0.1{self.server.display}")
        self.assertEqual(self.quit(session, LOADED + RELOADED),
                         "" if names_processes else f"quadforge-watch: {unfound}\n")
        self.assertEqual(other.pixels().count_near(COLOURS[3]), 800 * 600)


class CompanionOverTcpTest(OverTcp, XTestCase):
    desktop = TcpServer


class CompanionOverTcpUnderOpenboxTest(OverTcp, XTestCase):
    desktop = OpenboxOverTcp
