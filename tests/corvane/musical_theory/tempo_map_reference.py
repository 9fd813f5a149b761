#!/usr/bin/python3
"""Reference model of piecewise-constant tempo maps, in exact rational arithmetic.

Usage: tempo_map_reference.py SEED COUNT

Prints COUNT random maps: the operations that build each one, the markers they must give, and
conversions with their expected results. The C++ test replays the operations on a TempoMap and
compares. Ticks: 960 to a quarter note; tick 0 lies at 0 seconds; a marker's tick is the tick
position of its time, counted at the tempo of each stretch it passes (anchored at the last marker
at or before 0 s); a conversion to ticks rounds down, except that a value at most 0.000001 below a
whole number is that number.
"""
import math
import random
import sys
from fractions import Fraction as F

TOLERANCE = F(0.000001)
WHOLE = 3840


def whole_ticks(t):
    r = math.floor(abs(t) + F(1, 2)) * (1 if t >= 0 else -1)  # halves away from zero
    return r if r - t <= TOLERANCE else math.floor(t)


def ticks_per_second(bpm, bnv):
    return bpm * bnv * WHOLE / 60


def beat_ticks(bnv):
    return math.floor(bnv * WHOLE)


def bar_length(num, den):
    return WHOLE // den * num


class Map:
    def __init__(self, bpm, bnv, num, den, start):
        self.tempo = [[start, bpm, bnv, 0]]  # seconds, bpm, beat note value, ticks
        self.signatures = [[start, num, den, 0]]  # seconds, numerator, denominator, ticks
        self.derive()

    def in_force(self, markers, value, index):
        chosen = 0
        for i, m in enumerate(markers):
            if m[index] <= value:
                chosen = i
        return markers[chosen]

    def derive(self):
        self.tempo.sort(key=lambda m: m[0])
        self.signatures.sort(key=lambda m: m[0])
        at_or_before = [i for i, m in enumerate(self.tempo) if m[0] <= 0]
        a = at_or_before[-1] if at_or_before else 0
        s, bpm, bnv, _ = self.tempo[a]
        self.tempo[a][3] = whole_ticks(s * ticks_per_second(bpm, bnv))
        for i in range(a + 1, len(self.tempo)):
            p = self.tempo[i - 1]
            self.tempo[i][3] = p[3] + whole_ticks((self.tempo[i][0] - p[0]) * ticks_per_second(p[1], p[2]))
        for i in range(a - 1, -1, -1):
            m, n = self.tempo[i], self.tempo[i + 1]
            m[3] = n[3] + whole_ticks((m[0] - n[0]) * ticks_per_second(m[1], m[2]))
        for sig in self.signatures:
            sig[3] = self.seconds_to_ticks(sig[0])

    def add_tempo(self, s, bpm, bnv):
        for m in self.tempo:
            if m[0] == s:
                m[1], m[2] = bpm, bnv
                break
        else:
            self.tempo.append([s, bpm, bnv, 0])
        self.derive()

    def remove_tempo(self, s, merge):
        i = [m[0] for m in self.tempo].index(s)
        if merge and 0 < i < len(self.tempo) - 1:
            p, n = self.tempo[i - 1], self.tempo[i + 1]
            # The tempo at which the previous marker reaches the next one's tick at its time.
            p[1] = F(n[3] - p[3]) * 60 / ((n[0] - p[0]) * p[2] * WHOLE)
        del self.tempo[i]
        self.derive()

    def add_signature(self, s, num, den):
        self.signatures.append([s, num, den, 0])
        self.derive()

    def seconds_to_ticks(self, s):
        if s == 0:
            return 0
        m = self.in_force(self.tempo, s, 0)
        if s == m[0]:
            return m[3]
        return m[3] + whole_ticks((s - m[0]) * ticks_per_second(m[1], m[2]))

    def ticks_to_seconds(self, ticks):
        if ticks == 0:
            return F(0)
        m = self.in_force(self.tempo, ticks, 3)
        return m[0] + F(ticks - m[3]) / ticks_per_second(m[1], m[2])

    def bar_start(self, ticks):
        sig = self.in_force(self.signatures, ticks, 3)
        length = bar_length(sig[1], sig[2])
        return sig[3] + length * ((ticks - sig[3]) // length)

    def bar_number(self, ticks):
        sig = self.in_force(self.signatures, ticks, 3)
        length = bar_length(sig[1], sig[2])
        if ticks < sig[3]:
            return (ticks - sig[3]) // length
        bar = 1
        for m, n in zip(self.signatures, self.signatures[1:]):
            if m is sig:
                break
            bar += -((m[3] - n[3]) // bar_length(m[1], m[2]))  # partial bars count whole
        return bar + (ticks - sig[3]) // length

    def beats(self, frm, to):
        c = self.bar_start(self.seconds_to_ticks(frm))
        step = lambda c: beat_ticks(self.in_force(self.tempo, c, 3)[2])
        while frm > self.ticks_to_seconds(c):
            c += step(c)
        times, first = [], 0
        while self.ticks_to_seconds(c) <= to:
            if not times:
                first = (c - self.bar_start(c)) // 960
            times.append(self.ticks_to_seconds(c))
            c += step(c)
        return first, times


def text(x):
    return repr(float(x))


def random_map(rng, out):
    pick = lambda seq: seq[int(rng.random() * len(seq))]
    bnvs = [0.25, 0.25, 0.25, 0.125, 0.5, 0.0625, 1.0]
    tempo = lambda: 40.0 + rng.random() * 200.0
    start = pick([0.0, 0.0, rng.random() * 10.0 - 5.0])
    sig = (pick([1, 2, 3, 4, 4, 5, 6, 7, 12]), pick([1, 2, 4, 4, 8, 16]))
    first = (tempo(), pick(bnvs))
    m = Map(F(first[0]), F(first[1]), sig[0], sig[1], F(start))
    out.append("map %s %s %d %d %s" % (text(first[0]), text(first[1]), sig[0], sig[1], text(start)))

    # Tempo and time-signature changes interleaved, so that signatures see later tempo changes.
    times, signature_times = [start], [start]
    for _ in range(int(rng.random() * 18)):
        roll = rng.random()
        if roll < 0.2:
            s = rng.random() * 130.0 - 10.0
            if any(abs(s - t) < 0.05 for t in signature_times):
                continue
            signature_times.append(s)
            num, den = pick([2, 3, 4, 5, 6, 7, 9, 12]), pick([2, 4, 4, 8])
            m.add_signature(F(s), num, den)
            out.append("addts %s %d %d" % (text(s), num, den))
            continue
        if roll < 0.3:
            s = pick(times)  # replaces the marker there
        else:
            s = rng.random() * 130.0 - 10.0
            if any(abs(s - t) < 0.05 for t in times):
                continue
            times.append(s)
        bpm, bnv = tempo(), pick(bnvs)
        m.add_tempo(F(s), F(bpm), F(bnv))
        out.append("addtempo %s %s %s" % (text(s), text(bpm), text(bnv)))
        if rng.random() < 0.25 and len(m.tempo) > 1:
            gone = float(pick(m.tempo)[0])
            merge = rng.random() < 0.6
            m.remove_tempo(F(gone), merge)
            times.remove(gone)
            out.append("remove %s %d" % (text(gone), int(merge)))

    for t in m.tempo:
        out.append("marker %s %d" % (text(t[0]), t[3]))
    for s in m.signatures:
        out.append("tsmarker %s %d" % (text(s[0]), s[3]))
    seconds = [0.0] + [float(t[0]) for t in m.tempo] + [rng.random() * 150.0 - 15.0 for _ in range(40)]
    for s in seconds:
        out.append("s2t %s %d" % (text(s), m.seconds_to_ticks(F(s))))
    ticks = [0] + [t[3] for t in m.tempo] + [int(rng.random() * 560000) - 40000 for _ in range(40)]
    for t in ticks:
        out.append("t2s %d %s" % (t, text(m.ticks_to_seconds(t))))
    bars = [int(rng.random() * 560000) - 40000 for _ in range(30)]
    for s in m.signatures:
        bars += [s[3] - 1, s[3], s[3] + 1]
    for t in bars:
        out.append("bar %d %d %d" % (t, m.bar_start(t), m.bar_number(t)))
    for _ in range(6):
        frm = rng.random() * 135.0 - 12.0
        to = frm + rng.random() * 25.0
        first, beats = m.beats(F(frm), F(to))
        out.append("beats %s %s %d %d %s" % (text(frm), text(to), first, len(beats),
                                             " ".join(text(b) for b in beats)))
    out.append("end")


def main():
    rng = random.Random(int(sys.argv[1]))
    out = []
    for _ in range(int(sys.argv[2])):
        random_map(rng, out)
    print("\n".join(out))


if __name__ == "__main__":
    main()
