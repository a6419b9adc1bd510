#!/usr/bin/env bash
# Runs every benchmark program once, briefly, so that none stops building or running
# unseen: a program that fails, or a case that reports an error, fails the script. The
# figures of so short a run are not measurements. Usage: tools/run_benchmarks_once.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build}/bench
brief=--benchmark_min_time=0.05
runs=(
    "agents_bench $brief"
    "terrain_bench $brief"
    "spatial_bench $brief --benchmark_filter=objects:2000/"
    "scheduler_bench $brief"
    "sporecloud_bench $brief --benchmark_filter=BM_PeriodAtRealState(/threads:0|Reference)"
    "experiment_bench --benchmark_filter=threads:0"
    "demonstration_window_bench --benchmark_list_tests"
    "experiment_window_bench --benchmark_list_tests"
    "demonstration_window_bench --benchmark_filter=tiling:0/normals:0"
    "experiment_window_bench --benchmark_filter=DefaultView"
)
failed=()
for run in "${runs[@]}"; do
    read -r -a command <<<"$run"
    echo "== ${command[*]}"
    output=$("$bench/${command[0]}" "${command[@]:1}" 2>&1)
    status=$?
    echo "$output"
    if [ $status -ne 0 ] || grep -q 'ERROR OCCURRED' <<<"$output"; then
        failed+=("${command[*]}")
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    printf 'benchmark failed: %s\n' "${failed[@]}"
    exit 1
fi
echo "benchmarks: ${#runs[@]} runs, none failed"
