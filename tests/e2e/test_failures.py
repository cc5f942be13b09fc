"""Failure paths: a context below OpenGL 3.3, OpenGL errors, missing entry
points, OpenGL objects that cannot be made, and logs with no text or no
NUL."""
from framework.expect import (BLUE, BROKEN, CANNOT_MAKE_PROGRAM, CANNOT_MAKE_SHADER, CANNOT_OPEN,
                              FRAGMENT_PATH, GL_ERROR, GL_ERROR_RUNNING, INIT_FAILED, LOADED,
                              NOT_LOADED, TOO_OLD, UNLINKED, VERTEX, VERTEX_PATH, compiler_report,
                              linker_report, pair, probe_log)
from framework.selection import needs_shim
from framework.session import XTestCase


PAIR = pair(BLUE)
ENTRY_POINTS = (
    # The quad's
    "glGenVertexArrays", "glGenBuffers", "glBindVertexArray", "glBindBuffer",
    "glEnableVertexAttribArray", "glVertexAttribPointer", "glBufferData",
    # The shader build's
    "glCreateShader", "glShaderSource", "glCompileShader", "glGetShaderiv", "glGetShaderInfoLog",
    "glDeleteShader", "glCreateProgram", "glAttachShader", "glLinkProgram", "glGetProgramiv",
    "glGetProgramInfoLog", "glDetachShader", "glDeleteProgram", "glUseProgram")


class FailureTest(XTestCase):

    def assert_waits_then_exits_1(self, session, printed, **report):
        self.assertTrue(session.is_running(1.5), "should wait for Enter")
        session.press_enter()
        self.assert_exit(session, printed, 1, **report)

    def start_below_3_3(self):
        """quadforge on the driver's own context where that is below 3.3,
        else on 3.0; returns the session and the environment that made it."""
        old = self.server.below_3_3()
        files = {name: text.replace("#version 330 core", "#version 130").replace(
                     "layout(location = 0) ", "")
                 for name, text in PAIR.items()}
        return self.start(files, **old), old

    def test_context_below_3_3_waits_for_enter_and_exits_1(self):
        session, old = self.start_below_3_3()
        self.assert_waits_then_exits_1(session, LOADED + TOO_OLD + INIT_FAILED, **old)

    @needs_shim
    def test_error_after_a_frame_waits_silently_and_exits_1(self):
        # The first check is start-up's, the second the first frame's.
        session = self.start(PAIR, shim=True, QF_SHIM_ERROR_CALL="2")
        self.assert_waits_then_exits_1(session, LOADED + GL_ERROR_RUNNING.format(1282))

    @needs_shim
    def test_error_at_start_up_fails_initialization(self):
        session = self.start(PAIR, shim=True, QF_SHIM_ERROR_CALL="1")
        self.assert_waits_then_exits_1(session, LOADED + GL_ERROR.format(1282) + INIT_FAILED)

    def test_failure_without_standard_input_exits_1_at_once(self):
        session, _ = self.start_below_3_3()
        session.process.stdin.close()
        self.assertEqual(session.finish()[0], 1)

    @needs_shim
    def test_missing_entry_points_end_as_a_context_too_old(self):
        # Every entry point quadforge checks before it calls, each missing on
        # its own; the first waits for Enter, the others find no input.
        for number, hidden in enumerate(ENTRY_POINTS):
            with self.subTest(hidden=hidden), self.start(
                    PAIR, shim=True, QF_SHIM_HIDE=hidden) as session:
                if number == 0:
                    self.assert_waits_then_exits_1(session, TOO_OLD + INIT_FAILED)
                else:
                    session.process.stdin.close()
                    self.assert_exit(session, TOO_OLD + INIT_FAILED, 1)

    @needs_shim
    def test_context_strings_missing_print_empty(self):
        self.start_and_close(PAIR, LOADED, blank=("Vendor", "Renderer", "Shading"), shim=True,
                             QF_SHIM_NULL_STRING="GL_VENDOR,GL_RENDERER,"
                                                 "GL_SHADING_LANGUAGE_VERSION")

    @needs_shim
    def test_objects_that_cannot_be_made_are_reported_and_released(self):
        for failing, message in (("glCreateShader", CANNOT_MAKE_SHADER.format(VERTEX_PATH)),
                                 ("glCreateProgram", CANNOT_MAKE_PROGRAM)):
            with self.subTest(failing=failing):
                err = self.start_and_close(PAIR, message + NOT_LOADED, shim=True,
                                           QF_SHIM_ZERO=failing, QF_SHIM_OPENS="1")
                if failing == "glCreateShader":
                    self.assertNotIn("shim: open", err)

    def test_missing_fragment_file_releases_the_vertex_shader(self):
        self.start_and_close({"full_screen_quad.vert": VERTEX},
                             CANNOT_OPEN.format(FRAGMENT_PATH) + NOT_LOADED)

    @needs_shim
    def test_logs_print_whole_with_one_line_end_and_nothing_past_their_length(self):
        broken, unlinked = pair(BROKEN), pair(UNLINKED)
        program = probe_log(self.server, VERTEX, UNLINKED)[0]
        # No text at all (a reported length of 0, and of 1: the NUL alone), a
        # log of one line feed (a length of 2), and a log whose last line has
        # no line feed, as some drivers write.
        no_line_feed = "0:2(1): error: unexpected end of file"
        cases = [(broken, {"QF_SHIM_ZERO_LOG": "1"}, ""), (broken, {"QF_SHIM_LOG": ""}, ""),
                 (broken, {"QF_SHIM_LOG": "\n"}, ""),
                 (broken, {"QF_SHIM_LOG": no_line_feed}, no_line_feed)]
        # Logs that fill their reported length with no NUL after them: what
        # lies past the buffer must never print, and the last byte, a line
        # feed, gives way to a NUL. 40 bytes fill a block of glibc's malloc
        # whole, so that without AddressSanitizer too a read past them meets
        # the next block's header.
        unterminated = "error: the log fills its length, no NUL\n"
        cases += [(files, {"QF_SHIM_LOG": unterminated, "QF_SHIM_LOG_NO_NUL": "1"},
                   unterminated[:-1]) for files in (broken, unlinked)]
        for files, log, printed in cases:
            with self.subTest(link=files is unlinked, **log):
                report = (linker_report(program, printed) if files is unlinked
                          else compiler_report(FRAGMENT_PATH, printed))
                self.start_and_close(files, report + NOT_LOADED, shim=True, **log)
