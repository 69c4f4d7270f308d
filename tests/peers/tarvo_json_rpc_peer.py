#!/usr/bin/python3
"""JSON-RPC 2.0 messages and the U64JSON words they stand for, made from
JSON-RPC 2.0 and the U64JSON word layout, not from our code.

make          prints one JSON text per line: the examples of the JSON-RPC 2.0
              text (with named params) and random requests, notifications,
              results and errors, some nested in the params of others.
check FILE    FILE holds, for each text in the same order, a line
              "<words as hex, space separated>\t<our compact JSON text>".
              The words must equal the ones computed here; the text read by
              json.loads must equal the message with params led by "instId".
Prints "OK <count>" or the failures.
"""
import json
import random
import struct
import sys

M64 = (1 << 64) - 1
RPC_KEYS = {"jsonrpc", "id", "method", "params", "result", "error"}

EXAMPLES = [
    '{"jsonrpc": "2.0", "method": "subtract", "params": {"minuend": 42, "subtrahend": 23}, "id": 3}',
    '{"jsonrpc": "2.0", "result": 19, "id": 3}',
    '{"jsonrpc": "2.0", "method": "subtract", "params": {"subtrahend": 23, "minuend": 42}, "id": 4}',
    '{"jsonrpc": "2.0", "method": "update", "params": {"values": [1, 2, 3, 4, 5]}}',
    '{"jsonrpc": "2.0", "method": "foobar"}',
    '{"jsonrpc": "2.0", "method": "foobar", "id": 1}',
    '{"jsonrpc": "2.0", "error": {"code": -32601, "message": "Method not found"}, "id": 1}',
    '{"jsonrpc": "2.0", "error": {"code": -32700, "message": "Parse error"}, "id": null}',
    '{"jsonrpc": "2.0", "error": {"code": -32600, "message": "Invalid Request"}, "id": 9, "data": 1}',
    '{"jsonrpc": "2.0", "error": {"code": -32602, "message": "Invalid params", "data": {"bad": "x"}}, "id": 7}',
    '{"jsonrpc": "2.0", "method": "notify_hello", "params": {"list": [7]}}',
    '{"jsonrpc": "2.0", "method": "get_data", "id": "9"}',
    '{"jsonrpc": "2.0", "result": ["hello", 5], "id": "9"}',
    '{"jsonrpc": "1.0", "result": 5, "id": 2}',
    # Shapes the JSON-RPC text forbids: the last of method, params, result and
    # error decides the kind, the first of params, result and error the value.
    '{"jsonrpc": "2.0", "id": 5, "method": "m", "result": 19}',
    '{"jsonrpc": "2.0", "error": {"code": 1, "message": "x"}, "result": 2, "id": 3}',
    '{"jsonrpc": "2.0", "params": {"a": 1}, "id": 4, "method": "m", "result": 2}',
    '{"jsonrpc": "2.0", "result": {"b": 2}, "method": "m", "id": 6}',
]


