"""Errors where they are written: quadforge's output live through
quadforge-watch, whatever its own output is, and each message of a report as a
line that the user's editor jumps to, read by real editors."""
import json
import os
import re
import subprocess
import tempfile

from framework import settings, wine
from framework.expect import (BLUE, BROKEN, COMPILER_TITLE, FILENAME, FRAGMENT_PATH, GREEN,
                              INIT_FAILED, INITIALIZED, LINKER_TITLE, LOADED, NOT_LOADED,
                              PROGRAM_ID, RELOADING, RULE, VERTEX, VERTEX_PATH, compiler_report,
                              context_report, pair, solid_fragment)
from framework.selection import linux_only
from framework.session import XTestCase
from framework.settings import ROOT
from headless.xserver import wait_for


# A vertex stage with a typo on line 3 (BROKEN's is on line 3 too).
BROKEN_VERTEX = VERTEX.replace("gl_Position =", "gl_Positio =")
# Each stage compiles; the fragment stage has no main to link.
NO_MAIN = "#version 330 core\nout vec4 colour;\nvoid paint() { colour = vec4(1.0); }\n"
VSCODE_TASKS = os.path.join(ROOT, "docs", "vscode", "tasks.json")
# What freeglut in quadforge.exe, which shares standard error, says under Wine
# at start-up, where Wine gives it no device context for the screen.
FREEGLUT_UNDER_WINE = re.compile(r"freeglut \([^\n]*\): fgPlatformInitialize: CreateDC failed,"
                                 r"[^\n]*\nThis is quite likely caused by a bad '-display'"
                                 r" parameter\n")


# A sanitizer runtime's own lines, in quadforge, which shares standard error.
SANITIZER_LINE = re.compile(r"^==\d+==.*\n", re.M)


def companions(err):
    """Standard error as the companion wrote it, its lines ended as on Linux."""
    return SANITIZER_LINE.sub("", FREEGLUT_UNDER_WINE.sub("", wine.console_text(err)))


def mesa_lines(path, log):
    """What an editor must get of a log of Mesa's: path:line:column: kind: message."""
    return "".join(re.sub(r"^\d+:(\d+)\((\d+)\): (error|warning): ", rf"{path}:\1:\2: \3: ", line)
                   + "\n" for line in log.splitlines() if line)


