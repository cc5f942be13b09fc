"""What the project ships: the resources/ pair and the examples draw pictures,
the installed tree runs, and the screenshot script writes its PNG."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from framework import settings
from framework.expect import LOADED, PAIR, example_names, read_pair
from framework.pictures import read_png
from framework.selection import linux_only, wine_only
from framework.session import XTestCase
from framework.settings import ROOT


class ShippedTest(XTestCase):

    def assert_draws(self, folder, **kwargs):
        """The pair in folder draws a picture, more than one flat colour, and
        quadforge closes cleanly."""
        with self.start(read_pair(folder), **kwargs) as session:
            session.find_window()
            image = session.wait_for_picture()
            session.close_window()
            self.assert_exit(session, LOADED)
        self.assertTrue(image.is_picture(), f"one flat colour: {image.colours().most_common(2)}")

    def test_shipped_pair_and_every_example_draw_a_picture(self):
        names = example_names()
        self.assertGreaterEqual(len(names), 2, "expected at least two examples")
        for folder in ["resources"] + [f"examples/{name}" for name in names]:
            with self.subTest(pair=folder):
                self.assert_draws(os.path.join(ROOT, folder))

    @linux_only
    def test_installed_tree_runs_with_its_own_pair(self):
        prefix = tempfile.mkdtemp(prefix="quadforge-install-")
        self.addCleanup(shutil.rmtree, prefix, True)
        config = settings.read()
        subprocess.run([config.cmake, "--install", config.build_dir, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL, timeout=60)

        share = os.path.join(prefix, "share", "quadforge")
        installed = {os.path.relpath(path, prefix)
                     for path in glob.glob(os.path.join(prefix, "**"), recursive=True)
                     if os.path.isfile(path)}
        self.assertEqual(installed, {"bin/quadforge", "share/man/man1/quadforge.1",
                                     "bin/quadforge-watch", "share/man/man1/quadforge-watch.1"}
                         | {f"share/quadforge/resources/{name}" for name in PAIR}
                         | {f"share/quadforge/examples/{example}/{name}"
                            for example in example_names() for name in PAIR})
        program = os.path.join(prefix, "bin", "quadforge")
        self.assertTrue(os.access(program, os.X_OK))

        # The page renders without a warning and has its sections (plain
        # text: -P-cbou leaves out the terminal's bold and underlining).
        sections = {"quadforge": ("KEYS", "FILES", "EXIT STATUS", "ENVIRONMENT"),
                    "quadforge-watch": ("OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES")}
        for name, headings in sections.items():
            page = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou",
                                   os.path.join(prefix, f"share/man/man1/{name}.1")],
                                  check=True, capture_output=True, text=True, timeout=60)
            self.assertEqual(page.stderr, "")
            for section in headings:
                self.assertIn(f"\n{section}\n", page.stdout)

        # Session copies the installed pair into the resources/ of its folder.
        self.assert_draws(os.path.join(share, "resources"), program=program)

    @linux_only
    def test_screenshot_script_writes_an_800x600_png(self):
        folder = tempfile.mkdtemp(prefix="quadforge-screenshot-")
        self.addCleanup(shutil.rmtree, folder, True)
        output = os.path.join(folder, "screenshot.png")
        subprocess.run([sys.executable, os.path.join(ROOT, "docs", "screenshot.py"),
                        "--output", output], check=True, stdout=subprocess.DEVNULL, timeout=120)
        picture, mode = read_png(output)
        self.assertEqual((picture.width, picture.height, mode), (800, 600, "RGB"))
        self.assertTrue(picture.is_picture(), f"one flat colour: {picture.colours().most_common(2)}")

    @wine_only
    def test_windows_folder_runs_with_its_own_pair(self):
        # The folder unpacked from the zip, quadforge.exe in it.
        folder = os.path.dirname(settings.read().quadforge)
        files = {os.path.relpath(os.path.join(path, name), folder)
                 for path, _, names in os.walk(folder) for name in names}
        texts = {"README.txt", "LICENSE.txt", "LICENSE-freeglut.txt", "LICENSE-GLEW.txt"}
        pairs = {f"{pair}/{name}" for pair in ["resources"]
                 + [f"examples/{example}" for example in example_names()] for name in PAIR}
        self.assertEqual(files, {"quadforge.exe", "quadforge-watch.exe"} | texts | pairs)
        # Text as Notepad writes it, so the shipped pair tests text-mode reading.
        for name in texts | pairs:
            with open(os.path.join(folder, name), "rb") as file:
                text = file.read()
            self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
            self.assertTrue(text.endswith(b"\r\n"), name)
        self.assert_draws(os.path.join(folder, "resources"))
