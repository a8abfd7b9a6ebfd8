#!/usr/bin/env bash
# Times whole runs of relief in a folder crowded with other files against
# runs in an empty one, to show what looking for leftovers beside the output
# costs.
#
# Each trial times a loop of RUNS runs in the empty folder, then RUNS in the
# crowded one, each replacing its output; the figure is the median over
# TRIALS of crowded time / empty time, with the lowest and highest trial.
# The second line does the same with the output's modification time set a
# minute back before each run (in both folders), so that every run lists its
# folder, as the first run on an output in each minute does.
#
# Usage: bench/crowded-folder.sh [BUILD_DIR]   (default build/default)
# Settings: FILES (default 20000), TRIALS (default 11), RUNS (default 40),
# CORES (default 0-2).
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
files=${FILES:-20000}
trials=${TRIALS:-11}
runs=${RUNS:-40}
cores=${CORES:-0-2}
[[ -x "$build/relief" ]] || { echo "crowded-folder: no $build/relief; build first" >&2; exit 1; }
if [[ -z ${CROWDED_FOLDER_PINNED:-} ]] && command -v taskset >/dev/null; then
    CROWDED_FOLDER_PINNED=1 exec taskset -c "$cores" "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/crowded"
head -c $((735 * 927)) /dev/urandom >"$work/dem.raw"
(cd "$work/crowded" && seq -f 'other-%05g.raw' "$files" | xargs touch)
for folder in empty crowded; do
    printf '../dem.raw shaded.raw t 2.5\n' >"$work/$folder.answers"
    (cd "$work/$folder" && "$build/relief" <"../$folder.answers" >/dev/null)
done

now() { date +%s%N; }

# loop_time FOLDER AGED: nanoseconds for $runs runs in FOLDER; with AGED set,
# the output is made a minute older before each run.
loop_time() {
    local folder=$1 aged=$2 start i
    cd "$work/$folder"
    start=$(now)
    for ((i = 0; i < runs; i++)); do
        if [[ -n $aged ]]; then touch -d '-1 minute' shaded.raw; fi
        "$build/relief" <"../$folder.answers" >/dev/null
    done
    echo $(($(now) - start))
}

# median_and_spread RATIOS...: "median (lowest ... highest)".
median_and_spread() {
    printf '%s\n' "$@" | sort -n | awk '{ r[NR] = $1 } END {
        median = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "%.2f (%.2f ... %.2f)", median, r[1], r[NR] }'
}

# compare NAME AGED
compare() {
    local name=$1 aged=$2 t empty_ns crowded_ns ratios=() per_run=()
    for ((t = 0; t < trials; t++)); do
        empty_ns=$(loop_time empty "$aged")
        crowded_ns=$(loop_time crowded "$aged")
        ratios+=("$(awk -v c="$crowded_ns" -v e="$empty_ns" 'BEGIN { printf "%.4f", c / e }')")
        per_run+=("$(awk -v c="$crowded_ns" -v e="$empty_ns" -v n="$runs" 'BEGIN { printf "%.3f/%.3f", e / n / 1e6, c / n / 1e6 }')")
    done
    printf '%-34s %-24s %s ms\n' "$name" "$(median_and_spread "${ratios[@]}")" \
        "$(printf '%s\n' "${per_run[@]}" | sort -t/ -k2 -n | sed -n "$(((trials + 1) / 2))p")"
}

printf 'on cores %s, %s files, %s trials of %s runs: median (lowest ... highest)\n' "$cores" "$files" "$trials" "$runs"
printf '%-34s %-24s %s\n' "relief" "crowded time / empty" "a run, empty/crowded (median trial)"
compare "replacing an output of this minute" ""
compare "every run listing the folder" aged
