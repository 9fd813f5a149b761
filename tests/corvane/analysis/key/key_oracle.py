#!/usr/bin/python3
"""Independent model of the key analyser: the chromagram from numpy's FFT, the two-stage match
and the mode from the treble's thirds and sixths.

Usage:
  key_oracle.py analyse RATE CHANNELS FILE...
      FILE holds interleaved little-endian 32-bit floats. For each file prints:
        file NAME
        key K             the answer (-1 for no key)
        margin M          how clear the answer is (0 without a key): the smaller of the best
                          minus the second-best score over the 24 keys and the gaps that decide
                          the mode (between the treble's thirds above the tonic, between its
                          sixths, and of the louder third from 40 times the softer), over its
                          largest value
        frames F          spectra added
        bass v0 .. v11    the folded bass chroma (absent without frames)
        treble v0 .. v11  the folded treble chroma (absent without frames)
  key_oracle.py kernels SIZE RATE
      For each of the 72 semitones: "BIN START w0 w1 ..." (the weights over consecutive FFT bins).
  key_oracle.py match
      Reads lines of 24 values (bass then treble chroma) and prints "KEY MARGIN" for each.
"""
import math
import sys

import numpy as np

F32 = np.float32
OCTAVES = 6
REFERENCE_OFFSET = 3
# A third at least this many times the other names the mode whatever the sixths.
THIRDS_ALONE = 40.0

RAW = np.array([
    [6.3172, 2.0028, 3.5755, 2.3217, 4.6656, 3.9786, 2.5164, 5.8205, 2.5377, 3.9463, 2.3564, 3.4310],
    [6.3422, 2.0108, 3.6940, 2.2142, 4.6309, 4.1615, 2.5767, 5.1531, 2.4523, 3.8781, 3.4973, 2.3419],
    [6.1326, 2.5167, 3.7045, 5.0804, 2.8674, 3.6803, 2.6264, 5.9676, 3.5341, 2.7456, 4.2714, 3.2066],
    [6.3390, 2.0107, 3.5944, 2.3253, 4.6834, 3.9655, 2.5242, 5.8282, 2.5331, 3.9535, 2.3677, 3.4460],
    [6.3620, 2.0042, 3.6819, 2.2069, 4.6437, 4.1479, 2.5682, 5.1641, 2.4442, 3.8654, 3.4859, 2.3342],
    [6.1125, 2.5085, 3.6924, 5.0638, 2.7219, 3.6682, 2.6178, 5.8337, 3.5225, 2.7366, 4.2574, 3.2144],
]).reshape(2, 3, 12)

PATTERN = np.array([
    [0.3320, 0.2710, 0.2880, 0.2883, 0.2708, 0.3166, 0.2585, 0.3141, 0.2862, 0.2756, 0.2922, 0.2610],
    [0.3287, 0.2629, 0.2997, 0.2857, 0.2734, 0.3101, 0.2592, 0.3187, 0.2794, 0.2825, 0.2899, 0.2643],
    [0.3142, 0.2712, 0.3021, 0.2627, 0.2979, 0.3032, 0.2710, 0.3029, 0.2666, 0.3098, 0.2769, 0.2790],
    [0.3347, 0.2739, 0.2740, 0.2991, 0.2623, 0.3247, 0.2603, 0.3090, 0.2954, 0.2599, 0.2999, 0.2573],
    [0.3340, 0.2638, 0.2895, 0.2964, 0.2625, 0.3194, 0.2589, 0.3163, 0.2864, 0.2675, 0.2989, 0.2576],
    [0.3256, 0.2668, 0.2995, 0.2677, 0.2915, 0.3123, 0.2601, 0.3039, 0.2657, 0.3053, 0.2850, 0.2718],
    [0.3090, 0.2879, 0.2745, 0.3022, 0.2727, 0.3030, 0.2766, 0.2946, 0.3035, 0.2681, 0.2944, 0.2735],
    [0.3092, 0.2808, 0.2833, 0.3017, 0.2709, 0.3025, 0.2754, 0.2978, 0.2986, 0.2707, 0.2970, 0.2723],
    [0.3123, 0.2798, 0.2890, 0.2830, 0.2849, 0.3060, 0.2714, 0.2956, 0.2838, 0.2920, 0.2892, 0.2743],
    [0.3421, 0.2535, 0.2964, 0.2831, 0.2773, 0.3181, 0.2435, 0.3271, 0.2747, 0.2845, 0.2904, 0.2561],
    [0.3372, 0.2461, 0.3097, 0.2778, 0.2822, 0.3075, 0.2493, 0.3312, 0.2653, 0.2926, 0.2867, 0.2615],
    [0.3142, 0.2686, 0.3082, 0.2524, 0.3119, 0.2953, 0.2675, 0.3073, 0.2598, 0.3212, 0.2646, 0.2816],
    [0.3292, 0.2718, 0.2811, 0.2989, 0.2657, 0.3218, 0.2530, 0.3085, 0.2927, 0.2687, 0.3062, 0.2539],
    [0.3306, 0.2613, 0.2945, 0.2927, 0.2704, 0.3150, 0.2539, 0.3150, 0.2851, 0.2727, 0.3066, 0.2537],
    [0.3172, 0.2675, 0.3052, 0.2660, 0.2932, 0.3091, 0.2608, 0.3093, 0.2670, 0.3063, 0.2841, 0.2700],
    [0.3151, 0.2779, 0.2739, 0.3168, 0.2572, 0.3098, 0.2669, 0.3027, 0.3027, 0.2564, 0.3110, 0.2627],
    [0.3171, 0.2703, 0.2849, 0.3120, 0.2561, 0.3121, 0.2647, 0.3070, 0.2933, 0.2643, 0.3124, 0.2590],
    [0.3237, 0.2647, 0.2947, 0.2854, 0.2848, 0.3072, 0.2585, 0.3124, 0.2773, 0.2900, 0.2893, 0.2688],
]).reshape(2, 3, 3, 12)

