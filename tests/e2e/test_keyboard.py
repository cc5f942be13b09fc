"""Keyboard commands in one running session: 's' rebuilds, Esc quits, other
keys do nothing."""
import os
import time

from framework import preloads, processes
from framework.expect import (BLUE, BROKEN, FRAGMENT_PATH, GREEN, LOADED, NOT_LOADED, RED,
                              RELOADED, RELOADING, VERTEX, WHITE, compiler_report, pair, probe_log,
                              solid_fragment)
from framework.selection import linux_only
from framework.session import XTestCase
from headless.xserver import wait_for


class KeyboardTest(XTestCase):

    def test_clear_colour_where_the_shader_draws_nothing(self):
        # A red pair fills both buffers; the next pair discards the left half,
        # which must show the clear colour in every frame, never the red.
        session = self.start(pair(RED))
        window = session.find_window(showing=RED)
        session.write("full_screen_quad.frag", solid_fragment(BLUE).replace(
            "void main() { ", "void main() { if (gl_FragCoord.x < 400.0) discard; "))
        session.keys("s")
        x = self.server.x

        def halves():
            """Pixels near white on the left, near blue on the right."""
            left, right = x.image(window, 0, 0, 400, 600), x.image(window, 400, 0, 400, 600)
            return left and left.count_near(WHITE), right and right.count_near(BLUE)

        whole = (400 * 600, 400 * 600)
        self.assertTrue(wait_for(lambda: halves() == whole, 10), f"left, right: {halves()}")
        for _ in range(10):
            time.sleep(0.05)
            self.assertEqual(halves(), whole)
        session.keys("Escape")
        self.assertEqual(session.finish()[0], 0)

    def test_session_of_rebuilds_other_keys_and_escape(self):
        session = self.start(pair(RED))
        session.find_window(showing=RED)

        session.write("full_screen_quad.frag", solid_fragment(GREEN))
        session.keys("s")
        session.wait_for_colour(GREEN)

        session.write("full_screen_quad.frag", BROKEN)
        session.keys("s")
        # The next file may replace it only once this build has read it: the
        # frame after the failed build has no program.
        session.wait_for_colour(WHITE)
        session.write("full_screen_quad.frag", solid_fragment(BLUE))
        session.keys("s")
        session.wait_for_colour(BLUE)

        # Nothing of these may print, rebuild or change the picture.
        session.write("full_screen_quad.frag", solid_fragment(RED))
        session.keys("S", "a", "space", "F1", "Left", "Return", "Tab")
        self.assertTrue(session.is_running(0.5))
        image = session.pixels()
        self.assertEqual(image.count_near(BLUE), 800 * 600,
                         f"expected all {BLUE}, observed {image.colours().most_common(3)}")

        for _ in range(20):
            session.keys("s")
        session.wait_for_colour(RED)
        session.keys("Escape")
        err = self.assert_exit(session, LOADED + RELOADED + RELOADING
                               + compiler_report(FRAGMENT_PATH, probe_log(self.server, BROKEN)[1])
                               + NOT_LOADED + RELOADED * 21)
        # 24 builds, all seen by the shim, which checks at exit that only the
        # program in use was left.
        if preloads.shim_reaches():
            self.assertEqual(preloads.counts(err), (48, 48, 23, 22))

    @linux_only
    def test_descriptors_stay_as_they_were_over_hundreds_of_rebuilds(self):
        session = self.start(pair(RED))
        session.find_window(showing=RED)
        before = processes.descriptors(session.process.pid)
        # Rounds of presses, each after a change that takes the build another
        # way: a compile error, a success, either file missing, a directory in
        # the fragment file's place. Where the picture changes it shows that
        # the change was read; the last, one press after the others, that
        # every press before it was handled.
        rounds = (("frag", BROKEN, WHITE, 50), ("frag", solid_fragment(GREEN), GREEN, 50),
                  ("vert", os.remove, WHITE, 50), ("vert", VERTEX, GREEN, 50),
                  ("frag", os.remove, WHITE, 50), ("frag", os.mkdir, WHITE, 50),
                  ("frag", solid_fragment(BLUE), BLUE, 50), ("frag", solid_fragment(RED), RED, 1))
        for stage, change, colour, presses in rounds:
            name = f"full_screen_quad.{stage}"
            path = os.path.join(session.folder, "resources", name)
            if os.path.isdir(path):
                os.rmdir(path)
            if callable(change):
                change(path)
            else:
                session.write(name, change)
            session.keys(*["s"] * presses)
            session.wait_for_colour(colour)
        self.assertEqual(processes.descriptors(session.process.pid), before)
        session.keys("Escape")
        status, out, _ = session.finish()
        self.assertEqual(status, 0)
        self.assertEqual(out.count(RELOADING), sum(presses for *_, presses in rounds))
