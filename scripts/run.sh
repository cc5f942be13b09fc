#!/usr/bin/env bash
# Sets up, builds and runs quadforge from the project root, on the user's
# display, or on a virtual one when there is none (scripts/headless/),
# through quadforge-watch: every save of a shader file rebuilds the picture.
# Installs and builds only what that run needs; a build/ made before, by the
# tests say, is used as it is. Arguments go to quadforge-watch (--no-watch
# first turns watching off) and on to quadforge.
if [ -n "${DISPLAY:-}" ]; then
    setup_groups=(build)
    targets=(quadforge quadforge-watch)
else
    # The driver probe tells the virtual display which context to ask for.
    setup_groups=(build headless)
    targets=(quadforge quadforge-watch gl_probe)
fi
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
configure_once -DBUILD_TESTING=OFF
build_targets "${targets[@]}"
cd "$root_dir"

# Without a display: a virtual one, keys from this terminal, the window saved
# as a PNG after its first frame and after each rebuild.
if [ -z "${DISPLAY:-}" ]; then
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        echo "quadforge is an X11 program, and this Wayland session offers no X server" \
            "(XWayland): it runs on a virtual display instead."
    fi
    GL_PROBE=$build_dir/gl_probe PYTHONPATH=$root_dir/scripts exec python3 -m headless \
        "${build_dir#"$root_dir"/}/quadforge.png" "$build_dir/quadforge-watch" "$@"
fi
exec "$build_dir/quadforge-watch" "$@"
