#!/usr/bin/env bash
# Runs the test command (bash scripts/test.sh) from a fresh clone of main in a
# fresh Debian root file system per release, prints three tables (every CTest
# test, the Windows build's tests under Wine, the desktops) and, after a run
# of all the default rows, writes them to docs/matrix.md. As root; needs
# debootstrap and Debian's archive (debootstrap's own default, or
# DEBIAN_MIRROR). Root file systems are made once and cached; each run works
# on a copy, removed afterwards.
# Usage: bash scripts/test-matrix.sh [SUITE:COMPILER ...]
#   default: bullseye:gcc bookworm:gcc bookworm:clang trixie:gcc
# Sourced, it only defines its functions (a test of the tables sources it).
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
default_runs=(bullseye:gcc bookworm:gcc bookworm:clang trixie:gcc)
declare -A release=([bullseye]=11 [bookworm]=12 [trixie]=13)

# A package's upstream version in a root: no epoch, no Debian revision.
package_version() {
    chroot "$1" dpkg-query -W -f='${Version}' "$2" 2>/dev/null | sed 's/^[0-9]*://; s/-[^-]*$//' || true
}

# Counts the lines of a CTest summary naming tests that match a pattern.
count_tests() {
    local count
    count=$(grep -cE "Test +#[0-9]+: ($2)" "$1" 2>/dev/null) || true
    echo "${count:-0}"
}

# The Wine leg's row: Wine, MinGW GCC and the freeglut and GLEW sources it
# was built from, and its CTest tests; or the reason it was skipped.
wine_row() {
    local work=$1 name=$2
    local repo=$work/root/quadforge wine gcc sources ran passed skipped reason
    wine=$(chroot "$work" wine --version 2>/dev/null | sed -n 's/^wine-\([^ ]*\).*/\1/p' || true)
    gcc=$(package_version "$work" g++-mingw-w64-x86-64-posix)
    sources=$(cat "$repo"/build/windows/deps/.built-from 2>/dev/null || true)
    ran=$(count_tests "$repo/build/ctest.log" 'e2e_wine')
    passed=$(count_tests "$repo/build/ctest.log" 'e2e_wine.* Passed')
    skipped=$(count_tests "$repo/build/ctest.log" 'e2e_wine.*Skipped')
    reason=$(sed -n 's/^QUADFORGE_WINDOWS_SKIP:STRING=//p' "$repo/build/CMakeCache.txt" \
        2>/dev/null || true)
    printf '| %s | %s | %s | %s | %d | %d (%d skipped) | %s |' "$name" "${wine:--}" \
        "${gcc:--}" "${sources:--}" "${ran:-0}" "$((${passed:-0} + ${skipped:-0}))" \
        "${skipped:-0}" "${reason:+skipped: $reason}"
}

# The desktops' row: Openbox, Weston, XWayland, Mutter and KWin, and the
# desktop tests of both builds (the sanitizer build's too) and of the Wine
# leg; the reasons for skips.
desktop_row() {
    local work=$1 name=$2
    local repo=$work/root/quadforge ran=0 passed=0 skipped=0 log reason
    for log in "$repo"/build*/ctest.log; do
        ran=$((ran + $(count_tests "$log" 'desktop_|e2e_wine_openbox')))
        passed=$((passed + $(count_tests "$log" '(desktop_|e2e_wine_openbox).* Passed')))
        skipped=$((skipped + $(count_tests "$log" '(desktop_|e2e_wine_openbox).*Skipped')))
    done
    reason=$(cat "$repo"/build*/Testing/Temporary/LastTest.log 2>/dev/null \
        | grep -oE "skipped ['\"](Weston|Mutter|KWin)[^'\"]*" | sort -u | paste -sd ';' || true)
    printf '| %s | %s | %s | %s | %s | %s | %d | %d (%d skipped) | %s |' "$name" \
        "$(package_version "$work" openbox)" "$(package_version "$work" weston)" \
        "$(package_version "$work" xwayland)" "$(package_version "$work" mutter)" \
        "$(package_version "$work" kwin-wayland)" "$ran" "$((passed + skipped))" "$skipped" \
        "$reason"
}

