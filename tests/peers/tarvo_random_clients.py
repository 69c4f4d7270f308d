#!/usr/bin/python3
"""Randomized Tarvo clients of the sample platform that make state for
themselves and leave at random moments; sharing no code with the library.

tarvo_random_clients.py PLATFORM TOYASM SCRATCH SECONDS SEED
    Assembles an echo program into SCRATCH (a semihosting read of a line, the
    line written back when one came, a call extension, again), starts
    PLATFORM on it with its Tarvo server (-I -R), and runs for SECONDS:
    a holder that often holds a synchronous INST event of the core (the
    simulation waits inside an instruction) and leaves at times while
    holding; a reader that intercepts the program's reads and calls (input
    requests answered late or never, calls answered with semihosting_return)
    and leaves at times while the read waits; and churners that each connect
    over a wire form drawn at random (TarvoJson or TarvoU64Json framing,
    WebSocket text or binary, HTTP), register, draw requests from every
    function that makes state for its caller (event streams on the core and
    the global instance, event buffers, proxy event sources and proxy
    functions aimed at themselves, synchronous INST streams, semihosting
    interceptions and input, and the proxies of the others, whose requests
    wait for their owner's answer), input for a read that waits for another
    client, sent right after a write of its own, some sent and
    left unread, names of a few MiB in the functions that take a name
    (answered or refused with an error, either will do), a synchronous
    registry-changed stream whose event they hold for a while (the
    registrations of the others wait inside their waits meanwhile) and
    leave at random: by close or reset, after unregistering themselves, at
    once while the holder holds (a write of their own RAM word sent just
    before). The holder answers its events at times together with a write
    of its own RAM word, in one write. SEED (an integer, or "-" for a new
    one) fixes each thread's draws; the seed is printed first.
    Checked: every frame a client receives is its own (answers to ids it
    sent, once each; callbacks of streams, buffers and proxies it made);
    every request a client waits for is answered; a write sent with an
    answer, or just before leaving, has landed (read back once its client
    has gone from the registry); once all have left, the
    instance list, the event sources and functions of every instance, the
    stream and buffer tables, every id handed out (free again), the host's
    threads and its resident memory are where they were after the warm-up
    (once its clients had left).
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import itertools
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_servers_lifecycle as wires  # noqa: E402
import loopback_ports  # noqa: E402

# A wait of any client; the thread sanitizer slows the host several times.
CALL_SECONDS = 30.0
# Growth allowed from the warm-up to the end: what lazily started parts and
# the sanitizers' caches add, far below one thread per departed client.
THREAD_MARGIN = 3
RSS_MARGIN_MIB = 64
# The stream and buffer ids probed at the end on each instance.
STREAM_PROBE = 96
BUFFER_PROBE = 32
E_UNKNOWN_STREAM = 57606
E_UNKNOWN_BUFFER = 57688
E_UNKNOWN_FUNCTION = 57639

ECHO = """
loop:   addi r0, r3, 0x4000
        addi r0, r0, 0x4000
        addi r1, r3, 64
        trap 2
        bnz r0, print
        b call
print:  addi r0, r3, 0x4000
        addi r0, r0, 0x4000
        trap 1
call:   addi r1, r3, 7
        addi r2, r3, 42
        trap 3
        b loop
"""

lock = threading.Lock()
failures = []
stats = {}
# the highest instance id the server handed out to any client here
highest_id = [0]
probe_names = itertools.count()


def seen_id(inst):
    with lock:
        highest_id[0] = max(highest_id[0], inst)


def end_host(host, scratch):
    """Ends host (a SIGTERM, then a kill after 30 s) and reports what its
    sanitizers said."""
    if host.poll() is None:
        host.send_signal(signal.SIGTERM)
        try:
            host.wait(timeout=30)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()
    for line in host_output(scratch).splitlines():
        if "Sanitizer" in line or "runtime error" in line:
            failure("host: " + line)


def failure(text):
    with lock:
        failures.append(text[:800])
    print(text[:800], flush=True)


def count(what, n=1):
    with lock:
        stats[what] = stats.get(what, 0) + n


class Gone(Exception):
    """The client's connection ended (closed by the host, or by the client)."""


class Unanswered(Exception):
    pass


FORMS = ["json", "u64", "ws-text", "ws-binary", "http"]
# The forms in which this client writes a byte array (the input of a read).
TEXT_FORMS = ("json", "ws-text", "http")


def make_wire(form, port):
    if form == "json":
        return wires.Native(port, False)
    if form == "u64":
        return wires.Native(port, True)
    if form == "ws-text":
        return wires.WebSocket(port, False)
    if form == "ws-binary":
        return wires.WebSocket(port, True)
    return wires.Http(port)


