#!/usr/bin/python3
"""Independent model of the band-energy analyser, the overview colours and the region detection.

usage: band_reference.py bands|regions RAW CHANNELS RATE SIZE
RAW holds interleaved little-endian float32 samples. "bands" prints one line of eight band powers
(divided by size squared) per frame; "regions" prints one line "start end" per region (seconds).
The spectra are taken in double precision with numpy's FFT; what the analyser does in single
precision (the down-mix, the window, the bin frequencies, the colour formula) is done here in
float32 as well.
"""
import sys

import numpy as np

EDGES = [170.0, 340.0, 680.0, 1360.0, 2720.0, 5440.0, 10880.0]
f32 = np.float32


def mono(raw, channels):
    x = np.fromfile(raw, dtype='<f4').reshape(-1, channels)
    total = np.zeros(x.shape[0], dtype=f32)
    for c in range(channels):
        total = (total + x[:, c]).astype(f32)
    return (total.astype(np.float64) * (1.0 / channels)).astype(f32), x


def bands(samples, rate, size):
    n = size
    window = (0.5 * (1.0 - np.cos(2.0 * np.arccos(-1.0) * np.arange(n) / (n - 1)))).astype(f32)
    padded = np.concatenate([np.zeros(n // 2, dtype=f32), samples])
    frame_count = (len(samples) - n // 2) // n + 1 if len(samples) >= n // 2 else 0
    # Band of every bin k = 1 … N/2 from its float32-accumulated frequency (k − 1) × Δ.
    delta = f32(f32(rate) / f32(size))
    frequency = f32(0.0)
    band_of = np.zeros(n // 2 + 1, dtype=int)
    for k in range(1, n // 2 + 1):
        band_of[k] = sum(1 for e in EDGES if frequency > f32(e))
        frequency = f32(frequency + delta)
    out = []
    for j in range(frame_count):
        frame = padded[j * n: j * n + n]
        windowed = (frame * window).astype(f32).astype(np.float64)
        spectrum = np.fft.rfft(windowed)
        real = 2.0 * spectrum.real
        imag = 2.0 * spectrum.imag
        imag[0] = 2.0 * spectrum[n // 2].real
        real[n // 2] = 0.0
        imag[n // 2] = 0.0
        power = imag * imag + real * real
        sums = np.bincount(band_of[1:], weights=power[1:], minlength=8)
        out.append(sums / float(size * size))
    return np.array(out).reshape(-1, 8)


def colour(e):
    e = np.asarray(e, dtype=f32)
    with np.errstate(divide='ignore', invalid='ignore'):
        lifted = np.maximum(f32(0.0), (np.log(e).astype(f32) + f32(9.21)).astype(f32))
    lifted = np.nan_to_num(lifted, nan=0.0).astype(f32)
    level = (lifted * lifted).astype(f32)
    red = f32(f32(f32(0.018) * level[0]) + f32(f32(0.012) * level[1]))
    red = f32(red + f32(f32(0.006) * level[2]))
    green = f32(f32(f32(0.012) * level[2]) + f32(f32(0.018) * level[3]))
    green = f32(green + f32(f32(0.012) * level[4]))
    blue = f32(f32(f32(0.006) * level[4]) + f32(f32(0.012) * level[5]))
    blue = f32(f32(blue + f32(f32(0.018) * level[6])) + f32(f32(0.024) * level[7]))
    return red, green, blue


def regions(samples, raw_frames, rate):
    values = bands(samples, rate, 512).astype(f32)
    peak = float(np.max(np.abs(raw_frames))) if raw_frames.size else 0.0
    if 0.0 < peak < 0.95:
        gain = f32(f32(1.0) / f32(peak)) ** 2
        values = (values * f32(gain)).astype(f32)
    frame_count = values.shape[0]
    if frame_count <= 1:
        return []
    duration = raw_frames.shape[0] / float(rate)
    e = duration / frame_count
    g = int(np.ceil(max(0.5, e) / e))
    found, is_open, h = [], False, 0
    while True:
        m = min(h + g, frame_count)
        means = []
        for b in range(8):
            s = f32(0.0)
            for frame in range(h, m):
                s = f32(s + values[frame, b])
            means.append(f32(s / f32(m - h)))
        r, gr, bl = [min(f32(c + f32(0.2)), f32(1.0)) for c in colour(means)]
        brightness = f32(f32(f32(f32(0.7152) * gr) + f32(f32(0.2126) * r)) + f32(f32(0.0722) * bl))
        if f32(0.26) <= brightness < f32(0.49):
            end = min(m * e, duration)
            if is_open:
                found[-1][1] = end
            else:
                found.append([h * e, end])
                is_open = True
        else:
            is_open = False
        h += g
        if not h + 1 < frame_count:
            break
    return found


def main():
    mode, raw, channels, rate, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
    samples, frames = mono(raw, channels)
    if mode == 'bands':
        for row in bands(samples, rate, size):
            print(' '.join(repr(float(v)) for v in row))
    else:
        for start, end in regions(samples, frames, int(rate)):
            print(repr(start), repr(end))


if __name__ == '__main__':
    main()
