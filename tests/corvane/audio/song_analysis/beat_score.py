#!/usr/bin/python3
"""beat_score.py REFERENCE ESTIMATED: the mir_eval beat F-measure (70 ms window, beats of the
first 5 s trimmed as mir_eval does) of two files of beat times in seconds, one per line."""
import sys

import mir_eval
import numpy as np


def load(path):
    values = np.loadtxt(path, ndmin=1)
    return np.sort(values)


reference = mir_eval.beat.trim_beats(load(sys.argv[1]))
estimated = mir_eval.beat.trim_beats(load(sys.argv[2]))
print("%.6f" % mir_eval.beat.f_measure(reference, estimated))
