#!/usr/bin/env bash
# Times whole runs of the three programs against their floors (the least a
# correct program does: bench/floor_replace.cpp and floor_merge.cpp) and
# against copying their input with cp.
#
# Each trial times a loop of RUNS runs of a program, then RUNS runs of its
# floor, then RUNS copies of the same input, so that all three see the same
# machine state; the figures are the median over TRIALS of program time /
# floor time and program time / cp time, with the lowest and highest trial.
# The whole script runs pinned to the cores in CORES.
#
# Usage: bench/whole-runs.sh [BUILD_DIR]   (default build/default)
# Settings: TRIALS (default 15), RUNS (default 40), CORES (default 0-2).
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
trials=${TRIALS:-15}
runs=${RUNS:-40}
cores=${CORES:-0-2}
for program in relief anaglyph_init anaglyph_merge bench/floor_replace bench/floor_merge; do
    [[ -x "$build/$program" ]] || { echo "whole-runs: no $build/$program; build first" >&2; exit 1; }
done
if [[ -z ${WHOLE_RUNS_PINNED:-} ]] && command -v taskset >/dev/null; then
    WHOLE_RUNS_PINNED=1 exec taskset -c "$cores" "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((735 * 927)) /dev/urandom >dem.raw
head -c $((1024 * 1024)) /dev/urandom >per.out
printf 'dem.raw shaded.raw t 2.5\n' >answers
"$build/anaglyph_init"

now() { date +%s%N; }

# loop_time COMMAND...: nanoseconds for $runs runs of COMMAND.
loop_time() {
    local start i
    start=$(now)
    for ((i = 0; i < runs; i++)); do "$@"; done
    echo $(($(now) - start))
}

run_relief() { "$build/relief" <answers >/dev/null; }

# median_and_spread RATIOS...: "median (lowest ... highest)".
median_and_spread() {
    printf '%s\n' "$@" | sort -n | awk '{ r[NR] = $1 } END {
        median = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "%.2f (%.2f ... %.2f)", median, r[1], r[NR] }'
}

# compare NAME INPUT FLOOR... -- PROGRAM...
compare() {
    local name=$1 input=$2 floor=() program=() t program_ns floor_ns cp_ns
    shift 2
    while [[ $1 != -- ]]; do floor+=("$1"); shift; done
    shift
    program=("$@")
    local to_floor=() to_cp=()
    for ((t = 0; t < trials; t++)); do
        program_ns=$(loop_time "${program[@]}")
        floor_ns=$(loop_time "${floor[@]}")
        cp_ns=$(loop_time cp "$input" copy)
        to_floor+=("$(awk -v p="$program_ns" -v f="$floor_ns" 'BEGIN { printf "%.4f", p / f }')")
        to_cp+=("$(awk -v p="$program_ns" -v c="$cp_ns" 'BEGIN { printf "%.4f", p / c }')")
    done
    printf '%-15s %-26s %s\n' "$name" "$(median_and_spread "${to_floor[@]}")" "$(median_and_spread "${to_cp[@]}")"
}

printf 'on cores %s, %s trials of %s runs: median (lowest ... highest)\n' "$cores" "$trials" "$runs"
printf '%-15s %-26s %s\n' program "time / its floor" "time / cp"
compare relief dem.raw "$build/bench/floor_replace" dem.raw shaded.raw $((735 * 927)) -- run_relief
compare anaglyph_init per.out "$build/bench/floor_replace" per.out anaglyph $((1024 * 1024)) -- "$build/anaglyph_init"
compare anaglyph_merge per.out "$build/bench/floor_merge" -- "$build/anaglyph_merge"
