"""The harness's settings, read from the environment when asked (read()),
never at import. CTest sets them (tests/CMakeLists.txt); run by hand, the
programs are the build folder's."""
import os
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A suite all of whose tests were skipped exits with this, CTest's
# SKIP_RETURN_CODE (tests/CMakeLists.txt and tests/coverage_gate.sh take it
# from here).
SKIPPED = 77
# The longest the harness waits for what comes within moments: a window, a
# picture, a colour (WAIT); an exit after Esc or a close (EXIT).
WAIT, EXIT = 20.0, 10.0


def read():
    """The settings as the environment gives them now."""
    env = os.environ.get
    build = env("QUADFORGE_BUILD_DIR", os.path.join(ROOT, "build"))
    return types.SimpleNamespace(
        build_dir=build, cmake=env("CMAKE_COMMAND", "cmake"),
        quadforge=env("QUADFORGE", os.path.join(build, "quadforge")),
        companion=env("QUADFORGE_WATCH", os.path.join(build, "quadforge-watch")),
        probe=env("GL_PROBE", os.path.join(build, "gl_probe")),  # src/probe/
        gl_shim=env("GL_SHIM", ""), fail_shim=env("FAIL_SHIM", ""),
        # What the sanitizer build preloads ahead of the shim.
        sanitizer_preload=env("QUADFORGE_PRELOAD", ""),
        # The Wine prefix the Windows build runs in, where it does.
        wine_prefix=env("QUADFORGE_WINE", ""),
        platform="wine" if env("QUADFORGE_WINE") else "linux",
        # scripts/windows.sh's output folder, or why there is none.
        windows_dir=env("QUADFORGE_WINDOWS_DIR", ""),
        windows_skip=env("QUADFORGE_WINDOWS_SKIP", ""),
        # A desktop that cannot start fails its tests rather than skip them:
        # the scripts that install every desktop first set it.
        desktops_required=bool(env("QUADFORGE_DESKTOPS_REQUIRED")))
