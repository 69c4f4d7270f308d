#!/usr/bin/python3
"""Independent U64JSON checker, from the word layout alone.

Input lines: "<tree as JSON>\t<words as hex, space separated>". A tree is
  ["null"] | ["bool", b] | ["u64", n] | ["s64", n] | ["double", "<16 hex digits of the bits>"]
  | ["str", "<hex bytes>"] | ["bytes", "<hex bytes>"] | ["u64a", [n, ...]]
  | ["arr", [tree, ...]] | ["obj", [["<hex name>", tree], ...]]
For every line the checker encodes the tree canonically and compares word for
word, decodes the given words back to a tree and compares it with the input,
and checks that every declared size and count agrees with the children.
Prints "OK <count>" and exits 0, or prints the failures and exits 1.
"""
import json
import struct
import sys

M64 = (1 << 64) - 1
TWO60 = 1 << 60


def encode(tree, out):
    kind = tree[0]
    if kind == "null":
        out.append(0xCD << 56)
    elif kind == "bool":
        out.append((0xCF if tree[1] else 0xCE) << 56)
    elif kind == "u64":
        v = tree[1]
        if v >> 60 in (0x0, 0xF):
            out.append(v)
        else:
            out += [0xC0 << 56, v]
    elif kind == "s64":
        v = tree[1]
        if 0 <= v < TWO60:
            out.append(v)
        elif -TWO60 <= v < 0:
            out.append((v & M64) & 0x1FFFFFFFFFFFFFFF)
        else:
            out += [0xC1 << 56, v & M64]
    elif kind == "double":
        out += [0xCA << 56, int(tree[1], 16)]
    elif kind == "str":
        encode_string(bytes.fromhex(tree[1]), out)
    elif kind == "bytes":
        data = bytes.fromhex(tree[1])
        k = (len(data) + 7) // 8
        out += [(0xB0 << 56) | (k + 5), 1, name_word("__u8a"), (0x80 << 56) | (k + 1), (0xCB << 56) | len(data)]
        out += data_words(data)
    elif kind == "u64a":
        out.append((0x80 << 56) | len(tree[1]))
        out += tree[1]
    elif kind in ("arr", "obj"):
        start = len(out)
        out += [0, len(tree[1])]
        for child in tree[1]:
            if kind == "obj":
                encode_string(bytes.fromhex(child[0]), out)
                encode(child[1], out)
            else:
                encode(child, out)
        out[start] = ((0xA0 if kind == "arr" else 0xB0) << 56) | (len(out) - start)
    else:
        raise ValueError("unknown tree kind %r" % kind)


def name_word(text):
    raw = bytes([len(text)]) + text.encode() + b"\0" * 7
    return int.from_bytes(raw[:8], "little") | (0x20 << 56 if len(text) < 7 else 0)


def data_words(data):
    padded = data + b"\0" * (-len(data) % 8)
    return [int.from_bytes(padded[i:i + 8], "little") for i in range(0, len(padded), 8)]


def encode_string(data, out):
    n = len(data)
    # Short form: length byte, then the characters; byte 7 is character 6 or 0x20.
    if n < 7 or (n < 256 and 0x20 <= data[6] <= 0x7F):
        raw = bytes([n]) + data
        if n < 7:
            raw = raw + b"\0" * (6 - n) + b"\x20"
        out += data_words(raw)
    else:
        out.append((0xCC << 56) | n)
        out += data_words(data)


class Bad(Exception):
    pass


