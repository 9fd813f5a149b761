#!/usr/bin/env bash
# Installs what the project needs, builds the release flavour and renders one song through the
# plug-in in corvane-host, the project's command-line VST2 host:
#   scripts/render.sh [SONG]
# Without SONG corvane-host makes a 30 s demo with sox (120 BPM clicks under plucked C major
# chords). The plug-in loads and analyses the song, lays slices on its pads automatically, and the
# host plays the pads that hold one for 8 s. The output buses go to render/<bus>.wav; standard
# output carries one JSON summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" release >&2  # standard output carries only the summary
arguments=(render)
if [ -n "${1:-}" ]; then
  arguments+=(--song "$1")
fi
exec "$root/build/release/bin/corvane-host" "${arguments[@]}"