# Runs the test command in one fresh root; sets row, wine, desktop and status.
row="" wine="" desktop="" status=0
run_one() {
    local suite=$1 compiler=$2
    local log=$cache/$suite-$compiler.log compilers=()
    open_root "$suite" "$suite-$compiler" "$commit" --apt-cache
    [ "$compiler" = clang ] && compilers=(CC=clang CXX=clang++)

    local start=$SECONDS
    status=0
    in_root CI=true "${compilers[@]}" bash -c 'cd /root/quadforge && bash scripts/test.sh' \
        </dev/null >"$log" 2>&1 || status=$?
    local seconds=$((SECONDS - start))

    local versions=() cxx ran=0 failed=0 skipped=0 summary f t package
    for package in freeglut3-dev libglew-dev libgl1-mesa-dri cmake; do
        versions+=("$(package_version "$work" "$package")")
    done
    cxx=$(chroot "$work" "${compiler/gcc/g++}" --version 2>/dev/null | head -n 1 \
        | grep -oE '[0-9]+\.[0-9]+(\.[0-9]+)?' | head -n 1 || true)
    for summary in "$work"/root/quadforge/build*/ctest.log; do
        [ -f "$summary" ] || continue
        read -r f t < <(sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' \
            "$summary") || true
        ran=$((ran + ${t:-0})) failed=$((failed + ${f:-0}))
        skipped=$((skipped + $(grep -c '(Skipped)' "$summary" || true)))
    done
    wine=$(wine_row "$work" "${release[$suite]} $suite $compiler") || true
    desktop=$(desktop_row "$work" "${release[$suite]} $suite $compiler") || true
    release_root
    local result=passed
    [ "$status" -eq 0 ] || result="FAILED (status $status, $log)"
    row=$(printf '| %s %s | %s %s | %s | %s | %s | %s | %d | %d (%d skipped) | %d | %s |' \
        "${release[$suite]}" "$suite" "$compiler" "${cxx:-?}" "${versions[0]:-?}" \
        "${versions[1]:-?}" "${versions[2]:-?}" "${versions[3]:-?}" "$ran" "$((ran - failed))" \
        "$skipped" "$seconds" "$result")
}

# The cells of a table row, one a line, without the outer bars.
cells() {
    local row=${1#| }
    row=${row% |}
    printf '%s\n' "$row" | sed 's/ | /\n/g'
}

# "NAME V", "NAME V and W" or "NAME LOWEST to HIGHEST" over the versions
# given (unknown ones, "-" and "?", left out); nothing when none is known.
span() {
    local name=$1 versions
    shift
    mapfile -t versions < <(printf '%s\n' "$@" | grep -vE '^(-|\?|)$' | sort -uV)
    case ${#versions[@]} in
        0) ;;
        1) echo "$name ${versions[0]}" ;;
        2) echo "$name ${versions[0]} and ${versions[1]}" ;;
        *) echo "$name ${versions[0]} to ${versions[-1]}" ;;
    esac
}

# Joins its arguments, the empty ones left out, with ", ".
join_list() {
    local item out=""
    for item in "$@"; do
        [ -n "$item" ] && out=${out:+$out, }$item
    done
    echo "$out"
}

