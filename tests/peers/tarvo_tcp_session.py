#!/usr/bin/python3
"""Sessions of a Tarvo client against the TCP server, sharing no code with
the library: a client registers an instance of its own, then calls with that
instance's id in the upper 32 bits of every request id.

ws PORT PROTO IDLE   python3-websockets client, subprotocol PROTO (TarvoJson or
                     TarvoU64Json): registers, pings instance 0 and the instance
                     "component.echo" (small and 64 KiB+ payloads), is refused
                     for a caller id it did not register, stays idle IDLE
                     seconds with the library's keepalive pings, pings again and
                     closes cleanly.
raw PORT             native handshake; registration in TarvoJson, then garbage,
                     a TarvoJson ping, garbage, a TarvoU64Json ping, a TarvoJson
                     frame without its LF and another ping, written a few bytes
                     at a time.
victim PORT          registers "client.victim", prints "REGISTERED <id>" and,
                     when a request for it arrives, prints "CALLED" and kills
                     itself with SIGKILL, in the middle of the call.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import asyncio
import json
import logging
import os
import signal
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_json_rpc_peer as rpc  # noqa: E402
import tarvo_raw_framing as raw_framing  # noqa: E402
import u64json_peer as u64  # noqa: E402
from tarvo_raw_framing import connect, read_exact  # noqa: E402

failures = []
E_UNKNOWN_INSTANCE_ID = 0xE100


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want)[:400])


def words_to_reply(words):
    """A response message's words as the JSON-RPC object they stand for."""
    head = words[0]
    check("response tag", head >> 52, 0xE22)
    check("response length", head & 0xFFFFFFFFFFFF, len(words))
    code = words[3] & 0xFFFFFFFF
    reply = {"id": words[1]}
    if code == 0:
        tree, _ = u64.decode(words, 4, len(words))
        reply["result"] = u64.value(tree)
    else:
        tree, _ = u64.decode(words, 4, len(words))
        reply["error"] = {"code": code, "message": u64.value(tree)}
    return reply


def request(ident, method, params):
    return {"jsonrpc": "2.0", "method": method, "params": params, "id": ident}


def error_code(reply):
    return reply.get("error", {}).get("code", 0) & 0xFFFF


