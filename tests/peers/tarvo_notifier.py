#!/usr/bin/python3
"""A Tarvo client that sends a notification in one wire form, sharing no
code with the library: a JSON-RPC notification has no id, and in the binary
forms its id word is 0, so it does not name its caller.

tarvo_notifier.py FORM PORT TARGET N [unregistered]
    FORM json (native handshake, TarvoJson), u64 (native handshake,
    TarvoU64Json), ws-json or ws-u64 (python3-websockets, subprotocol
    TarvoJson or TarvoU64Json).
    Registers "client.notifier.FORM" (not with unregistered), then sends the
    notification "note" with params {"instId": TARGET, "n": N}, then a request
    whose answer comes after the notification was handled: a ping of
    instance 0, or, when unregistered, the registration.
Prints "OK <instId>" with the instance id it registered first (0 when
unregistered), else the failures (exit status 1).
"""
import asyncio
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_json_rpc_peer as rpc  # noqa: E402
import tarvo_raw_framing as raw_framing  # noqa: E402
from tarvo_raw_framing import connect, read_exact  # noqa: E402

failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want)[:400])


def reply_of(words):
    """The id, and the result or error code, of a response's words."""
    check("response tag", words[0] >> 52, 0xE22)
    code = words[3] & 0xFFFFFFFF
    if code:
        return {"id": words[1], "error": {"code": code}}
    result = None
    # The two results read here: an InstanceInfo (instId is its first member) or a small number.
    if words[4] >> 60 == 0xB:
        result = {"instId": words[4 + 2 + 1]}
    elif words[4] >> 60 == 0:
        result = words[4]
    return {"id": words[1], "result": result}


class Raw:
    def __init__(self, port, binary):
        self.s = connect(port)
        self.binary = binary
        self.s.sendall(b"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson, TarvoU64Json\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            data = read_exact(self.s, len(data) + 1, data)
        head, _, self.data = data.partition(b"\r\n\r\n")
        check("handshake", head.split(b"\r\n")[0], b"TarvoRpc/1.0 200 OK")

    async def send(self, message):
        if self.binary:
            w = rpc.words_of(message)
            payload = struct.pack("<%dQ" % len(w), *w)
            self.s.sendall(b"TarvoU64Json:" + struct.pack("<I", len(payload)) + payload + b"\n")
        else:
            text = json.dumps(message).encode()
            self.s.sendall(b"TarvoJson:%d:" % len(text) + text + b"\n")

    async def receive(self):
        kind, payload, self.data = raw_framing.read_raw_message(self.s, self.data, check)
        if kind == "json":
            return json.loads(payload)
        return reply_of(list(struct.unpack("<%dQ" % (len(payload) // 8), payload)))


class Ws:
    def __init__(self, c, binary):
        self.c = c
        self.binary = binary

    async def send(self, message):
        if self.binary:
            w = rpc.words_of(message)
            await self.c.send(struct.pack("<%dQ" % len(w), *w))
        else:
            await self.c.send(json.dumps(message))

    async def receive(self):
        m = await asyncio.wait_for(self.c.recv(), 20)
        if self.binary:
            return reply_of(list(struct.unpack("<%dQ" % (len(m) // 8), m)))
        return json.loads(m)


async def session(c, form, target, n, registered):
    async def call(ident, method, params):
        await c.send({"jsonrpc": "2.0", "method": method, "params": params, "id": ident})
        reply = await c.receive()
        check("reply id of " + method, reply.get("id"), ident)
        return reply

    me = 0
    if registered:
        me = (await call(1, "instanceRegistry_registerInstance",
                         {"instId": 0, "instName": "client.notifier." + form}))["result"]["instId"]
    await c.send({"jsonrpc": "2.0", "method": "note", "params": {"instId": target, "n": n}})
    if registered:
        reply = await call((me << 32) | 2, "instance_ping", {"instId": 0, "payload": 5})
        check("ping after the notification", reply.get("result"), 5)
    else:
        reply = await call(1, "instanceRegistry_registerInstance",
                           {"instId": 0, "instName": "client.late." + form})
        check("registered after the notification", "result" in reply, True)
    return me


async def main_async(form, port, target, n, registered):
    binary = form.endswith("u64")
    if form.startswith("ws-"):
        import websockets
        proto = "TarvoU64Json" if binary else "TarvoJson"
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=[proto], open_timeout=10,
                                      close_timeout=10) as c:
            check("subprotocol", c.subprotocol, proto)
            return await session(Ws(c, binary), form, target, n, registered)
    c = Raw(port, binary)
    try:
        return await session(c, form, target, n, registered)
    finally:
        c.s.close()


def main():
    if len(sys.argv) not in (5, 6) or sys.argv[1] not in ("json", "u64", "ws-json", "ws-u64"):
        print(__doc__)
        return 2
    registered = len(sys.argv) == 5
    if not registered and sys.argv[5] != "unregistered":
        print(__doc__)
        return 2
    try:
        me = asyncio.run(main_async(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), registered))
    except Exception as e:  # noqa: BLE001 (every failure is reported)
        failures.append("%s: %s" % (type(e).__name__, e))
        me = None
    if failures:
        print("\n".join(failures))
        return 1
    print("OK %d" % me)
    return 0


if __name__ == "__main__":
    sys.exit(main())
