#!/usr/bin/python3
"""Requests whose id can be read but whose method cannot, on every wire form
of the Tarvo TCP server, from the JSON-RPC 2.0 rules (python3-websockets for
the WebSocket form).

tarvo_unreadable_method.py PLATFORM PROGRAMS [ids]
    Starts PLATFORM (the sample platform) on PROGRAMS/spin.elf with its
    Tarvo server and sends, over framed TarvoJson (the native handshake),
    over a WebSocket with subprotocol TarvoJson and as HTTP posts: a request
    whose "method" is a number, one with a misspelt "method" member, and one
    of nine members; with "ids", requests that are valid but for their id,
    a string or a fraction. Each is answered within 10 s: with an error
    response carrying its id (E_malformatted_request) over TarvoJson, with
    JSON-RPC's Invalid Request over HTTP; the connection then still answers
    a registration.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import asyncio
import json
import os
import socket
import subprocess
import sys
import time

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_ports  # noqa: E402
import tarvo_raw_framing as raw_framing  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402

check = sim.check
E_MALFORMATTED_REQUEST = -0xB1
BAD = [
    {"jsonrpc": "2.0", "id": 41, "method": 3, "params": {"instId": 0}},
    {"jsonrpc": "2.0", "id": 42, "methd": "instance_ping", "params": {"instId": 0}},
    dict({"jsonrpc": "2.0", "id": 43, "method": "instance_ping", "params": {"instId": 0}},
         **{"extra%d" % i: i for i in range(5)}),
]
BAD_IDS = [
    {"jsonrpc": "2.0", "id": "call-1", "method": "instance_ping", "params": {"instId": 0}},
    {"jsonrpc": "2.0", "id": 2.5, "method": "instance_ping", "params": {"instId": 0}},
]
PING = {"jsonrpc": "2.0", "id": 44, "method": "instanceRegistry_registerInstance",
        "params": {"instId": 0, "instName": "client.after"}}


def check_answer(form, sent, answer):
    what = "%s: answer to %s" % (form, json.dumps(sent)[:60])
    if answer is None:
        check(what, None, "an error response")
        return
    if form == "http":
        # HTTP answers it as JSON-RPC 2.0 has it: Invalid Request, id null.
        check(what, (answer.get("id"), (answer.get("error") or {}).get("code")), (None, -32600))
        return
    check(what + " id", answer.get("id"), sent["id"])
    check(what + " code", (answer.get("error") or {}).get("code"), E_MALFORMATTED_REQUEST)


def framed(port, bad):
    s = raw_framing.JsonStream(port, 10, check)
    for message in bad + [PING]:
        s.send(message)
        try:
            answer = s.receive()
        except (socket.timeout, EOFError):
            answer = None
        if message is PING:
            check("framed: a registration after them", answer is not None and "result" in answer, True)
        else:
            check_answer("framed", message, answer)


async def websocket(port, bad):
    async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["TarvoJson"], open_timeout=10) as ws:
        for message in bad + [PING]:
            await ws.send(json.dumps(message))
            try:
                answer = json.loads(await asyncio.wait_for(ws.recv(), 10))
            except asyncio.TimeoutError:
                answer = None
            if message is PING:
                check("websocket: a registration after them", answer is not None and "result" in answer, True)
            else:
                check_answer("websocket", message, answer)


def http(port, bad):
    for message in bad:
        body = json.dumps(message).encode()
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                  % len(body) + body)
        try:
            reply = raw_framing.read_http_answer(s)
            answer = json.loads(reply[1]) if reply and reply[1] else None
        except (socket.timeout, ValueError):
            answer = None
        s.close()
        check_answer("http", message, answer)


def main():
    platform, programs = sys.argv[1], sys.argv[2]
    host = subprocess.Popen([platform, "--tarvo-server", "--print-port-number"] + loopback_ports.tarvo_options() +
                            [os.path.join(programs, "spin.elf")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        port = None
        end = time.monotonic() + 60
        while time.monotonic() < end:
            line = host.stdout.readline()
            if not line:
                break
            if "Tarvo server started listening to port " in line:
                port = int(line.split("port ")[-1].split()[0])
                break
        if port is None:
            sim.failures.append("no port printed")
            return sim.report(0)
        bad = BAD_IDS if sys.argv[3:] == ["ids"] else BAD
        framed(port, bad)
        asyncio.run(websocket(port, bad))
        http(port, bad)
        return sim.report(len(bad))
    finally:
        host.kill()
        host.wait()


if __name__ == "__main__":
    sys.exit(main())
