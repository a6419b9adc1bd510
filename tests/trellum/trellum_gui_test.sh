#!/usr/bin/env bash
# Window test of the experiment program as a user would see it, run inside an X server
# (xvfb-run):
#   trellum_gui_test.sh PROGRAM WORKDIR
# Starts the real program without arguments in WORKDIR, finds its window "Vantorel" and
# checks on screenshots that the simulated clock runs from start-up (corner 3 shows a
# text that changes), that the spore cloud is drawn (the view fills with smoke as the
# agents scent it, and S hides and shows it again) and that P shows and hides the
# population graph. Escape then ends the program with status 0, its start-up lines on
# standard output and its final output in the five result files.
set -euo pipefail

program=$1
workdir=$2
title="Vantorel"
timeout_s=120

rm -rf "$workdir"
mkdir -p "$workdir"
out=$workdir/program.out
err=$workdir/program.err
shot=$workdir/screen.png

source "$(dirname "$0")/../support/gui_common.sh"

cd "$workdir"
start_program "$program"

find_window
[ "$width" = 800 ] && [ "$height" = 600 ] || fail "window is ${width}x${height}, not 800x600"

# Pixel classes over a rectangle of the window (x y w h, window pixels from the top
# left) of the last screenshot; prints "text background vivid total":
#   text        all channels >= 200: the white letters of the corner texts;
#   background  within 20 of the clear colour (0.2, 0.2, 0.4);
#   vivid       the strongest channel 150 above the weakest: the pure species colours
#               of the graph's lines, which neither the ground, the clear colour nor the
#               translucent smoke comes near.
count_pixels() {
    convert "$shot" -crop "${3}x${4}+$((x + $1))+$((y + $2))" +repage -depth 8 txt:- |
        awk 'NR > 1 {
                split($2, c, /[(),]/)
                r = c[2]; g = c[3]; b = c[4]
                if (r >= 200 && g >= 200 && b >= 200) text++
                if ((r - 51) ^ 2 <= 400 && (g - 51) ^ 2 <= 400 && (b - 102) ^ 2 <= 400) background++
                hi = r > g ? (r > b ? r : b) : (g > b ? g : b)
                lo = r < g ? (r < b ? r : b) : (g < b ? g : b)
                if (hi - lo >= 150) vivid++
                n++
            }
            END { printf "%d %d %d %d\n", text, background, vivid, n }'
}

# The clock of corner 3 (bottom right): switched on by the start-up, first shown at
# simulated time 1, then once per time unit.
clock_crop() { convert "$shot" -crop "195x24+$((x + 600))+$((y + 573))" +repage "$1"; }
clock_shown() {
    local text rest
    read -r text rest < <(count_pixels 600 573 195 24)
    [ "$text" -ge 40 ]
}
wait_for_screen "the clock in corner 3" clock_shown
clock_crop "$workdir/clock_first.png"
cp "$shot" "$workdir/clock_first_screen.png"
clock_moved() {
    clock_shown || return 1
    clock_crop "$workdir/clock_now.png"
    local differing
    differing=$(compare -metric AE "$workdir/clock_first.png" "$workdir/clock_now.png" null: 2>&1 || true)
    [ "${differing%% *}" -gt 20 ]
}
wait_for_screen "the clock moving on" clock_moved

# The view between the bands: what is not the clear colour is ground, obstacles, bodies
# and smoke.
covered() {
    local text background rest
    read -r text background rest < <(count_pixels 0 30 800 540)
    echo $((800 * 540 - background))
}

# S hides the smoke: what stays covered is the world without it. The cloud grows as the
# agents scent it; shown again, it covers a good deal more of the view (on the seeds
# tried, the world alone covers 7 to 9 per cent of it and the smoke doubles that within
# some tens of seconds).
press s
bare=0
bare_world() { bare=$(covered); return 0; }
wait_for_screen "the view with the cloud hidden" bare_world
cp "$shot" "$workdir/cloud_hidden_first.png"
echo "the world without smoke covers $bare pixels"
press s
smoky() { [ "$(covered)" -ge $((bare + 800 * 540 * 4 / 100)) ]; }
wait_for_screen "the spore cloud over the world" smoky
cp "$shot" "$workdir/cloud_shown.png"
echo "with the smoke: $(covered) pixels covered"
press s
smokeless() { [ "$(covered)" -le $((bare + 800 * 540 / 100)) ]; }
wait_for_screen "the cloud hidden by S" smokeless
cp "$shot" "$workdir/cloud_hidden.png"

# The population graph's lines, one per species in its pure colour, over the view; the
# cloud stays hidden so that the view holds nothing else as vivid but a few bodies.
vivid() {
    local text background vivid rest
    read -r text background vivid rest < <(count_pixels 0 30 800 540)
    echo "$vivid"
}
[ "$(vivid)" -lt 100 ] || fail "vivid lines before P ($(vivid) pixels)"
press p
graph_shown() { [ "$(vivid)" -ge 400 ]; }
wait_for_screen "the population graph" graph_shown
cp "$shot" "$workdir/graph.png"
press p
graph_hidden() { [ "$(vivid)" -lt 100 ]; }
wait_for_screen "the population graph hidden" graph_hidden

end_with_escape

# Standard output: the seed, the cloud's stability line and its drawing mode; every
# other message went to the corner texts.
cat "$out"
seed=$(sed -n 's/^Random seed=\([0-9][0-9]*\)$/\1/p' "$out")
[ -n "$seed" ] || fail "no random seed line on standard output"
grep -q '^stableCondition=' "$out" || fail "no stability line on standard output"
grep -qx 'Using vertex program for cloud display.' "$out" || fail "no cloud display line on standard output"

# The final output, written after the frames ended: the one row of the transient
# times, and the life and genome statistics
# of the generations that lived.
for name in populations scores statistics genomes transientTimes; do
    [ -s "${name}_${seed}.txt" ] || fail "no result file ${name}_${seed}.txt"
done
data_rows() { awk 'NF && $1 !~ /^#/ { n++ } END { print n - 1 }' "$1"; }
last=$(tail -n 1 "transientTimes_${seed}.txt")
[ "$(data_rows "transientTimes_${seed}.txt")" = 1 ] && [ "$(wc -w <<<"$last")" = 6 ] ||
    fail "transientTimes has no final row: $last"
[ "$(data_rows "statistics_${seed}.txt")" -ge 1 ] || fail "no row of life statistics"
[ "$(data_rows "genomes_${seed}.txt")" -ge 1 ] || fail "no row of genome statistics"
echo "experiment window test passed"
