#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and make test fixtures.
# Idempotent; quiet on success; fails loudly.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential clang clang-format libclang-rt-14-dev cmake ninja-build pkgconf ccache googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libgoogle-glog-dev libboost-dev libboost-filesystem-dev libboost-system-dev rapidjson-dev
  zlib1g-dev libtag1-dev libtinyxml2-dev libb64-dev libsqlite3-dev
  libfftw3-dev libflac-dev libvorbis-dev libogg-dev
  # the plug-in framework's modules and the VST2 headers; HTTP and the data server's sockets
  juce-modules-source fst-dev libcurl4-openssl-dev libasio-dev
  # the editor's toolkit; its resource compiler also embeds the metronome sounds
  qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev
  # a real host the plug-in is checked in (headless, through its Lua session tool)
  ardour
  # peers that tests and benchmarks measure against (never linked into the product)
  libmpg123-dev libkissfft-dev librubberband-dev libsamplerate0-dev libsoxr-dev libfluidsynth-dev
  # tools that make and check real files in tests
  sox lame twolame mpg123 flac vorbis-tools ffmpeg fluidsynth fluid-soundfont-gm attr
  python3-mutagen python3-numpy python3-scipy python3-mir-eval libxml2-utils util-linux locales
  sqlite3 openssl python3-jsonschema
  # a virtual X display, for what the framework reads of the screen
  xvfb xauth
  # the TCP echo that the data server's round trip is measured against
  socat
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: installing ${missing[*]} failed" >&2
  exit 1
fi
rm -f "$log"
