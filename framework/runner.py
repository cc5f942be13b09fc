"""Runs test modules for CTest: python3 -m framework.runner NAME... (modules,
classes or methods, as unittest names them). The exit status says how it
went: 0 when every test ran and passed, SKIPPED when every test was skipped
(CTest's SKIP_RETURN_CODE; the reasons are in the output), and 1 on a
failure, when no test ran, or when some were skipped among others that ran:
a suite never passes having run nothing, nor skips part of what it is
meant to run."""
import sys
import unittest

SKIPPED = 77


def main(names):
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    skipped = len(result.skipped)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0:
        print("No test ran.")
        return 1
    if skipped == result.testsRun:
        return SKIPPED
    if skipped:
        print(f"{skipped} of {result.testsRun} tests were skipped: a suite runs all or none.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
