#!/usr/bin/env bash
# Window test of the demonstration program as a user would see it, run inside an X
# server (xvfb-run):
#   collision_terrain_gui_test.sh PROGRAM WORKDIR
# Starts the real program, checks its window's title, waits until both histogram texts
# are on screen and checks them and the terrain on a screenshot, presses C three times
# (each press moves the tiling of the world one level on: off, 9 copies, 25, off, so
# exactly one keyboard handler acts on a key), then presses Escape and checks that the
# program ends with status 0, having written only its random seed on standard output.
set -euo pipefail

program=$1
workdir=$2
title="Collision & Terrain"
timeout_s=90

mkdir -p "$workdir"
out=$workdir/program.out
err=$workdir/program.err
shot=$workdir/screen.png
rm -f "$out" "$err" "$workdir"/*.png

source "$(dirname "$0")/../support/gui_common.sh"

start_program "$program"

find_window
[ "$width" = 800 ] && [ "$height" = 600 ] || fail "window is ${width}x${height}, not 800x600"

# Pixel classes, counted over a rectangle of the window (x y w h, window pixels from the
# top left) of the last screenshot. Prints "text background earth total":
#   text        all channels >= 245: the white letters (the bands are translucent, so
#               nothing beneath them gets this bright);
#   background  within 20 of the clear colour (0.2, 0.2, 0.4);
#   earth       red and green together above twice the blue: the terrain's greens and
#               browns, lit or in shadow, never the clear colour or the bands.
count_pixels() {
    local rx=$1 ry=$2 rw=$3 rh=$4
    convert "$shot" -crop "${rw}x${rh}+$((x + rx))+$((y + ry))" +repage -depth 8 txt:- |
        awk '
            NR > 1 {
                split($2, c, /[(),]/)
                r = c[2]; g = c[3]; b = c[4]
                if (r >= 245 && g >= 245 && b >= 245) text++
                if ((r - 51) ^ 2 <= 400 && (g - 51) ^ 2 <= 400 && (b - 102) ^ 2 <= 400) background++
                if (r + g > 2 * b) earth++
                n++
            }
            END { printf "%d %d %d %d\n", text, background, earth, n }'
}

# Both bands carry a text: the avoided targets top left (corner 0), the collisions
# bottom left (corner 2). A count only appears once the agents have avoided or hit a
# target, some time into the run.
histograms_shown() {
    local text rest
    read -r text rest < <(count_pixels 0 0 400 30)
    [ "$text" -ge 150 ] || return 1
    read -r text rest < <(count_pixels 0 570 400 30)
    [ "$text" -ge 150 ] || return 1
}
wait_for_screen "histogram texts in both bands" histograms_shown
cp "$shot" "$workdir/histograms.png"

# The terrain stands in the middle of the view, coloured as earth below its pale summits
# (on the seeds tried it covers 8 to 16 per cent of this rectangle).
read -r text background earth total < <(count_pixels 100 150 600 300)
echo "middle of the view: $earth of $total pixels earth, $background background"
[ $(((total - background) * 100)) -ge $((5 * total)) ] || fail "no terrain in the middle of the view"
[ $((earth * 100)) -ge $((3 * total)) ] || fail "nothing coloured as earth in the middle of the view"
[ $((background * 100)) -ge $((30 * total)) ] || fail "the terrain fills the whole view"
# Nothing writes to the right-hand corners (the left texts grow toward them as keys
# appear and counts grow, but stay short of them this early in the run).
read -r text rest < <(count_pixels 700 0 100 30)
[ "$text" -le 10 ] || fail "text in the top right corner"
read -r text rest < <(count_pixels 700 570 100 30)
[ "$text" -le 10 ] || fail "text in the bottom right corner"


# The terrain seen from its side. The copies beside it reach both edges of the window;
# the second ring of copies covers much more of the view than the first, whatever the
# relief (on the seeds tried: the world alone 4 to 7 per cent of the view, the first
# ring 15 to 20, the second 39 to 61).
edges_covered() {
    local text background earth total
    read -r text background earth total < <(count_pixels 0 250 20 150)
    [ $((earth * 100)) -ge $((20 * total)) ] || return 1
    read -r text background earth total < <(count_pixels 780 250 20 150)
    [ $((earth * 100)) -ge $((20 * total)) ] || return 1
}
# Per mille of the view between the bands that is not the clear colour.
coverage() {
    local text background earth total
    read -r text background earth total < <(count_pixels 0 30 800 540)
    echo $(((total - background) * 1000 / total))
}
level_one=0
level_two_shown() { [ "$(coverage)" -ge $((level_one + 100)) ]; }
world_alone() { ! edges_covered && [ "$(coverage)" -lt "$level_one" ]; }

edges_covered && fail "copies of the world before any key"
press c
wait_for_screen "the first ring of copies" edges_covered
level_one=$(coverage)
echo "first ring: $level_one per mille of the view covered"
cp "$shot" "$workdir/tiles_level1.png"
# With a second keyboard handler one press would move two levels on, and this press
# would take the view back to the first ring.
press c
wait_for_screen "the second ring of copies (one level further)" level_two_shown
echo "second ring: $(coverage) per mille of the view covered"
cp "$shot" "$workdir/tiles_level2.png"
press c
wait_for_screen "the world alone again" world_alone

end_with_escape

# Before the window existed the seed could only go to standard output; afterwards every
# message went to the screen.
cat "$out"
[ "$(wc -l <"$out")" = 1 ] && grep -q '^Random seed=[0-9][0-9]*$' "$out" ||
    fail "standard output is not the random seed line alone"
echo "window test passed"