class Shared:
    """What the clients know of each other: the live proxies, the holder's state."""

    def __init__(self, port, core, deadline):
        self.port = port
        self.core = core
        self.deadline = deadline
        self.holding = threading.Event()
        self.proxy_sources = []  # names on instance 0
        self.proxy_functions = []  # names on instance 0
        # per thread's word: the ids of the client that wrote it and left, and the value
        self.landed = {}
        self.tags = 0
        self.sessions = 0

    def tag(self):
        with lock:
            self.tags += 1
            return self.tags

    def pick(self, rnd, kind):
        with lock:
            names = list(getattr(self, kind))
        return rnd.choice(names) if names else None

    def offer(self, kind, name):
        with lock:
            getattr(self, kind).append(name)

    def withdraw(self, kind, names):
        with lock:
            for n in names:
                if n in getattr(self, kind):
                    getattr(self, kind).remove(n)


class Client:
    """A Tarvo client that knows what is its own and answers what it is asked as a proxy target."""

    def __init__(self, shared, form, tag):
        self.shared = shared
        self.form = form
        self.tag = tag
        self.who = "%s client %d" % (form, tag)
        self.me = 0
        self.mine = set()
        # the lower 32 bits of each id are this client's own, whatever instance id it is given
        self.base = (tag % 40000) * 100000
        self.seq = 0
        self.sent = set()
        self.pending = {}
        self.answers = {}
        self.funcs = set()  # callback functions of its streams and buffers
        self.source_names = {}  # proxy source name -> the evSrcId it answered
        self.function_names = set()
        self.proxy_streams = 0
        self.hold = set()  # funcs whose synchronous events are kept unanswered
        self.held = []
        self.read_requests = []
        self.calls = []
        self.auto = True
        self.wire = make_wire(form, shared.port)
        self.closed = False
        # the thread's own RAM word (own_word)
        self.slot = 0
        self.clean = False
        self.func_of_last = None

    # ---- sending and receiving

    def start(self, inst, method, params=None, caller=None):
        self.seq += 1
        ident = ((self.me if caller is None else caller) << 32) | (self.base + self.seq)
        self.sent.add(ident)
        self.pending[ident] = method
        try:
            self.wire.send({"jsonrpc": "2.0", "id": ident, "method": method,
                            "params": dict(params or {}, instId=inst)})
        except OSError as exc:
            raise Gone(str(exc))
        count("sent " + method)
        return ident

    def reply(self, ident, result, error=None):
        if ident is None:
            return
        message = {"jsonrpc": "2.0", "result": result, "id": ident}
        if error:
            message = {"jsonrpc": "2.0", "error": {"code": error, "message": "not this client's"}, "id": ident}
        if isinstance(self.wire, wires.Http):
            body = json.dumps(message).encode()
            data = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)
            self.wire.raw(data + body)
        else:
            self.wire.send(message)

    def foreign(self, what):
        # the first few of each client tell the story; the rest are counted
        self.foreign_frames = getattr(self, "foreign_frames", 0) + 1
        if self.foreign_frames <= 3:
            failure("%s (instance %d) received a frame that is not its own: %s" % (self.who, self.me, what[:400]))
        count("foreign frames")

    def served(self, m):
        """Answers a request of the server; False when it is not for this client."""
        method, params = m["method"], m.get("params") if isinstance(m.get("params"), dict) else {}
        ident = m.get("id")
        if params.get("instId") not in self.mine:
            return False
        if method in self.funcs:
            if method in self.hold and ident is not None:
                self.held.append(ident)
            elif method.endswith("_input"):
                self.read_requests.append(m)
                self.reply(ident, None)
            elif method.endswith("_call"):
                self.calls.append(m)
                self.reply(ident, None)
            else:
                self.reply(ident, None)
            count("callbacks")
            return True
        if method == "event_getEventSource" and params.get("name") in self.source_names:
            self.reply(ident, {"name": params["name"], "fields": [], "evSrcId": self.source_names[params["name"]]})
            return True
        if method == "instance_getFunctionInfo" and params.get("prefix") in self.function_names:
            self.reply(ident, {params["prefix"]: {"description": "answers its owner's tag", "args": {},
                                                  "retval": {"type": "NumberU64"}}})
            return True
        if method in self.function_names:
            self.reply(ident, self.tag)
            count("proxy calls served")
            return True
        if method.startswith("eventStream_") and self.source_names and (
                method != "eventStream_create" or params.get("evSrcId") in self.source_names.values()):
            # a stream made at instance 0 on one of this client's proxy sources
            if method == "eventStream_create":
                self.proxy_streams += 1
                self.reply(ident, params.get("minEsId", 0) + self.proxy_streams)
                count("proxy streams served")
            else:
                self.reply(ident, None)
            return True
        return False

    def take(self, m):
        if "method" in m:
            try:
                ok = self.served(m)
            except OSError as exc:
                raise Gone(str(exc))
            if not ok:
                self.foreign("request %s" % json.dumps(m))
                # refused as a careful client would, so that its sender does not wait
                try:
                    self.reply(m.get("id"), None, E_UNKNOWN_FUNCTION)
                except OSError as exc:
                    raise Gone(str(exc))
            return
        ident = m.get("id")
        if ident not in self.pending:
            self.foreign("answer %s" % json.dumps(m))
            return
        del self.pending[ident]
        self.answers[ident] = m

    def next(self, deadline):
        try:
            return self.wire.next(deadline)
        except (wires.Closed, OSError) as exc:
            raise Gone(str(exc))
        except (ValueError, KeyError, TypeError, IndexError, wires.u64.Bad) as exc:
            failure("%s: malformed frame: %r" % (self.who, exc))
            raise Gone("malformed")

    def until(self, ready, what):
        """Takes messages until ready() holds; Unanswered when none comes in time."""
        deadline = time.monotonic() + CALL_SECONDS
        while not ready():
            m = self.next(deadline)
            if m is None:
                raise Unanswered("%s: no %s" % (self.who, what))
            self.take(m)

    def pump_until(self, ready, seconds):
        """Takes messages until ready() holds or seconds have passed."""
        deadline = time.monotonic() + seconds
        while not ready():
            m = self.next(deadline)
            if m is None:
                return
            self.take(m)

    def pump(self, seconds):
        """Takes messages for seconds (at least a millisecond), and then what
        had already come. The end is fixed when it starts: a synchronous INST
        stream of a running core sends its next event within a millisecond
        of the answer to the last, so a pump that waited a millisecond more
        after each message never ended while the core ran, and its client
        never left."""
        deadline = time.monotonic() + max(seconds, 0.001)
        while True:
            m = self.next(deadline)
            if m is None:
                return
            self.take(m)

    def wait(self, ident, seconds=CALL_SECONDS):
        deadline = time.monotonic() + seconds
        while ident not in self.answers:
            m = self.next(deadline)
            if m is None:
                raise Unanswered("%s: no answer to %s (id %#x) within %.0f s" %
                                 (self.who, self.pending.get(ident), ident, seconds))
            self.take(m)
            if self.auto:
                # what the program waits for is given while this client waits for its own answers
                serve_semihosting(self)
        return self.answers.pop(ident)

    def call(self, inst, method, params=None):
        """The result, or None after an error answer (a request of a careless client may be refused)."""
        reply = self.wait(self.start(inst, method, params))
        if "error" in reply:
            count("refused " + method)
            return None
        return reply.get("result")

    def together(self, sends):
        """Runs sends (functions that send) with one write on the wire: its
        messages reach the server in one read."""
        parts = []
        real = self.wire.raw
        self.wire.raw = parts.append
        try:
            for send in sends:
                send()
        finally:
            self.wire.raw = real
        try:
            real(b"".join(parts))
        except OSError as exc:
            raise Gone(str(exc))

    def settle(self, seconds=CALL_SECONDS):
        """Every request sent is answered."""
        deadline = time.monotonic() + seconds
        while self.pending:
            m = self.next(deadline)
            if m is None:
                raise Unanswered("%s: %d requests unanswered within %.0f s: %s" %
                                 (self.who, len(self.pending), seconds, sorted(set(self.pending.values()))))
            self.take(m)
            serve_semihosting(self)
        self.answers.clear()

    # ---- sessions

    def register(self, suffix=""):
        self.wire.handshake(self.who)
        reply = self.wait(self.start(0, "instanceRegistry_registerInstance",
                                     {"instName": "client.random%d%s" % (self.tag, suffix)}))
        me = reply.get("result", {}).get("instId")
        if not isinstance(me, int):
            raise Gone("%s: registration refused: %r" % (self.who, reply))
        self.me = me
        self.mine.add(me)
        seen_id(me)
        return me

    def func(self, kind):
        name = "ec_r%d_%d_%s" % (self.tag, len(self.funcs), kind)
        self.funcs.add(name)
        self.func_of_last = name
        return name

    def answer_with_write(self, answers):
        """Sends a write of its own word and then the answers, in one write;
        the write must be answered and have landed."""
        value = (self.tag << 8 | len(self.sent)) & 0xFFFFFFFF
        ident = []
        self.together([lambda: ident.append(self.start(self.shared.core, "memory_write", {
            "spaceId": 0, "address": own_word(self), "byteWidth": 4, "count": 1, "data": [value]}))] + answers)
        self.wait(ident[0])
        got = self.call(self.shared.core, "memory_read", {"spaceId": 0, "address": own_word(self), "byteWidth": 4,
                                                          "count": 1})
        if got is None or got.get("data", [None])[0] != value:
            failure("%s: a write sent with an answer did not land: %r, want %d" % (self.who, got, value))
        count("writes sent with an answer")

    def stream(self, inst, source, kind, sync=False, wait=True):
        src = self.call(inst, "event_getEventSource", {"name": source})
        if src is None:
            return None
        params = {"evSrcId": src["evSrcId"], "ecInstId": self.me, "ecFunc": self.func(kind)}
        if sync:
            params["syncEc"] = True
        if not wait:
            return self.start(inst, "eventStream_create", params)
        return self.call(inst, "eventStream_create", params)

    def leave(self, reset):
        if not self.closed:
            self.closed = True
            try:
                if self.clean:
                    # its end follows what it sent: a close with answers
                    # unread would reset the connection, and the server's
                    # system drop what the server had not read yet
                    self.wire.s.shutdown(socket.SHUT_WR)
                    deadline = time.monotonic() + 2
                    while self.wire.more(deadline):
                        pass
                self.wire.leave(reset and not self.clean)
            except (OSError, wires.Closed):
                try:
                    self.wire.s.close()
                except OSError:
                    pass