def decode(words, i, end):
    """Decodes the value at i; returns (tree, index after it)."""
    if i >= end:
        raise Bad("out of data at word %d" % i)
    w = words[i]
    top4, top8, low56 = w >> 60, w >> 56, w & ((1 << 56) - 1)
    if top4 in (0x0, 0xF):
        return ["u64", w], i + 1
    if top4 == 0x1:
        return ["s64", (w | 0xF000000000000000) - (1 << 64)], i + 1
    if 0x2 <= top4 <= 0x7:
        n = w & 0xFF
        size = (n >> 3) + 1
        need(i + size, end)
        raw = b"".join(x.to_bytes(8, "little") for x in words[i:i + size])
        return ["str", raw[1:1 + n].hex()], i + size
    if top8 == 0xCC:
        k = (low56 + 7) >> 3
        need(i + 1 + k, end)
        raw = b"".join(x.to_bytes(8, "little") for x in words[i + 1:i + 1 + k])
        check_zero_fill(raw, low56, i)
        return ["str", raw[:low56].hex()], i + 1 + k
    if top8 == 0xCB:
        k = (low56 + 7) >> 3
        need(i + 1 + k, end)
        raw = b"".join(x.to_bytes(8, "little") for x in words[i + 1:i + 1 + k])
        check_zero_fill(raw, low56, i)
        return ["bytes", raw[:low56].hex()], i + 1 + k
    if top8 == 0x80:
        need(i + 1 + low56, end)
        return ["u64a", words[i + 1:i + 1 + low56]], i + 1 + low56
    if top8 == 0xC0:
        need(i + 2, end)
        return ["u64", words[i + 1]], i + 2
    if top8 == 0xC1:
        need(i + 2, end)
        v = words[i + 1]
        return ["s64", v - (1 << 64) if v >> 63 else v], i + 2
    if top8 == 0xCA:
        need(i + 2, end)
        return ["double", "%016x" % words[i + 1]], i + 2
    if w == 0xCD << 56:
        return ["null"], i + 1
    if w in (0xCE << 56, 0xCF << 56):
        return ["bool", w == 0xCF << 56], i + 1
    if top8 in (0xA0, 0xB0):
        size = low56
        if size < 2:
            raise Bad("container at word %d has size %d" % (i, size))
        need(i + size, end)
        count = words[i + 1]
        if top8 == 0xB0 and is_wrapper(words, i, size):
            n = words[i + 4] & ((1 << 56) - 1)
            raw = b"".join(x.to_bytes(8, "little") for x in words[i + 5:i + size])
            check_zero_fill(raw, n, i)
            return ["bytes", raw[:n].hex()], i + size
        j, children = i + 2, []
        while j < i + size:
            if top8 == 0xB0:
                at = j
                name, j = decode(words, j, i + size)
                if name[0] != "str":
                    raise Bad("member name at word %d is not a string" % at)
                canon = []
                encode_string(bytes.fromhex(name[1]), canon)
                if words[at:j] != canon:
                    raise Bad("member name at word %d is not in the canonical form" % at)
                value, j = decode(words, j, i + size)
                children.append([name[1], value])
            else:
                value, j = decode(words, j, i + size)
                children.append(value)
        if j != i + size:
            raise Bad("children of the container at word %d end at %d, not at %d" % (i, j, i + size))
        if count != len(children):
            raise Bad("container at word %d counts %d children but holds %d" % (i, count, len(children)))
        return ["obj" if top8 == 0xB0 else "arr", children], i + size
    raise Bad("word %d (0x%016X) has no value" % (i, w))


def value(tree):
    """A decoded tree as the JSON value it stands for (byte strings as {"__bytes": hex})."""
    kind = tree[0]
    if kind in ("u64", "s64", "bool"):
        return tree[1]
    if kind == "str":
        return bytes.fromhex(tree[1]).decode()
    if kind == "null":
        return None
    if kind == "double":
        return struct.unpack("<d", int(tree[1], 16).to_bytes(8, "little"))[0]
    if kind == "bytes":
        return {"__bytes": tree[1]}
    if kind == "arr":
        return [value(c) for c in tree[1]]
    if kind == "u64a":
        return list(tree[1])
    if kind == "obj":
        return {bytes.fromhex(n).decode(): value(c) for n, c in tree[1]}
    raise ValueError("unexpected value kind %r" % kind)


def is_wrapper(words, i, size):
    return (size >= 5 and words[i + 1] == 1 and words[i + 2] == name_word("__u8a")
            and words[i + 3] == (0x80 << 56) | (size - 4)
            and ((words[i + 4] + 7) & ~7) == (0xCB << 56) + (size - 5) * 8)


def need(index, end):
    if index > end:
        raise Bad("value passes the end of the words (%d > %d)" % (index, end))


def check_zero_fill(raw, n, i):
    if any(raw[n:]):
        raise Bad("fill bytes after the data of the value at word %d are not zero" % i)


def normalise(tree):
    """What a reader gets back: non-negative small signed numbers are unsigned."""
    kind = tree[0]
    if kind == "s64" and 0 <= tree[1] < TWO60:
        return ["u64", tree[1]]
    if kind == "arr":
        return ["arr", [normalise(c) for c in tree[1]]]
    if kind == "obj":
        return ["obj", [[n, normalise(c)] for n, c in tree[1]]]
    return tree


def main():
    failures, count = [], 0
    for lineno, line in enumerate(sys.stdin, 1):
        line = line.rstrip("\n")
        if not line:
            continue
        count += 1
        desc, hexwords = line.split("\t")
        tree = json.loads(desc)
        ours = [int(x, 16) for x in hexwords.split()]
        mine = []
        encode(tree, mine)
        if mine != ours:
            first = next((k for k in range(min(len(mine), len(ours))) if mine[k] != ours[k]), min(len(mine), len(ours)))
            failures.append("line %d: words differ from word %d (peer %d words, ours %d)" %
                            (lineno, first, len(mine), len(ours)))
            continue
        try:
            back, end = decode(ours, 0, len(ours))
            if end != len(ours):
                raise Bad("value ends at word %d of %d" % (end, len(ours)))
        except Bad as e:
            failures.append("line %d: %s" % (lineno, e))
            continue
        if back != normalise(tree):
            failures.append("line %d: decoded tree differs" % lineno)
    if failures:
        print("\n".join(failures[:50]))
        print("FAILED %d of %d" % (len(failures), count))
        return 1
    print("OK %d" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
