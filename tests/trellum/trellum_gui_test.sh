#!/usr/bin/env bash
# Window test of the experiment program as a user would see it, run inside an X server
# (xvfb-run):
#   trellum_gui_test.sh PROGRAM WORKDIR
# Starts the real program without arguments in WORKDIR, finds its window "Vantorel" and
# checks on screenshots that the simulated clock runs from start-up (corner 3 shows a
# text that changes), that the spore cloud is drawn (smoke in the species' colours fills
# the view as the agents scent it, and S hides and shows it again) and that P shows and
# hides the population graph. Escape then ends the program with status 0, its start-up
# lines on standard output and its final output in the five result files.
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
# left) of the last screenshot; prints "text background vivid smoke total":
#   text        all channels >= 200: the white letters of the corner texts;
#   background  within 20 of the clear colour (0.2, 0.2, 0.4);
#   vivid       the strongest channel 150 above the weakest: the pure species colours
#               of the graph's lines, which neither the ground, the clear colour nor the
#               translucent smoke comes near;
#   smoke       not background, the weakest channel at most 0.8 of the strongest, and a
#               hue outside 45 to 105 degrees: the species' blues, reds, greens,
#               magentas and cyans that tint the cloud's puffs, over the clear colour or
#               the ground. The ground itself is yellow-green (hue 60 to 90) and turns
#               pale grey where its grass is eaten; the obstacles and bodies, which may
#               have the smoke's colours, are a few pixels each from the home view.
count_pixels() {
    convert "$shot" -crop "${3}x${4}+$((x + $1))+$((y + $2))" +repage -depth 8 txt:- |
        awk 'NR > 1 {
                split($2, c, /[(),]/)
                r = c[2]; g = c[3]; b = c[4]
                n++
                if (r >= 200 && g >= 200 && b >= 200) text++
                hi = r > g ? (r > b ? r : b) : (g > b ? g : b)
                lo = r < g ? (r < b ? r : b) : (g < b ? g : b)
                if (hi - lo >= 150) vivid++
                if ((r - 51) ^ 2 <= 400 && (g - 51) ^ 2 <= 400 && (b - 102) ^ 2 <= 400) {
                    background++
                    next
                }
                d = hi - lo
                if (d == 0 || lo > 0.8 * hi) next
                if (hi == r) {
                    hue = 60 * (g - b) / d
                    if (hue < 0) hue += 360
                } else if (hi == g) {
                    hue = 60 * (b - r) / d + 120
                } else {
                    hue = 60 * (r - g) / d + 240
                }
                if (hue < 45 || hue > 105) smoke++
            }
            END { printf "%d %d %d %d %d\n", text, background, vivid, smoke, n }'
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

# The smoke in the view between the bands, in pixels of its colours. The cloud starts
# nearly empty and grows as the agents scent it. On the seeds tried the world alone
# gives 60 to 150 such pixels (bodies and obstacles), the cloud about 5700 after five
# seconds, 26000 to 31000 after fifteen and 32000 to 44000 from half a minute on. The
# cloud counts as drawn from 2 per cent of the view (8640 pixels) and as hidden under
# 0.5 per cent (2160): each side stands many times off its bound, however much of the
# view the seed's terrain covers.
smoke=0
count_smoke() {
    local text background vivid rest
    read -r text background vivid smoke rest < <(count_pixels 0 30 800 540)
}
drawn_from=$((800 * 540 * 2 / 100))
hidden_under=$((800 * 540 / 200))
cloud_drawn() {
    count_smoke
    [ "$smoke" -ge "$drawn_from" ]
}
cloud_hidden() {
    count_smoke
    [ "$smoke" -lt "$hidden_under" ]
}
smoke_measured() { echo "smoke $smoke pixels"; }

# Drawn from start-up; S hides it, S shows it again and S hides it for the graph's check.
wait_for_screen "the spore cloud over the world" cloud_drawn smoke_measured
cp "$shot" "$workdir/cloud_shown_first.png"
echo "smoke: $smoke pixels (drawn from $drawn_from)"
press s
wait_for_screen "the cloud hidden by S" cloud_hidden smoke_measured
cp "$shot" "$workdir/cloud_hidden_first.png"
echo "smoke: $smoke pixels (hidden under $hidden_under)"
press s
wait_for_screen "the cloud shown again by S" cloud_drawn smoke_measured
cp "$shot" "$workdir/cloud_shown.png"
echo "smoke: $smoke pixels"
press s
wait_for_screen "the cloud hidden again by S" cloud_hidden smoke_measured
cp "$shot" "$workdir/cloud_hidden.png"
echo "smoke: $smoke pixels"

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