# ---- what a churner does

def act_stream_core(c, rnd, sh):
    c.stream(sh.core, "TARVO_SEMIHOSTING_OUTPUT", "out", wait=rnd.random() < 0.5)


def act_stream_global(c, rnd, sh):
    c.stream(0, rnd.choice(["TARVO_INSTANCE_REGISTRY_CHANGED", "TARVO_SIMULATION_TIME_EVENT"]), "g",
             wait=rnd.random() < 0.5)


def act_buffer(c, rnd, sh):
    func = c.func("buf")
    params = {"eventStreamInfos": [{"sInstId": sh.core, "evSrcId": 8}], "mode": rnd.choice(["send", "drop"]),
              "bufferSize": 64, "ebcFunc": func, "ebcInstId": c.me}
    inst = rnd.choice([0, sh.core])
    if rnd.random() < 0.5:
        c.start(inst, "eventBuffer_create", params)
    else:
        made = c.call(inst, "eventBuffer_create", params)
        if made and rnd.random() < 0.3:
            c.call(inst, "eventBuffer_flush", {"evBufId": made["evBufId"]})


def act_proxy_source(c, rnd, sh):
    name = "RND_SRC_%d_%d" % (c.tag, len(c.source_names))
    c.source_names[name] = c.tag * 16 + len(c.source_names)
    if c.call(0, "event_registerProxyEventSource", {"name": name}, ) is not None:
        sh.offer("proxy_sources", name)


