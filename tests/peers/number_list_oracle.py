#!/usr/bin/python3
"""Independent checker for number-list printing and parsing.

Reads JSON lines written by the C++ test, each holding an input and what the
library produced, recomputes the expected result from the rules below and
reports every difference. Exit status 0 when all cases agree.

Rules:
- A set of indexes is written highest first; a run of consecutive indexes as
  "high-low", a single index as itself, items separated by ", ".
- A list text is items separated by ","; an item is a number or "low-high";
  numbers are unsigned C literals (optional "+" or "-", "0x" hex, leading-"0"
  octal, decimal) of any length, a "-" negating modulo 2**64 (so "-1" is all
  ones) and a magnitude of 2**64 or more being no number; blanks (space, tab, line feed) may stand around
  numbers, "," and "-". A "," followed by blanks only ends the list.
- A set is built from the ranges: a descending range is refused; a range above
  the maximum is refused or cut to it; any refusal leaves the set empty.
"""
import json
import re
import sys

BLANKS = " \t\n"
NUMBER = re.compile(r"([+-]?)(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)")


def print_set(indexes):
    items = []
    ordered = sorted(set(indexes), reverse=True)
    i = 0
    while i < len(ordered):
        high = ordered[i]
        j = i
        while j + 1 < len(ordered) and ordered[j + 1] == ordered[j] - 1:
            j += 1
        low = ordered[j]
        items.append(str(high) if high == low else "%d-%d" % (high, low))
        i = j + 1
    return ", ".join(items)


def skip_blanks(text, p):
    while p < len(text) and text[p] in BLANKS:
        p += 1
    return p


def read_number(text, p):
    """(value, position after it) or None when no number starts at p."""
    m = NUMBER.match(text, p)
    if not m:
        return None
    digits = m.group(2)
    if digits.lower().startswith("0x"):
        value = int(digits[2:], 16)
    elif digits.startswith("0"):
        value = int(digits, 8)
    else:
        value = int(digits, 10)
    if value >= 1 << 64:
        return None
    if m.group(1) == "-":
        value = -value % (1 << 64)
    return value, m.end()


def parse_ranges(text):
    """(ranges, error position or None)."""
    ranges = []
    p = 0
    n = len(text)
    while True:
        p = skip_blanks(text, p)
        if p == n:
            return ranges, None
        got = read_number(text, p)
        if got is None:
            return ranges, p
        low, p = got
        p = skip_blanks(text, p)
        if p < n and text[p] == "-":
            dash = p
            got = read_number(text, skip_blanks(text, p + 1))
            if got is None:
                ranges.append((low, low))
                return ranges, dash
            high, p = got
            ranges.append((low, high))
            p = skip_blanks(text, p)
        else:
            ranges.append((low, low))
        if p == n:
            return ranges, None
        if text[p] != ",":
            return ranges, p
        if p + 1 == n:
            return ranges, p
        p += 1


def expected_set(case):
    text, what = case["text"], case["what"]
    maximum, reject = case["maximum"], case["reject"]
    header = "Failed to parse %s:-\n     %s\n" % (what, text)
    ranges, stop = parse_ranges(text)
    if stop is not None:
        err = (header + "     " + " " * stop + "^\n" +
               "Expecting a list of numbers like:-\n     1-10, 15, 22-23\n")
        return False, [], 0, err
    err = ""
    failed = False
    bits = set()
    size = 0
    for low, high in ranges:
        if low > high:
            err += header + "The range %d-%d is not an ascending range.\n" % (low, high)
            failed = True
            continue
        if high > maximum:
            if reject:
                shown = str(low) if low == high else "%d-%d" % (low, high)
                err += header + "The range %s specifies a maximum greater than %d.\n" % (shown, maximum)
                failed = True
                continue
            high = maximum
            low = min(low, maximum)
        if not failed:
            bits.update(range(low, high + 1))
            size = max(size, high + 1)
    if failed:
        return False, [], 0, err
    return True, sorted(bits), size, err


def check(case):
    kind = case["kind"]
    if kind == "mask":
        mask = case["mask"]
        want = print_set([i for i in range(64) if mask >> i & 1])
        return None if case["printed"] == want else "mask %#x: want %r" % (mask, want)
    if kind == "vector":
        if any(i >= case["size"] for i in case["bits"]):
            return "vector: index beyond size"
        want = print_set(case["bits"])
        return None if case["printed"] == want else "vector %r: want %r" % (case["bits"], want)
    if kind == "set":
        ok, bits, size, err = expected_set(case)
        got = (case["ok"], case["bits"], case["size"], case["err"])
        if got != (ok, bits, size, err):
            return "set %r: want %r, got %r" % (case["text"], (ok, bits, size, err), got)
        return None
    return "unknown case kind %r" % kind


def main():
    if len(sys.argv) != 2:
        print("usage: number_list_oracle.py CASES.jsonl", file=sys.stderr)
        return 2
    failures = 0
    count = 0
    with open(sys.argv[1], encoding="ascii") as f:
        for line in f:
            count += 1
            problem = check(json.loads(line))
            if problem:
                failures += 1
                if failures <= 20:
                    print(problem)
    print("%d cases, %d differences" % (count, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
