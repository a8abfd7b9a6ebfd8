#!/usr/bin/env bash
# Times whole runs of the three programs against copying their input with cp.
#
# Each trial times a loop of RUNS runs of a program and then a loop of RUNS
# copies of the same input, in alternation, so that both see the same machine
# state; the figure is the median over TRIALS of program time / cp time.
#
# Usage: bench/whole-runs.sh [BUILD_DIR]   (default build/default)
# Settings: TRIALS (default 15), RUNS (default 40).
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
trials=${TRIALS:-15}
runs=${RUNS:-40}
for program in relief anaglyph_init anaglyph_merge; do
    [[ -x "$build/$program" ]] || { echo "whole-runs: no $build/$program; build first" >&2; exit 1; }
done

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

median_ratio() {
    local program_ns cp_ns t ratios=()
    for ((t = 0; t < trials; t++)); do
        program_ns=$(loop_time "$@")
        cp_ns=$(loop_time cp "$input" copy)
        ratios+=("$(awk -v p="$program_ns" -v c="$cp_ns" 'BEGIN { printf "%.4f", p / c }')")
    done
    printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { print (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
}

printf '%-15s %s\n' program "median time / cp time ($trials trials of $runs runs)"
input=dem.raw
printf '%-15s %s\n' relief "$(median_ratio run_relief)"
input=per.out
printf '%-15s %s\n' anaglyph_init "$(median_ratio "$build/anaglyph_init")"
printf '%-15s %s\n' anaglyph_merge "$(median_ratio "$build/anaglyph_merge")"
