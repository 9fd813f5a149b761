#!/usr/bin/env bash
# Configures and builds one flavour of the project: build.sh [release|asan|tsan] [cmake --build args]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
compilers=()
shift || true

case "$flavour" in
  release) sanitize="" ;;
  asan) sanitize="address" ;;
  tsan) sanitize="thread" ;;
  fuzz) sanitize="fuzz"; compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "build.sh: unknown flavour '$flavour'" >&2; exit 2 ;;
esac

# A warm ccache makes a fresh clone cheap to build; its cache lives outside the clone.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/corvane-ccache}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros
build="$root/build/$flavour"
cmake -S "$root" -B "$build" -G Ninja -DCORVANE_SANITIZE="$sanitize" "${compilers[@]}" >/dev/null
cmake --build "$build" "$@"
