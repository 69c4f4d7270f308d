#!/usr/bin/python3
"""Independent JSON peer built on Python's json module.

  json_peer.py generate DIR COUNT SEED   write DIR/doc_N.json documents
  json_peer.py compare DIR               for every doc_N.json, each doc_N.<form>
                                         beside it must load to an equal value

Documents hold ASCII and Latin-1 strings (no DEL), integers from -2**63 to
2**64-1, finite doubles, and nesting up to MAX_DEPTH containers.
"""
import json
import math
import os
import random
import struct
import sys

MAX_DEPTH = 512
INT_EDGES = [0, 1, -1, 255, 256, 2**31 - 1, -2**31, 2**32, 2**53 + 1, 2**63 - 1, 2**63, -2**63, 2**64 - 1]
FLOAT_EDGES = [0.5, -0.0, 2.0, 0.1 + 0.2, 0.123456789, 1e300, -1e-300, 5e-324, 1.7976931348623157e308,
               1e19, 2.0**64, -2.0**63, -2.0**63 * 2, 123456789.125]
CHARS = [chr(c) for c in range(0x100) if c != 0x7F]


def rand_float(rng):
    if rng.random() < 0.3:
        return rng.choice(FLOAT_EDGES)
    while True:
        (f,) = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))
        if math.isfinite(f):
            return f


def rand_scalar(rng):
    kind = rng.randrange(7)
    if kind == 0:
        return rng.choice(INT_EDGES) if rng.random() < 0.5 else rng.randint(-2**63, 2**64 - 1)
    if kind == 1:
        return rand_float(rng)
    if kind == 2:
        return "".join(rng.choice(CHARS) for _ in range(rng.randrange(24)))
    return [True, False, None, "ascii only"][kind - 3]


def rand_value(rng, depth):
    if depth >= 6 or rng.random() < 0.45:
        return rand_scalar(rng)
    if rng.random() < 0.5:
        return [rand_value(rng, depth + 1) for _ in range(rng.randrange(6))]
    return {"".join(rng.choice(CHARS) for _ in range(rng.randrange(8))): rand_value(rng, depth + 1)
            for _ in range(rng.randrange(6))}


def deep_value(rng, depth):
    """MAX_DEPTH nested containers, objects and arrays alternating."""
    value = rand_scalar(rng)
    for level in range(depth):
        value = {"k%d" % level: value} if level % 2 else [value, level]
    return value


def generate(directory, count, seed):
    rng = random.Random(seed)
    docs = [deep_value(rng, MAX_DEPTH), {}, [], "only a string", 2**64 - 1, -2**63, 1.5, None]
    while len(docs) < count:
        docs.append({"k": rand_value(rng, 0), "list": [rand_value(rng, 1) for _ in range(8)]})
    for i, doc in enumerate(docs):
        indent = rng.choice([None, 0, 2, 4])
        text = json.dumps(doc, allow_nan=False, indent=indent)
        with open(os.path.join(directory, "doc_%d.json" % i), "w", encoding="ascii") as f:
            f.write(text)


def same(a, b, path="$"):
    """Equality that keeps booleans, null, numbers, strings and containers apart."""
    def kind(v):
        if isinstance(v, bool) or v is None:
            return repr(v)
        if isinstance(v, (int, float)):
            return "number"
        return type(v).__name__
    if kind(a) != kind(b):
        return "%s: %r vs %r" % (path, a, b)
    if isinstance(a, dict):
        if sorted(a) != sorted(b):
            return "%s: keys differ" % path
        for k in a:
            err = same(a[k], b[k], "%s.%r" % (path, k))
            if err:
                return err
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return "%s: lengths differ" % path
        for i, (x, y) in enumerate(zip(a, b)):
            err = same(x, y, "%s[%d]" % (path, i))
            if err:
                return err
        return None
    return None if a == b else "%s: %r vs %r" % (path, a, b)


def compare(directory):
    failures = 0
    checked = 0
    names = sorted(os.listdir(directory))
    for name in names:
        if not name.endswith(".json"):
            continue
        stem = name[:-len(".json")]
        with open(os.path.join(directory, name), encoding="ascii") as f:
            original = json.load(f)
        for other in names:
            if other.startswith(stem + ".") and other != name:
                with open(os.path.join(directory, other), encoding="ascii") as f:
                    written = json.load(f)
                err = same(original, written)
                checked += 1
                if err:
                    failures += 1
                    print("%s differs from %s: %s" % (other, name, err))
    print("compared %d documents, %d differ" % (checked, failures))
    return 1 if failures or checked == 0 else 0


def main(argv):
    if len(argv) == 5 and argv[1] == "generate":
        generate(argv[2], int(argv[3]), int(argv[4]))
        return 0
    if len(argv) == 3 and argv[1] == "compare":
        return compare(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
