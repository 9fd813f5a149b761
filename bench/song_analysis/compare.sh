#!/usr/bin/env bash
# Compares two builds of corvane-analyse on the same files: each file's JSON without "cpu_seconds"
# must be the same from both, and each build's whole-process CPU (perf stat task-clock, pinned to
# one core) is the median of RUNS (default 5) runs, the two builds' runs interleaved so that a
# change in the machine's load falls on both. Prints milliseconds, times real time and the ratio:
#   compare.sh BASE_ANALYSE NEW_ANALYSE CORE FILE... (RUNS in the environment)
set -euo pipefail
base=$1
new=$2
core=$3
shift 3
runs=${RUNS:-5}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cpu_ms() {  # task-clock of one run, in milliseconds
  perf stat -x, -e task-clock taskset -c "$core" "$1" "$2" 2>&1 >/dev/null |
    awk -F, '/task-clock/ {printf "%.1f\n", $1}'
}
result() { "$1" "$2" | sed 's/, "cpu_seconds": [^}]*//'; }
seconds_of() {  # the song's length from the driver's JSON
  sed -n 's/^{"frames": \([0-9]*\), "rate": \([0-9.]*\),.*/\1 \2/p' | awk '{print $1 / $2}'
}
status=0
printf '%-28s %9s %9s %8s %8s %7s %s\n' file base_ms new_ms base_x new_x ratio json
for file in "$@"; do
  same=same
  before=$(result "$base" "$file")
  if [ "$before" != "$(result "$new" "$file")" ]; then
    same=DIFFERENT
    status=1
  fi
  seconds=$(echo "$before" | seconds_of)
  declare -a b=() n=()
  for _ in $(seq "$runs"); do
    b+=("$(cpu_ms "$base" "$file")")
    n+=("$(cpu_ms "$new" "$file")")
  done
  bm=$(printf '%s\n' "${b[@]}" | median)
  nm=$(printf '%s\n' "${n[@]}" | median)
  awk -v f="$(basename "$(dirname "$file")")/$(basename "$file")" -v b="$bm" -v n="$nm" \
    -v s="$seconds" -v j="$same" 'BEGIN {
      printf "%-28s %9.1f %9.1f %8.1f %8.1f %7.3f %s\n", f, b, n, s * 1000 / b, s * 1000 / n, n / b, j}'
done
exit "$status"
