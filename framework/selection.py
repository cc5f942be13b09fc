"""Which tests run where: each test module's load_tests hook keeps the tests
of this platform (Linux, or Windows under Wine), and the tests that need the
preloaded shim are set apart under Wine."""
import os
import unittest

from framework.wine import HAS_SHIM, SHIM_REASON, WINE


def needs_shim(test):
    """A test of what only the shim can make happen. Under Wine it is skipped,
    in a selection of its own (load_tests)."""
    test.needs_shim = True
    return unittest.skipUnless(HAS_SHIM, SHIM_REASON)(test)


def linux_only(test):
    """A test of the Linux build and install, never run under Wine."""
    test.platforms = ("linux",)
    return test


def wine_only(test):
    """A test of the Windows zip, run under Wine only."""
    test.platforms = ("wine",)
    return test


def _each_test(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from _each_test(test)
        else:
            yield test


def load_tests(_loader, tests, _pattern):
    """The tests of a module that imports this function, for this platform.
    Under Wine, QUADFORGE_TESTS=shim selects the tests that need the shim (so
    that CTest can report them skipped) and anything else the others."""
    platform = "wine" if WINE else "linux"
    shim_selection = WINE and os.environ.get("QUADFORGE_TESTS") == "shim"
    selected = unittest.TestSuite()
    for test in _each_test(tests):
        method = getattr(test, test._testMethodName, None)
        if platform not in getattr(method, "platforms", (platform,)):
            continue
        if WINE and getattr(method, "needs_shim", False) != shim_selection:
            continue
        selected.addTest(test)
    return selected
