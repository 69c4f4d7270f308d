#!/usr/bin/python3
"""Clients of both debug servers of a running sample platform (toy_platform
-I -S -C top.core0.mem_size=0x100000 on spin.elf) that leave at every step
of a session, sharing no code with the library. It starts nothing: the
host is the caller's.

debug_servers_lifecycle.py churn TARVO_PORT XOBA_PORT HOST_PID SCRATCH ROUNDS
    ROUNDS rounds, the first a warm-up. In each, Tarvo clients of every wire
    form (the native handshake with "TarvoJson:" or "TarvoU64Json:" framing,
    WebSocket through python3-websockets, HTTP POST) leave by close or by
    reset (SO_LINGER 0) at each step of a session: once connected, in the
    middle of the handshake, after it, once registered, with a second
    instance and the first unregistered, in the middle of a frame, after a
    burst of requests it does not read, with a synchronous step pending,
    with an event stream open, with a synchronous event unanswered, with
    memory reads of 1 MiB unread, around a checkpoint save into SCRATCH.
    XOBA debuggers leave after the greeting, in the middle of a frame, after
    bind, after attaching their callbacks, right after a single step and a
    continue, with reads of 512 KiB unread; two debuggers step one target in
    turn and at once, and one leaves right after its step. The next client
    connects at once after each departure, and a witness of each form (with
    a stream of registry changes) stays connected throughout. Every client
    checks that each frame it gets is its own: its handshake answer first,
    then answers only to ids it sent (once each), events only of streams it
    opened, callbacks only once attached. The host's resident memory,
    threads and descriptors after the last round are within the margins
    below of those after the warm-up. Last, a client of each form is served
    and finds no departed client's instance listed, and one asks for the
    shutdown and closes at once.
debug_servers_lifecycle.py signal TARVO_PORT XOBA_PORT HOST_PID INT|TERM [held]
    Clients of each form and two debuggers in the middle of a session (an
    event stream open, a continue; with held also a synchronous event
    unanswered), then the signal to the host: the host closes every
    connection within 30 s.
Prints "OK <n>" on success, else the failures (exit status 1); "resources:"
lines give what was measured.
"""
import io
import json
import os
import shutil
import signal
import socket
import struct
import sys
import time
import http.client

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_json_rpc_peer as rpc  # noqa: E402
import u64json_peer as u64  # noqa: E402
import xoba_remote_client as xr  # noqa: E402

from websockets.client import ClientConnection  # noqa: E402
from websockets.connection import State  # noqa: E402
from websockets.frames import Frame, Opcode  # noqa: E402
from websockets.http11 import Response  # noqa: E402
from websockets.uri import parse_uri  # noqa: E402

# Growth allowed from the warm-up round to the last one. Threads and
# descriptors: what lazily started parts may still add, far below the one per
# departed client (56 a round) that a leak would add. Memory: the
# sanitizers' allocator caches and quarantine (16 MiB asked for by the test)
# and the thread sanitizer's shadow, which follow the traffic, not the
# clients that are gone (1-3 MiB measured over five rounds).
THREAD_MARGIN = 3
FD_MARGIN = 6
RSS_MARGIN_MIB = 48
# A call of any client waits at most this long (the thread sanitizer slows
# the host several times).
CALL_SECONDS = 30.0
# The core's memory (the host sets top.core0.mem_size to it): its upper half,
# the RAM, is filled with a pattern, so that a read of it is large on every wire.
MEMORY = 1 << 20

failures = []


def failure(text):
    # Printed at once, so that a driver that is ended still tells its story.
    failures.append(text[:800])
    print(text[:800], flush=True)


def check(what, got, want):
    if got != want:
        failure("%s: got %r, want %r" % (what, got, want))


foreign_counts = {}


def foreign(who, what):
    # The first few of each client tell the story; the rest are counted.
    foreign_counts[who] = foreign_counts.get(who, 0) + 1
    if foreign_counts[who] <= 3:
        failure("%s received a frame that is not its own: %s" % (who, what))


class Closed(Exception):
    pass


class Silent(Exception):
    pass


# What a wrong, missing or malformed answer of the host raises in a client.
PEER_ERRORS = (Closed, Silent, OSError, u64.Bad, ValueError, KeyError, TypeError, IndexError)


# ---- the wire forms: each sends a JSON-RPC message as a dict and returns the
# next message it reads as a dict (None when nothing came before the deadline)

class Wire:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=CALL_SECONDS)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data = b""

    def more(self, deadline):
        """Reads what came; False when nothing did before deadline."""
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        self.s.settimeout(left)
        try:
            chunk = self.s.recv(1 << 20)
        except socket.timeout:
            return False
        except OSError as exc:
            raise Closed(str(exc))
        if not chunk:
            raise Closed("closed by the host")
        self.data += chunk
        return True

    def raw(self, data):
        self.s.sendall(data)

    def leave(self, reset):
        if reset:
            self.s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.s.close()

    def answer(self, ident):
        self.send({"jsonrpc": "2.0", "result": None, "id": ident})