def string_words(s):
    b = s.encode("utf-8")
    n = len(b)
    if n < 7 or (n < 256 and struct.unpack("b", b[6:7])[0] >= 32):
        data = bytes([n]) + b
        data += b"\0" * (-len(data) % 8)
        words = list(struct.unpack("<%dQ" % (len(data) // 8), data))
        if n < 7:
            words[0] |= 0x20 << 56
        return words
    data = b + b"\0" * (-n % 8)
    return [(0xCC << 56) | n] + list(struct.unpack("<%dQ" % (len(data) // 8), data))


def int_words(v):
    if v >= 0:
        return [v] if (v >> 60) in (0, 0xF) else [0xC0 << 56, v]
    if v >= -(1 << 60):
        return [v & 0x1FFFFFFFFFFFFFFF]
    return [0xC1 << 56, v & M64]


def is_message(v):
    """The JSON-RPC 2.0 shapes that become Message words: the last of
    "method", "params", "result" and "error" in the object decides the kind."""
    if not isinstance(v, dict) or v.get("jsonrpc") != "2.0" or not set(v) <= RPC_KEYS:
        return None
    if "id" in v and (not isinstance(v["id"], int) or isinstance(v["id"], bool)):
        return None
    if "method" in v and not isinstance(v["method"], str):
        return None
    order = [k for k in v if k in ("method", "params", "result", "error")]
    if not order:
        return None
    if order[-1] in ("method", "params"):
        if "method" not in v:
            return None
        return "request" if "id" in v else "notification"
    return order[-1] if "id" in v else None


def first_value(v, default=None):
    """The value of the first of "params", "result" and "error" in the object."""
    for k in v:
        if k in ("params", "result", "error"):
            return v[k]
    return default


def words_of(v):
    if v is None:
        return [0xCD << 56]
    if v is True:
        return [0xCF << 56]
    if v is False:
        return [0xCE << 56]
    if isinstance(v, int):
        return int_words(v)
    if isinstance(v, float):
        return [0xCA << 56, struct.unpack("<Q", struct.pack("<d", v))[0]]
    if isinstance(v, str):
        return string_words(v)
    if isinstance(v, list):
        if v and all(isinstance(x, int) and not isinstance(x, bool) and x >= 0 for x in v):
            return [(0x80 << 56) | len(v)] + list(v)
        body = [len(v)]
        for x in v:
            body += words_of(x)
        return [(0xA0 << 56) | (len(body) + 1)] + body
    kind = is_message(v)
    if kind in ("request", "notification"):
        params = dict(first_value(v, {}))
        inst = params.pop("instId", 0)
        body = [v["id"] & M64 if kind == "request" else 0, inst]
        body += string_words(v["method"])
        body += words_of(dict([("instId", inst)] + list(params.items())))
        head = 0xE0 if kind == "request" else 0xE1
        return [(head << 56) | (0x20 << 48) | (len(body) + 1)] + body
    if kind in ("result", "error"):
        ident = v["id"] & M64
        body = [ident, ident >> 32]
        if kind == "result":
            body += [0] + words_of(first_value(v))
        else:
            e = first_value(v)
            code = e["code"] & 0xFFFFFFFF
            code = code - (1 << 32) if code >> 31 else code
            body += [code & M64] + string_words(e["message"])
            if "data" in e:
                body += words_of(e["data"])
        return [(0xE2 << 56) | (0x20 << 48) | (len(body) + 1)] + body
    body = [len(v)]
    for k, x in v.items():
        body += string_words(k) + words_of(x)
    return [(0xB0 << 56) | (len(body) + 1)] + body


def as_written(v):
    """What the message reads as after a round trip through the words."""
    if isinstance(v, list):
        return [as_written(x) for x in v]
    if not isinstance(v, dict):
        return v
    kind = is_message(v)
    if kind in ("request", "notification"):
        params = dict(first_value(v, {}))
        inst = params.pop("instId", 0)
        out = {"jsonrpc": "2.0"}
        if kind == "request":
            out["id"] = v["id"] & M64
        out["method"] = v["method"]
        out["params"] = as_written(dict([("instId", inst)] + list(params.items())))
        return out
    if kind == "result":
        return {"jsonrpc": "2.0", "id": v["id"] & M64, "result": as_written(first_value(v))}
    if kind == "error":
        e = first_value(v)
        code = e["code"] & 0xFFFFFFFF
        err = {"code": code - (1 << 32) if code >> 31 else code, "message": e["message"]}
        if "data" in e:
            err["data"] = as_written(e["data"])
        return {"jsonrpc": "2.0", "id": v["id"] & M64, "error": err}
    return {k: as_written(x) for k, x in v.items()}


def random_value(rng, depth):
    k = rng.randrange(6 if depth < 3 else 4)
    if k == 0:
        return rng.choice([None, True, False, 0.5])
    if k == 1:
        return rng.choice([5, 2**33, 2**64 - 1, -7, -(2**62)])
    if k == 2:
        return rng.choice(["", "x", "instance_getProperties", "grüße 😀"])
    if k == 3:
        return [rng.randrange(50) for _ in range(rng.randrange(1, 4))]
    if k == 4:
        return random_message(rng, depth + 1)
    return {"k%d" % i: random_value(rng, depth + 1) for i in range(rng.randrange(4))}


def random_message(rng, depth):
    ident = rng.choice([1, 12, 0x300000007, 2**64 - 1, (rng.randrange(1, 99) << 32) | rng.randrange(2**32)])
    k = rng.randrange(4)
    if k in (0, 1):
        params = {"p%d" % i: random_value(rng, depth) for i in range(rng.randrange(3))}
        if rng.random() < 0.6:
            params["instId"] = rng.choice([0, 5, 2**32 + 3])
        msg = {"jsonrpc": "2.0", "method": rng.choice(["m", "instance_getFunctionInfo", "ec_x"]), "params": params}
        if k == 0:
            msg["id"] = ident
        return msg
    if k == 2:
        return {"jsonrpc": "2.0", "id": ident, "result": random_value(rng, depth)}
    err = {"code": rng.choice([-5, -32601, 57600, -2147483648, 2147483647]), "message": rng.choice(["x", "Unknown"])}
    if rng.random() < 0.5:
        err["data"] = random_value(rng, depth)
    return {"jsonrpc": "2.0", "id": ident, "error": err}


def texts():
    rng = random.Random(20)
    out = list(EXAMPLES)
    for _ in range(150):
        out.append(json.dumps(random_message(rng, 0)))
    return out


def check(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    failures = []
    cases = texts()
    if len(lines) != len(cases):
        failures.append(f"{len(cases)} texts but {len(lines)} result lines")
    for i, (text, line) in enumerate(zip(cases, lines)):
        hex_words, ours = line.split("\t", 1)
        v = json.loads(text)
        want = words_of(v)
        got = [int(w, 16) for w in hex_words.split()]
        if got != want:
            failures.append(f"text {i}: words differ\n  text: {text}\n  ours: {[hex(w) for w in got]}\n  want: {[hex(w) for w in want]}")
        try:
            back = json.loads(ours)
        except ValueError as exc:
            failures.append(f"text {i}: our text is not JSON ({exc}): {ours}")
            continue
        if back != as_written(v):
            failures.append(f"text {i}: round trip differs\n  text: {text}\n  ours: {ours}")
    if failures:
        print("\n".join(failures[:20]))
        sys.exit(1)
    print(f"OK {len(lines)}")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        for t in texts():
            print(t)
    else:
        check(sys.argv[2])
