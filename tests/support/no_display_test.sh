#!/usr/bin/env bash
# A program that needs a window, started where there is no display:
#   no_display_test.sh PROGRAM ADVICE
# With DISPLAY empty, unset, or naming a display that no server holds, the program must
# say in plain words that it cannot open its window, followed by ADVICE, leave nothing in
# its working folder and exit with status 1.
set -uo pipefail

program=$(realpath "$1")
advice=$2
top=$(mktemp -d /tmp/no-display-XXXXXX)
trap 'rm -rf "$top"' EXIT

fail() {
    echo "FAIL: $*" >&2
    sed 's/^/program stderr: /' "$top/err" >&2
    exit 1
}

unreachable=":$((50000 + RANDOM))"  # no X server listens there
for how in empty unset unreachable; do
    folder=$top/$how
    mkdir "$folder"
    case $how in
    empty) environment=(env DISPLAY=) reason="no display is set (DISPLAY is empty)" ;;
    unset) environment=(env -u DISPLAY) reason="no display is set (DISPLAY is not set)" ;;
    unreachable)
        environment=(env DISPLAY="$unreachable")
        reason="the display \"$unreachable\" can't be opened or can't show OpenGL"
        ;;
    esac
    (cd "$folder" && "${environment[@]}" timeout 60 "$program" </dev/null >"$top/out" 2>"$top/err")
    status=$?
    [ "$status" = 1 ] || fail "DISPLAY $how: exit status $status, not 1"
    grep -qF "Can't open the window: $reason. $advice" "$top/err" ||
        fail "DISPLAY $how: the failure is not said"
    left=$(ls -A "$folder")
    [ -z "$left" ] || fail "DISPLAY $how: left behind: $left"
    echo "DISPLAY $how: status 1, said why, nothing left"
done
echo "passed"