class EditorsTest(XTestCase):

    @staticmethod
    def output_so_far(session):
        """Standard output so far, its lines ended as on Linux."""
        return wine.console_text(session.output_text(session.stdout_file))

    @staticmethod
    def said_so_far(session):
        """What the companion said on standard error so far."""
        return companions(session.stderr_text())

    def wait_for_output(self, session, text, after="", timeout=10):
        """Waits until standard output, while quadforge runs, goes on from
        after and ends with text."""
        def shown():
            out = self.output_so_far(session)
            return len(out) > len(after) and out.startswith(after) and out.endswith(text)
        self.assertTrue(wait_for(shown, timeout), self.output_so_far(session))
        self.assertIsNone(session.process.poll(), "quadforge-watch ended")

    def read(self, path):
        with open(path, newline="") as file:
            return file.read()

    def test_reports_live_and_their_lines(self):
        """Through a file, not a terminal: each report as quadforge prints
        it, while it runs; its lines on standard error and in the error file,
        which is empty after a build that succeeds."""
        errors = os.path.join(tempfile.mkdtemp(prefix="quadforge-errors-"), "errors.txt")
        session = self.start_companion(pair(GREEN), "--error-file", errors)
        session.find_window()
        out = context_report(self.server) + LOADED
        self.wait_for_output(session, out)
        self.assertEqual(self.read(errors), "")
        said = ""
        # The file saved, and what the build then printed: a compiler's report
        # naming a file, a linker's, or none.
        for name, text, title in (("full_screen_quad.frag", BROKEN, COMPILER_TITLE),
                                  ("full_screen_quad.vert", BROKEN_VERTEX, COMPILER_TITLE),
                                  ("full_screen_quad.vert", VERTEX, COMPILER_TITLE),
                                  ("full_screen_quad.frag", NO_MAIN, LINKER_TITLE),
                                  ("full_screen_quad.frag", solid_fragment(BLUE), None)):
            with self.subTest(save=name, title=title):
                session.write(name, text)
                self.wait_for_output(session, NOT_LOADED if title else LOADED, after=out)
                new = self.output_so_far(session)[len(out):]
                out += new
                report = re.fullmatch(
                    re.escape(RELOADING + (title or ""))
                    + f"(?:{FILENAME}([^\\n]*)|{PROGRAM_ID}\\d+)\\n(.*)\\n"
                    + re.escape(RULE + NOT_LOADED), new, re.S)
                self.assertTrue(report or (title is None and new == RELOADING + LOADED), new)
                path, log = report.groups() if report else (None, "")
                lines = (mesa_lines(path, log) if path else
                         "".join(f"{FRAGMENT_PATH}: {line}\n" for line in log.splitlines() if line))
                said += lines
                self.assertEqual(self.said_so_far(session), said)
                self.assertEqual(self.read(errors), lines)
        self.assertIn(f"{FRAGMENT_PATH}:3:", said)
        self.assertIn(f"{VERTEX_PATH}:3:", said)
        session.wait_for_colour(BLUE)
        session.keys("Escape")
        status, out_at_end, err = session.finish()
        self.assertEqual((status, out_at_end, companions(err)), (0, out, said))

    @linux_only
    def test_an_error_file_that_cannot_be_written(self):
        """Said at each build; quadforge runs on."""
        folder = tempfile.mkdtemp(prefix="quadforge-errors-")
        for errors, message in ((os.path.join(folder, "none", "errors.txt"),
                                 f"cannot write {folder}/none/errors.txt.new:"
                                 " No such file or directory"),
                                (folder, f"cannot write {folder}: Is a directory")):
            with self.subTest(errors=errors):
                session = self.start_companion(pair(GREEN), "--error-file", errors)
                session.find_window()
                session.keys("s")
                self.wait_for_output(session, RELOADING + LOADED)
                session.keys("Escape")
                status, _, err = session.finish()
                self.assertEqual((status, companions(err)),
                                 (0, f"quadforge-watch: {message}\n" * 2))

    def test_the_bytes_are_quadforges_own(self):
        """A failed start through the companion: what quadforge alone prints,
        byte for byte, and the prompt before quadforge waits for Enter."""
        env = self.server.below_3_3()
        alone = self.start(pair(GREEN), shim=False, **env)
        self.assertTrue(alone.is_running(1.0))
        alone.press_enter()
        own = alone.finish()
        session = self.start_companion(pair(GREEN), **env)
        self.wait_for_output(session, INIT_FAILED)
        session.press_enter()
        self.assertEqual(session.finish()[:2], own[:2])
        self.assertEqual(own[0], 1)

    @linux_only
    def test_other_drivers_logs(self):
        """Logs in other drivers' forms, played by the GL shim, give the same
        kind of lines."""
        logs = {
            "NVIDIA": ("Fragment info\n-------------\n0(3) : error C0000: syntax error,"
                       " unexpected '}', expecting ',' or ';' at token \"}\"\n",
                       f"{FRAGMENT_PATH}:3: error: C0000: syntax error, unexpected '}}', expecting"
                       " ',' or ';' at token \"}\"\n"),
            "AMD": ("ERROR: 0:3: error(#132) Syntax error: \"}\" parse error\n"
                    "ERROR: error(#273) 1 compilation errors.  No code generated\n",
                    f"{FRAGMENT_PATH}:3: error: error(#132) Syntax error: \"}}\" parse error\n"
                    f"{FRAGMENT_PATH}: error: error(#273) 1 compilation errors.  No code generated\n"),
            "ANGLE": ("ERROR: 0:3: '}' : syntax error\nWARNING: 0:1: '' : unused\n",
                      f"{FRAGMENT_PATH}:3: error: '}}' : syntax error\n"
                      f"{FRAGMENT_PATH}:1: warning: '' : unused\n"),
        }
        # Longer than one read of the companion's: lines cut between reads.
        logs["Mesa, a long log"] = (
            "".join(f"0:{n}(1): error: `x{n}' undeclared\n" for n in range(1, 301)),
            "".join(f"{FRAGMENT_PATH}:{n}:1: error: `x{n}' undeclared\n" for n in range(1, 301)))
        for driver, (log, lines) in logs.items():
            with self.subTest(driver=driver):
                session = self.start_companion(pair(BROKEN),
                                               preload=settings.read().gl_shim, QF_SHIM_LOG=log)
                session.find_window()
                self.wait_for_output(session, NOT_LOADED)
                self.assertEqual(session.stderr_text(), lines)
                session.keys("Escape")
                status, out, err = session.finish()
                self.assertEqual((status, companions(err)), (0, lines))
                self.assertIn(compiler_report(FRAGMENT_PATH, log), out)

    @linux_only
    def test_editors_read_the_lines(self):
        """vim's quickfix list from the error file and Emacs's compilation
        mode from standard error, each with its default patterns, and the
        VS Code task's problem matcher, find each message's file and line."""
        folder = tempfile.mkdtemp(prefix="quadforge-editors-")
        errors = os.path.join(folder, "errors.txt")
        session = self.start_companion(pair(BROKEN, BROKEN_VERTEX), "--error-file",
                                       errors)
        session.find_window()
        self.wait_for_output(session, NOT_LOADED)
        session.keys("Escape")
        status, out, err = session.finish()
        err = companions(err)
        self.assertEqual(status, 0)
        line = re.match(re.escape(VERTEX_PATH) + r":(\d+):(\d+): error: ", err)
        self.assertTrue(line, err)
        where = [VERTEX_PATH, *line.groups()]
        # vim -q: the first valid entry of the quickfix list.
        vim = subprocess.run(
            ["vim", "-es", "-u", "NONE", "-i", "NONE", "-c", f"cfile {errors}", "-c",
             "let e = filter(getqflist(), 'v:val.valid')[0]", "-c",
             f"call writefile([bufname(e.bufnr), e.lnum, e.col], '{folder}/vim.txt')", "-c",
             "qa!"], cwd=folder, capture_output=True, text=True, timeout=60)
        self.assertEqual(self.read(os.path.join(folder, "vim.txt")).split(), where, vim.stderr)
        # Emacs: the first error compilation mode finds in standard error.
        with open(os.path.join(folder, "compile.txt"), "w") as file:
            file.write("quadforge-watch\n" + err)  # the command's line, as M-x compile shows it
        emacs = subprocess.run(
            ["emacs", "--batch", "-Q", os.path.join(folder, "compile.txt"), "--eval",
             "(progn (compilation-mode) (goto-char (point-min)) (compilation-next-error 1)"
             " (let ((loc (compilation--message->loc"
             " (get-text-property (point) 'compilation-message))))"
             " (princ (format \"%s %s %s\" (caar (compilation--loc->file-struct loc))"
             " (compilation--loc->line loc) (compilation--loc->col loc)))))"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(emacs.stdout.split(), where, emacs.stderr)
        # VS Code: the task's patterns, JavaScript regular expressions that
        # Python reads alike.
        with open(VSCODE_TASKS) as file:
            matchers = json.load(file)["tasks"][0]["problemMatcher"]
        found = []
        for message in err.splitlines():
            for matcher in matchers:
                pattern = matcher["pattern"]
                match = re.search(pattern["regexp"], message)
                if match:
                    found.append((match[pattern["file"]],
                                  match[pattern["line"]] if "line" in pattern else None,
                                  match[pattern["severity"]]))
                    break
        self.assertEqual(found[0], (VERTEX_PATH, where[1], "error"))
        self.assertEqual(len(found), len(err.splitlines()))
        for matcher in matchers:
            self.assertTrue(re.search(matcher["background"]["beginsPattern"], INITIALIZED[:-1]))
            self.assertTrue(re.search(matcher["background"]["beginsPattern"], RELOADING[:-1]))
            for end in (LOADED, NOT_LOADED):
                self.assertTrue(re.search(matcher["background"]["endsPattern"], end[:-1]))
        self.assertIn(out.splitlines()[-1], (LOADED[:-1], NOT_LOADED[:-1]))
