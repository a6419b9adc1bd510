#!/usr/bin/env bash
# Keyboard commands as a user would give them, run inside an X server (xvfb-run):
#   keyboard_gui_test.sh PROGRAM WORKDIR
# Starts the keyboard test program, presses keys in its window through XTEST and checks
# each time what the program reports and what the screen shows: the gravity message in
# corner 2, the window's own wireframe and texturing keys changing the 3-D view but not
# the band and its text, the three levels of the world's copies, the population graph,
# the random seed, the performance meter, the clock in corner 3, pausing with space and
# clearing the message line; the help lists the commands with what they do here. Escape
# ends it.
set -euo pipefail

program=$1
workdir=$2
title="Keyboard Test"
timeout_s=60

mkdir -p "$workdir"
out=$workdir/program.out
err=$workdir/program.err
rm -f "$out" "$err" "$workdir"/*.png

source "$(dirname "$0")/../support/gui_common.sh"

start_program "$program" "$title"

# Waits until the program prints a line matching the pattern (an extended regular
# expression) after the line matched last (line number `seen`), and prints that line.
seen=0
wait_for() {
    local pattern=$1 deadline=$((SECONDS + timeout_s)) match
    while :; do
        match=$(tail -n "+$((seen + 1))" "$out" | grep -n -m 1 -E "$pattern" || true)
        if [ -n "$match" ]; then
            seen=$((seen + ${match%%:*}))
            echo "${match#*:}"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for /$pattern/"
        [ "$SECONDS" -lt "$deadline" ] || fail "no /$pattern/ within ${timeout_s} s"
        sleep 0.05
    done
}

wait_for '^READY$' >/dev/null
wait_for '^STATE tiles=1 graph=0 running=1 clock=0 help=0 corner2=$' >/dev/null

find_window

shot=
screenshot() {
    shot=$workdir/$1.png
    import -window root "$shot"
}

# Pixel counts of a rectangle of the window (x y w h, window pixels from the top left):
# prints "green red blue white total", the pixels where that channel leads the other two
# by more than 80, and the near-white ones (text).
count_pixels() {
    convert "$shot" -crop "${3}x${4}+$((x + $1))+$((y + $2))" +repage -depth 8 txt:- |
        awk 'NR > 1 {
                split($2, c, /[(),]/)
                r = c[2]; g = c[3]; b = c[4]
                if (g - (r > b ? r : b) > 80) green++
                if (r - (g > b ? g : b) > 80) red++
                if (b - (r > g ? r : g) > 80) blue++
                if (r > 200 && g > 200 && b > 200) white++
                n++
            }
            END { printf "%d %d %d %d %d\n", green, red, blue, white, n }'
}

# The window shows the world from straight above at 9.33 pixels per world unit: the copy
# at (dx, dy) periods of 10 units is centred at (400 + 93.3 dx, 300 - 93.3 dy) and its
# square is 75 pixels wide, with 18 pixels of background between neighbours.
tile_is() {
    local dx=$1 dy=$2 expected=$3 green red blue white total
    local cx=$((400 + dx * 933 / 10)) cy=$((300 - dy * 933 / 10))
    read -r green red blue white total < <(count_pixels $((cx - 10)) $((cy - 10)) 20 20)
    if [ "$expected" = shown ]; then
        [ "$green" = "$total" ] || fail "$shot: the copy at ($dx, $dy) is missing ($green of $total green)"
    else
        [ "$green" = 0 ] || fail "$shot: a copy at ($dx, $dy) ($green of $total green)"
    fi
}

expect_tiles() {
    local level=$1 dx dy ring
    for dx in -2 -1 0 1 2; do
        for dy in -2 -1 0 1 2; do
            ring=$((dx * dx > dy * dy ? dx * dx : dy * dy))
            case $ring in 4) ring=2 ;; esac
            if [ "$ring" -le "$level" ]; then tile_is "$dx" "$dy" shown; else tile_is "$dx" "$dy" absent; fi
        done
    done
    echo "$shot: tiling level $level as expected"
}

# Text pixels in the bottom band: corner 2 at the left, corner 3 at the right.
text_pixels() {
    local green red blue white total
    read -r green red blue white total < <(count_pixels "$@")
    echo "$white"
}
expect_text() {
    local label=$1 expected=$2 n
    shift 2
    n=$(text_pixels "$@")
    if [ "$expected" = text ]; then
        [ "$n" -ge 40 ] || fail "$shot: $label shows no text ($n text pixels)"
    else
        [ "$n" = 0 ] || fail "$shot: $label shows text ($n text pixels)"
    fi
    echo "$shot: $label: $n text pixels"
}
corner2() { expect_text "corner 2" "$1" 1 573 250 24; }

# The bottom band right of the corner 2 text keeps its translucent colour: the band
# (1, 1, 0.8) at alpha 0.2 over the clear colour (0.2, 0.2, 0.4).
expect_band() {
    local matching total
    read -r matching total < <(convert "$shot" -crop "250x20+$((x + 300))+$((y + 575))" +repage -depth 8 txt:- |
        awk 'NR > 1 {
                split($2, c, /[(),]/)
                if ((c[2] - 92) ^ 2 <= 144 && (c[3] - 92) ^ 2 <= 144 && (c[4] - 122) ^ 2 <= 144) m++
                n++
            }
            END { printf "%d %d\n", m, n }')
    [ $((matching * 100)) -ge $((95 * total)) ] || fail "$shot: the band lost its colour ($matching of $total)"
    echo "$shot: band intact ($matching of $total pixels)"
}
corner3() { expect_text "corner 3" "$1" 600 573 195 24; }

# Lines of the graph: blue (species 1) and red (species 2) pixels over the whole window.
expect_graph() {
    local green red blue white total
    read -r green red blue white total < <(count_pixels 0 0 800 600)
    if [ "$1" = shown ]; then
        [ "$blue" -ge 200 ] && [ "$red" -ge 200 ] ||
            fail "$shot: graph lines missing ($blue blue, $red red pixels)"
    else
        [ "$blue" = 0 ] && [ "$red" = 0 ] || fail "$shot: graph shown ($blue blue, $red red pixels)"
    fi
    echo "$shot: graph $1 ($blue blue, $red red pixels)"
}

screenshot start
expect_tiles 0
corner2 none
expect_graph hidden

press g
wait_for '^STATE .* corner2=gravity is now 0\.1$'
screenshot gravity
corner2 text

# The window's own keys change the 3-D view only. Each is followed by a gravity key,
# whose message tells that both have been handled. w: the square is drawn as its
# outline, the band and its text as before; two more presses (points, then filled) give
# the square back.
press w
press g
wait_for '^STATE .* corner2=gravity is now 0\.2$'
screenshot wireframe
tile_is 0 0 absent
corner2 text
expect_band
press w
press w
press G
wait_for '^STATE .* corner2=gravity is now 0\.1$'
screenshot filled
tile_is 0 0 shown
# x turns texturing off in the 3-D view; the text's letters are textured, and stay.
press x
press g
wait_for '^STATE .* corner2=gravity is now 0\.2$'
screenshot untextured
corner2 text
expect_band
press x
press G
wait_for '^STATE .* corner2=gravity is now 0\.1$'

press C
wait_for '^STATE tiles=9 .* corner2=Cyclic terrain visualization: level 1$'
screenshot level1
expect_tiles 1
press c
wait_for '^STATE tiles=25 .* corner2=Cyclic terrain visualization: level 2$'
screenshot level2
expect_tiles 2
press C
wait_for '^STATE tiles=1 .* corner2=Cyclic terrain visualization off$'
screenshot off
expect_tiles 0

press p
wait_for '^STATE tiles=1 graph=1 '
screenshot graph
expect_graph shown
press P
wait_for '^STATE tiles=1 graph=0 '
screenshot nograph
expect_graph hidden

press r
wait_for '^STATE .* corner2=Random seed: 42$'

# At 5 simulated time units per real second the meter reports after about one second.
press m
wait_for '^STATE .* corner2=Initializing performance timer$'
report=$(wait_for '^STATE .* corner2=Time advance: real:')
echo "$report"
ratio=${report##*ratio=}
awk -v r="$ratio" 'BEGIN { exit !(r > 2 && r < 6) }' || fail "meter ratio $ratio, not about 5"
press m
wait_for '^STATE .* corner2=Performance timer stopped$'

press t
wait_for '^STATE .* clock=1 '
screenshot clock
corner3 text
press T
wait_for '^STATE .* clock=0 '
screenshot noclock
corner3 none

press space
wait_for '^STATE .* running=0 '
press space
wait_for '^STATE .* running=1 '

press BackSpace
wait_for '^STATE .* corner2=$'
screenshot cleared
corner2 none

# The help shows each key beside what it does in this window: Space runs and pauses, V
# (alone) goes back to the home view.
press h
wait_for '^STATE .* help=1 ' >/dev/null
screenshot help
help=$(grep '^HELP ' "$out" | sed 's/^HELP //')
follows() { grep -A1 -x -F -- "$1" <<<"$help" | sed -n 2p; }
for pair in "Space|Start or stop the simulation" "C, c|Show copies of the world around it: none, 8, 24" \
    "V, v|Put the camera back to its home view" "h|Onscreen help." "Escape|End the run and close the window"; do
    [ "$(follows "${pair%%|*}")" = "${pair#*|}" ] || fail "$shot: the help does not give \"${pair%%|*}\" as \"${pair#*|}\""
done
grep -i 'home' <<<"$help" | grep -v -x -F 'Put the camera back to its home view' &&
    fail "$shot: the help lists another way home"
echo "$shot: the help lists the commands"
press h
wait_for '^STATE .* help=0 ' >/dev/null

end_with_escape
grep -q '^STOPPED$' "$out" || fail "the program did not report the end of its run"
echo "keyboard window test passed"