# "So the supported range, as tested: ..." from the rows that passed: the
# Linux builds' rows whose result is "passed", and of those runs the Wine
# rows that ran tests and passed all of them and the desktop rows that
# passed all of theirs, none skipped. Nothing when no Linux row passed.
supported_range() {
    local i c gcc=() clang=() freeglut=() glew=() mesa=() cmake=()
    local wine_versions=() mingw=() win_freeglut=() win_glew=()
    local openbox=() weston=() xwayland=() mutter=() kwin=()
    for i in "${!rows[@]}"; do
        mapfile -t c < <(cells "${rows[$i]}")
        [ "${c[9]:-}" = passed ] || continue
        case ${c[1]} in
            gcc\ *) gcc+=("${c[1]#gcc }") ;;
            clang\ *) clang+=("${c[1]#clang }") ;;
        esac
        freeglut+=("${c[2]}") glew+=("${c[3]}") mesa+=("${c[4]}") cmake+=("${c[5]}")
        mapfile -t c < <(cells "${wine_rows[$i]:-}")
        if [ "${c[1]:--}" != - ] && [ "${c[4]:-0}" -gt 0 ] && [ "${c[5]%% *}" = "${c[4]}" ]; then
            wine_versions+=("${c[1]}") mingw+=("${c[2]}")
            win_freeglut+=("$(sed -n 's/.*freeglut-\([^ ]*\).*/\1/p' <<<"${c[3]}")")
            win_glew+=("$(sed -n 's/.*glew-\([^ ]*\).*/\1/p' <<<"${c[3]}")")
        fi
        mapfile -t c < <(cells "${desktop_rows[$i]:-}")
        if [ "${c[6]:-0}" -gt 0 ] && [ "${c[7]}" = "${c[6]} (0 skipped)" ]; then
            openbox+=("${c[1]}") weston+=("${c[2]}") xwayland+=("${c[3]}")
            mutter+=("${c[4]}") kwin+=("${c[5]}")
        fi
    done
    [ ${#gcc[@]} -gt 0 ] || [ ${#clang[@]} -gt 0 ] || return 0
    local linux windows="" desktops="" sentence
    linux=$(join_list "$(span GCC "${gcc[@]}")" "$(span Clang "${clang[@]}")" \
        "$(span CMake "${cmake[@]}")" "$(span freeglut "${freeglut[@]}")" \
        "$(span GLEW "${glew[@]}")" "$(span Mesa "${mesa[@]}")")
    if [ ${#wine_versions[@]} -gt 0 ]; then
        windows="for Windows, $(join_list "$(span "MinGW-w64 GCC" "${mingw[@]}")" \
            "$(span freeglut "${win_freeglut[@]}")" "$(span GLEW "${win_glew[@]}")" \
            "$(span Wine "${wine_versions[@]}")")"
    fi
    if [ ${#openbox[@]} -gt 0 ]; then
        desktops="on desktops, $(join_list "$(span Openbox "${openbox[@]}")" \
            "$(span Weston "${weston[@]}")" "$(span "GNOME's Mutter" "${mutter[@]}")" \
            "$(span "KDE's KWin" "${kwin[@]}")" "$(span XWayland "${xwayland[@]}")")"
    fi
    sentence="So the supported range, as tested: $linux"
    [ -n "$windows" ] && sentence+="; $windows"
    [ -n "$desktops" ] && sentence+="; $desktops"
    echo "$sentence."
}

# The matrix as docs/matrix.md holds it, from the rows in rows, wine_rows
# and desktop_rows (one each per run, in the same order).
# Usage: matrix_report COMMIT DATE
matrix_report() {
    local range
    echo "# Test matrix"
    echo
    echo "\`bash scripts/test.sh\` from a fresh clone of \`main\` at $1, in a fresh"
    echo "Debian root file system per release, run on $2."
    echo "\`sudo bash scripts/test-matrix.sh\` writes this file;"
    echo "[testing.md](testing.md#the-matrix) says what the run does."
    echo
    echo "Every CTest test of the run, in the build and the sanitizer build:"
    echo
    echo "| Debian | compiler | freeglut | GLEW | Mesa | CMake | tests run | passed | seconds | result |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    echo
    echo "Under Wine, the Windows build (MinGW-w64 GCC, freeglut and GLEW from the"
    echo "release's source packages) and its end-to-end suites (\`ctest -L wine\`;"
    echo "counted in the first table too):"
    echo
    echo "| Debian | Wine | MinGW GCC | sources | CTest tests | passed | note |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s\n' "${wine_rows[@]}"
    echo
    echo "The desktops, from the release's own packages, and their tests"
    echo "(\`ctest -L desktop\` on the build and the sanitizer build, and"
    echo "\`e2e_wine_openbox\` where the Wine leg runs; counted in the first table too):"
    echo
    echo "| Debian | Openbox | Weston | XWayland | Mutter | KWin | desktop tests | passed | note |"
    echo "|---|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${desktop_rows[@]}"
    range=$(supported_range)
    if [ -n "$range" ]; then
        echo
        echo "$range" | fold -s -w 80 | sed 's/ *$//'
    fi
}

[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=("${default_runs[@]}")
# Every run tests the main of the start, whatever is committed meanwhile.
commit=$(git -C "$root_dir" rev-parse --short main)
source "$root_dir/scripts/fresh-root.sh"

# In a function called on its last line, so that bash has read all of the
# file before the runs start: an edit of it during a run changes nothing.
# Only a run of all the default rows replaces docs/matrix.md; a partial one
# prints its tables alone.
main() {
    local failures=0 run report matrix=$root_dir/docs/matrix.md
    rows=() wine_rows=() desktop_rows=()
    for run in "${runs[@]}"; do
        echo "Testing ${run/:/ with } ..." >&2
        run_one "${run%%:*}" "${run##*:}"
        [ "$status" -eq 0 ] || failures=$((failures + 1))
        rows+=("$row")
        wine_rows+=("$wine")
        desktop_rows+=("$desktop")
        echo "$row" >&2
        echo "$wine" >&2
        echo "$desktop" >&2
    done
    report=$(matrix_report "$commit" "$(date -u +%Y-%m-%d)")
    echo "$report"
    if [ "${runs[*]}" = "${default_runs[*]}" ]; then
        echo "$report" >"$matrix.new" && mv "$matrix.new" "$matrix"
        echo "Wrote $matrix." >&2
    fi
    [ "$failures" -eq 0 ]
}
main; exit
