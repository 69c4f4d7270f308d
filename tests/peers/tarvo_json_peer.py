#!/usr/bin/python3
"""Random JSON documents and their checks, with Python's json module as the
independent codec.

gen SEED COUNT      prints COUNT documents, one per line (64-bit integers,
                    doubles, UTF-8 and escaped strings, nesting).
check0 DOCS OURS    every line of OURS read by json.loads equals the document
                    on the same line of DOCS, with integers kept integers.
check1 DOCS OURS    the same after joining the split form of 64-bit numbers
                    ({"__TarvoU64H": h, "__Tarvo64L": l} and the S64 variant);
                    no plain number of OURS lies outside 32 bits.
Prints "OK <count>" and exits 0, or the failures and exits 1.
"""
import json
import math
import random
import sys

M64 = (1 << 64) - 1


def rand_int(rng):
    pick = rng.randrange(8)
    if pick == 0:
        return rng.randrange(10)
    if pick == 1:
        return rng.choice([2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**60 - 1, 2**60, 2**63, 2**64 - 1])
    if pick == 2:
        return rng.choice([-1, -(2**31) + 1, -(2**31), -(2**60), -(2**60) - 1, -(2**63)])
    if pick == 3:
        return rng.randrange(2**64)
    if pick == 4:
        return -rng.randrange(1, 2**63 + 1)
    return rng.randrange(-(2**40), 2**40)


def rand_float(rng):
    pick = rng.randrange(5)
    if pick == 0:
        return rng.choice([0.0, -0.0, 1.0, 0.1, 1e16, 1e300, -2.5e-300, 123456789.125])
    if pick == 1:
        return rng.uniform(-1e6, 1e6)
    if pick == 2:
        return math.ldexp(rng.random(), rng.randrange(-1000, 1000))
    return float(rng.randrange(-(2**53), 2**53))


ALPHABET = (
    [chr(c) for c in range(0x20, 0x7F)]
    + ["\n", "\t", "\x00", "\x01", "\x1f", "\x7f", '"', "\\", "/", "'"]
    + ["é", "ß", "€", "中", "\u07ff", "\u0800", "\uffff", "\ue000", "😀", "\U0010ffff", "\U00010000"]
)


def rand_string(rng, n=None):
    if n is None:
        n = rng.choice([0, 1, 6, 7, 8, rng.randrange(40), rng.randrange(300)])
    return "".join(rng.choice(ALPHABET) for _ in range(n))


def rand_key(rng, used):
    while True:
        k = rand_string(rng, rng.randrange(1, 12))
        if not k.startswith("__") and k not in used and k not in ("jsonrpc",):
            used.add(k)
            return k


def rand_value(rng, depth):
    kinds = 9 if depth < 6 else 6
    k = rng.randrange(kinds)
    if k == 0:
        return rng.choice([None, True, False])
    if k in (1, 2):
        return rand_int(rng)
    if k == 3:
        return rand_float(rng)
    if k in (4, 5):
        return rand_string(rng)
    if k == 6:
        return [rng.randrange(2**64) if rng.random() < 0.3 else rng.randrange(100) for _ in range(rng.randrange(6))]
    if k == 7:
        return [rand_value(rng, depth + 1) for _ in range(rng.randrange(5))]
    used = set()
    return {rand_key(rng, used): rand_value(rng, depth + 1) for _ in range(rng.randrange(5))}


def gen(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        doc = rand_value(rng, 0)
        seps = rng.choice([(", ", ": "), (",", ":")])
        print(json.dumps(doc, ensure_ascii=rng.random() < 0.5, separators=seps))


def tagged(v):
    """A comparable form that keeps integers and doubles apart."""
    if isinstance(v, bool) or v is None:
        return ("lit", v)
    if isinstance(v, int):
        return ("int", v)
    if isinstance(v, float):
        return ("float", v.hex())
    if isinstance(v, str):
        return ("str", v)
    if isinstance(v, list):
        return ("list", tuple(tagged(x) for x in v))
    return ("obj", tuple((k, tagged(x)) for k, x in v.items()))


def join_split(v, bad):
    if isinstance(v, dict):
        keys = set(v)
        if keys in ({"__TarvoU64H", "__Tarvo64L"}, {"__TarvoS64H", "__Tarvo64L"}):
            h = v.get("__TarvoU64H", v.get("__TarvoS64H"))
            bits = (h << 32) | v["__Tarvo64L"]
            if "__TarvoS64H" in v:
                if -(2**31) + 1 <= bits - (1 << 64 if bits >> 63 else 0) <= 2**31 - 1:
                    bad.append(f"split form for a 32-bit signed number {v}")
                return bits - (1 << 64) if bits >> 63 else bits
            if bits <= 0xFFFFFFFF:
                bad.append(f"split form for a 32-bit number {v}")
            return bits
        return {k: join_split(x, bad) for k, x in v.items()}
    if isinstance(v, list):
        return [join_split(x, bad) for x in v]
    if isinstance(v, int) and not isinstance(v, bool) and not (-(2**31) + 1 <= v <= 2**32 - 1):
        bad.append(f"number outside 32 bits: {v}")
    return v


def check(mode, docs_path, ours_path):
    with open(docs_path, encoding="utf-8") as f:
        docs = f.read().split("\n")
    with open(ours_path, encoding="utf-8") as f:
        ours = f.read().split("\n")
    failures = []
    count = 0
    for i, (d, o) in enumerate(zip(docs, ours)):
        if not d:
            continue
        count += 1
        try:
            got = json.loads(o)
        except ValueError as exc:
            failures.append(f"line {i + 1}: not JSON ({exc}): {o[:200]}")
            continue
        if mode == "check1":
            bad = []
            got = join_split(got, bad)
            failures += [f"line {i + 1}: {b}" for b in bad]
        if tagged(got) != tagged(json.loads(d)):
            failures.append(f"line {i + 1}: differs\n  doc:  {d[:300]}\n  ours: {o[:300]}")
    if len(docs) != len(ours):
        failures.append(f"{len(docs)} document lines but {len(ours)} output lines")
    if failures:
        print("\n".join(failures[:20]))
        sys.exit(1)
    print(f"OK {count}")


if __name__ == "__main__":
    if sys.argv[1] == "gen":
        gen(int(sys.argv[2]), int(sys.argv[3]))
    else:
        check(sys.argv[1], sys.argv[2], sys.argv[3])