def act_proxy_function(c, rnd, sh):
    name = "rnd_fn%d_%d" % (c.tag, len(c.function_names))
    c.function_names.add(name)
    if c.call(0, "instance_registerProxyFunction", {"name": name}) is not None:
        sh.offer("proxy_functions", name)


def act_use_source(c, rnd, sh):
    name = sh.pick(rnd, "proxy_sources")
    if name is None:
        return
    src = c.call(0, "event_getEventSource", {"name": name})
    if src is not None:
        c.call(0, "eventStream_create", {"evSrcId": src["evSrcId"], "ecInstId": c.me, "ecFunc": c.func("px")})


def act_use_function(c, rnd, sh):
    name = sh.pick(rnd, "proxy_functions")
    if name is not None:
        c.call(0, name, {})


def act_sync(c, rnd, sh):
    """A synchronous INST stream answered for a while, then destroyed or left with."""
    es = c.stream(sh.core, "INST", "sync", sync=True)
    if es is None:
        return
    c.pump(rnd.uniform(0.02, 0.2))
    if rnd.random() < 0.6:
        c.call(sh.core, "eventStream_destroy", {"esId": es})


def act_intercept(c, rnd, sh):
    """Takes the program's calls (answered with semihosting_return) or its reads (input given)."""
    if rnd.random() < 0.5 or c.form not in TEXT_FORMS:
        c.stream(sh.core, "TARVO_SEMIHOSTING_CALL_EXTENSION", "call", sync=True)
    else:
        c.stream(sh.core, "TARVO_SEMIHOSTING_INPUT_REQUEST", "input")


def act_read_only(c, rnd, sh):
    c.call(rnd.choice([0, 1, sh.core]), rnd.choice(["instance_getProperties", "event_getEventSources",
                                                     "instance_ping"]))
    c.call(0, rnd.choice(["instanceRegistry_getList", "simulationTime_get"]))


def act_second(c, rnd, sh):
    """A second instance on the same connection, with a stream of its own."""
    first = c.me
    reply = c.call(0, "instanceRegistry_registerInstance", {"instName": "client.random%d.second" % c.tag})
    if reply:
        c.me = reply["instId"]
        seen_id(c.me)
        c.mine.add(c.me)
        c.stream(0, "TARVO_INSTANCE_REGISTRY_CHANGED", "g2")
        c.me = first


def act_feed(c, rnd, sh):
    """A client that no read waits for ends one: its own write (to memory the
    program does not use) and then input, sent at once; both are answered
    (the write lands first, whoever's read waits)."""
    if c.form not in TEXT_FORMS:
        return
    data = b"rnd\n"
    wrote = c.start(sh.core, "memory_write", {"spaceId": 0, "address": 0xA000 + 4 * (c.tag % 1024), "byteWidth": 4,
                                             "count": 1, "data": [c.tag]})
    fed = c.start(sh.core, "semihosting_provideInputData",
                  {"fDes": 0, "data": {"__u8a": [(0xCB << 56) + len(data),
                                                 int.from_bytes(data.ljust(8, b"\0"), "little")]}})
    if rnd.random() < 0.3:
        return  # left unread
    c.wait(wrote)
    c.wait(fed)


