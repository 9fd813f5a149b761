#!/usr/bin/env bash
# Makes the metronome's two clicks (16-bit stereo PCM, 44100 Hz, 11025 frames): a short sine burst,
# high for the first beat of a bar, low for the others. Without dither the output is the same on
# every run, so the checked-in files can be made again and compared.
set -euo pipefail
cd "$(dirname "$0")"
click() {
  sox -D -n -r 44100 -b 16 -e signed-integer -c 2 "$1" synth 0.25 sine "$2" fade q 0.001 0.25 0.23 vol 0.7
}
click metronome_sound_01_high.wav 1760
click metronome_sound_01_low.wav 880
