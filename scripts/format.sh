#!/usr/bin/env bash
# Keeps the C++ sources in the layout of .clang-format: format.sh check [paths] reports every file
# that differs and fails; format.sh fix [paths] rewrites them in place. Without paths it takes every
# tracked .h and .cpp file below src, tests, bench, fuzz and tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
case "$mode" in
  check | fix) ;;
  *) echo "usage: format.sh check|fix [paths...]" >&2; exit 2 ;;
esac
formatter=${CLANG_FORMAT:-clang-format}
command -v "$formatter" >/dev/null || { echo "format.sh: $formatter not found (scripts/setup.sh installs it)" >&2; exit 2; }

cd "$root"
[ $# -gt 0 ] || set -- src tests bench fuzz tools
mapfile -t files < <(git ls-files -- "$@" | grep -E '\.(h|cpp)$' || true)
[ ${#files[@]} -gt 0 ] || exit 0

if [ "$mode" = fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 "$formatter" --style=file -i
  exit 0
fi
unformatted=()
for file in "${files[@]}"; do
  "$formatter" --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'format.sh: not formatted: %s\n' "${unformatted[@]}" >&2
  echo "format.sh: run 'scripts/format.sh fix' to format them" >&2
  exit 1
fi
