#!/usr/bin/python3
"""Double-precision models of the onset features and the tempo tracker.

usage:
  onset_reference.py windows FFT_SIZE RATE            one line per band: first bin, then weights
  onset_reference.py detection FRAMES OUT beat|tempo  FRAMES: float32, 24 values per frame;
                                                      OUT: float64 outputs, band-major, all blocks
                                                      and the flush joined
  onset_reference.py tracker VALUES OUT RATE MIN MAX  VALUES: float32 detection values pushed in
                                                      batches of 6848, then flushed; OUT: text,
                                                      "H" + histogram per call, then one line per
                                                      frame: its candidate lags and scores
"""
import sys

import numpy as np
from scipy.signal import lfilter

BANDS = [(50, 80), (150, 100), (250, 100), (350, 100), (450, 110), (570, 120), (700, 140),
         (840, 150), (1000, 160), (1170, 190), (1370, 210), (1600, 240), (1850, 280), (2150, 320),
         (2500, 380), (2900, 450), (3400, 550), (4000, 700), (4800, 900), (5800, 1100),
         (7000, 1300), (8500, 1800), (10500, 2500), (13500, 3500)]

FILTERS = {
    'beat': ([0.0939802602, 0.375921041, 0.563881576, 0.375921041, 0.0939802602],
             [1, -7.81009021e-06, 0.48602882, -1.63789582e-06, 0.0176648013]),
    'tempo': ([0.000254399987, 0.00101759005, 0.00152637996, 0.00101759005, 0.000254399987],
              [1, -3.28338122, 4.09590149, -2.29503512, 0.486585051]),
}


def windows(n, rate):
    out = []
    spacing = rate * 0.5 / (n * 0.5 + 1)
    for centre, width in BANDS:
        lo, hi = centre - width, centre + width
        first = max(1, int(np.floor(lo / spacing)))
        last = int(np.ceil(hi / spacing))
        f = rate / n * np.arange(first, last + 1)
        w = np.where(f <= centre, (f - lo) / (centre - lo), (hi - f) / (hi - centre))
        w = np.maximum(w, 0.0)
        out.append((first, w / w.sum()))
    return out


def zero_phase(b, a, u):
    v = lfilter(b, a, u)
    return lfilter(b, a, v[::-1])[::-1]


def detection(frames, kind):
    b, a = FILTERS[kind]
    length, margin = 6920, 36
    outputs = [[] for _ in range(24)]
    buffers = np.zeros((24, length + margin))
    write = margin

    def block(w):
        nonlocal buffers
        context = buffers[:, w - 72:w].copy()
        for band in range(24):
            u = zero_phase(b, a, buffers[band, :w])
            d = np.maximum(0.0, np.diff(u))
            outputs[band].append(d[margin - 1:w - margin - 1])
        buffers = np.zeros((24, length + margin))
        buffers[:, :72] = context
        return 72

    for values in frames:
        buffers[:, write] = values
        write += 2
        if write == length:
            write = block(write)
    block(write + margin)
    return np.array([np.concatenate(o) if o else np.zeros(0) for o in outputs])


