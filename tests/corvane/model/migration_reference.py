#!/usr/bin/python3
"""An independent reference of the stored project's migration from version 13 to 32.

  migration_reference.py mutate BASE_DIR CASE_DIR COUNT   writes mutated documents
  migration_reference.py compare SCHEMA CASE_DIR          compares with the product's results

The product's result of CASE_DIR/<n>.json is CASE_DIR/<n>.out.json: {"status": s, "text": t}.
A tempo map made from beats is compared by whether it is empty only.
"""
import json
import math
import os
import random
import sys

import jsonschema

CURRENT = 32


def is_object(v):
    return isinstance(v, dict)


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def is_int32(v):
    return isinstance(v, int) and not isinstance(v, bool) and -2**31 <= v < 2**31


def group(o, name):
    v = o.get(name) if is_object(o) else None
    return v if is_object(v) else None


def number_list(text):
    out = []
    for piece in text.split(","):
        if piece == "":
            continue
        value = leading_number(piece)
        if value is not None and math.isfinite(value):
            out.append(value)
    return out


def leading_number(text):
    s = text.lstrip()
    best = None
    for end in range(len(s), 0, -1):
        candidate = s[:end]
        if candidate.lower().lstrip("+-").startswith(("inf", "nan")):
            continue
        try:
            best = float(candidate)
            break
        except ValueError:
            continue
    return best


def slices(pads):
    for pad in pads:
        s = group(pad, "slice")
        if s is not None:
            yield s


class Step:
    def __init__(self, song_defaults):
        self.defaults = song_defaults

    def run(self, k, doc):
        p = group(doc, "project")
        if p is None:
            return False
        s = group(p, "sourceSong")
        l = group(s, "slicePalette")
        project_only = {20, 24, 31}
        if k in project_only:
            key = {20: "VaporwaveWaveformsActive", 24: "VelocitySensitive", 31: "Quantize"}[k]
            p[key] = False
            return True
        if s is None:
            return True
        needs_palette = {14, 15, 16, 17, 19, 22, 25}
        if k in needs_palette and l is None:
            return False
        if k == 13:
            if "IsScrubbing" not in s:
                return False
            del s["IsScrubbing"]
        elif k == 14:
            if "ActiveSlicePadIndex" not in l:
                return False
            del l["ActiveSlicePadIndex"]
        elif k == 15:
            pads = l.get("slicePad")
            if not isinstance(pads, list):
                return False
            for sl in slices(pads):
                sl["Reverse"] = False
        elif k == 16:
            pads = l.get("slicePad")
            if not isinstance(pads, list):
                return False
            ok = True
            for sl in slices(pads):
                if "Reverse" not in sl or not is_number(sl.get("SourcePosition")) \
                        or not is_number(sl.get("Length")):
                    ok = False
                    continue
                start, span = float(sl["SourcePosition"]), float(sl["Length"])
                end = start + span
                if not (math.isfinite(start) and math.isfinite(end)):
                    ok = False
                    continue
                rev = sl["Reverse"] is True
                del sl["SourcePosition"]
                del sl["Length"]
                sl["StartPosition"] = end if rev else start
                sl["EndPosition"] = start if rev else end
            return ok
        elif k == 17:
            l["KeyboardModeIndex"] = -1
        elif k == 18:
            s["BpmMultiplier"] = 1.0
        elif k == 19:
            l["PolyphonicMode"] = False
        elif k == 21:
            for name in ("SampleFinderResult", "CleanSampleData"):
                if isinstance(s.get(name), str):
                    t = s[name]
                    s[name] = t[:-1] if t.endswith(",") else t
            if isinstance(s.get("BeatGrid"), str):
                s["BeatGrid"] = number_list(s["BeatGrid"])
            if is_int32(s.get("Key")):
                s["Key"] = str(s["Key"])
            l = group(s, "slicePalette")
            if l is None:
                return False
            for name in ("AutoSetModeState", "SlicerSliceLength"):
                if is_int32(l.get(name)):
                    l[name] = str(l[name])
            if isinstance(l.get("CurrentSlicerSlicePositions"), str):
                l["CurrentSlicerSlicePositions"] = number_list(l["CurrentSlicerSlicePositions"])
            pads = l.get("slicePad")
            if not isinstance(pads, list):
                return False
            for sl in slices(pads):
                c = sl.get("Color")
                if isinstance(c, str):
                    sl["Color"] = "#" + c if c else c
        elif k == 22:
            pads = l.get("slicePad")
            if isinstance(pads, list):
                for sl in slices(pads):
                    sl["OutputChannel"] = 0
            l["SelectedParameterTab"] = 0
        elif k == 23:
            if "ViewPeriod" not in s:
                return False
            period = s.pop("ViewPeriod")
            detail = 57.0
            if is_number(period) and math.isfinite(period) and period > 0:
                q = 684.0 / period
                if math.isfinite(q):
                    detail = q
            s["ViewDetail"] = detail
        elif k == 25:
            pads = l.get("slicePad")
            adding = 16
            if not isinstance(pads, list):
                pads = []
                l["slicePad"] = pads
                adding = 32
            for pad in pads:
                if is_object(pad):
                    pad.pop("Momentary", None)
            added = 0
            while added < adding and len(pads) < 32:
                pads.append({"Favourite": False})
                added += 1
        elif k == 26:
            d = self.defaults
            s["GlideDuration"] = d["GlideDuration"]
            s["GlideMode"] = d["GlideMode"]
        elif k == 27:
            beats = s.get("BeatGrid")
            record = []
            if isinstance(beats, list) and beats and isinstance(beats[0], float):
                record = [float(b) for b in beats if is_number(b)]
            bpm = s.get("OriginalBPM") if isinstance(s.get("OriginalBPM"), float) else 0.0
            s["TempoMap"] = "<map>" if len(record) >= 2 and bpm != 0.0 else ""
            s.pop("BeatGrid", None)
        elif k == 28:
            s["SampleRegions"] = ""
            s.pop("CleanSampleData", None)
            s.pop("SampleFinderResult", None)
        elif k == 29:
            s["metronome"] = {"Enabled": False}
        elif k == 30:
            s["PitchShiftingMethod"] = self.defaults["PitchShiftingMethod"]
        return True


