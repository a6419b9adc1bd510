#!/usr/bin/env bash
# Window test as a user would see it, run inside an X server (xvfb-run):
#   window_gui_test.sh PROGRAM WORKDIR
# Starts the window test program, checks the window's title, position and size, takes a
# screenshot and checks the bands and the texts of the corners; shows the viewer's
# statistics (i) and checks that they leave both bands as they were; goes to full screen
# and back (f twice) and checks that the window has its place and size again; then
# presses Escape and checks that the program ends the frames and stops its simulation
# cleanly.
set -euo pipefail

program=$1
workdir=$2
title="Shell Window Test"
timeout_s=60

mkdir -p "$workdir"
out=$workdir/program.out
err=$workdir/program.err
shot=$workdir/screen.png
rm -f "$out" "$err" "$shot"

source "$(dirname "$0")/../support/gui_common.sh"

start_program "$program" "$title"

# The program prints READY once frames are on the screen.
deadline=$((SECONDS + timeout_s))
until grep -q '^READY$' "$out"; do
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its first frames"
    [ "$SECONDS" -lt "$deadline" ] || fail "no frame within ${timeout_s} s"
    sleep 0.1
done

find_window
[ "$x" = 240 ] && [ "$y" = 212 ] || fail "window at $x,$y, not 240,212"
[ "$width" = 800 ] && [ "$height" = 600 ] || fail "window is ${width}x${height}, not 800x600"
screen=$(sed -n 's/^ *Screen: *\([0-9]*\).*/\1/p' <<<"$(xwininfo -root)")
[ "${screen:-0}" = 0 ] || fail "window on screen $screen"

import -window root "$shot"

# Counts the pixels of a rectangle of the window (x y w h, window pixels from the top
# left) whose colour is within tolerance of r g b, and those that are near white.
# Prints "matching white total".
count_pixels() {
    local rx=$1 ry=$2 rw=$3 rh=$4 r=$5 g=$6 b=$7 tolerance=$8
    convert "$shot" -crop "${rw}x${rh}+$((x + rx))+$((y + ry))" +repage -depth 8 txt:- |
        awk -v r="$r" -v g="$g" -v b="$b" -v t="$tolerance" '
            NR > 1 {
                split($2, c, /[(),]/)
                pr = c[2]; pg = c[3]; pb = c[4]
                if ((pr - r) ^ 2 <= t ^ 2 && (pg - g) ^ 2 <= t ^ 2 && (pb - b) ^ 2 <= t ^ 2) m++
                if (pr > 200 && pg > 200 && pb > 200) w++
                n++
            }
            END { printf "%d %d %d\n", m, w, n }'
}

# The clear colour (0.2, 0.2, 0.4) and the band (1, 1, 0.8) at alpha 0.2 over it.
background="51 51 102"
band="92 92 122"
tolerance=12

expect_region() {
    local label=$1 rx=$2 ry=$3 rw=$4 rh=$5 colour=$6 min_match=$7 min_white=$8 max_white=$9
    read -r matching white total < <(count_pixels "$rx" "$ry" "$rw" "$rh" $colour "$tolerance")
    echo "$label: $matching of $total pixels match ($colour), $white near white"
    [ $((matching * 100)) -ge $((min_match * total)) ] ||
        fail "$label: only $matching of $total pixels match"
    [ $((white * 1000)) -ge $((min_white * total)) ] || fail "$label: $white text pixels, too few"
    [ $((white * 1000)) -le $((max_white * total)) ] || fail "$label: $white text pixels, too many"
}

# Rectangles in window pixels: the bands are 30 pixels high; each text is 24 pixels high
# at its corner. The heartbeat text of corner 3 changes, so its region is only checked
# for some text. Ratios are per cent for the colour, per thousand for text pixels.
expect_region "top band, left (no text)" 10 4 250 22 "$band" 95 0 0
expect_region "top band, right text" 600 3 195 24 "$band" 40 30 700
expect_region "bottom band, left text" 1 573 250 24 "$band" 40 30 700
expect_region "bottom band, right text" 600 573 195 24 "$band" 30 20 700
expect_region "middle band gap, above the bottom band" 10 540 250 20 "$background" 95 0 0
expect_region "top gap, below the top band" 600 35 190 20 "$background" 95 0 0

# The statistics stand between the bands: the top band and the bottom band (but for the
# heartbeat of corner 3) stay pixel for pixel as they were, while the part of the window
# below the top band shows them.
crop() { convert "$shot" -crop "${3}x${4}+$((x + $1))+$((y + $2))" +repage "$5"; }
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
crop 0 0 800 30 "$workdir/top-before.png"
crop 0 570 590 30 "$workdir/bottom-before.png"
crop 0 0 800 230 "$workdir/upper-before.png"
# The first press shows the frame rate, the second the stage timings below it.
stats_changed() {
    crop 0 0 800 230 "$workdir/upper-now.png"
    [ "$(differing "$workdir/upper-before.png" "$workdir/upper-now.png")" -gt "$1" ]
}
frame_rate_shown() { stats_changed 100; }
timings_shown() { stats_changed 5000; }
bands_unchanged() {
    crop 0 0 800 30 "$workdir/top-after.png"
    crop 0 570 590 30 "$workdir/bottom-after.png"
    [ "$(differing "$workdir/top-before.png" "$workdir/top-after.png")" = 0 ] ||
        fail "the statistics cover the top band ($1)"
    [ "$(differing "$workdir/bottom-before.png" "$workdir/bottom-after.png")" = 0 ] ||
        fail "the statistics cover the bottom band ($1)"
    echo "$1: the statistics stand apart from the bands"
}
press i
wait_for_screen "the frame rate" frame_rate_shown
cp "$shot" "$workdir/frame-rate.png"
bands_unchanged frame-rate.png
press i
wait_for_screen "the stage timings" timings_shown
cp "$shot" "$workdir/timings.png"
bands_unchanged timings.png

# Full screen and back: the window returns to its own place and size.
wait_for_geometry() {
    local expected=$1 deadline=$((SECONDS + timeout_s)) now
    while :; do
        now=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                                           /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
                                           END { print x, y, w, h }')
        [ "$now" = "$expected" ] && return 0
        [ "$SECONDS" -lt "$deadline" ] || fail "window at \"$now\", not \"$expected\""
        sleep 0.1
    done
}
press f
wait_for_geometry "0 0 1280 1024"
press f
wait_for_geometry "240 212 800 600"
echo "full screen and back to 240,212 800x600"

end_with_escape
cat "$out"
grep -q '^STOPPED ' "$out" || fail "the program did not report the end of its run"
echo "window test passed"
