#!/usr/bin/env bash
# Whole-process CPU of decoding each file with our decoder and with libmpg123's default and generic
# decoders, pinned to one core, the median of RUNS (default 5) runs each, and our ratios:
#   compare.sh BUILD_DIR CORE FILE... (RUNS in the environment)
set -euo pipefail
build=$1
core=$2
shift 2
runs=${RUNS:-5}
tool="$build/bench/mpeg/mpeg_decode_cpu"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cpu_ms() {  # task-clock of one run, in milliseconds
  perf stat -x, -e task-clock taskset -c "$core" "$tool" "$1" "$2" 2>&1 >/dev/null |
    awk -F, '/task-clock/ {printf "%.1f\n", $1}'
}
printf '%-24s %9s %9s %9s %8s %8s\n' file ours default generic x_def x_gen
for file in "$@"; do
  declare -A ms=()
  for which in ours default generic; do
    ms[$which]=$(for _ in $(seq "$runs"); do cpu_ms "$which" "$file"; done | median)
  done
  awk -v f="$(basename "$file")" -v o="${ms[ours]}" -v d="${ms[default]}" -v g="${ms[generic]}" \
    'BEGIN {printf "%-24s %9.1f %9.1f %9.1f %8.3f %8.3f\n", f, o, d, g, o / d, o / g}'
done
