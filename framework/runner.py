"""python3 -m framework.runner NAME runs the cases framework/suites.py
declares for the CTest test NAME; other NAMEs (as unittest names modules,
classes or methods) run their cases for this platform. Exit status 0 when
every test ran and passed, settings.SKIPPED when every test was skipped
(CTest's SKIP_RETURN_CODE; the reasons are in the output), and 1 on a
failure, when no test ran, or when some were skipped among others that ran:
a suite never passes having run nothing, nor skips part of what it is meant
to run."""
import sys
import unittest

from framework import selection, settings, suites


def main(names):
    platform = settings.read().platform
    test = next((test for test in suites.tests() if [test.name] == names), None)
    if test and test.platform != platform:
        print(f"{test.name} runs on {test.platform}; the settings give {platform}.")
        return 1
    cases = ([case for module in test.modules for case in suites.cases(test, module)] if test
             else selection.select(unittest.defaultTestLoader.loadTestsFromNames(names), platform))
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(cases))
    skipped = len(result.skipped)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0:
        print("No test ran.")
        return 1
    if skipped == result.testsRun:
        return settings.SKIPPED
    if skipped:
        print(f"{skipped} of {result.testsRun} tests were skipped: a suite runs all or none.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