class Tracker:
    def __init__(self, rate, min_bpm, max_bpm):
        hop = int(rate / 86.1328125)
        self.rate = float(np.float32(rate / (hop * 0.5)))
        per_minute = int(np.float32(self.rate) * np.float32(60.0))
        self.min_lag, self.max_lag = per_minute // max_bpm, per_minute // min_bpm
        self.h = 1.5 * self.rate
        self.d0 = max(self.min_lag // 2, 2) - 1
        self.n = self.max_lag - self.d0 + 1
        self.lags = self.d0 + np.arange(self.n)
        self.g = 0.5 ** (self.lags / self.h)
        self.floor = np.array([self.noise_floor(i) for i in range(self.n)])
        self.alpha = 0.5 ** (1.0 / self.h)
        self.u = int(7 * self.rate * 1.5)
        self.k = self.max_lag + int(self.u + self.rate * 60)
        self.r = self.k + self.max_lag
        self.b = int(self.rate * 60)
        self.ring = np.zeros((self.r, self.n))
        self.power = np.zeros(self.r)
        self.fib, self.lbo, self.c = 0, self.max_lag, self.max_lag - 1

    def noise_floor(self, i):
        a, b = 1 - self.g[i], self.g[i]
        m = int(self.h * 10) // int(self.lags[i])
        v = np.zeros(m + 1)
        v[(m + 1) // 2] = a
        for k in range((m + 1) // 2 + 1, m):
            v[k] = b * v[k - 1]
        for k in range(m - 1, -1, -1):
            v[k] = b * v[k + 1] + a * v[k]
        return float(np.sum(v * v))

    def feed(self, values):
        cols = np.arange(self.n)
        for x in values:
            self.c = (self.c + 1) % self.r
            self.ring[self.c] = self.ring[(self.c - self.lags) % self.r, cols] * self.g + (1 - self.g) * x
            self.power[self.c] = x * x * (1 - self.alpha) + self.power[(self.c - 1) % self.r] * self.alpha
            self.fib += 1

    def backward(self, a, bound):
        s = 0.0
        for t in range(a):
            s = self.power[(self.c - t) % self.r] * (1 - self.alpha) + s * self.alpha
        self.power[(self.c - a + 1) % self.r] = s
        f = (self.c - a) % self.r
        cols = np.arange(self.n)
        while f != bound:
            self.ring[f] = (1 - self.g) * self.ring[f] + self.ring[(f + self.lags) % self.r, cols] * self.g
            self.power[f] = self.power[f] * (1 - self.alpha) + self.power[(f + 1) % self.r] * self.alpha
            f = (f - 1) % self.r

    def analyse(self, start, end):
        frames = (end - start) % self.r
        m = self.max_lag
        # Rows start − m … end + m in time order; window energies from running sums of squares.
        rows = (start - m + np.arange(frames + 2 * m + 1)) % self.r
        sums = np.concatenate([np.zeros((1, self.n)), np.cumsum(self.ring[rows] ** 2, axis=0)])
        k = np.arange(frames)[:, None]
        cols = np.arange(self.n)[None, :]
        lags = self.lags[None, :]
        energy = sums[k + m + lags + 1, cols] - sums[k + m - lags + 1, cols]
        p = np.maximum(self.power[(start + np.arange(frames)) % self.r], 0.05)[:, None]
        score = np.maximum(0.0, (energy / (2 * lags) / p - self.floor) / (1 - self.floor))
        weighted = score.copy()
        for i in range(self.n):
            if self.lags[i] >= self.min_lag:
                j = max(self.lags[i] // 2, 1) - self.d0
                w = np.where(score[:, j] >= score[:, j + 1], score[:, j], score[:, j + 1])
                weighted[:, i] *= np.maximum(w, 0.001)
        kept = weighted[:, self.min_lag - self.d0:]
        hist = np.sum(np.log(kept + 0.01), axis=0)
        return [self.pick(row) for row in kept], hist

    @staticmethod
    def pick(s):
        rise = np.concatenate([[s[0]], np.diff(s)])
        if len(s) > 1:
            rise[0] = -rise[1]
        rise = np.maximum(rise, 0.0)
        top = rise.max()
        if top < 0.005:
            return []
        chosen = [k for k in range(len(s)) if rise[k] >= 0.25 * top]
        return [] if len(chosen) > 16 else [(k, s[k]) for k in chosen]

    def push(self, values):
        first = min(len(values), self.k - self.fib)
        self.feed(values[:first])
        result = None
        if self.fib == self.k:
            self.backward(self.u, (self.c + self.lbo) % self.r)
            self.fib, self.lbo = self.max_lag + self.u, 2 * self.max_lag
            result = self.analyse((self.c + self.max_lag + 1) % self.r, (self.c - self.max_lag - self.u + 1) % self.r)
        self.feed(values[first:])
        return result

    def flush(self):
        m = self.k - self.fib
        if m == 0:
            return None
        if m > self.u:
            frames = self.fib
            s, e = (self.c - frames + 1) % self.r, (self.c + 1) % self.r
            self.feed(np.zeros(self.u))
            self.backward(self.u, (self.c - self.fib) % self.r)
            return self.analyse(s, e)
        self.feed(np.zeros(m))
        s2 = (self.c - self.max_lag - self.u + 1) % self.r
        self.backward(self.u, (self.c + self.lbo) % self.r)
        picked, _ = self.analyse((self.c + self.max_lag + 1) % self.r, s2)
        rest = self.u - m + self.max_lag
        self.feed(np.zeros(rest))
        self.backward(0, s2)
        more, hist = self.analyse(s2, (s2 + rest) % self.r)
        return picked + more, hist


def main():
    mode = sys.argv[1]
    if mode == 'windows':
        for first, w in windows(float(sys.argv[2]), float(sys.argv[3])):
            print(first, ' '.join(repr(float(x)) for x in w))
    elif mode == 'detection':
        frames = np.fromfile(sys.argv[2], dtype='<f4').reshape(-1, 24).astype(np.float64)
        detection(frames, sys.argv[4]).astype('<f8').tofile(sys.argv[3])
    elif mode == 'tracker':
        values = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64)
        tracker = Tracker(int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
        with open(sys.argv[3], 'w') as out:
            results = [tracker.push(values[i:i + 6848]) for i in range(0, len(values), 6848)]
            results.append(tracker.flush())
            for result in results:
                if result is None:
                    continue
                picked, hist = result
                out.write('H ' + ' '.join(repr(float(x)) for x in hist) + '\n')
                for frame in picked:
                    out.write(' '.join('%d %r' % (k + tracker.min_lag, float(v)) for k, v in frame) + '\n')


if __name__ == '__main__':
    main()