def long_name(rnd):
    """A name of one to three MiB."""
    return "client.long" + "n" * (rnd.randint(1, 3) << 20)


def act_long_name(c, rnd, sh):
    """A name of a few MiB in a function that takes one: answered, or
    refused with an error; what it made goes when the client leaves."""
    name = long_name(rnd)
    which = rnd.randrange(7)
    if which == 0:
        made = c.call(0, "instanceRegistry_registerInstance", {"instName": name})
        if made:
            seen_id(made["instId"])
            c.call(0, "instanceRegistry_unregisterInstance", {"aInstId": made["instId"]})
    elif which == 1:
        c.call(0, "instanceRegistry_getInstanceInfoByName", {"instName": name})
    elif which == 2:
        c.call(sh.core, "event_getEventSource", {"name": name})
    elif which == 3:
        src = c.call(sh.core, "event_getEventSource", {"name": "TARVO_SEMIHOSTING_OUTPUT"})
        if src is not None:
            c.funcs.add(name)
            c.call(sh.core, "eventStream_create", {"evSrcId": src["evSrcId"], "ecInstId": c.me, "ecFunc": name})
    elif which == 4:
        c.funcs.add(name)
        c.call(sh.core, "eventBuffer_create", {"eventStreamInfos": [{"sInstId": sh.core, "evSrcId": 8}],
                                               "mode": "drop", "bufferSize": 64, "ebcFunc": name, "ebcInstId": c.me})
    elif which == 5:
        # never answered as this client's own (nobody is given its name)
        c.source_names[name] = c.tag * 16 + len(c.source_names)
        c.call(0, "event_registerProxyEventSource", {"name": name})
    else:
        c.function_names.add(name)
        c.call(0, "instance_registerProxyFunction", {"name": name})
    count("long names")


def act_hold_registry(c, rnd, sh):
    """A synchronous registry-changed stream whose next event is held a
    while: the registrations of the others wait inside their own waits
    (a read, the holder's event) meanwhile; a write of its own RAM word
    goes with the answer; it may leave while it holds."""
    es = c.stream(0, "TARVO_INSTANCE_REGISTRY_CHANGED", "reghold", sync=True)
    if es is None:
        return
    # only the next event is held (none may come: near the end nobody registers)
    func = c.func_of_last
    c.hold.add(func)
    c.pump_until(lambda: c.held, 3)
    c.hold.discard(func)
    if not c.held:
        c.call(0, "eventStream_destroy", {"esId": es})
        return
    count("registry events held")
    c.pump(rnd.uniform(0.02, 0.2))
    if rnd.random() < 0.2:
        leave_with_write(c, sh, "left holding a registry event")
    held, c.held = c.held, []
    c.answer_with_write([lambda ident=ident: c.reply(ident, None) for ident in held])
    c.call(0, "eventStream_destroy", {"esId": es})


ACTIONS = [(act_stream_core, 3), (act_stream_global, 2), (act_buffer, 2), (act_proxy_source, 2),
           (act_proxy_function, 2), (act_use_source, 2), (act_use_function, 3), (act_sync, 1),
           (act_intercept, 1), (act_read_only, 2), (act_second, 1), (act_feed, 1), (act_long_name, 1),
           (act_hold_registry, 1)]


def own_word(c):
    """The RAM word of the client's thread: nobody else writes it."""
    return 0xB000 + 4 * c.slot


def leave_with_write(c, sh, what):
    """A write of its own word, then the client leaves at once: the write
    is carried out before its departure, which the next client of the same
    thread checks. Nothing else of the client may wait in the server's
    queue: a connection with messages waiting is not read while the
    server's queue bound is passed, and what was not read goes with it."""
    if c.pending:
        # its unanswered requests may still wait in the queue
        count(what + " (requests pending, no write)")
        raise Gone("left")
    value = c.tag
    c.start(sh.core, "memory_write", {"spaceId": 0, "address": own_word(c), "byteWidth": 4, "count": 1,
                                       "data": [value]})
    sh.landed[c.slot] = (set(c.mine), value)
    c.clean = True
    count(what)
    raise Gone("left")


def check_landed(c, sh):
    """The write of the previous client of this thread, which left right
    after it, has landed once that client is gone from the registry."""
    expected = sh.landed.pop(c.slot, None)
    if expected is None:
        return
    ids, value = expected
    deadline = time.monotonic() + CALL_SECONDS
    while time.monotonic() < deadline:
        listed = c.call(0, "instanceRegistry_getList")
        if listed is not None and not ids & {i["instId"] for i in listed}:
            break
        time.sleep(0.05)
    got = c.call(sh.core, "memory_read", {"spaceId": 0, "address": own_word(c), "byteWidth": 4, "count": 1})
    if got is None or got.get("data", [None])[0] != value:
        failure("%s: the write of the client that left before it did not land: %r, want %d" % (c.who, got, value))
    count("writes of departed clients checked")


