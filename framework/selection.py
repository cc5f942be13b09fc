"""Which tests run where: the cases of a platform (Linux, or Windows under
Wine) and of a desktop, with those that need the preloaded shim set apart
under Wine; and what a case does where its desktop cannot start."""
import functools
import unittest

from framework import preloads, settings


def needs_shim(test):
    """A test of what only the shim can make happen. Under Wine it is skipped,
    in a selection of its own."""
    @functools.wraps(test)
    def run(case, *args):
        if not preloads.shim_reaches():
            case.skipTest(preloads.SHIM_REASON)
        return test(case, *args)
    run.needs_shim = True
    return run


def linux_only(test):
    """A test of the Linux build and install, never run under Wine."""
    test.platforms = ("linux",)
    return test


def wine_only(test):
    """A test of the Windows zip, run under Wine only."""
    test.platforms = ("wine",)
    return test


def each_case(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from each_case(test)
        else:
            yield test


def select(tests, platform, desktop=None, shim_cases=False):
    """The cases of tests for platform and desktop (the class a case's
    desktop attribute names; None: any); under Wine, those that need the
    shim with shim_cases, the others without."""
    selected = []
    for test in each_case(tests):
        method = getattr(test, test._testMethodName)
        kind = getattr(type(test), "desktop", None)
        if (platform in getattr(method, "platforms", (platform,))
                and desktop in (None, getattr(kind, "__name__", None))
                and (platform != "wine" or getattr(method, "needs_shim", False) == shim_cases)):
            selected.append(test)
    return selected


def unavailable(case, reason):
    """A desktop that cannot start here: the case is skipped with the reason,
    or fails with it where the settings require every desktop."""
    if settings.read().desktops_required:
        case.fail(reason)
    case.skipTest(reason)