def message_of_words(w):
    """A Message's words (request, notification or response) as JSON-RPC."""
    kind = w[0] >> 56
    if kind == 0xE2:
        code = w[3] & 0xFFFFFFFF
        tree, _ = u64.decode(w, 4, len(w))
        if code == 0:
            return {"id": w[1], "result": u64.value(tree)}
        return {"id": w[1], "error": {"code": code, "message": u64.value(tree)}}
    if kind in (0xE0, 0xE1):
        method, j = u64.decode(w, 3, len(w))
        params, _ = u64.decode(w, j, len(w))
        m = {"method": u64.value(method), "params": u64.value(params)}
        if kind == 0xE0:
            m["id"] = w[1]
        return m
    raise u64.Bad("word 0 (0x%016X) is no message" % w[0])


NATIVE_GREETING = b"TarvoRpc/1.0 200 OK\r\nSupported-Formats: TarvoU64Json, TarvoJson, JsonRpcOverHttp\r\n\r\n"


class Native(Wire):
    """The native handshake, then "TarvoJson:" or "TarvoU64Json:" framing."""

    def __init__(self, port, binary):
        super().__init__(port)
        self.binary = binary
        self.request = b"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: %s\r\n\r\n" % (
            b"TarvoU64Json" if binary else b"TarvoJson")

    def partial_handshake(self):
        self.raw(self.request[:len(self.request) // 2])

    def handshake(self, who):
        self.raw(self.request)
        deadline = time.monotonic() + CALL_SECONDS
        while len(self.data) < len(NATIVE_GREETING) and self.more(deadline):
            pass
        # The greeting comes first and alone: nothing of another client before it.
        if not self.data.startswith(NATIVE_GREETING):
            foreign(who, "in place of the handshake answer: %r" % self.data[:200])
            raise Closed("no handshake answer")
        self.data = self.data[len(NATIVE_GREETING):]

    def send(self, message):
        if self.binary:
            w = rpc.words_of(message)
            payload = struct.pack("<%dQ" % len(w), *w)
            self.raw(b"TarvoU64Json:" + struct.pack("<I", len(payload)) + payload + b"\n")
        else:
            text = json.dumps(message).encode()
            self.raw(b"TarvoJson:%d:" % len(text) + text + b"\n")

    def next(self, deadline):
        prefix = b"TarvoU64Json:" if self.binary else b"TarvoJson:"
        while True:
            if len(self.data) >= len(prefix) and not self.data.startswith(prefix):
                raise Closed("unframed bytes %r" % self.data[:60])
            total = None
            if self.binary and len(self.data) >= 17:
                n = struct.unpack_from("<I", self.data, 13)[0]
                total, start = 17 + n + 1, 17
            elif not self.binary and b":" in self.data[10:]:
                colon = self.data.index(b":", 10)
                total, start = colon + 1 + int(self.data[10:colon]) + 1, colon + 1
            if total is not None and len(self.data) >= total:
                body, self.data = self.data[start:total - 1], self.data[total:]
                if self.binary:
                    return message_of_words(list(struct.unpack("<%dQ" % (len(body) // 8), body)))
                return json.loads(body)
            if not self.more(deadline):
                return None


class WebSocket(Wire):
    """RFC 6455 through python3-websockets' protocol object, subprotocol
    TarvoJson (text) or TarvoU64Json (binary)."""

    def __init__(self, port, binary):
        super().__init__(port)
        self.binary = binary
        self.proto = "TarvoU64Json" if binary else "TarvoJson"
        self.ws = ClientConnection(parse_uri("ws://127.0.0.1:%d/" % port), subprotocols=[self.proto],
                                   max_size=1 << 28)
        self.messages = []
        self.parts = []

    def flush(self):
        for chunk in self.ws.data_to_send():
            if chunk:
                self.raw(chunk)

    def partial_handshake(self):
        self.ws.send_request(self.ws.connect())
        request = b"".join(self.ws.data_to_send())
        self.raw(request[:len(request) // 2])

    def take(self):
        data, self.data = self.data, b""
        try:
            self.ws.receive_data(data)
        except (EOFError, ValueError, RuntimeError) as exc:
            # what came is not the server's upgrade answer nor frames
            raise Closed("WebSocket protocol error (%s) on %r" % (exc, data[:200]))
        for event in self.ws.events_received():
            if isinstance(event, Response):
                self.messages.append(event)
            elif isinstance(event, Frame) and event.opcode in (Opcode.TEXT, Opcode.BINARY, Opcode.CONT):
                self.parts.append(event)
                if event.fin:
                    data = b"".join(f.data for f in self.parts)
                    self.messages.append((self.parts[0].opcode, data))
                    self.parts = []
        self.flush()  # pongs and the answer to a close

    def handshake(self, who):
        self.ws.send_request(self.ws.connect())
        self.flush()
        deadline = time.monotonic() + CALL_SECONDS
        try:
            while not self.messages and self.more(deadline):
                self.take()
        except Closed as exc:
            foreign(who, "in place of the upgrade answer: %s" % exc)
            raise
        first = self.messages.pop(0) if self.messages else None
        if not isinstance(first, Response) or first.status_code != 101 or self.ws.subprotocol != self.proto:
            foreign(who, "in place of the upgrade answer: %r" % (first,))
            raise Closed("no upgrade")

    def send(self, message):
        if self.binary:
            w = rpc.words_of(message)
            self.ws.send_binary(struct.pack("<%dQ" % len(w), *w))
        else:
            self.ws.send_text(json.dumps(message).encode())
        self.flush()

    def next(self, deadline):
        while not self.messages:
            if not self.more(deadline):
                return None
            self.take()
        opcode, data = self.messages.pop(0)
        if self.binary:
            check("WebSocket message type", opcode, Opcode.BINARY)
            return message_of_words(list(struct.unpack("<%dQ" % (len(data) // 8), data)))
        check("WebSocket message type", opcode, Opcode.TEXT)
        return json.loads(data)

    def leave(self, reset):
        if not reset and self.ws.state == State.OPEN:
            try:
                self.ws.send_close(1000)
                self.flush()
            except OSError:
                pass
        super().leave(reset)


class Http(Wire):
    """JSON-RPC over HTTP/1.1 POST on one kept connection; what the server
    sends a client (its event callbacks) comes as POSTs the client answers."""

    def partial_handshake(self):
        self.raw(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty")

    def handshake(self, who):
        pass  # the first POST is the handshake

    def send(self, message):
        body = json.dumps(message).encode()
        head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
        self.raw(head.encode() % len(body) + body)

    def answer(self, ident):
        body = json.dumps({"jsonrpc": "2.0", "result": None, "id": ident}).encode()
        self.raw(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) +
                 body)

    def next(self, deadline):
        while b"\r\n\r\n" not in self.data:
            if not self.more(deadline):
                return None
        head, _, rest = self.data.partition(b"\r\n\r\n")
        start, _, fields = head.partition(b"\r\n")
        headers = http.client.parse_headers(io.BytesIO(fields + b"\r\n\r\n"))
        n = int(headers.get("Content-Length", "0"))
        while len(rest) < n:
            if not self.more(deadline):
                return None
            head, _, rest = self.data.partition(b"\r\n\r\n")
        body, self.data = rest[:n], rest[n:]
        if start.startswith(b"POST "):
            return json.loads(body)
        check("HTTP status line", start, b"HTTP/1.1 200 OK")
        return json.loads(body) if n else {"http": start.decode(errors="replace")}


FORMS = {
    "json": lambda port, r: Native(port, False),
    "u64": lambda port, r: Native(port, True),
    # the WebSocket subprotocol changes from round to round
    "ws": lambda port, r: WebSocket(port, r % 2 == 1),
    "http": lambda port, r: Http(port),
}


# ---- a Tarvo client that knows what is its own

class Client:
    def __init__(self, form, port, tag, round_no=0):
        self.who = "%s client %d" % (form, tag)
        self.form = form
        self.tag = tag
        # The lower 32 bits of each id are unique to this client, whatever
        # instance id it is given (ids may be reused).
        self.base = tag * 100000
        self.seq = 0
        self.me = 0
        self.mine = set()
        self.sent = set()
        self.done = set()
        self.answers = {}
        self.funcs = set()
        self.streams = set()
        self.events = []
        self.held = []
        self.answer_events = True
        self.wire = FORMS[form](port, round_no)

    def start(self, inst, method, params=None):
        self.seq += 1
        ident = (self.me << 32) | (self.base + self.seq)
        self.sent.add(ident)
        self.wire.send({"jsonrpc": "2.0", "id": ident, "method": method, "params": dict(params or {}, instId=inst)})
        return ident

    def take(self, m):
        if "method" in m:
            params = m.get("params") if isinstance(m.get("params"), dict) else {}
            if (m["method"] not in self.funcs or params.get("instId") not in self.mine or
                    ("esId" in params and params["esId"] not in self.streams)):
                foreign(self.who, "request %s" % json.dumps(m)[:300])
            else:
                self.events.append(m)
            if m.get("id") is not None:
                if self.answer_events:
                    self.wire.answer(m["id"])
                else:
                    self.held.append(m["id"])
            return
        ident = m.get("id")
        if ident not in self.sent or ident in self.done or ident in self.answers:
            foreign(self.who, "answer %s (ids sent %s)" % (json.dumps(m)[:300], self.sent_range()))
        else:
            self.answers[ident] = m

    def sent_range(self):
        low = sorted(i & 0xFFFFFFFF for i in self.sent)
        return "%d..%d" % (low[0], low[-1]) if low else "none"

    def wait(self, ident, seconds=CALL_SECONDS):
        deadline = time.monotonic() + seconds
        while ident not in self.answers:
            m = self.wire.next(deadline)
            if m is None:
                raise Silent("%s: no answer to id %#x within %.0f s" % (self.who, ident, seconds))
            self.take(m)
        self.done.add(ident)
        return self.answers.pop(ident)

    def call(self, inst, method, params=None):
        reply = self.wait(self.start(inst, method, params))
        if "error" in reply:
            raise Silent("%s: %s refused: %r" % (self.who, method, reply["error"]))
        return reply.get("result")

    def drain(self, seconds=0.0):
        deadline = time.monotonic() + seconds
        while True:
            m = self.wire.next(max(deadline, time.monotonic() + 0.001))
            if m is None:
                return
            self.take(m)

    def register(self):
        """The handshake, then the registration, whose answer must come first."""
        self.wire.handshake(self.who)
        ident = self.start(0, "instanceRegistry_registerInstance", {"instName": "client.lifecycle%d" % self.tag})
        deadline = time.monotonic() + CALL_SECONDS
        while True:
            m = self.wire.next(deadline)
            if m is None:
                raise Silent("%s: no registration answer" % self.who)
            if m.get("id") == ident and "method" not in m:
                break
            foreign(self.who, "before its registration answer: %s" % json.dumps(m)[:300])
        self.done.add(ident)
        check("%s registration" % self.who, m.get("result", {}).get("instName"), "client.lifecycle%d" % self.tag)
        self.me = m.get("result", {}).get("instId", 0)
        self.mine.add(self.me)

    def stream(self, inst, source, sync=False):
        func = "ec_lifecycle%d_%d" % (self.tag, len(self.funcs))
        evsrc = self.call(inst, "event_getEventSource", {"name": source})["evSrcId"]
        params = {"evSrcId": evsrc, "ecInstId": self.me, "ecFunc": func}
        if sync:
            params["syncEc"] = True
        self.funcs.add(func)
        es = self.call(inst, "eventStream_create", params)
        self.streams.add(es)
        self.call(inst, "eventStream_enable", {"esId": es})
        return es

    def wait_events(self, count, seconds=CALL_SECONDS):
        deadline = time.monotonic() + seconds
        while len(self.events) < count:
            m = self.wire.next(deadline)
            if m is None:
                raise Silent("%s: %d of %d events within %.0f s" % (self.who, len(self.events), count, seconds))
            self.take(m)

    def running(self):
        return self.call(0, "simulationTime_get")["running"]

    def stop(self):
        """Asks for a stop until time is seen to stand (a stop while the
        kernel cannot pause yet does nothing)."""
        deadline = time.monotonic() + CALL_SECONDS
        polls = 0
        while time.monotonic() < deadline:
            if polls % 25 == 0:
                self.call(0, "simulationTime_stop")
            polls += 1
            if not self.running():
                return
            time.sleep(0.02)
        raise Silent("%s: the simulation does not stop" % self.who)

    def run(self):
        if not self.running():
            self.call(0, "simulationTime_run")

    def hold_sync_event(self):
        """A synchronous INST stream of the core whose first event is left
        unanswered: the simulation thread waits for it. Made while time
        stands: while it runs, a request that changes state waits for the
        core's next pause between instructions."""
        core = self.core()
        self.stop()
        self.stream(core, "INST", sync=True)
        self.answer_events = False
        self.run()
        deadline = time.monotonic() + CALL_SECONDS
        while not self.held:
            m = self.wire.next(deadline)
            if m is None:
                raise Silent("%s: no synchronous event" % self.who)
            self.take(m)

    def core(self):
        found = [i["instId"] for i in self.call(0, "instanceRegistry_getList")
                 if i["instName"] == "component.top.core0"]
        if len(found) != 1:
            raise Silent("%s: %d instances named component.top.core0" % (self.who, len(found)))
        return found[0]

    def leave(self, reset):
        self.wire.leave(reset)


# ---- the steps at which a Tarvo client leaves

def step_connected(c, ctx):
    pass


def step_handshake(c, ctx):
    c.wire.partial_handshake()


def step_greeted(c, ctx):
    c.wire.handshake(c.who)


def step_registered(c, ctx):
    c.register()
    names = [i["instName"] for i in c.call(0, "instanceRegistry_getList")]
    check("%s listed" % c.who, "client.lifecycle%d" % c.tag in names, True)


def step_burst(c, ctx):
    c.register()
    for k in range(50):
        c.start(0, "simulationTime_get")
        if k % 10 == 0:
            c.start(0, "instanceRegistry_getList")


def step_unregistered(c, ctx):
    """A second instance on the same connection, a stream of each, then the
    first unregistered and the connection gone before the answers."""
    c.register()
    first = c.me
    c.stream(0, "TARVO_INSTANCE_REGISTRY_CHANGED")
    reply = c.call(0, "instanceRegistry_registerInstance", {"instName": "client.lifecycle%d.second" % c.tag})
    c.me = reply["instId"]
    c.mine.add(c.me)
    c.stream(0, "TARVO_INSTANCE_REGISTRY_CHANGED")
    c.me = first
    c.start(0, "instanceRegistry_unregisterInstance", {"aInstId": first})
    c.start(0, "instanceRegistry_getList")


def step_midframe(c, ctx):
    """Half of a request's frame, then gone."""
    c.register()
    whole = Capture()
    c.wire.raw, real = whole, c.wire.raw
    c.start(0, "instanceRegistry_getList")
    c.wire.raw = real
    real(whole.data[:len(whole.data) // 2])


class Capture:
    def __init__(self):
        self.data = b""

    def __call__(self, data):
        self.data += data


def step_syncstep(c, ctx):
    c.register()
    core = c.core()
    c.stop()
    c.start(core, "step_syncStep", {"steps": 200000, "unit": "instruction"})
    time.sleep(0.05)


def step_stream(c, ctx):
    c.register()
    core = c.core()
    c.stream(core, "INST")
    c.run()
    c.wait_events(3)
    for e in c.events:
        check("%s: event fields" % c.who, sorted(e["params"].get("fields", {})), ["OP", "PC", "TEXT"])


def step_syncevent(c, ctx):
    c.register()
    c.hold_sync_event()


def step_memread(c, ctx):
    c.register()
    core = c.core()
    for _ in range(4):
        c.start(core, "memory_read", {"spaceId": 0, "address": 0, "byteWidth": 8, "count": MEMORY // 8})
    # part of the first answer, then gone
    c.wire.more(time.monotonic() + CALL_SECONDS)


def step_checkpoint(c, ctx):
    c.register()
    c.stop()
    directory = os.path.join(ctx["scratch"], "checkpoint%d" % c.tag)
    os.mkdir(directory)
    ident = c.start(1, "checkpoint_save", {"checkpointDir": directory})
    if c.tag % 2:
        reply = c.wait(ident)
        check("%s: checkpoint saved" % c.who, "result" in reply, True)


TARVO_STEPS = [("connected", step_connected), ("handshake", step_handshake), ("greeted", step_greeted),
               ("registered", step_registered), ("unregistered", step_unregistered), ("midframe", step_midframe), ("burst", step_burst), ("syncstep", step_syncstep),
               ("stream", step_stream), ("syncevent", step_syncevent), ("memread", step_memread),
               ("checkpoint", step_checkpoint)]


# ---- XOBA debuggers

class Debugger(xr.Debugger):
    """A debugger that checks that each frame it gets is its own."""

    def __init__(self, port, tag):  # noqa: super().__init__ would exit on a closed connection
        self.who = "XOBA debugger %d" % tag
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=CALL_SECONDS)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.wrapped = False
        self.seq = tag * 100000
        self.sent = set()
        self.attached = False
        self.callbacks = []
        greet = self.frame(CALL_SECONDS)
        if len(greet) != 8 or xr.words(greet, 1)[0] != xr.GREETING:
            foreign(self.who, "in place of the greeting: %r" % greet[:64])
            raise Closed("no greeting")

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            try:
                chunk = self.sock.recv(n - len(data))
            except socket.timeout:
                raise Silent("%s: nothing within %.0f s" % (self.who, self.sock.gettimeout()))
            except OSError as exc:
                raise Closed(str(exc))
            if not chunk:
                raise Closed("%s: closed by the host" % self.who)
            data += chunk
        return data

    def take(self, p):
        """A callback is kept; an answer is returned as (cid, seq, body)."""
        kind, cid, seq, body = self.unwrap(p)
        if kind == 1:
            if not self.attached:
                foreign(self.who, "callback %d before it attached" % cid)
            self.callbacks.append((cid, body, seq))
            return None
        return cid, seq, body

    def call(self, cid, args=b""):
        if not self.wrapped:
            self.send(struct.pack("<II", 0, cid) + args)
            return self.reply_to(cid, None)
        return self.reply_to(cid, self.start(cid, args))

    def start(self, cid, args=b""):
        self.seq += 1
        self.sent.add(self.seq)
        self.send(struct.pack("<IIII", 3, self.seq, 0, cid) + args)
        return self.seq

    def reply_to(self, cid, seq):
        """The answer to call cid (of sequence number seq once wrapped)."""
        while True:
            got = self.take(self.frame(CALL_SECONDS))
            if got is None:
                continue
            rid, rseq, body = got
            if rid != cid or rseq != seq:
                foreign(self.who, "answer %d (sequence %r) to call %d (sequence %r)" % (rid, rseq, cid, seq))
                continue
            return body

    def drain(self):
        """Takes what has come; an answer here is to no call of this debugger."""
        while True:
            self.sock.settimeout(0.001)
            try:
                if not self.sock.recv(1, socket.MSG_PEEK):
                    raise Closed("%s: closed by the host" % self.who)
            except socket.timeout:
                return
            except OSError as exc:
                raise Closed(str(exc))
            got = self.take(self.frame(CALL_SECONDS))
            if got is not None:
                foreign(self.who, "answer %d (sequence %r) to no call" % (got[0], got[1]))

    def attach(self, target="top.core0"):
        self.bind(target)
        check("%s: bind" % self.who, self.frame(CALL_SECONDS), struct.pack("<II", 7, 0))
        check("%s: version" % self.who, self.bypass("TVDI_VERSION 7.1"), struct.pack("<I", 0))
        self.wrapped = True
        self.attached = True
        check("%s: addcallback" % self.who, self.call(4, bytes([1] * 16)), struct.pack("<I", 0))

    def wait_stopped(self):
        deadline = time.monotonic() + CALL_SECONDS
        while time.monotonic() < deadline:
            if xr.words(self.call(14), 2) == [0, 0]:
                return
            time.sleep(0.01)
        raise Silent("%s: the target does not stop" % self.who)

    def stop(self):
        check("%s: stop" % self.who, self.call(18), struct.pack("<I", 0))
        self.wait_stopped()

    def count(self):
        return struct.unpack_from("<Q", self.call(113), 0)[0]

    def run_control(self, what, cid, args=b""):
        """A step or continue; XOBA_STATUS_TargetBusy (8) while the step of
        another debugger is still under way, never for longer than a call."""
        deadline = time.monotonic() + CALL_SECONDS
        while True:
            got = self.call(cid, args)
            if got != struct.pack("<I", 8) or time.monotonic() > deadline:
                break
            time.sleep(0.01)
        check("%s: %s" % (self.who, what), got, struct.pack("<I", 0))

    def step(self):
        self.run_control("single step", 15, struct.pack("<I", 1) + b"\0\0")

    def resume(self):
        self.run_control("continue", 17)

    def step_done(self):
        """One instruction stepped, and held again."""
        before = self.count()
        self.step()
        deadline = time.monotonic() + CALL_SECONDS
        while self.count() == before:
            if time.monotonic() > deadline:
                raise Silent("%s: the step does not execute" % self.who)
            time.sleep(0.005)
        self.wait_stopped()

    def leave(self, reset):
        if reset:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def xstep_greeted(d, ctx):
    pass


def xstep_midframe(d, ctx):
    d.sock.sendall(struct.pack("<i", 64) + struct.pack("<II", 0, 1))


def xstep_bound(d, ctx):
    d.bind("top.core0")
    check("%s: bind" % d.who, d.frame(CALL_SECONDS), struct.pack("<II", 7, 0))


def xstep_attached(d, ctx):
    d.attach()


def xstep_stepped(d, ctx):
    d.attach()
    d.stop()
    d.step()


def xstep_continued(d, ctx):
    d.attach()
    d.resume()


def xstep_memread(d, ctx):
    d.attach()
    for _ in range(4):
        d.start(25, xr.addr(0, MEMORY // 2) + struct.pack("<II", MEMORY // 2, 1) + b"\0")


def xstep_two(d, ctx):
    """Two debuggers step one target in turn; one leaves right after a step
    while the other goes on stepping."""
    d.attach()
    other = Debugger(ctx["xoba_port"], ctx["next_tag"]())
    other.attach()
    d.stop()
    for _ in range(3):
        for x in (d, other):
            x.step_done()
    # Both at once: one runs the step, the other may be told the target is busy.
    before = d.count()
    asked = [(x, x.start(15, struct.pack("<I", 1) + b"\0\0")) for x in (d, other)]
    got = sorted(x.reply_to(15, seq) for x, seq in asked)
    check("%s: two steps at once" % d.who, got in ([struct.pack("<I", 0)] * 2,
                                                  [struct.pack("<I", 0), struct.pack("<I", 8)]), True)
    deadline = time.monotonic() + CALL_SECONDS
    while d.count() == before and time.monotonic() < deadline:
        time.sleep(0.005)
    d.wait_stopped()
    for x in (d, other):
        x.wait_stopped()
    before = d.count()
    other.step()
    other.leave(ctx["reset"])
    deadline = time.monotonic() + CALL_SECONDS
    while d.count() == before and time.monotonic() < deadline:
        time.sleep(0.005)
    d.wait_stopped()
    d.step_done()
    check("%s: callbacks of both debuggers' steps" % d.who, sum(1 for c in d.callbacks if c[0] == 5) >= 8, True)


XOBA_STEPS = [("greeted", xstep_greeted), ("midframe", xstep_midframe), ("bound", xstep_bound),
              ("attached", xstep_attached), ("stepped", xstep_stepped), ("continued", xstep_continued),
              ("memread", xstep_memread), ("two", xstep_two)]


# ---- the host's resources

def resources(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = [int(line.split()[1]) for line in f if line.startswith("VmRSS:")][0] // 1024
    return rss, len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid))


def settled(pid, base, seconds=10.0):
    """Resources once departed connections have been taken down (their
    threads and descriptors go a little after the peer)."""
    deadline = time.monotonic() + seconds
    now = resources(pid)
    while time.monotonic() < deadline and (now[1] > base[1] + THREAD_MARGIN or now[2] > base[2] + FD_MARGIN):
        time.sleep(0.2)
        now = resources(pid)
    return now


# ---- the scenarios

class Tags:
    def __init__(self):
        self.n = 0

    def __call__(self):
        self.n += 1
        return self.n


def witnesses(tarvo_port, tags):
    """A client of each form that stays, with a stream of registry changes."""
    out = []
    for form in FORMS:
        w = Client(form, tarvo_port, tags())
        w.register()
        w.stream(0, "TARVO_INSTANCE_REGISTRY_CHANGED")
        out.append(w)
    return out


def registry_balance(w):
    """Names of client instances that w's registry stream saw added and not removed."""
    names = {}
    for e in w.events:
        f = e["params"].get("fields", {})
        if str(f.get("INST_NAME", "")).startswith("client.lifecycle"):
            key = (f.get("INST_ID"), f["INST_NAME"])
            names[key] = names.get(key, 0) + (1 if f.get("EVENT") == "added" else -1)
    return {name for (_, name), n in names.items() if n > 0}


def look_at(ws, xw):
    for w in ws:
        w.drain()
    xw.drain()


def play(kind, step, make, leave_reset, ctx):
    """One client up to its step, then gone; the next comes at once."""
    try:
        c = make()
    except PEER_ERRORS as exc:
        failure("%s at %s: could not connect: %s" % (kind, step[0], exc))
        return
    try:
        step[1](c, ctx)
    except PEER_ERRORS as exc:
        failure("%s at step %s: %s" % (c.who, step[0], exc))
        # A host that keeps a client waiting a whole call would do so again.
        ctx["stuck"] = ctx.get("stuck") or isinstance(exc, Silent)
    finally:
        try:
            c.leave(leave_reset)
        except OSError as exc:
            failure("%s leaving after step %s: %s" % (c.who, step[0], exc))


def churn(tarvo_port, xoba_port, pid, scratch, rounds):  # noqa: C901 (one scenario, in order)
    tags = Tags()
    ws = witnesses(tarvo_port, tags)
    pattern = [(i * 0x9E3779B97F4A7C15) & ((1 << 64) - 1) for i in range(MEMORY // 16)]
    ws[0].call(ws[0].core(), "memory_write", {"spaceId": 0, "address": MEMORY // 2, "byteWidth": 8,
                                              "count": len(pattern), "data": pattern})
    xw = Debugger(xoba_port, tags())
    xw.attach()
    ctx = {"scratch": scratch, "xoba_port": xoba_port, "next_tag": tags}
    base = None
    n = 0
    for r in range(rounds):
        # the checkpoints of the round before are complete by now
        for name in os.listdir(scratch):
            if name.startswith("checkpoint"):
                shutil.rmtree(os.path.join(scratch, name), ignore_errors=True)
        for fi, form in enumerate(FORMS):
            for si, step in enumerate(TARVO_STEPS):
                if form == "http" and step[0] == "greeted":
                    continue  # HTTP has no handshake of its own
                reset = (r + fi + si) % 2 == 1
                if ctx.get("stuck"):
                    break
                play("Tarvo %s" % form, step, lambda: Client(form, tarvo_port, tags(), r), reset, ctx)
                look_at(ws, xw)
                n += 1
        for si, step in enumerate(XOBA_STEPS):
            if ctx.get("stuck"):
                break
            ctx["reset"] = (r + si) % 2 == 1
            play("XOBA", step, lambda: Debugger(xoba_port, tags()), ctx["reset"], ctx)
            look_at(ws, xw)
            n += 1
        # the witnesses are still served
        for w in ws:
            check("%s: ping" % w.who, w.call(0, "instance_ping", {"payload": w.tag}), w.tag)
        xw.call(14)
        if failures:
            break
        if r == 0:
            time.sleep(0.5)
            base = resources(pid)
            print("resources: after the warm-up round: %d MiB resident, %d threads, %d descriptors" % base,
                  flush=True)
    if base is not None and not failures:
        last = settled(pid, base)
        print("resources: after round %d: %d MiB resident, %d threads, %d descriptors" % ((rounds,) + last),
              flush=True)
        check("threads after the last round (warm-up %d, margin %d)" % (base[1], THREAD_MARGIN),
              last[1] <= base[1] + THREAD_MARGIN, True)
        check("descriptors after the last round (warm-up %d, margin %d)" % (base[2], FD_MARGIN),
              last[2] <= base[2] + FD_MARGIN, True)
        check("resident MiB after the last round (warm-up %d, margin %d)" % (base[0], RSS_MARGIN_MIB),
              last[0] <= base[0] + RSS_MARGIN_MIB, True)
    if ctx.get("stuck"):
        return n
    # Every instance a departed client registered was removed again, as the
    # witnesses' registry streams tell.
    try:
        live = {"client.lifecycle%d" % w.tag for w in ws}
        for w in ws:
            deadline = time.monotonic() + CALL_SECONDS
            while True:
                w.drain(0.05)
                left = registry_balance(w) - live
                if not left or time.monotonic() > deadline:
                    break
            check("%s: instances added and never removed" % w.who, sorted(left), [])
    except PEER_ERRORS as exc:
        failure("at the registry check: %s" % exc)
    # A client of each form is served, and no departed client is listed.
    try:
        for form in FORMS:
            c = Client(form, tarvo_port, tags())
            c.register()
            check("%s: ping" % c.who, c.call(0, "instance_ping", {"payload": "last"}), "last")
            names = sorted(i["instName"] for i in c.call(0, "instanceRegistry_getList")
                           if i["instName"].startswith("client."))
            check("%s: client instances listed" % c.who, names,
                  sorted(["client.lifecycle%d" % x.tag for x in ws] + ["client.lifecycle%d" % c.tag]))
            c.leave(False)
            n += 1
        look_at(ws, xw)
        for w in ws:
            w.leave(False)
        xw.leave(False)
        # The last one asks for the end and goes at once.
        c = Client("json", tarvo_port, tags())
        c.register()
        c.start(0, "simulation_requestShutdown")
        c.leave(False)
        n += 1
    except PEER_ERRORS as exc:
        failure("at the end: %s" % exc)
    return n


def closed_by_host(sock, deadline):
    """True once the host has closed the connection (what comes before is read)."""
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            if not sock.recv(1 << 20):
                return True
        except socket.timeout:
            return False
        except OSError:
            return True
    return False


def attach_and_signal(tarvo_port, xoba_port, pid, name, hold):
    """Clients in the middle of their sessions when the signal comes."""
    tags = Tags()
    socks = []
    a = Debugger(xoba_port, tags())
    a.attach()
    b = Debugger(xoba_port, tags())
    b.attach()
    b.stop()
    b.resume()
    socks += [(a.who, a.sock), (b.who, b.sock)]
    streamer = Client("json", tarvo_port, tags())
    streamer.register()
    streamer.stream(streamer.core(), "INST")
    streamer.wait_events(3)
    socks.append((streamer.who, streamer.wire.s))
    for form in ("u64", "ws", "http"):
        c = Client(form, tarvo_port, tags())
        c.register()
        c.call(0, "simulationTime_get")
        socks.append((c.who, c.wire.s))
    if hold:
        # One that holds a synchronous event unanswered: the simulation
        # thread waits for it when the signal comes.
        holder = Client("ws", tarvo_port, tags())
        holder.register()
        holder.hold_sync_event()
        socks.append((holder.who, holder.wire.s))
    sent = time.monotonic()
    os.kill(pid, getattr(signal, "SIG" + name))
    deadline = sent + CALL_SECONDS
    for who, sock in socks:
        check("%s closed by the host within %.0f s of SIG%s" % (who, CALL_SECONDS, name),
              closed_by_host(sock, deadline), True)
    print("closed: %.1f s after SIG%s" % (time.monotonic() - sent, name))
    return len(socks)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    try:
        if mode == "churn" and len(sys.argv) == 7:
            n = churn(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6]))
        elif mode == "signal" and len(sys.argv) in (6, 7):
            n = attach_and_signal(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5],
                                  sys.argv[6:] == ["held"])
        else:
            print(__doc__)
            return 2
    except PEER_ERRORS as exc:
        failure("stopped: %s" % exc)
        n = 0
    if failures:
        for who, count in foreign_counts.items():
            print("%s: %d foreign frames" % (who, count))
        print("FAILED %d" % len(failures))
        return 1
    print("OK %d" % n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
