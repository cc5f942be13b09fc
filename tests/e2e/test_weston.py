"""quadforge in a Wayland session: Weston, with XWayland and Weston's own X
window manager."""
import os

from framework.desktops import Weston, XServer
from framework.expect import GREEN, LOADED, RELOADED, read_pair, solid_fragment
from framework.session import Session, XTestCase
from framework.settings import ROOT
from framework.xclient import NORMAL_STATE


def differing(image, expected):
    """How many pixels differ by more than rounding from expected's."""
    return sum(1 for a, b in zip(zip(*image.channels), zip(*expected.channels))
               if max(abs(p - q) for p, q in zip(a, b)) > 2)


class WestonTest(XTestCase):

    desktop = Weston

    def test_shipped_pair_keys_and_escape(self):
        pair = read_pair(os.path.join(ROOT, "resources"))
        with XServer() as bare, Session(bare, pair) as reference:
            reference.find_window()
            expected = reference.wait_for_picture()
        x = self.server.x
        session = self.start(pair)
        window = session.find_window()
        self.assertNotEqual(x.frame(window), window, "the window should sit in Weston's frame")
        self.assertEqual(x.wm_state(window), NORMAL_STATE)
        self.assertEqual(session.geometry()[2:], (800, 600, "quadforge"))
        # The same picture as on a bare X server, within rounding.
        image = session.wait_for_capture(lambda image: differing(image, expected) == 0)
        self.assertEqual(differing(image, expected), 0,
                         "pixels that differ from the bare server's picture")

        # With no seat, Weston leaves X's keyboard following the pointer.
        x.point_at(window)
        session.write("full_screen_quad.frag", solid_fragment(GREEN))
        x.press("s")
        session.wait_for_colour(GREEN)
        x.press("Escape")
        self.assert_exit(session, LOADED + RELOADED)
