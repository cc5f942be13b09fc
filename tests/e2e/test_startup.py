"""Start-up, the window, the frame and the shader build, seen from outside;
and the driver probe that says what quadforge must print."""
import os
import subprocess

from framework.expect import (BROKEN, FRAGMENT_PATH, LOADED, NOT_LOADED, TEAL, UNLINKED, VERTEX,
                              VERTEX_PATH, CANNOT_OPEN, compiler_report, linker_report, pair,
                              probe_log, solid_fragment)
from framework.preloads import shim_reaches
from framework.selection import linux_only
from framework.session import XTestCase
from framework.wine import placed_at


class StartupTest(XTestCase):

    def assert_window(self, session, x, y, width, height):
        """The window as requested: a double-buffered RGBA visual, the client
        area width x height at x, y; on Windows the window's frame is placed
        there and the client area lies inside it."""
        config = session.gl_config()
        self.assertEqual({name: config.get(name) for name in ("use_gl", "rgba", "double_buffer")},
                         {"use_gl": 1, "rgba": 1, "double_buffer": 1}, f"visual: {config}")
        placed = session.geometry()
        self.assertEqual(placed[2:], (width, height, "quadforge"))
        self.assertTrue(placed_at(placed[:2], x, y),
                        f"client area at {placed[:2]}, window placed at {(x, y)}")

    def test_window_frame_report_and_close(self):
        # Files saved with either line end; Windows reads them in text mode.
        for line_end in ("\n", "\r\n"):
            with self.subTest(line_end=line_end), self.start(
                    {name: text.replace("\n", line_end) for name, text in pair(TEAL).items()}
            ) as session:
                session.find_window()
                self.assert_window(session, 140, 140, 800, 600)
                image = session.wait_for_colour(TEAL)
                self.assertEqual((image.width, image.height), (800, 600))
                session.close_window()
                self.assert_exit(session, LOADED)

    def test_geometry_option_moves_and_resizes_and_quad_follows(self):
        for geometry, expected in (("640x480+10+20", (10, 20, 640, 480)),
                                   ("640x480", (140, 140, 640, 480))):
            with self.subTest(geometry=geometry), self.start(
                    pair(TEAL), args=("-geometry", geometry)) as session:
                session.find_window()
                self.assert_window(session, *expected)
                image = session.wait_for_colour(TEAL)
                self.assertEqual((image.width, image.height), (640, 480))
                session.close_window()
                self.assert_exit(session, LOADED)

    def test_missing_vertex_file_skips_fragment_file_and_keeps_running(self):
        session = self.start({"full_screen_quad.frag": solid_fragment(TEAL)}, QF_SHIM_OPENS="1")
        session.find_window()
        self.assertTrue(session.is_running())
        session.close_window()
        err = self.assert_exit(session, CANNOT_OPEN.format(VERTEX_PATH) + NOT_LOADED)
        if shim_reaches():
            self.assertNotIn("full_screen_quad.frag", err)

    def test_compile_error_report_ends_at_last_log_line(self):
        # A syntax error in either stage (a parser's log names no stage), and
        # an empty file.
        for path, broken in ((FRAGMENT_PATH, BROKEN), (FRAGMENT_PATH, ""), (VERTEX_PATH, BROKEN)):
            with self.subTest(path=path, broken=broken):
                _, log = probe_log(self.server, broken)
                self.assertTrue(log.endswith("\n"), "the driver's log should end in a line feed")
                self.start_and_close(dict(pair(TEAL), **{os.path.basename(path): broken}),
                                     compiler_report(path, log) + NOT_LOADED)

    def test_link_error_names_the_program(self):
        self.start_and_close(pair(UNLINKED),
                             linker_report(*probe_log(self.server, VERTEX, UNLINKED)) + NOT_LOADED)

    @linux_only
    def test_the_probe_refuses_what_it_cannot_answer(self):
        """The driver probe, whose answers the tests expect quadforge to
        print: a question it has no answer for gives its usage and 2."""
        for args in (("bogus",), ("link", "stage.vert"), ("compile", "a.frag", "b.frag")):
            with self.subTest(args=args):
                probe = subprocess.run(self.server.command(self.server.probe, *args),
                                       env=self.server.env(), capture_output=True, text=True,
                                       timeout=60)
                self.assertEqual((probe.returncode, probe.stdout, probe.stderr),
                                 (2, "", "usage: gl_probe [compile FRAG | link VERT FRAG]\n"))