def serve_semihosting(c):
    """Answers what the program asked of this client: its calls, and its reads with a line."""
    for m in c.calls:
        # Under the instance the call was offered to: the server takes the
        # answer of that client only.
        offered = m.get("params", {}).get("instId") if isinstance(m.get("params"), dict) else None
        c.start(c.shared.core, "semihosting_return", {"retval": 1}, caller=offered)
    c.calls = []
    if c.read_requests and c.form in TEXT_FORMS:
        data = b"rnd\n"
        c.start(c.shared.core, "semihosting_provideInputData",
                {"fDes": 0, "data": {"__u8a": [(0xCB << 56) + len(data), int.from_bytes(data.ljust(8, b"\0"),
                                                                                       "little")]}})
    c.read_requests = []


def slot_of(name):
    """The RAM word of a client thread."""
    with lock:
        return SLOTS.setdefault(name, len(SLOTS))


SLOTS = {}


def churner(sh, rnd, name):
    while time.monotonic() < sh.deadline and not failures:
        c = Client(sh, rnd.choice(FORMS), sh.tag())
        c.slot = slot_of(name)
        reset = rnd.random() < 0.5
        try:
            c.register()
            check_landed(c, sh)
            for _ in range(rnd.randint(0, 6)):
                action = rnd.choices([a for a, _ in ACTIONS], [w for _, w in ACTIONS])[0]
                if c.form == "http" and action in (act_sync, act_intercept, act_hold_registry):
                    action = act_read_only
                action(c, rnd, sh)
                count(action.__name__)
                serve_semihosting(c)
                if sh.holding.is_set() and rnd.random() < 0.3:
                    # a change held while the holder holds, and gone at once;
                    # a write sent alone is read (nothing of its connection
                    # waits), so it must land before the departure
                    if rnd.random() < 0.5:
                        leave_with_write(c, sh, "left during a hold with a write")
                    c.stream(sh.core, "TARVO_SEMIHOSTING_OUTPUT", "out", wait=False)
                    act_proxy_source(c, rnd, sh) if rnd.random() < 0.2 else None
                    count("left during a hold")
                    break
                c.pump(rnd.uniform(0, 0.05))
            way = rnd.random()
            if way < 0.2:
                c.start(0, "instanceRegistry_unregisterInstance", {"aInstId": c.me})
                count("left after unregistering")
            elif way < 0.5:
                serve_semihosting(c)
                c.settle()
                count("left answered")
        except Unanswered as exc:
            failure(str(exc))
        except Gone as exc:
            count("closed under a client: %s" % str(exc)[:60])
        finally:
            sh.withdraw("proxy_sources", c.source_names)
            sh.withdraw("proxy_functions", c.function_names)
            c.leave(reset)
            with lock:
                sh.sessions += 1


def holder(sh, rnd, name):
    """Holds a synchronous INST event of the core for a while, again and again; leaves at times while holding."""
    while time.monotonic() < sh.deadline and not failures:
        c = Client(sh, rnd.choice(["json", "u64", "ws-text", "ws-binary"]), sh.tag())
        c.slot = slot_of(name)
        try:
            c.register()
            es = c.stream(sh.core, "INST", "hold", sync=True)
            if es is None:
                continue
            for _ in range(rnd.randint(1, 4)):
                c.hold.add(next(f for f in c.funcs if f.endswith("hold")))
                c.until(lambda: c.held, "synchronous event")
                sh.holding.set()
                count("holds")
                c.pump(rnd.uniform(0.05, 0.4))
                if rnd.random() < 0.3:
                    count("holder left holding")
                    raise Gone("left")
                sh.holding.clear()
                c.hold.clear()
                held, c.held = c.held, []
                answers = [lambda ident=ident: c.reply(ident, None) for ident in held]
                if rnd.random() < 0.5:
                    # a write of its own and the answer in one write
                    c.answer_with_write(answers)
                else:
                    for answer in answers:
                        answer()
                c.pump(rnd.uniform(0.02, 0.2))
            c.settle()
        except Unanswered as exc:
            failure(str(exc))
        except Gone:
            pass
        finally:
            sh.holding.clear()
            c.leave(rnd.random() < 0.5)
            with lock:
                sh.sessions += 1
        time.sleep(rnd.uniform(0, 0.2))


def reader(sh, rnd, name):
    """Intercepts the program's reads: input given late, or never (it leaves while the read waits)."""
    while time.monotonic() < sh.deadline and not failures:
        c = Client(sh, rnd.choice(["json", "ws-text"]), sh.tag())
        try:
            c.register()
            c.stream(sh.core, "TARVO_SEMIHOSTING_OUTPUT", "out")
            c.stream(sh.core, "TARVO_SEMIHOSTING_INPUT_REQUEST", "input")
            for _ in range(rnd.randint(1, 5)):
                c.until(lambda: c.read_requests, "input request")
                c.auto = False
                c.pump(rnd.uniform(0.02, 0.3))
                c.auto = True
                if rnd.random() < 0.25:
                    count("reader left during a read")
                    raise Gone("left")
                serve_semihosting(c)
                count("reads given")
            c.settle()
        except Unanswered as exc:
            failure(str(exc))
        except Gone:
            pass
        finally:
            c.leave(rnd.random() < 0.5)
            with lock:
                sh.sessions += 1