# Camelot numbers by pitch class counted from A: (major, minor).
CAMELOT_FROM_A = [(22, 7), (17, 2), (12, 9), (19, 4), (14, 11), (21, 6),
                  (16, 1), (23, 8), (18, 3), (13, 10), (20, 5), (15, 0)]


def frame_size(rate):
    order = int(math.log2(rate) - 1)
    size = 2 ** order
    return size, int(size * 0.25)


def kernels(size, rate):
    """Raised-cosine kernels of the 72 semitones from C1: (first FFT bin, weights) each."""
    width_factor = F32((2.0 ** (1.0 / 12.0) - 1.0) * 0.8)
    # Single precision step by step: the narrow kernels of the low notes are sensitive to the
    # last bits of their centre.
    base = F32(27.5) * F32(2.0 ** (REFERENCE_OFFSET / 12.0))
    result = []
    for octave in range(OCTAVES):
        for pitch in range(12):
            note = F32(2.0 ** (pitch / 12.0)) * (base * F32(2.0 ** octave))
            centre = F32(size) * note / F32(rate)
            width = width_factor * centre
            low = centre - width / F32(2)
            first, last = math.ceil(low), math.floor(low + width)
            # The phase is taken in single precision as the analyser does: a kernel only one or
            # two bins wide is sensitive to it.
            bins = np.arange(first, last + 1).astype(F32)
            weights = 1.0 - np.cos(((bins - low) * F32(2.0 * math.pi) / width).astype(np.float64))
            if weights.size and weights.sum() != 0:
                weights = weights / weights.sum() * float(note)
            result.append((first, weights.astype(F32)))
    return result


