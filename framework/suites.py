"""The suites, declared as data. tests/CMakeLists.txt makes their CTest tests
from `python3 -m framework.suites` at configure time; the runner runs one by
its name. Under Wine the cases that need the shim run apart, in
e2e_wine_shim. harness_suites checks the declaration itself (DeclarationTest):
it fails where a suite's module holds no case for a platform or desktop it is
declared for, and where a test module is declared by no suite."""
import collections
import glob
import os
import unittest

from framework import selection, settings

# No desktop (): the displays the module's classes start.
BOTH, LINUX = {"linux": (), "wine": ()}, {"linux": ()}

# name: the CTest test's, {desktop} standing for each desktop's in lower case;
# under Wine, "e2e_wine_" and what follows its first "_". module: a test
# module, or one case of it. platforms: {platform: the desktops (classes of
# framework.desktops) it runs under there}. label: beyond e2e and wine.
# counted: it runs quadforge's code, so it is labelled e2e, runs with the
# sanitizer build's runtime there, and the coverage gate counts it. timeout:
# CTest's, in seconds, doubled under Wine.
Suite = collections.namedtuple("Suite", "name module platforms label counted timeout",
                               defaults=("", True, 300))
SUITES = (
    Suite("e2e_startup", "test_startup", BOTH),
    Suite("e2e_failures", "test_failures", BOTH),
    Suite("e2e_keyboard", "test_keyboard", BOTH),
    Suite("e2e_shipped", "test_shipped", BOTH),
    Suite("e2e_companion", "test_companion", BOTH),
    Suite("e2e_editors", "test_editors", BOTH),
    # Under Wine, Openbox alone, whose close Wine honours.
    Suite("desktop_{desktop}", "test_desktops",
          {"linux": ("Openbox", "Mutter", "KWin"), "wine": ("Openbox",)}, "desktop"),
    Suite("desktop_weston", "test_weston", LINUX, "desktop"),
    # The harness's own checks; these start no quadforge.
    Suite("harness_{desktop}", "test_harness", {"linux": ("Openbox", "Weston", "Mutter", "KWin")},
          "harness", False),
    Suite("harness_suites", "framework.suites", LINUX, "harness", False, 60),
    Suite("run_without_display", "test_run", LINUX, "run", False, 600),
    Suite("package", "test_package", LINUX, "package", False, 900),
    Suite("reproducible_windows_zip", "test_reproducible.ReproducibleTest.test_windows_zip", LINUX,
          "package", False, 900),
    Suite("reproducible_debian_package", "test_reproducible.ReproducibleTest.test_debian_package",
          LINUX, "package", False, 900),
)

# One CTest test: its modules' cases for platform and desktop (None: all),
# under Wine either those that need the shim or the others.
Test = collections.namedtuple("Test", "name modules platform desktop shim labels timeout counted")


def tests():
    """Every CTest test the suites make, Linux's first."""
    made = []
    for suite in SUITES:
        for platform, desktops in suite.platforms.items():
            for desktop in desktops or (None,):
                name = suite.name.format(desktop=(desktop or "").lower())
                wine = platform == "wine"
                made.append(Test(
                    "e2e_wine_" + name.split("_", 1)[1] if wine else name, (suite.module,),
                    platform, desktop, False,
                    ("wine",) + ("desktop",) * bool(desktop) if wine
                    else ("e2e",) * suite.counted + (suite.label,) * bool(suite.label),
                    suite.timeout * (1 + wine), suite.counted and not wine))
    made.sort(key=lambda test: test.platform == "wine")
    modules = tuple(dict.fromkeys(test.modules[0] for test in made if test.platform == "wine"))
    return made + [Test("e2e_wine_shim", modules, "wine", None, True, ("wine",), 600, False)]


def cases(test, module):
    """module's cases that test runs."""
    return selection.select(unittest.defaultTestLoader.loadTestsFromName(module), test.platform,
                            test.desktop, test.shim)


class DeclarationTest(unittest.TestCase):

    def test_each_suite_holds_cases_wherever_it_is_declared(self):
        for test in tests():
            with self.subTest(test=test.name):
                empty = [module for module in test.modules if not cases(test, module)]
                # The shim's cases may lie in any of its modules.
                self.assertFalse(empty if not test.shim else empty == list(test.modules),
                                 f"no case in {empty}")

    def test_each_test_module_is_declared(self):
        declared = {suite.module.split(".")[0] for suite in SUITES}
        for path in glob.glob(os.path.join(settings.ROOT, "tests", "e2e", "test_*.py")):
            self.assertIn(os.path.basename(path)[:-3], declared)


def cmake():
    """The suites as CMake: add_suite(NAME PLATFORM TIMEOUT COUNTED LABELS)
    for each, after the skip status."""
    lines = [f"set(skip_status {settings.SKIPPED})"]
    lines += [f'add_suite({test.name} {test.platform} {test.timeout} {int(test.counted)}'
              f' "{";".join(test.labels)}")' for test in tests()]
    print("\n".join(lines))


if __name__ == "__main__":
    cmake()
