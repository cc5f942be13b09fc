"""quadforge on the desktops its users run, driven as a user drives it through
the window manager: frames, focus, resizing, minimizing and closing. One set
of cases for Openbox on an X server and for the Wayland sessions of GNOME
(Mutter) and KDE (KWin), where quadforge is an X client of XWayland; what a
desktop does differently is stated beside it. Each desktop's cases run as a
test of their own (framework/suites.py)."""
import os

from framework.desktops import KWin, Mutter, Openbox
from framework.expect import BLUE, GREEN, LOADED, RED, RELOADED, pair, solid_fragment
from framework.selection import linux_only
from framework.session import XTestCase
from framework.wine import placed_at
from framework.xclient import ICONIC_STATE, NORMAL_STATE
from headless.xserver import wait_for


FRAME_LINE = " frames in "  # freeglut's GLUT_FPS report


class DesktopCases:
    """The cases, for an XTestCase that names its desktop."""

    # Whether a minimized window stays mapped, so that freeglut goes on
    # drawing it.
    draws_while_minimized = False

    def managed(self, session, colour=None):
        """quadforge's window once the manager has framed and shown it (some
        managers map the frame first and size it around the client later),
        and with colour, once it shows colour all over its 800x600."""
        x = self.server.x
        window = session.find_window()

        def framed():
            frame = x.frame(window)
            if frame == window or x.wm_state(window) != NORMAL_STATE or not x.is_viewable(window):
                return False
            fx, fy, fw, fh, _ = x.geometry(frame)
            cx, cy, cw, ch, _ = x.geometry(window)
            return fx <= cx and fy <= cy and cx + cw <= fx + fw and cy + ch <= fy + fh
        self.assertTrue(wait_for(framed, 10), f"never framed: window {x.geometry(window)}, "
                        f"frame {x.geometry(x.frame(window))}, WM_STATE {x.wm_state(window)}")
        if colour:
            self.assert_filled(session, colour, 800, 600)
        return window

    def visible_corner(self, window):
        """Where the window's frame shows: the client's corner less the
        frame's left and top (a frame may also have invisible borders)."""
        x = self.server.x
        left, _, top, _ = x.frame_extents(window) or (0, 0, 0, 0)
        cx, cy = x.geometry(window)[:2]
        return cx - left, cy - top

    def assert_filled(self, session, colour, width, height):
        """The next frames cover the whole width x height client area."""
        image = session.wait_for_colour(colour)
        self.assertEqual((image.width, image.height), (width, height))

    def activate(self, window):
        """The manager's activation, as a pager asks for it; the focus follows."""
        x = self.server.x
        x.activate(window)
        self.assertTrue(wait_for(lambda: x.input_focus() == window, 10), f"{window} never"
                        f" got the focus, {x.input_focus()} has it")

    def another_window(self, title):
        """Another program's window, activated."""
        other = self.server.x.create_window(title)
        self.addCleanup(self.server.x.destroy_window, other)
        self.activate(other)
        return other

    def wait_for_state(self, window, state, viewable):
        x = self.server.x
        self.assertTrue(wait_for(lambda: x.wm_state(window) == state
                                 and x.is_viewable(window) == viewable, 10),
                        f"WM_STATE {x.wm_state(window)}, viewable {x.is_viewable(window)}")

    def assert_s_then_escape(self, session):
        """With the keyboard quadforge's, 's' draws the green pair now in its
        folder and Esc ends it with every line printed."""
        self.server.x.press("s")
        self.assert_filled(session, GREEN, 800, 600)
        self.server.x.press("Escape")
        self.assert_exit(session, LOADED + RELOADED)

    def test_managed_placed_and_closed_by_the_manager(self):
        for args, place, size in (((), (140, 140), (800, 600)),
                                  (("-geometry", "640x480+10+20"), (10, 20), (640, 480))):
            with self.subTest(args=args), self.start(pair(RED), args=args) as session:
                window = self.managed(session)
                self.assertEqual(session.geometry()[2:], (*size, "quadforge"))
                corner = self.visible_corner(window)
                self.assertTrue(placed_at(corner, *place), f"frame at {corner}, placed at {place}")
                self.assert_filled(session, RED, *size)
                self.server.x.close_by_manager(window)
                self.assert_exit(session, LOADED)

    def test_keys_follow_the_managers_focus(self):
        x = self.server.x
        session = self.start(pair(RED))
        window = self.managed(session, RED)
        self.another_window("another program")
        # Typed into the other window: quadforge must not rebuild.
        session.write("full_screen_quad.frag", solid_fragment(GREEN))
        x.press("s")
        self.assertTrue(session.is_running(0.5))
        self.assert_filled(session, RED, 800, 600)

        self.activate(window)
        self.assert_s_then_escape(session)

    def test_a_save_rebuilds_while_another_window_keeps_the_focus(self):
        x = self.server.x
        session = self.start_companion(pair(RED))
        window = self.managed(session, RED)
        other = self.another_window("editor")
        # In place, as most editors save; quadforge-watch sends the key.
        with open(os.path.join(session.folder, "resources", "full_screen_quad.frag"), "w") as file:
            file.write(solid_fragment(GREEN))
        self.assert_filled(session, GREEN, 800, 600)
        self.assertEqual(x.input_focus(), other)
        self.activate(window)
        x.press("Escape")
        self.assert_exit(session, LOADED + RELOADED)

    def test_resized_by_the_manager_the_frames_fill_the_window(self):
        x = self.server.x
        session = self.start(pair(BLUE))
        window = self.managed(session, BLUE)
        for width, height in ((1024, 700), (500, 320)):
            with self.subTest(size=(width, height)):
                x.move_resize(window, 60, 40, width, height)
                self.assertTrue(wait_for(lambda: session.geometry()[2:4] == (width, height), 10),
                                f"the manager left the window at {session.geometry()[2:4]}")
                self.assert_filled(session, BLUE, width, height)
        x.close_by_manager(window)
        self.assertEqual(session.finish()[0], 0)

    # Under Wine 10 the restored window does not get the focus back.
    @linux_only
    def test_frames_resume_after_minimize_and_restore(self):
        x = self.server.x
        session = self.start(pair(RED), GLUT_FPS="100")
        window = self.managed(session, RED)
        placed = x.geometry(x.frame(window))
        x.iconify(window)
        self.wait_for_state(window, ICONIC_STATE, self.draws_while_minimized)
        self.assertTrue(session.is_running(0.3))
        frames = session.stderr_text().count(FRAME_LINE)
        self.assertTrue(session.is_running(1.0))
        self.assertEqual(session.stderr_text().count(FRAME_LINE) > frames,
                         self.draws_while_minimized, "frames drawn while minimized")

        # As a pager or task bar restores it.
        self.activate(window)
        self.wait_for_state(window, NORMAL_STATE, True)
        self.assertTrue(wait_for(lambda: x.geometry(x.frame(window)) == placed, 10))
        frames = session.stderr_text().count(FRAME_LINE)
        self.assertTrue(wait_for(lambda: session.stderr_text().count(FRAME_LINE) > frames, 5),
                        "no frames after the restore")
        session.write("full_screen_quad.frag", solid_fragment(GREEN))
        self.assert_s_then_escape(session)


class OpenboxTest(DesktopCases, XTestCase):
    """Openbox managing a private Xvfb. It unmaps a minimized window and, on
    restore, animates the frame from the bottom of the screen to its place."""

    desktop = Openbox


class MutterTest(DesktopCases, XTestCase):
    """GNOME's Mutter: the client sits under a 37-pixel title bar, inside a
    frame with invisible borders around it. A minimized window stays mapped
    (WM_STATE Iconic, _NET_WM_STATE_HIDDEN, moved below a guard window), so
    freeglut never learns that it is hidden and goes on drawing it."""

    desktop = Mutter
    draws_while_minimized = True


class KWinTest(DesktopCases, XTestCase):
    """KDE's KWin: it maps a frame of 1x1 and sizes it around the client a
    moment later; a minimized window is unmapped."""

    desktop = KWin
