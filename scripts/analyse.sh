#!/usr/bin/env bash
# Installs what the project needs, builds the release flavour and analyses one song:
#   scripts/analyse.sh [SONG]
# Without SONG it makes a 30 s demo with sox (120 BPM clicks under plucked C major chords) and
# analyses that. The analysis prints one JSON object (beatgrid, tempo map, key, regions).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" release >&2  # standard output carries only the analysis
song=${1:-}
if [ -z "$song" ]; then
  demo=$(mktemp -d)
  trap 'rm -rf "$demo"' EXIT
  (
    cd "$demo"
    sox -D -n -r 44100 -c 2 -b 16 beat.wav synth 0.03 sine 1046.5 vol 0.6 pad 0 0.47
    sox -D -n -r 44100 -c 2 -b 16 chord.wav synth 2 pluck 130.81 pluck 164.81 pluck 196 pluck 261.63 vol 0.2
    sox -D beat.wav beats.wav repeat 59
    sox -D chord.wav chords.wav repeat 14
    sox -D -m beats.wav chords.wav demo.wav
  )
  song=$demo/demo.wav
fi
"$root/build/release/bin/corvane-analyse" "$song"