# ---- what the host holds

def resources(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = [int(line.split()[1]) for line in f if line.startswith("VmRSS:")][0] // 1024
    return rss, len(os.listdir("/proc/%d/task" % pid))


def snapshot(port, core):
    """What the server holds for its clients, as a fresh client sees it; and the id it is given."""
    sh = Shared(port, core, 0)
    c = Client(sh, "json", 40000 + random.randrange(1000))
    c.register()
    listed = c.call(0, "instanceRegistry_getList")
    state = {"instances": sorted((i["instId"], i["instName"]) for i in listed if i["instId"] != c.me)}
    # No id is lost: every id handed out so far and not in use now is handed
    # out again, to as many instances as there are such ids (which of them a
    # registration gets first is the server's choice).
    free = set(range(2, highest_id[0] + 1)) - {i["instId"] for i in listed}
    given = set()
    for k in range(len(free)):
        # names no probe before used: its instances may still be on their way out
        probe = sh.tag() + next(probe_names)
        reply = c.call(0, "instanceRegistry_registerInstance", {"instName": "client.probe%d.%d" % (c.tag, probe)})
        if reply:
            given.add(reply["instId"])
            seen_id(reply["instId"])
    state["ids not handed out again"] = sorted(free - given)
    for inst in (0, 1, core):
        state["sources of %d" % inst] = sorted(s["name"] for s in c.call(inst, "event_getEventSources") or [])
        state["functions of %d" % inst] = sorted(c.call(inst, "instance_getFunctionInfo") or {})
        streams = []
        for es in range(STREAM_PROBE):
            reply = c.wait(c.start(inst, "eventStream_getState", {"esId": es}))
            if reply.get("error", {}).get("code") != E_UNKNOWN_STREAM:
                streams.append(es)
        state["streams of %d" % inst] = streams
        buffers = []
        for b in range(BUFFER_PROBE):
            reply = c.wait(c.start(inst, "eventBuffer_flush", {"evBufId": b}))
            if reply.get("error", {}).get("code") != E_UNKNOWN_BUFFER:
                buffers.append(b)
        state["buffers of %d" % inst] = buffers
    c.leave(False)
    return state


def settled_snapshot(port, core):
    """The snapshot once clients that left are taken down (a little after they leave): the same twice."""
    deadline = time.monotonic() + 15
    previous, state = None, snapshot(port, core)
    while state != previous and time.monotonic() < deadline:
        time.sleep(0.3)
        previous, state = state, snapshot(port, core)
    return state


def compare(base, end):
    for key in base:
        if base[key] != end.get(key):
            b, e = base[key], end.get(key)
            if isinstance(b, list) and isinstance(e, list):
                failure("after all have left, %s: %d then %d; new %s, gone %s" %
                        (key, len(b), len(e), [x for x in e if x not in b][:12], [x for x in b if x not in e][:12]))
            else:
                failure("after all have left, %s: %r then %r" % (key, b, e))


def describe(port, core, base, end):
    """What the server says of the streams that were left behind (their state, or its error)."""
    sh = Shared(port, core, 0)
    c = Client(sh, "json", 40000 + random.randrange(1000))
    c.register()
    for inst in (0, 1, core):
        for es in end.get("streams of %d" % inst, []):
            if es not in base.get("streams of %d" % inst, []):
                reply = c.wait(c.start(inst, "eventStream_getState", {"esId": es}))
                print("  left behind: stream %d of instance %d: %s" % (es, inst, json.dumps(reply)[:300]), flush=True)
    c.leave(False)


def start_host(platform, program, scratch):
    out = open(os.path.join(scratch, "host.out"), "wb")
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"
    env.pop("TARVO_START_SERVER", None)
    env.pop("TARVO_ALLOW_REMOTE_CONNECTION", None)
    host = subprocess.Popen([platform, "-I", "-R", "-p"] + loopback_ports.tarvo_options() + [program], stdout=out,
                            stderr=subprocess.STDOUT, env=env, cwd=scratch)
    out.close()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and host.poll() is None:
        with open(os.path.join(scratch, "host.out"), "rb") as f:
            m = re.search(rb"Tarvo server started listening to port ([0-9]+)\n", f.read())
        if m:
            return host, int(m.group(1))
        time.sleep(0.05)
    return host, None


def host_output(scratch):
    with open(os.path.join(scratch, "host.out"), "rb") as f:
        return f.read().decode(errors="replace")


def core_of(port):
    sh = Shared(port, 0, 0)
    c = Client(sh, "json", 49999)
    c.register()
    deadline = time.monotonic() + CALL_SECONDS
    while time.monotonic() < deadline:
        found = [i["instId"] for i in c.call(0, "instanceRegistry_getList") if i["instName"] == "component.top.core0"]
        if found:
            c.leave(False)
            return found[0]
        time.sleep(0.05)
    raise Gone("no core instance")


def phase(port, core, seconds, seed):
    sh = Shared(port, core, time.monotonic() + seconds)
    workers = [("holder", holder), ("reader", reader)] + [("churner%d" % k, churner) for k in range(4)]
    threads = []
    for k, (name, fn) in enumerate(workers):
        rnd = random.Random("%s/%s" % (seed, name))
        t = threading.Thread(target=guarded, args=(fn, sh, rnd, name), daemon=True)
        t.start()
        threads.append(t)
    # One end for all: a thread past it is reported, and the next is not
    # given a time of its own (two threads that did not end took the run
    # past the time-out of its test).
    end = time.monotonic() + seconds + 3 * CALL_SECONDS
    for (name, _), t in zip(workers, threads):
        t.join(max(0.0, end - time.monotonic()))
        if t.is_alive():
            frame = sys._current_frames().get(t.ident)
            where = " <- ".join("%s:%d" % (f.f_code.co_name, f.f_lineno) for f in iter_frames(frame))
            failure("a client thread did not end: %s, in %s" % (name, where or "?"))
    return sh.sessions


def iter_frames(frame):
    """The frames of a thread, innermost first, up to its client's function."""
    while frame is not None and frame.f_code.co_name != "guarded":
        yield frame
        frame = frame.f_back


def guarded(fn, sh, rnd, name):
    try:
        fn(sh, rnd, name)
    except Exception as exc:  # noqa: BLE001 (a fault of the harness is reported, not hidden)
        failure("%s stopped: %r" % (name, exc))


def run(platform, toyasm, scratch, seconds, seed):
    source = os.path.join(scratch, "echo.s")
    with open(source, "w") as f:
        f.write(ECHO)
    program = os.path.join(scratch, "echo.elf")
    subprocess.run([sys.executable, toyasm, source, program], check=True)
    host, port = start_host(platform, program, scratch)
    n = 0
    try:
        if port is None:
            failure("no Tarvo port: " + host_output(scratch)[-2000:])
            return 0
        core = core_of(port)
        # the warm-up: every kind of client, lazily started parts started
        # (the global instance's own subscriptions among them)
        n += phase(port, core, min(5.0, seconds / 6), "%s/warm-up" % seed)
        # what the server holds once the warm-up's clients have all left
        base = settled_snapshot(port, core)
        base_res = resources(host.pid)
        print("resources: after the warm-up: %d MiB resident, %d threads" % base_res, flush=True)
        if not failures:
            n += phase(port, core, seconds, seed)
        # departed clients are taken down a little after they left
        deadline = time.monotonic() + 15
        end = snapshot(port, core)
        while end != base and time.monotonic() < deadline:
            time.sleep(0.5)
            end = snapshot(port, core)
        end_res = resources(host.pid)
        while end_res[1] > base_res[1] + THREAD_MARGIN and time.monotonic() < deadline:
            time.sleep(0.2)
            end_res = resources(host.pid)
        print("resources: at the end: %d MiB resident, %d threads" % end_res, flush=True)
        compare(base, end)
        if end != base:
            describe(port, core, base, end)
        if end_res[1] > base_res[1] + THREAD_MARGIN:
            failure("threads: %d after the warm-up, %d at the end (margin %d)" % (base_res[1], end_res[1],
                                                                                 THREAD_MARGIN))
        if end_res[0] > base_res[0] + RSS_MARGIN_MIB:
            failure("resident MiB: %d after the warm-up, %d at the end (margin %d)" % (base_res[0], end_res[0],
                                                                                      RSS_MARGIN_MIB))
        for name in sorted(stats):
            print("  %s: %d" % (name, stats[name]))
        return n
    except (Gone, Unanswered, OSError, wires.Closed) as exc:
        failure("stopped: %r" % exc)
        return n
    finally:
        end_host(host, scratch)


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    # a longer run, or one seed again, by the environment
    seed = os.environ.get("TARVO_RANDOM_CLIENTS_SEED") or sys.argv[5]
    seconds = os.environ.get("TARVO_RANDOM_CLIENTS_SECONDS") or sys.argv[4]
    if seed == "-":
        seed = str(random.SystemRandom().randrange(1 << 32))
    print("seed %s, %s s (TARVO_RANDOM_CLIENTS_SEED, TARVO_RANDOM_CLIENTS_SECONDS)" % (seed, seconds), flush=True)
    n = run(sys.argv[1], sys.argv[2], sys.argv[3], float(seconds), seed)
    failures.extend(wires.failures)
    if failures:
        print("FAILED %d (seed %s)" % (len(failures), seed))
        return 1
    print("OK %d (seed %s)" % (n, seed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
