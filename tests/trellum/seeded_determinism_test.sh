#!/bin/sh
# Two separately started runs of the experiment program with one seed, long enough for
# reproduction through the scent, one on a single processor and one on all of them: their
# result files and output must be byte-identical (the spore cloud's passes spread over as
# many threads as the program may use, and must not depend on their number).
# Usage: seeded_determinism_test.sh TRELLUM_SEEDED WORK_DIRECTORY
set -eu
program=$1
work=$2
seed=20261221
limit=300

# The first processor this test may run on (not always 0 under a CPU set).
one=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')

rm -rf "$work"
mkdir -p "$work/first" "$work/second"
(cd "$work/first" && exec taskset -c "$one" "$program" $seed $limit </dev/null >stdout.txt 2>&1) &
first=$!
(cd "$work/second" && exec "$program" $seed $limit </dev/null >stdout.txt 2>&1) &
second=$!
status=0
wait $first || status=$?
wait $second || status=$?
if [ $status -ne 0 ]; then
    echo "a run ended with status $status"
    cat "$work/first/stdout.txt"
    exit 1
fi

for name in populations scores statistics genomes transientTimes; do
    file=${name}_$seed.txt
    if ! cmp "$work/first/$file" "$work/second/$file"; then
        echo "$file differs between a run on one processor and one on all, with the seed $seed"
        exit 1
    fi
done
cmp "$work/first/stdout.txt" "$work/second/stdout.txt" || { echo "the output differs"; exit 1; }
grep -q "^t=$limit: Population dynamics reached $limit simulated time!" "$work/first/stdout.txt" ||
    { echo "the run did not reach t=$limit"; cat "$work/first/stdout.txt"; exit 1; }

# The genomes file counts every child at its generation (count columns at positions 71 i,
# fields 71 i + 1): children of generation 1 or later mean mates were found by scent.
children=$(awk '
    counting { if ($1 >= 1) for (i = 1; i <= 5; ++i) sum += $(71 * i + 1) }
    /^generations / { counting = 1 }
    END { print sum + 0 }' "$work/first/genomes_$seed.txt")
if [ "$children" -eq 0 ]; then
    echo "no child was born by t=$limit: the comparison proves little"
    exit 1
fi
echo "runs to t=$limit on one processor and on all, with $children children born: identical"
rm -rf "$work"
