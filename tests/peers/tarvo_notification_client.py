#!/usr/bin/python3
"""A Tarvo client that sends notifications over TCP, sharing no code with
the library.

tarvo_notification_client.py PORT TARGET HEX

Registers an instance of its own over TarvoJson, then sends the notification
whose TarvoU64Json words are HEX three times, each with word 1 (the id word,
whose upper half names the caller) set to its own instance, and finally calls
instance_checkFunctionSupport on the instance named TARGET, whose answer comes
after the notifications were served. A notification gets no answer on this
connection.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402

failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want)[:600])


def main():
    port, target_name, hexwords = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    words = [int(hexwords[i:i + 16], 16) for i in range(0, len(hexwords), 16)]
    c = raw_framing.JsonStream(port, 30, check, check_lf=True)
    n = 0

    def call(inst, ident, method, params):
        c.send({"jsonrpc": "2.0", "method": method, "params": dict(params, instId=inst), "id": ident})
        reply = c.receive()
        check("reply id of " + method, reply.get("id"), ident)
        return reply

    me = call(0, 1, "instanceRegistry_registerInstance", {"instName": "client.notifier"})["result"]["instId"]
    target = call(0, (me << 32) | 2, "instanceRegistry_getInstanceInfoByName", {"instName": target_name})
    target = target["result"]["instId"]
    words[1] = me << 32
    words[2] = target
    payload = struct.pack("<%dQ" % len(words), *words)
    for _ in range(3):
        c.s.sendall(b"TarvoU64Json:" + struct.pack("<I", len(payload)) + payload + b"\n")
        n += 1
    reply = call(target, (me << 32) | 3, "instance_getProperties", {})
    check("served after the notifications", "result" in reply, True)
    n += 1
    c.s.close()
    if failures:
        print("\n".join(failures))
        return 1
    print("OK %d" % n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
