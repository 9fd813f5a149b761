#!/usr/bin/python3
"""mir_eval's weighted key score of estimated keys against reference keys.

Reads lines "REFERENCE ESTIMATE", each a key in mir_eval's form ("C# major", "A minor") with the
two keys separated by a tab, and prints the mean weighted score.
"""
import sys

import mir_eval

scores = []
for line in sys.stdin:
    if not line.strip():
        continue
    reference, estimate = line.rstrip("\n").split("\t")
    scores.append(mir_eval.key.weighted_score(reference, estimate))
print("%.6f" % (sum(scores) / len(scores)))
