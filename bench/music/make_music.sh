#!/usr/bin/env bash
# Makes the benchmarks' real music in FOLDER: a General MIDI piece of SECONDS (default 300)
# rendered by fluidsynth with drums (music.wav, 44.1 kHz stereo 16-bit), as FLAC and as MP3 at the
# lame settings the decoder benchmark compares: 128, 192 and 320 kbit/s and -V 2, joint stereo,
# and as Layer II (twolame, 192 kbit/s joint stereo).
#   make_music.sh FOLDER [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder=$1
seconds=${2:-300}
mkdir -p "$folder"
cd "$folder"
/usr/bin/python3 "$here/make_music.py" music.mid "$seconds" 1
fluidsynth -ni -q -R 0 -C 0 -g 0.6 -r 44100 -T wav -O s16 -F full.wav \
  /usr/share/sounds/sf2/FluidR3_GM.sf2 music.mid >/dev/null 2>&1
sox -D full.wav music.wav trim 0 "$seconds"
rm -f full.wav
flac --silent -f -o music.flac music.wav
for setting in "-b 128" "-b 192" "-b 320" "-V 2"; do
  name=music_$(echo "$setting" | tr -d ' -').mp3
  lame --quiet -m j $setting music.wav "$name"
done
twolame --quiet -m j -b 192 music.wav music_layer2.mp2