def migrate(text, schema, steps):
    try:
        doc = json.loads(text)
    except ValueError:
        return 1, None
    if not is_object(doc):
        return 1, None
    p = doc.get("project")
    version = -1
    if is_object(p) and is_int32(p.get("Version")):
        version = p["Version"]
    if version == -1:
        version = 12
    if version & 0xffffffff > CURRENT:
        return 2, None
    v = version
    while 13 <= v < CURRENT:
        if not steps.run(v, doc):
            break
        v += 1
    p = doc.get("project")
    if is_object(p):
        p.pop("Version", None)
        p["Version"] = CURRENT
    status = 0
    if v != CURRENT:
        status = 1
    elif not jsonschema.Draft4Validator(schema).is_valid(doc):
        status = 1
    return status, doc


def normalise(doc):
    """Tempo maps made from beats compare by whether they are empty."""
    if isinstance(doc, dict):
        out = {}
        for k, v in doc.items():
            if k == "TempoMap" and isinstance(v, str):
                out[k] = "" if v == "" else "<map>"
            else:
                out[k] = normalise(v)
        return out
    if isinstance(doc, list):
        return [normalise(v) for v in doc]
    return doc


def mutate(base_dir, case_dir, count):
    rng = random.Random(20261228)
    bases = []
    for name in sorted(os.listdir(base_dir)):
        with open(os.path.join(base_dir, name)) as f:
            bases.append(json.load(f))

    def objects(node, path):
        if isinstance(node, dict):
            yield path, node
            for k, v in node.items():
                yield from objects(v, path + [k])
        elif isinstance(node, list):
            for i, v in enumerate(node):
                yield from objects(v, path + [i])

    replacements = [None, True, 0, -3, 2.5, "", "x,", "7", [], [1, 2.5], {}, {"a": 1}, 1e300]
    for n in range(count):
        doc = json.loads(json.dumps(rng.choice(bases)))
        for _ in range(rng.randint(1, 3)):
            holders = list(objects(doc, []))
            path, holder = rng.choice(holders)
            if not holder:
                continue
            key = rng.choice(list(holder.keys()))
            action = rng.random()
            if action < 0.4:
                del holder[key]
            elif action < 0.9:
                holder[key] = json.loads(json.dumps(rng.choice(replacements)))
            else:
                holder[key] = [holder[key]] if isinstance(holder[key], dict) else 5
        with open(os.path.join(case_dir, "%04d.json" % n), "w") as f:
            json.dump(doc, f)


def compare(schema_path, case_dir):
    with open(schema_path) as f:
        schema = json.load(f)
    # RapidJSON's regular expressions do not take the region list's pattern: it is skipped.
    schema["properties"]["project"]["properties"]["sourceSong"]["properties"]["SampleRegions"].pop(
        "pattern", None)
    steps = Step({"GlideDuration": 0.0, "GlideMode": "0", "PitchShiftingMethod": "0"})
    failures = 0
    cases = sorted(n for n in os.listdir(case_dir) if not n.endswith(".out.json"))
    for name in cases:
        with open(os.path.join(case_dir, name)) as f:
            text = f.read()
        with open(os.path.join(case_dir, name[:-5] + ".out.json")) as f:
            product = json.load(f)
        status, doc = migrate(text, schema, steps)
        product_doc = json.loads(product["text"]) if product["text"] else None
        if status != product["status"] or normalise(doc) != normalise(product_doc):
            failures += 1
            if failures <= 5:
                print("mismatch in %s: reference %s, product %s" % (name, status, product["status"]))
                print("  reference:", json.dumps(normalise(doc))[:600])
                print("  product:  ", json.dumps(normalise(product_doc))[:600])
    print("%d cases, %d mismatches" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "mutate":
        mutate(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        sys.exit(0)
    sys.exit(compare(sys.argv[2], sys.argv[3]))
