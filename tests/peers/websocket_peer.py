#!/usr/bin/python3
"""WebSocket frames made and read by Debian's python3-websockets (RFC 6455).

make:  prints one case per line: "<hex of the wire bytes>\t<JSON list of the
       frames of the first message: fin, opcode, masked, payload hex>\t<byte
       count of that message>". Some cases carry trailing bytes of a further frame.
parse: reads lines "<hex of one frame>\t<JSON frame description>" and parses
       each with the library's own reader; prints "OK <count>" or the failures.
"""
import json
import random
import sys

from websockets.frames import Frame, Opcode
from websockets.streams import StreamReader

OPS = {0: Opcode.CONT, 1: Opcode.TEXT, 2: Opcode.BINARY, 8: Opcode.CLOSE, 9: Opcode.PING, 10: Opcode.PONG}


def describe(opcode, data, fin, masked):
    return {"fin": 1 if fin else 0, "opcode": opcode, "masked": masked, "payload": data.hex()}


def make():
    rng = random.Random(6455)
    cases = []

    def payload(n):
        return bytes(rng.randrange(256) for _ in range(n))

    # Single frames: short, 16-bit and 64-bit lengths, masked and not.
    for n in (0, 5, 125, 126, 300, 65535, 65536, 70000):
        for masked in (False, True):
            for op in (1, 2):
                data = payload(n) if op == 2 else bytes(rng.choice(b"abcxyz ") for _ in range(n))
                f = Frame(OPS[op], data, True)
                wire = f.serialize(mask=masked)
                cases.append((wire, [describe(op, data, True, masked)], len(wire)))
    # Control frames.
    for op, data in ((9, b"ping!"), (10, b""), (8, b"\x03\xe8bye")):
        wire = Frame(OPS[op], data, True).serialize(mask=True)
        cases.append((wire, [describe(op, data, True, True)], len(wire)))
    # Fragmented messages, some with control frames between the fragments
    # (RFC 6455 5.4), some followed by the start of the next message.
    for k in range(12):
        masked = k % 2 == 1
        op = 1 if k % 3 else 2
        parts = [payload(rng.choice((0, 3, 130, 70000))) for _ in range(2 + k % 4)]
        wire = b""
        desc = []
        for i, part in enumerate(parts):
            fin = i == len(parts) - 1
            code = op if i == 0 else 0
            wire += Frame(OPS[code], part, fin).serialize(mask=masked)
            desc.append(describe(code, part, fin, masked))
            if k % 4 == 2 and not fin:
                ping = payload(4)
                wire += Frame(Opcode.PING, ping, True).serialize(mask=masked)
                desc.append(describe(9, ping, True, masked))
        size = len(wire)
        if k % 3 == 0:
            wire += Frame(Opcode.TEXT, b"next", True).serialize(mask=masked)
        cases.append((wire, desc, size))
    for wire, desc, size in cases:
        print(wire.hex() + "\t" + json.dumps(desc) + "\t" + str(size))


def run(gen):
    try:
        while True:
            next(gen)
    except StopIteration as stop:
        return stop.value


def parse():
    count = 0
    failures = []
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        wire_hex, desc_text = line.split("\t")
        desc = json.loads(desc_text)
        wire = bytes.fromhex(wire_hex)
        reader = StreamReader()
        reader.feed_data(wire)
        reader.feed_eof()
        try:
            frame = run(Frame.parse(reader.read_exact, mask=desc["masked"], max_size=None, extensions=None))
        except Exception as exc:  # the library refused our bytes
            failures.append(f"case {count}: {type(exc).__name__}: {exc}")
            count += 1
            continue
        got = describe(int(frame.opcode), frame.data, frame.fin, desc["masked"])
        if got != desc:
            failures.append(f"case {count}: got {got} expected {desc}")
        if not run(reader.at_eof()):
            failures.append(f"case {count}: bytes left after the frame")
        count += 1
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print(f"OK {count}")


if __name__ == "__main__":
    {"make": make, "parse": parse}[sys.argv[1]]()
