#!/usr/bin/python3
"""Event buffers of the global instance seen by a WebSocket client, sharing
no code with the library: JSON-RPC 2.0 text messages over a WebSocket with
the subprotocol TarvoJson.

Usage: tarvo_event_buffer_session.py PORT

Connection A registers "client.buffers" and, for each mode, creates an event
buffer on instance 0 collecting TARVO_INSTANCE_REGISTRY_CHANGED; connection B
then registers and unregisters one instance; A flushes the buffer and checks
the callbacks ("send" ones on the way, the "flush" one at the end) and their
events, then destroys the buffer. Prints "OK <n>" on success, else the
failures (exit status 1).
"""
import asyncio
import json
import sys

failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want)[:600])


class Peer:
    def __init__(self, socket):
        self.socket = socket
        self.me = 0
        self.seq = 0
        self.callbacks = []

    def next_id(self):
        self.seq += 1
        return (self.me << 32) | self.seq

    async def call(self, method, params, ident=None):
        ident = self.next_id() if ident is None else ident
        await self.socket.send(json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": ident}))
        while True:
            message = json.loads(await asyncio.wait_for(self.socket.recv(), 20))
            if "method" in message:
                # A call of ours: buffer callbacks arrive as notifications.
                self.callbacks.append(message)
                continue
            if message.get("id") == ident:
                return message
            failures.append("unexpected message %r" % message)

    async def register(self, name):
        reply = await self.call("instanceRegistry_registerInstance", {"instId": 0, "instName": name}, ident=1)
        self.me = reply.get("result", {}).get("instId", 0)
        check("registered " + name, reply.get("result", {}).get("instName"), name)
        return self.me


def events_of(callback):
    out = []
    for e in callback["params"]["events"]:
        f = e.get("fields", {})
        out.append((f.get("EVENT"), f.get("INST_NAME")))
    return out


async def session(port):
    import websockets
    n = 0
    url = "ws://127.0.0.1:%d/" % port
    async with websockets.connect(url, subprotocols=["TarvoJson"], open_timeout=10, close_timeout=10) as a_socket:
        a = Peer(a_socket)
        me = await a.register("client.buffers")
        # (mode, bufferSize, callbacks with reason "send", events of the "flush" callback)
        cases = [
            ("send", 1048576, [], ["added", "removed"]),
            ("send", 0, [["added"], ["removed"]], []),
            ("drop", 8, [], ["added"]),
            ("overwrite", 0, [], ["removed"]),
        ]
        for mode, size, sends, flushed in cases:
            name = "component.py_%s_%d" % (mode, size)
            a.callbacks = []
            reply = await a.call("eventBuffer_create", {
                "instId": 0, "mode": mode, "bufferSize": size, "ebcFunc": "ebc_python",
                "eventStreamInfos": [{"sInstId": 0, "evSrcName": "TARVO_INSTANCE_REGISTRY_CHANGED"}]})
            result = reply.get("result", {})
            if "error" in reply:
                failures.append("eventBuffer_create %s: %r" % (mode, reply["error"]))
                continue
            buf = result.get("evBufId")
            infos = result.get("eventStreamInfos", [])
            check("one stream", len(infos), 1)
            check("stream source id filled in", isinstance(infos[0].get("evSrcId") if infos else None, int), True)
            check("stream id filled in", isinstance(infos[0].get("esId") if infos else None, int), True)
            async with websockets.connect(url, subprotocols=["TarvoJson"], open_timeout=10,
                                          close_timeout=10) as b_socket:
                b = Peer(b_socket)
                other = await b.register(name)
                reply = await b.call("instanceRegistry_unregisterInstance", {"instId": 0, "aInstId": other})
                check("unregistered " + name, reply.get("result", "missing"), None)
            reply = await a.call("eventBuffer_flush", {"instId": 0, "evBufId": buf})
            check("flush answer " + mode, reply.get("result", "missing"), None)
            got_sends = []
            flush = None
            for c in a.callbacks:
                check("callback function", c["method"], "ebc_python")
                check("callback is a notification", "id" in c, False)
                p = c["params"]
                check("callback instId", p.get("instId"), me)
                check("callback source", p.get("sInstId"), 0)
                check("callback buffer", p.get("evBufId"), buf)
                if p.get("reason") == "send":
                    got_sends.append([e for e, _ in events_of(c)])
                elif p.get("reason") == "flush":
                    check("one flush callback", flush, None)
                    flush = c
                else:
                    failures.append("unexpected reason %r" % p.get("reason"))
            check("send callbacks %s %d" % (mode, size), got_sends, sends)
            if flush is None:
                failures.append("no flush callback for %s %d" % (mode, size))
            else:
                check("flushed %s %d" % (mode, size), [e for e, _ in events_of(flush)], flushed)
                for event, inst in events_of(flush):
                    check("event names the instance", inst, name)
                for e in flush["params"]["events"]:
                    check("event keys", list(e.keys()), ["fields", "time", "esInfoId"])
                    check("esInfoId", e.get("esInfoId"), 0)
            reply = await a.call("eventBuffer_destroy", {"instId": 0, "evBufId": buf})
            check("destroy answer", reply.get("result", "missing"), None)
            n += 1
        # A buffer id that is gone.
        reply = await a.call("eventBuffer_flush", {"instId": 0, "evBufId": 40})
        check("unknown buffer", reply.get("error", {}).get("message"), "Unknown event buffer id (in eventBuffer_flush())")
        n += 1
    return n


def main():
    n = asyncio.run(session(int(sys.argv[1])))
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("OK %d" % n)


if __name__ == "__main__":
    main()
