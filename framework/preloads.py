"""The libraries preloaded into quadforge, in their order, and what the GL
shim (tests/gl_shim.c) reports at exit."""
import re

from framework import settings, wine

SHIM_REASON = "needs the preloaded shim, which cannot reach a Windows program"
COUNTS = re.compile(r"shim: shaders (\d+) created (\d+) deleted, programs (\d+) created (\d+)"
                    r" deleted")
LEFT = re.compile(r"shim: left at exit: shaders (.+), programs (.+), in use (\d+), files (.+)\n")


def shim_reaches():
    """Whether the shim reaches quadforge: a preload into a Linux process
    cannot reach a Windows one."""
    return not wine.active()


def environment(env, library=None, shim=False):
    """env with LD_PRELOAD: the sanitizer build's libraries (ASan's runtime
    first, or it refuses to start; the GL driver, still mapped for
    tests/lsan.supp to name when LeakSanitizer reports), library, the shim."""
    libraries = [name for name in (settings.read().sanitizer_preload, library,
                                   shim and settings.read().gl_shim) if name]
    if shim:
        env.setdefault("QF_SHIM_COUNT", "1")
    if libraries:
        env["LD_PRELOAD"] = " ".join(libraries)
    return env


def counts(stderr):
    """(shaders created, deleted, programs created, deleted) as the shim
    counted them, or None."""
    found = COUNTS.search(stderr)
    return found and tuple(map(int, found.groups()))


def assert_released(stderr):
    """Nothing left at exit but the program in use: no shader object, no
    other program, no file of quadforge's open."""
    left = LEFT.search(stderr)
    assert left, "the shim reported nothing at exit: " + stderr
    shaders, programs, in_use, files = left.groups()
    assert shaders == "none", f"shader objects never deleted: {shaders}"
    assert programs == ("none" if in_use == "0" else in_use), (
        f"programs never deleted: {programs}, with {in_use} in use")
    assert files == "none", f"files never closed: {files}"
