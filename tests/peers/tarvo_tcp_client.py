#!/usr/bin/python3
"""A Tarvo TCP client sharing no code with the library, for the transport tests.

answers PORT         sends each opening request of a table on its own connection
                     and compares the server's answer byte for byte.
raw PORT HEX         native handshake, then garbage, a TarvoJson request and a
                     TarvoU64Json request (the words in HEX) in one write, split
                     at every few bytes; checks both answers.
ws PORT PROTO HEX    python3-websockets client with subprotocol PROTO (TarvoJson
                     or TarvoU64Json): small and 64 KiB+ requests, a ping, a
                     clean close. HEX is the words of a request for the binary form
                     (or @FILE holding them).
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import asyncio
import json
import socket
import struct
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402
from tarvo_raw_framing import read_exact  # noqa: E402

failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


def read_until_closed(s):
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return data + b"<timeout>"
        if not chunk:
            return data
        data += chunk


OK_ANSWER = b"TarvoRpc/1.0 200 OK\r\nSupported-Formats: TarvoU64Json, TarvoJson, JsonRpcOverHttp\r\n\r\n"

ANSWERS = [
    (b"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n", OK_ANSWER, False),
    (b"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoCbor\r\n\r\n", OK_ANSWER, False),
    (b"\r\n\r\n", b"TarvoRpc/1.0 400 Bad Request (missing start-line)\r\n\r\n", True),
    (b"CONNECT /\r\n\r\n", b"TarvoRpc/1.0 400 Bad Request (invalid start-line)\r\n\r\n", True),
    (b"PUT / TarvoRpc/1.0\r\n\r\n",
     b"TarvoRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n", True),
    (b"GET /x HTTP/1.1\r\n\r\n", b"TarvoRpc/1.0 404 Not found (please always specify '/' as path)\r\n\r\n", True),
    (b"POST / HTTP/1.0\r\nContent-Type: application/json\r\n\r\n",
     b"TarvoRpc/1.0 400 HTTP version not supported\r\n\r\n", True),
    (b"CONNECT / HTTP/1.1\r\n\r\n", b"TarvoRpc/1.0 505 Only supporting TarvoRpc protocol\r\n\r\n", True),
    (b"CONNECT / TarvoRpc/2.0\r\n\r\n", b"TarvoRpc/1.0 505 TarvoRpc version not supported\r\n\r\n", True),
    (b"CONNECT / TarvoRpc/1.0\r\nsupported-formats: TarvoJson\r\n\r\n",
     b"TarvoRpc/1.0 501 Not implemented (server does not support any of the formats supported by the client)"
     b"\r\n\r\n", True),
    (b"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
     b"TarvoRpc/1.0 501 Not implemented (server does not support any of the formats supported by the client)"
     b"\r\n\r\n", True),
    (b"GET / HTTP/1.1\r\nUpgrade: websocket, h2c\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
     b"Sec-WebSocket-Protocol: TarvoJson\r\n\r\n",
     b"TarvoRpc/1.0 501 Not implemented (server does not support any of the formats supported by the client)"
     b"\r\n\r\n", True),
    (b"GET / HTTP/1.1\r\nupgrade: WebSocket\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
     b"Sec-Websocket-Protocol: TarvoJson\r\n\r\n",
     b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
     b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: TarvoJson\r\n\r\n", False),
    (b"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
     b"Origin: http://example.com\r\nSec-WebSocket-Protocol: TarvoJson\r\n\r\n",
     b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", True),
    (b"POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
     b"HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n", True),
    (b"POST / HTTP/1.1\r\nOrigin: https://evil.example\r\nContent-Type: application/json\r\n\r\n",
     b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", True),
]


def answers(port):
    for request, want, closes in ANSWERS:
        s = raw_framing.connect(port, 10)
        s.sendall(request)
        if closes:
            got = read_until_closed(s)
        else:
            got = b""
            while b"\r\n\r\n" not in got:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
        s.close()
        check(repr(request[:40]), got, want)
    return len(ANSWERS)


def read_raw_message(s, data):
    """One TarvoJson or TarvoU64Json message from the stream: (kind, payload, rest)."""
    return raw_framing.read_raw_message(s, data, check)


def words_of(hexwords):
    if hexwords.startswith("@"):
        with open(hexwords[1:]) as f:
            hexwords = f.read().strip()
    return [int(hexwords[i:i + 16], 16) for i in range(0, len(hexwords), 16)]


def raw(port, hexwords):
    s = raw_framing.connect(port, 10)
    s.sendall(b"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoU64Json, TarvoJson\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data = read_exact(s, len(data) + 1, data)
    head, _, data = data.partition(b"\r\n\r\n")
    check("raw handshake", head + b"\r\n\r\n", OK_ANSWER)
    text = json.dumps({"jsonrpc": "2.0", "method": "instance_ping", "params": {"instId": 0}, "id": 5}).encode()
    w = words_of(hexwords)
    payload = struct.pack("<%dQ" % len(w), *w)
    stream = (b"garbage Tarv x" + b"TarvoJson:%d:" % len(text) + text + b"\n" + b"\x00\x01zzz"
              + b"TarvoU64Json:" + struct.pack("<I", len(payload)) + payload + b"\n"
              + b"TarvoJson:5:abcdeX")  # missing LF: dropped, the stream goes on
    stream += b"TarvoJson:%d:" % len(text) + text.replace(b"5}", b"6}") + b"\n"
    for i in range(0, len(stream), 7):
        s.sendall(stream[i:i + 7])
    ids = []
    for _ in range(3):
        kind, body, data = read_raw_message(s, data)
        check("answer form", kind, "u64")
        w = struct.unpack("<%dQ" % (len(body) // 8), body)
        check("response tag", w[0] >> 52, 0xE22)
        check("response length", w[0] & 0xFFFFFFFFFFFF, len(w))
        ids.append(w[1])
    check("response ids", ids, [5, words_of(hexwords)[1], 6])
    s.close()
    return 3


async def ws(port, proto, hexwords):
    import websockets
    n = 0
    async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=[proto], max_size=2 ** 24,
                                  open_timeout=10, close_timeout=10) as c:
        check("subprotocol", c.subprotocol, proto)
        if proto == "TarvoJson":
            for i, size in enumerate([0, 100, 70000, 200000]):
                data = "x" * size
                req = {"jsonrpc": "2.0", "method": "instance_ping", "params": {"instId": 0, "data": data},
                       "id": i + 1}
                await c.send(json.dumps(req))
                answer = json.loads(await asyncio.wait_for(c.recv(), 10))
                check("id", answer.get("id"), i + 1)
                check("result", answer.get("result"), {"method": "instance_ping", "data": data})
                n += 1
        else:
            w = words_of(hexwords)
            payload = struct.pack("<%dQ" % len(w), *w)
            await c.send(payload)
            answer = await asyncio.wait_for(c.recv(), 10)
            check("binary answer type", type(answer), bytes)
            w = struct.unpack("<%dQ" % (len(answer) // 8), answer)
            check("response tag", w[0] >> 52, 0xE22)
            check("response id", w[1], words_of(hexwords)[1])
            check("response length", w[0] & 0xFFFFFFFFFFFF, len(w))
            check("big answer", len(answer) > 65536, True)
            n += 1
        pong = await c.ping(b"are you there")
        await asyncio.wait_for(pong, 10)
        n += 1
    check("close code", c.close_code, 1000)
    return n


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "answers":
        n = answers(port)
    elif mode == "raw":
        n = raw(port, sys.argv[3])
    elif mode == "ws":
        n = asyncio.run(ws(port, sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else ""))
    else:
        sys.exit("unknown mode " + mode)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("OK %d" % n)


if __name__ == "__main__":
    main()
