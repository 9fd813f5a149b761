#!/usr/bin/python3
"""Writes a General MIDI piece of real music for the benchmarks: drums on channel 10 (kick,
snare, hats, crashes, fills), a bass line, piano chords, a string pad and a lead melody over a
repeating minor/major chord cycle at 112 BPM. The same arguments always give the same file.

    make_music.py OUT.mid [SECONDS] [SEED]
"""
import random
import struct
import sys

TICKS = 480  # per quarter note
BPM = 112


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(out))


def main():
    path = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 300.0
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    bars = int(seconds * BPM / 60.0 / 4.0) + 1
    bar = 4 * TICKS
    events = []  # (tick, order, bytes)

    def note(tick, channel, pitch, velocity, length):
        events.append((tick, 1, bytes([0x90 | channel, pitch, velocity])))
        events.append((tick + length, 0, bytes([0x80 | channel, pitch, 0])))

    # Programs: piano, fingered bass, strings, lead (square), drums need none.
    for channel, program in ((0, 0), (1, 33), (2, 48), (3, 80), (4, 25)):
        events.append((0, 0, bytes([0xC0 | channel, program])))
    events.append((0, 0, bytes([0xB2, 7, 70])))  # strings quieter
    events.append((0, 0, bytes([0xB3, 7, 80])))

    # Chord cycles (root, minor?) of two sections.
    verse = [(57, True), (53, False), (48, False), (55, False)]  # Am F C G
    chorus = [(53, False), (55, False), (57, True), (52, True)]  # F G Am Em
    scale = [0, 2, 3, 5, 7, 8, 10]  # A natural minor, relative to A
    for b in range(bars):
        start = b * bar
        section = (b // 8) % 3
        root, minor = (chorus if section == 2 else verse)[b % 4]
        third = 3 if minor else 4
        triad = [root, root + third, root + 7]
        # Drums: kick on 1 and 3 (plus syncopation), snare on 2 and 4, eighth hats, crash per 8 bars.
        for beat in range(4):
            t = start + beat * TICKS
            if beat in (0, 2):
                note(t, 9, 36, 110, TICKS // 4)
            else:
                note(t, 9, 38, 100 + rng.randint(-8, 8), TICKS // 4)
            for half in range(2):
                note(t + half * TICKS // 2, 9, 42 if rng.random() < 0.85 else 46,
                     70 + rng.randint(-15, 15), TICKS // 4)
        if rng.random() < 0.4:
            note(start + 3 * TICKS + TICKS // 2, 9, 36, 95, TICKS // 4)
        if b % 8 == 0:
            note(start, 9, 49, 100, TICKS)
        if b % 8 == 7:  # a tom fill
            for k, pitch in enumerate((50, 48, 47, 45)):
                note(start + 3 * TICKS + k * TICKS // 4, 9, pitch, 100, TICKS // 4)
        # Bass: root eighths with an octave and fifth now and then.
        for k in range(8):
            pitch = root - 24 + (12 if k == 6 else 7 if k == 3 and rng.random() < 0.5 else 0)
            note(start + k * TICKS // 2, 1, pitch, 95, TICKS // 2 - 20)
        # Piano: chord stabs on the off-beats in the verse, whole-bar chords in the chorus.
        if section == 2:
            for p in triad + [root + 12]:
                note(start, 0, p, 80, bar - 40)
        else:
            for beat in range(4):
                for p in triad:
                    note(start + beat * TICKS + TICKS // 2, 0, p, 70 + rng.randint(0, 15),
                         TICKS // 2 - 30)
        # Strings: the chord held over the bar, an octave up in the second half.
        if section != 0:
            for p in triad:
                note(start, 2, p + 12, 60, bar - 10)
        # Lead: a melody from the scale in the second and third sections; guitar arpeggios else.
        if section != 0:
            t = start
            while t < start + bar:
                length = rng.choice((TICKS // 2, TICKS // 2, TICKS, TICKS // 4 * 3))
                degree = rng.randint(0, 6)
                note(t, 3, 69 + scale[degree] + (12 if rng.random() < 0.2 else 0),
                     85 + rng.randint(-10, 10), min(length, start + bar - t) - 10)
                t += length
        else:
            for k in range(8):
                note(start + k * TICKS // 2, 4, triad[k % 3] + 12, 75, TICKS // 2)

    end = bars * bar + 2 * TICKS
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    track += variable_length(0) + b"\xFF\x51\x03" + struct.pack(">I", 60000000 // BPM)[1:]
    now = 0
    for tick, _, data in events:
        track += variable_length(tick - now) + data
        now = tick
    track += variable_length(max(0, end - now)) + b"\xFF\x2F\x00"
    with open(path, "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS))
        out.write(b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


if __name__ == "__main__":
    main()