class KeepaliveCounter(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.pongs = 0

    def emit(self, record):
        if "received keepalive pong" in record.getMessage():
            self.pongs += 1


async def ws(port, proto, idle):
    import websockets
    counter = KeepaliveCounter()
    log = logging.getLogger("websockets.client")
    log.setLevel(logging.DEBUG)
    log.addHandler(counter)
    log.propagate = False
    n = 0
    binary = proto == "TarvoU64Json"
    async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=[proto], max_size=2 ** 24,
                                  open_timeout=10, close_timeout=10, ping_interval=10, ping_timeout=10) as c:
        check("subprotocol", c.subprotocol, proto)

        async def call(message):
            if binary:
                w = rpc.words_of(message)
                await c.send(struct.pack("<%dQ" % len(w), *w))
                answer = await asyncio.wait_for(c.recv(), 20)
                check("binary answer", type(answer), bytes)
                reply = words_to_reply(list(struct.unpack("<%dQ" % (len(answer) // 8), answer)))
            else:
                await c.send(json.dumps(message))
                answer = await asyncio.wait_for(c.recv(), 20)
                check("text answer", type(answer), str)
                reply = json.loads(answer)
            check("reply id", reply.get("id"), message["id"])
            return reply

        reply = await call(request(1, "instanceRegistry_registerInstance",
                                   {"instId": 0, "instName": "client.session_" + proto}))
        me = reply.get("result", {}).get("instId", 0)
        check("registered name", reply.get("result", {}).get("instName"), "client.session_" + proto)
        seq = [1]

        def next_id():
            seq[0] += 1
            return (me << 32) | seq[0]

        for payload in ["hello", "y" * 70000]:
            reply = await call(request(next_id(), "instance_ping", {"instId": 0, "payload": payload}))
            check("ping 0 result", reply.get("result"), payload)
            n += 1
        reply = await call(request(next_id(), "instanceRegistry_getInstanceInfoByName",
                                   {"instId": 0, "instName": "component.echo"}))
        echo = reply.get("result", {}).get("instId")
        for payload in [{"a": [1, 2, 3]}, "z" * 200000]:
            reply = await call(request(next_id(), "instance_ping", {"instId": echo, "payload": payload}))
            check("ping echo result", reply.get("result"), payload)
            n += 1
        # A caller id that this connection did not register is refused.
        reply = await call(request((999 << 32) | 1, "instance_ping", {"instId": 0}))
        check("foreign caller refused", error_code(reply), E_UNKNOWN_INSTANCE_ID)
        n += 1
        await asyncio.sleep(idle)
        if idle >= 30:
            check("keepalive pongs during the idle time", counter.pongs >= idle // 10 - 1, True)
        reply = await call(request(next_id(), "instance_ping", {"instId": echo, "payload": "after idle"}))
        check("ping after idle", reply.get("result"), "after idle")
        n += 1
    check("close code", c.close_code, 1000)
    return n


def read_raw(s, data):
    """One TarvoJson or TarvoU64Json message: (reply or request, rest)."""
    kind, payload, rest = raw_framing.read_raw_message(s, data, check)
    if kind == "json":
        return json.loads(payload), rest
    return list(struct.unpack("<%dQ" % (len(payload) // 8), payload)), rest


def handshake(s, formats):
    s.sendall(b"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: " + formats + b"\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data = read_exact(s, len(data) + 1, data)
    head, _, rest = data.partition(b"\r\n\r\n")
    check("handshake", head.split(b"\r\n")[0], b"TarvoRpc/1.0 200 OK")
    return rest


def json_frame(message):
    text = json.dumps(message).encode()
    return b"TarvoJson:%d:" % len(text) + text + b"\n"


def u64_frame(message):
    w = rpc.words_of(message)
    payload = struct.pack("<%dQ" % len(w), *w)
    return b"TarvoU64Json:" + struct.pack("<I", len(payload)) + payload + b"\n"


def register(s, data, name):
    s.sendall(json_frame(request(1, "instanceRegistry_registerInstance", {"instId": 0, "instName": name})))
    reply, data = read_raw(s, data)
    check("registration reply id", reply.get("id"), 1)
    return reply.get("result", {}).get("instId", 0), data


def raw(port):
    s = connect(port)
    data = handshake(s, b"TarvoJson")
    me, data = register(s, data, "client.raw")
    ids = [(me << 32) | i for i in (2, 3, 4)]
    stream = (b"garbage Tarv x" + json_frame(request(ids[0], "instance_ping", {"instId": 0, "payload": "j"}))
              + b"\x00\x01zzz" + u64_frame(request(ids[1], "instance_ping", {"instId": 0, "payload": "u"}))
              + b"TarvoJson:5:abcdeX"  # missing LF: dropped, the stream goes on
              + json_frame(request(ids[2], "instance_ping", {"instId": 0, "payload": "k"})))
    for i in range(0, len(stream), 7):
        s.sendall(stream[i:i + 7])
    got = []
    for _ in range(3):
        reply, data = read_raw(s, data)
        if isinstance(reply, list):
            reply = words_to_reply(reply)
        got.append((reply.get("id"), reply.get("result")))
    check("replies", got, [(ids[0], "j"), (ids[1], "u"), (ids[2], "k")])
    s.close()
    return 3


def victim(port):
    s = connect(port)
    s.settimeout(None)
    data = handshake(s, b"TarvoJson")
    me, data = register(s, data, "client.victim")
    print("REGISTERED %d" % me, flush=True)
    message, data = read_raw(s, data)
    print("CALLED %s" % json.dumps(message)[:200], flush=True)
    os.kill(os.getpid(), signal.SIGKILL)


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "ws":
        n = asyncio.run(ws(port, sys.argv[3], int(sys.argv[4])))
    elif mode == "raw":
        n = raw(port)
    elif mode == "victim":
        victim(port)
        return
    else:
        sys.exit("unknown mode " + mode)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("OK %d" % n)


if __name__ == "__main__":
    main()
