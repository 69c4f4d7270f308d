#!/usr/bin/python3
"""A small Tarvo server that speaks the handshake and the "TarvoJson:"
framing (JSON-RPC 2.0 text) with none of our code. The library
connects to it as a service client.

tarvo_service_server.py MODE

Prints the port it listens on (127.0.0.1, chosen by the OS) as the first line,
then serves one connection and reports what it saw, one line each:

ok      answers the CONNECT with 200 offering TarvoJson only; registers the
        instance "client.pypeer" over the connection (naming channelId 42,
        which the library must replace), pings instance 0 with a payload,
        sends a ping under a caller id it never registered, asks instance 0
        to dial out ("service_connect"), tries to take the engine's name,
        then answers instance_ping requests until the connection closes.
        Lines: "registered <instId>", "ping <result as JSON>",
        "forged <error code>", "dialout <error code>", "reserved <error code>", "served <n>",
        "closed".
hangup  registers "client.hangup", closes the connection when the first
        request for it arrives ("got <method>"), then accepts a second
        connection ("again") and serves it until it closes ("closed").
reject  answers the CONNECT with the 501 answer and closes.
silent  reads the CONNECT and never answers; ends when the peer closes.
"""
import asyncio
import json
import sys

ANSWER_501 = (b"TarvoRpc/1.0 501 Not implemented (server does not support any of "
              b"the formats supported by the client)\r\n\r\n")


def say(*parts):
    try:
        print(*parts, flush=True)
    except BrokenPipeError:
        # The test stopped listening; the connection is still served.
        sys.stdout = open("/dev/null", "w")


class Frames:
    """Cuts "TarvoJson:<N>:<N bytes>\\n" frames off a stream."""

    def __init__(self, reader):
        self.reader = reader

    async def read(self):
        prefix = await self.reader.readexactly(len(b"TarvoJson:"))
        if prefix != b"TarvoJson:":
            raise ValueError("unexpected framing %r" % prefix)
        digits = await self.reader.readuntil(b":")
        n = int(digits[:-1].decode("ascii"))
        body = await self.reader.readexactly(n)
        if await self.reader.readexactly(1) != b"\n":
            raise ValueError("frame without trailing LF")
        return json.loads(body.decode("utf-8"))


def send(writer, message):
    text = json.dumps(message, separators=(",", ":")).encode("utf-8")
    writer.write(b"TarvoJson:%d:" % len(text) + text + b"\n")


async def read_header(reader):
    header = await reader.readuntil(b"\r\n\r\n")
    lines = header.decode("latin-1").split("\r\n")
    if lines[0] != "CONNECT / TarvoRpc/1.0":
        raise ValueError("bad start-line %r" % lines[0])
    formats = []
    for line in lines[1:]:
        if line.startswith("Supported-Formats:"):
            formats += [f.strip() for f in line[len("Supported-Formats:"):].split(",")]
    if "TarvoJson" not in formats:
        raise ValueError("TarvoJson not offered: %r" % formats)


async def response_to(frames, writer, wanted_id, served):
    """The response with wanted_id; requests met on the way are answered."""
    while True:
        m = await frames.read()
        if "method" in m:
            await answer(m, writer, served)
            continue
        if m.get("id") == wanted_id:
            return m


async def answer(m, writer, served):
    if "id" not in m:
        return
    if m["method"] == "instance_ping":
        send(writer, {"jsonrpc": "2.0", "result": m.get("params", {}).get("payload"), "id": m["id"]})
        served[0] += 1
    else:
        send(writer, {"jsonrpc": "2.0", "id": m["id"],
                      "error": {"code": -1, "message": "not served here"}})


async def serve_ok(reader, writer):
    await read_header(reader)
    writer.write(b"TarvoRpc/1.0 200 OK\r\nSupported-Formats: TarvoJson\r\n\r\n")
    frames = Frames(reader)
    served = [0]
    send(writer, {"jsonrpc": "2.0", "method": "instanceRegistry_registerInstance", "id": 1,
                  "params": {"instId": 0, "instName": "client.pypeer", "channelId": 42}})
    reg = await response_to(frames, writer, 1, served)
    inst_id = reg["result"]["instId"]
    say("registered", inst_id)
    ping_id = (inst_id << 32) | 2
    send(writer, {"jsonrpc": "2.0", "method": "instance_ping", "id": ping_id,
                  "params": {"instId": 0, "payload": {"text": "hello", "n": [1, 2, 3]}}})
    pong = await response_to(frames, writer, ping_id, served)
    say("ping", json.dumps(pong.get("result"), sort_keys=True))
    forged_id = ((inst_id + 77) << 32) | 3
    send(writer, {"jsonrpc": "2.0", "method": "instance_ping", "id": forged_id, "params": {"instId": 0}})
    forged = await response_to(frames, writer, forged_id, served)
    say("forged", forged.get("error", {}).get("code"))
    dial_id = (inst_id << 32) | 4
    send(writer, {"jsonrpc": "2.0", "method": "service_connect", "id": dial_id,
                  "params": {"instId": 0, "hostname": "127.0.0.1", "port": 1}})
    dial = await response_to(frames, writer, dial_id, served)
    say("dialout", dial.get("error", {}).get("code"))
    send(writer, {"jsonrpc": "2.0", "method": "instanceRegistry_registerInstance", "id": 5,
                  "params": {"instId": 0, "instName": "framework.SimulationEngine"}})
    reserved = await response_to(frames, writer, 5, served)
    say("reserved", reserved.get("error", {}).get("code"))
    try:
        while True:
            m = await frames.read()
            if "method" in m:
                await answer(m, writer, served)
                await writer.drain()
                say("served", served[0])
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    say("closed")


async def serve_hangup(reader, writer, first):
    await read_header(reader)
    writer.write(b"TarvoRpc/1.0 200 OK\r\nSupported-Formats: TarvoJson\r\n\r\n")
    frames = Frames(reader)
    if not first:
        say("again")
        try:
            while await reader.read(4096):
                pass
        except ConnectionError:
            pass
        say("closed")
        return
    send(writer, {"jsonrpc": "2.0", "method": "instanceRegistry_registerInstance", "id": 1,
                  "params": {"instId": 0, "instName": "client.hangup"}})
    reg = await frames.read()
    say("registered", reg["result"]["instId"])
    while True:
        m = await frames.read()
        if "method" in m:
            say("got", m["method"])
            return


async def serve_reject(reader, writer):
    await read_header(reader)
    writer.write(ANSWER_501)
    await writer.drain()
    say("rejected")


async def serve_silent(reader, writer):
    await read_header(reader)
    say("silent")
    try:
        while await reader.read(4096):
            pass
    except ConnectionError:
        pass
    say("closed")


async def main(mode):
    done = asyncio.get_running_loop().create_future()
    handler = {"ok": serve_ok, "reject": serve_reject, "silent": serve_silent}.get(mode)
    connections = [0]

    async def on_connect(reader, writer):
        connections[0] += 1
        number = connections[0]
        try:
            if handler:
                await handler(reader, writer)
            else:
                await serve_hangup(reader, writer, number == 1)
        except Exception as e:  # reported, the test fails on the missing lines
            say("error", repr(e))
        finally:
            writer.close()
            if not done.done() and (handler or number == 2):
                done.set_result(None)

    server = await asyncio.start_server(on_connect, "127.0.0.1", 0)
    say(server.sockets[0].getsockname()[1])
    async with server:
        await asyncio.wait_for(done, 60)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