def spectra_power(mono, size, hop):
    """Power spectra of the Hann-windowed frames centred on 0, hop, 2 hop, ... (zeros before the
    start), as many as are complete; doubled amplitudes, DC and Nyquist packed into bin 0."""
    window = (0.5 * (1.0 - np.cos(2.0 * math.pi * np.arange(size) / (size - 1)))).astype(F32)
    padded = np.concatenate([np.zeros(size // 2, dtype=F32), mono.astype(F32)])
    count = 0 if mono.size < size // 2 else (mono.size - size // 2) // hop + 1
    for j in range(count):
        frame = padded[j * hop:j * hop + size] * window
        spectrum = np.fft.rfft(frame.astype(np.float64)) * 2.0
        real = spectrum.real.copy()
        imag = spectrum.imag.copy()
        imag[0] = real[size // 2]
        real[size // 2] = 0.0
        imag[size // 2] = 0.0
        yield (real ** 2 + imag ** 2)


def chroma(mono, rate):
    size, hop = frame_size(rate)
    kernel_list = kernels(size, rate)
    total = np.zeros(72)
    frames = 0
    for power in spectra_power(mono, size, hop):
        if any(first + len(w) > power.size for first, w in kernel_list):
            continue
        total += [np.dot(w.astype(np.float64), power[first:first + len(w)]) for first, w in kernel_list]
        frames += 1
    if frames == 0:
        return None, 0
    bass = np.zeros(72)
    treble = np.zeros(72)
    bass[18 - REFERENCE_OFFSET:18 - REFERENCE_OFFSET + 14] = total[18 - REFERENCE_OFFSET:32 - REFERENCE_OFFSET]
    treble[32 - REFERENCE_OFFSET:] = total[32 - REFERENCE_OFFSET:]
    return (bass.reshape(6, 12).sum(axis=0) / 6.0, treble.reshape(6, 12).sum(axis=0) / 6.0), frames


def similarity(a, b):
    na, nb = np.dot(a, a), np.dot(b, b)
    if na <= 0 or nb <= 0:
        return 0.0
    return np.dot(a, b) / (math.sqrt(na) * math.sqrt(nb))


def scores(pair):
    """The 3 x 12 scores (type, tonic), or None for a chroma without energy."""
    result = np.ones((3, 12))
    for variant in range(2):
        c = np.asarray(pair[variant], dtype=np.float64)
        if not np.dot(c, c) > 0:
            return None
        stage1 = np.array([[similarity(c, np.roll(RAW[variant][t], j)) for j in range(12)]
                           for t in range(3)])
        stage1 /= stage1[0][0]
        for i in range(3):
            for k in range(12):
                t_value = 1.0
                for t in range(3):
                    t_value *= similarity(stage1[t], np.roll(PATTERN[variant][i][t], k))
                result[i][k] *= t_value ** 3 * stage1[i][k]
    return result


def decide(result, treble):
    """The key and its margin: the smaller of the gap between the best and second-best of the 24
    scores and the gaps (relative to the treble's largest value) that decide the mode of the
    chosen tonic: the louder third names it unless the sixths lean the other way and the louder
    third is under 40 times the softer; then, and for equal thirds, the scores' type does."""
    if result is None:
        return -1, 0.0
    best_type = 0
    best_value = result[0].max()
    for i in (1, 2):
        if result[i].max() >= best_value:
            best_type, best_value = i, result[i].max()
    tonic = int(np.argmax(result[best_type]))
    treble = np.asarray(treble, dtype=np.float64)
    minor_third, major_third = treble[(tonic + 3) % 12], treble[(tonic + 4) % 12]
    minor_sixth, major_sixth = treble[(tonic + 8) % 12], treble[(tonic + 9) % 12]
    louder, softer = max(minor_third, major_third), min(minor_third, major_third)
    minor = best_type == 2
    if minor_third != major_third:  # equal thirds (none in the treble) leave the scores' mode
        thirds_minor = minor_third > major_third
        sixths_disagree = major_sixth > minor_sixth if thirds_minor else minor_sixth > major_sixth
        if not (sixths_disagree and louder < THIRDS_ALONE * softer):
            minor = thirds_minor
    key = CAMELOT_FROM_A[(tonic + REFERENCE_OFFSET) % 12][1 if minor else 0]
    by_key = {}
    for i in range(3):
        for k in range(12):
            camelot = CAMELOT_FROM_A[(k + REFERENCE_OFFSET) % 12][1 if i == 2 else 0]
            by_key[camelot] = max(by_key.get(camelot, -np.inf), result[i][k])
    ordered = sorted(by_key.values(), reverse=True)
    margin = ordered[0] - ordered[1]
    if minor_third != major_third:
        gaps = [abs(minor_third - major_third), abs(louder - THIRDS_ALONE * softer)]
        if minor_sixth != major_sixth:
            gaps.append(abs(minor_sixth - major_sixth))
        margin = min(margin, min(gaps) / treble.max())
    return key, margin


def main():
    command = sys.argv[1]
    if command == "kernels":
        for b, (first, weights) in enumerate(kernels(int(sys.argv[2]), int(sys.argv[3]))):
            print(b, first, " ".join("%.9g" % w for w in weights))
    elif command == "match":
        for line in sys.stdin:
            values = [float(v) for v in line.split()]
            if len(values) != 24:
                continue
            key, margin = decide(scores((values[:12], values[12:])), values[12:])
            print(key, "%.9g" % margin)
    elif command == "analyse":
        rate, channels = int(sys.argv[2]), int(sys.argv[3])
        for name in sys.argv[4:]:
            samples = np.fromfile(name, dtype="<f4").reshape(-1, channels)
            total = samples[:, 0].copy()
            for c in range(1, channels):
                total = (total + samples[:, c]).astype(F32)
            mono = (total.astype(np.float64) * (1.0 / channels)).astype(F32)
            pair, frames = chroma(mono, rate) if rate >= 3000 else (None, 0)
            key, margin = decide(scores(pair) if pair is not None else None,
                                 pair[1] if pair is not None else None)
            print("file", name)
            print("key", key)
            print("margin %.9g" % margin)
            print("frames", frames)
            if pair is not None:
                print("bass", " ".join("%.9g" % v for v in pair[0]))
                print("treble", " ".join("%.9g" % v for v in pair[1]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
