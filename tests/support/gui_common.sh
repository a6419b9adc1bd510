# Shared steps of the window tests, sourced by their scripts. The sourcing script sets
# `title`, `timeout_s`, `out` and `err` (the program's output files), `shot` (where
# screenshots go) and, once it has started the program, `pid`.

# Prints the reason and the program's output, then ends the test.
fail() {
    echo "FAIL: $*" >&2
    [ -s "$out" ] && sed 's/^/program stdout: /' "$out" | head -n 20 >&2
    [ -s "$err" ] && sed 's/^/program stderr: /' "$err" | head -n 20 >&2
    exit 1
}

# Starts the program (the arguments, in the background) with its output into $out and
# $err, sets `pid`, and ends the program if the test ends before it.
start_program() {
    "$@" >"$out" 2>"$err" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true' EXIT
}

# Finds the visible window named exactly $title and sets `window`, and its place and
# size on the screen: `x`, `y`, `width`, `height`.
find_window() {
    window=$(timeout "$timeout_s" xdotool search --sync --onlyvisible --name "^${title}\$" | head -n 1) || true
    [ -n "$window" ] || fail "no window named \"$title\""
    local name info
    name=$(xdotool getwindowname "$window")
    [ "$name" = "$title" ] || fail "window title is \"$name\""
    info=$(xwininfo -id "$window")
    x=$(sed -n 's/^ *Absolute upper-left X: *\([-0-9]*\).*/\1/p' <<<"$info")
    y=$(sed -n 's/^ *Absolute upper-left Y: *\([-0-9]*\).*/\1/p' <<<"$info")
    width=$(sed -n 's/^ *Width: *\([-0-9]*\).*/\1/p' <<<"$info")
    height=$(sed -n 's/^ *Height: *\([-0-9]*\).*/\1/p' <<<"$info")
    echo "window $window at $x,$y size ${width}x${height}"
}

# A screenshot of the whole screen into $shot.
shoot() { import -window root "$shot"; }

# Waits until the predicate (a shell function reading the screenshot) holds, taking a
# new screenshot for each try. The optional third argument, a function, says what the
# last try measured when the wait fails, so that a miss shows by how much.
wait_for_screen() {
    local what=$1 predicate=$2 describe=${3:-}
    local deadline=$((SECONDS + timeout_s))
    while true; do
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $what"
        shoot
        if "$predicate"; then
            echo "seen: $what"
            return 0
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            local measured=""
            if [ -n "$describe" ]; then
                measured=" (last screenshot: $("$describe"))"
            fi
            fail "$what not seen within ${timeout_s} s$measured"
        fi
        sleep 0.2
    done
}

# A real key press through XTEST, into the focused window.
press() { xdotool search --sync --name "^${title}\$" windowfocus --sync key "$1"; }

# Presses Escape and waits for the program to end with status 0.
end_with_escape() {
    press Escape
    local deadline=$((SECONDS + timeout_s)) status=0
    while kill -0 "$pid" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || fail "the program did not end after Escape"
        sleep 0.1
    done
    trap - EXIT
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "the program ended with status $status"
}
