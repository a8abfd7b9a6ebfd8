# Sourced by the whole-run benchmarks, with their arguments and with
# default_runs set: takes BUILD_DIR (default build/default) and the settings
# RUNS and CORES (default 0-2), and moves into a scratch folder that goes at
# exit. measure COMMAND... prints the median wall time (s) and the largest
# peak memory (MB) of $runs runs pinned to $cores.
build=$(cd "${1:-build/default}" && pwd)
runs=${RUNS:-$default_runs}
cores=${CORES:-0-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

measure() {
    local times=() peak=0 line
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f '%e %M' -o time.txt taskset -c "$cores" "$@" >/dev/null 2>&1
        line=$(tail -1 time.txt)
        times+=("${line% *}")
        ((${line#* } > peak)) && peak=${line#* }
    done
    printf '%s %d\n' "$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')" \
        $((peak / 1024))
}
