#!/usr/bin/python3
"""Every class of request against every kind of wait, at small scope, from
clients that speak TarvoJson over the native handshake, using none of the
library's code, against the sample platform; each change lands on the core's
real registers or RAM, and where and in which order it landed is checked.

tarvo_wait_classes.py PLATFORM PROGRAMS [KIND ...] [--jobs N] [--part I/M]
    KIND is one of
      sync    W keeps the answer of a synchronous INST event at the store of
              count.elf (st r1 -> 0x9000): the instruction computes with R1;
      read    W keeps the input of semihost.elf's blocking read (into
              0x8000, R0 = bytes read);
      call    W keeps the answer of semihost.elf's call offered to it (R0 =
              the call's answer);
      peer    client C's eventStream_create on W's proxy event source waits
              for W's answer;
      proxy   W's own event_registerProxyEventSource waits for W's answer
              (the host asks W's second instance for the source);
      buffer  C's eventBuffer_create with a stream on W waits for W's
              answer;
      nested  a wait inside a wait: while a read waits (or a synchronous
              INST event is held), client R's registration makes client S's
              synchronous registry-changed event wait, and R's later
              requests follow; and while S holds a registry event, client
              X (whose stream gets that event after S) leaves and a
              newcomer is given its id: it receives nothing of X's;
    all of them by default (--part I/M runs the I-th of M slices).
    For each main kind, each ordered pair of request classes (read; change:
    a register write of R1 and R0, or a memory write of two words, the
    first the one the waiting instruction uses; end: what ends that wait;
    register: an unregistration and a registration under the old name;
    make: a stream of its own) is sent during the wait by bystander A: both
    from A (the second under A's other instance, or under the same id) or
    the second from B; and from the wait's own client W, in separate writes
    or together with W's answer in one write. A leaves before the wait,
    right after its pair (its requests held), or right after the wait; W
    leaves holding; C leaves while its request waits. Checked: every
    request of a client that stays is answered, a connection's answers in
    the order of its requests; a request answered before the wait ends iff
    its connection takes part in the wait (W's; one that sent what ends a
    semihosting wait) or nothing of its connection before it waits for the
    instruction; what the waiting instruction computed with and where each
    change landed, in order, are what that gives (every interleaving of two
    connections allowed); a departed client's changes are carried out; once
    the clients have left, the registry, the event sources, functions,
    streams and buffers of instances 0, 1 and the core, the host's threads
    and its resident memory are where they were; a newcomer given a departed
    id receives nothing. A sync case of 40 rounds has W send a change (a
    register write of R1, or a memory write over the store's word) and the
    answer in one write each round: the store computes with the written R1,
    and a written word is replaced by the store's result, every time. In a
    case of 8 such rounds the host's thread that sent the event stops, once
    its send is over, before it looks for the answer (a busy simulation
    thread; tests/support/late_look.c, preloaded): the change and the
    answer are both there when it looks, and the change still comes first.
tarvo_wait_classes.py PLATFORM PROGRAMS queue-bound
    A request of 70,000 bytes (instance_ping2 with a long payload and
    recursive 1, to the core and to instance 0) whose handler calls its own
    client back is answered within 5 s; 20 clients that close while a
    synchronous event holds their writes (together past the server's queue
    bound, so not all of them are read) have their sockets closed within
    2 s; once the event is answered, each one's first write has landed, the
    rest only with its own value, and they are unregistered. And while such
    writes keep the queue past its bound, the client whose synchronous event
    the core waits for sends a request that asks it back, with its answer
    in the same write: it is read and answered within 5 s. A client with a
    request in flight that another client sent it through the host, which
    nothing of the host waits for, is held to the server's bound like any
    other while it floods, and all its writes land once the wait ends.
tarvo_wait_classes.py PLATFORM PROGRAMS departures
    X's request waits for F's answer (sent to F through the host); while a
    synchronous event holds F's write (under either of F's instances), F
    closes without answering: X is told that F has gone only once the
    instruction is over, and by then F's write has landed.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import concurrent.futures
import itertools
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_ports  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import Connection, byte_array, outcome, unpack  # noqa: E402

CLASSES = ("read", "change", "end", "register", "make")
KINDS = ("sync", "read", "call", "peer", "proxy", "buffer", "nested")
# Kinds whose wait is a request that waits for W's answer.
REQUEST_KINDS = ("peer", "proxy", "buffer")
SOURCE = "CLIENT_TICK"
LINE = b"toy\n"
ANSWER_BOUND = 15
# How long the clients are read before W ends the wait, at least and at most.
DURING_MIN, DURING_MAX = 0.3, 5.0
# Growth allowed once all have left: lazily started parts (a call worker).
THREAD_MARGIN = 2
RSS_MARGIN_MIB = 24
STREAM_PROBE = 16
BUFFER_PROBE = 8
E_UNKNOWN_STREAM = 57606
E_UNKNOWN_BUFFER = 57688
E_NOT_CONNECTED = 57641
lock = threading.Lock()


def fail(case, text):
    with lock:
        sim.failures.append(("%s: %s" % (case, text))[:1500])


# ---- the programs and where each kind looks

class Layout:
    """The program of a kind, its breakpoints, where it stands when the wait
    is brought, and the registers and words a change writes: the probe (what
    the waiting instruction uses) and the order slot (nothing else writes
    it, so it keeps the change that landed last)."""

    def __init__(self, program, breaks, ready, seen, probe_reg, order_reg, probe_word, order_word):
        self.program, self.breaks, self.ready, self.seen = program, breaks, ready, seen
        self.probe_reg, self.order_reg, self.probe_word, self.order_word = probe_reg, order_reg, probe_word, order_word


COUNT = Layout("count.elf", [8], 8, 8, "R1", "R0", 0x9000, 0x9004)
LAYOUTS = {
    # the held store (at 12) writes R1 to 0x9000; the loop then stops at 8
    "sync": COUNT,
    # the read (at 20) copies its input over 0x8000 and sets R0; it stops at 24
    "read": Layout("semihost.elf", [20, 24, 48], 20, 24, "R0", "R2", 0x8000, 0x8004),
    # the call (at 44) sets R0 to its answer; it stops at the HALT (48)
    "call": Layout("semihost.elf", [44, 48], 44, 48, "R0", "R2", 0x8100, 0x8104),
    "peer": COUNT, "proxy": COUNT, "buffer": COUNT,
}


class Host:
    """The sample platform with its Tarvo server on a port the kernel gave,
    held at the breakpoints given; its output is read all along."""

    def __init__(self, platform, program, breaks, more_env=None):
        env = dict(os.environ)
        for name in ("TARVO_START_SERVER", "TARVO_ALLOW_REMOTE_CONNECTION", "TARVO_PRINT_PORT_NUMBER"):
            env.pop(name, None)
        env.update(more_env or {})
        args = [platform, "--tarvo-server", "--print-port-number"] + loopback_ports.tarvo_options()
        for b in breaks:
            args += ["--break", str(b)]
        self.p = subprocess.Popen(args + [program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, errors="replace")
        self.lines = []
        self.port = None
        found = threading.Event()

        def read():
            for line in self.p.stdout:
                self.lines.append(line)
                if self.port is None and "Tarvo server started listening to port " in line:
                    self.port = int(line.split("port ")[-1].split()[0])
                    found.set()
            found.set()
        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        found.wait(60)

    def pid(self):
        return self.p.pid

    def end(self, case):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()
        self.reader.join(10)
        rest = "".join(self.lines)
        if os.environ.get("WAIT_CLASSES_HOST_LOG"):
            with open(os.environ["WAIT_CLASSES_HOST_LOG"] + "." + case.replace(" ", "_"), "w") as f:
                f.write(rest)
        if "ERROR: AddressSanitizer" in rest or "runtime error:" in rest or "ThreadSanitizer" in rest:
            fail(case, "host report: " + rest[-3000:])

    def output(self):
        return "".join(self.lines)[-2000:]


class Client(Connection):
    """A connection with a second instance; it answers the server's requests
    except the ones it keeps (the wait's), and files answers in arrival order."""

    def __init__(self, port, name):
        self.keep = ()
        self.keep_if = None
        self.kept = []
        self.arrived = []
        self.destroyed = []
        self.closed = False
        self.streams = []
        super().__init__(port, name)
        self.name = name
        self.alt_name = name + ".alt"
        self.alt = self.call(0, "instanceRegistry_registerInstance", {"instName": self.alt_name})["result"]["instId"]

    def start_as(self, inst_id, inst, method, params):
        return self.send_all([self.message_as(inst_id, inst, method, params)])[0]

    def message_as(self, inst_id, inst, method, params):
        self.seq += 1
        ident = (inst_id << 32) | self.seq
        return {"jsonrpc": "2.0", "id": ident, "method": method, "params": dict(params, instId=inst)}

    def send_all(self, messages):
        """Several messages in one write (one TCP segment): the ids of the requests."""
        data = b""
        for m in messages:
            text = json.dumps(m).encode()
            data += b"TarvoJson:%d:" % len(text) + text + b"\n"
        self.s.sendall(data)
        return [m["id"] for m in messages if "method" in m and m.get("id") is not None]

    def keeps(self, message):
        if message["method"] not in self.keep or message.get("id") is None:
            return False
        return self.keep_if is None or self.keep_if(message)

    def pump(self):
        message = self.receive()
        if "method" in message:
            if self.keeps(message):
                self.kept.append(message)
                return
            if message["method"].startswith("ec_"):
                self.events.append(message)
            if message["method"] == "event_getEventSource" and message.get("id") is not None:
                self.send({"jsonrpc": "2.0", "id": message["id"], "result": source_info()})
            elif message["method"] == "eventStream_destroy":
                self.destroyed.append(message["params"].get("esId"))
                if message.get("id") is not None:
                    self.send({"jsonrpc": "2.0", "result": None, "id": message["id"]})
            elif message["method"] == "eventStream_create" and message.get("id") is not None:
                self.send({"jsonrpc": "2.0", "id": message["id"], "result": message["params"].get("minEsId", 0)})
            elif message.get("id") is not None:
                self.send({"jsonrpc": "2.0", "result": None, "id": message["id"]})
        else:
            self.answers[message.get("id")] = message
            self.arrived.append(message.get("id"))

    def close(self):
        """Leaves: what it sent is followed by its end (a close with unread
        answers would reset the connection, and the server's system would
        drop what it had not read yet); the server then closes its side."""
        if self.closed:
            return
        self.closed = True
        try:
            self.s.shutdown(socket.SHUT_WR)
            self.s.settimeout(0.2)
            end = time.monotonic() + 2
            while time.monotonic() < end and self.s.recv(65536):
                pass
        except OSError:
            pass
        self.s.close()


def source_info():
    return {"name": SOURCE, "evSrcId": 0, "description": "A client's ticks.", "fields": []}


def answer_of(kind, message):
    """W's answer to the message it kept."""
    if kind in ("peer", "buffer"):
        result = message["params"].get("minEsId", 0)
    elif kind == "proxy":
        result = source_info()
    else:
        result = None
    return {"jsonrpc": "2.0", "result": result, "id": message["id"]}


def source_of(c, inst, name):
    return c.call(inst, "event_getEventSource", {"name": name})["result"]["evSrcId"]


def stream(c, inst, name, func, sync, fields=None):
    params = {"evSrcId": source_of(c, inst, name), "ecInstId": c.me, "ecFunc": func, "syncEc": sync}
    if fields is not None:
        params["fields"] = fields
    made = outcome(c.call(inst, "eventStream_create", params))
    if made[0] == "ok":
        c.streams.append(made[1])
    return made


def rsc_ids(c, core):
    return {r["name"]: r["rscId"] for r in c.call(core, "resource_getList", {})["result"]}


def read_word(c, core, address):
    got = c.call(core, "memory_read", {"spaceId": 0, "address": address, "byteWidth": 4, "count": 1})
    return got["result"]["data"][0] & 0xFFFFFFFF if "result" in got and not got["result"].get("error") else None


def read_state(c, core, lay, regs):
    """The probe and order registers and words."""
    data = c.call(core, "resource_read", {"rscIds": [regs[lay.probe_reg], regs[lay.order_reg]]})["result"]["data"]
    return {"probe_reg": data[0], "order_reg": data[1], "probe_word": read_word(c, core, lay.probe_word),
            "order_word": read_word(c, core, lay.order_word)}


def wait_stopped(c, seconds=30, others=()):
    """Whether the simulation stands still within seconds; the other
    clients answer what they are asked meanwhile."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not c.call(0, "simulationTime_get")["result"]["running"]:
            return True
        for o in others:
            if not o.closed:
                o.pump_for(0.01)
        time.sleep(0.01)
    return False


def pc_of(c, core, regs):
    return c.call(core, "resource_read", {"rscIds": [regs["PC"]]})["result"]["data"][0]


def reach(c, core, regs, pc):
    """Runs the host's program (which waits for a client's run) to its
    breakpoint at pc; whether it stands there."""
    if not wait_stopped(c, 60):
        return False
    if pc_of(c, core, regs) != pc:
        c.call(0, "simulationTime_run")
        # the run's answer may come before the kernel runs
        end = time.monotonic() + 60
        while time.monotonic() < end and (pc_of(c, core, regs) != pc or
                                          c.call(0, "simulationTime_get")["result"]["running"]):
            time.sleep(0.01)
    return pc_of(c, core, regs) == pc


# ---- what the host holds for its clients

def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        return [int(line.split()[1]) for line in f if line.startswith("VmRSS:")][0] // 1024


def snapshot(c, core):
    """The registry (without c), the sources, functions, streams and buffers of 0, 1 and the core."""
    state = {"instances": sorted((i["instId"], i["instName"]) for i in c.call(0, "instanceRegistry_getList", {})
                                 ["result"] if i["instId"] not in (c.me, c.alt))}
    for inst in (0, 1, core):
        state["sources of %d" % inst] = sorted(s["name"] for s in c.call(inst, "event_getEventSources")
                                               .get("result", []))
        state["functions of %d" % inst] = sorted(c.call(inst, "instance_getFunctionInfo").get("result", {}))
        state["streams of %d" % inst] = [es for es in range(STREAM_PROBE) if c.call(
            inst, "eventStream_getState", {"esId": es}).get("error", {}).get("code") != E_UNKNOWN_STREAM]
        if inst != 1:
            state["buffers of %d" % inst] = [b for b in range(BUFFER_PROBE) if c.call(
                inst, "eventBuffer_flush", {"evBufId": b}).get("error", {}).get("code") != E_UNKNOWN_BUFFER]
    return state


def warm_up(c, core):
    """Makes and removes once what a case makes (streams on the core and on
    instance 0, event buffers, a proxy source): the services subscribe to
    the registry's removals on first use and keep that subscription."""
    for inst, name in ((core, "INST"), (0, "TARVO_INSTANCE_REGISTRY_CHANGED")):
        made = c.call(inst, "eventStream_create", {"evSrcId": source_of(c, inst, name), "ecInstId": c.me,
                                                    "ecFunc": "ec_warm"})
        c.call(inst, "eventStream_destroy", {"esId": made["result"]})
        buffer = c.call(inst, "eventBuffer_create", {"eventStreamInfos": [{"sInstId": core, "evSrcId": source_of(
            c, core, "INST")}], "mode": "drop", "bufferSize": 64, "ebcFunc": "ebc_warm", "ebcInstId": c.me})
        c.call(inst, "eventBuffer_destroy", {"evBufId": buffer["result"]["evBufId"]})
    c.call(0, "event_registerProxyEventSource", {"name": SOURCE, "targetInstId": c.alt})
    c.call(0, "event_unregisterProxyEventSource", {"name": SOURCE})


def settle_to(c, core, base, seconds=10):
    """The snapshot once it equals base (or the last one after seconds)."""
    end = time.monotonic() + seconds
    state = snapshot(c, core)
    while state != base and time.monotonic() < end:
        time.sleep(0.1)
        state = snapshot(c, core)
    return state


def compare(case, base, state, c=None):
    for key in base:
        if base[key] != state.get(key):
            fail(case, "after all have left, %s: %r, before %r" % (key, state.get(key), base[key]))
            if c is not None and key.startswith("streams of "):
                inst = int(key.split()[-1])
                for es in set(state[key]) - set(base[key]):
                    fail(case, "  stream %d of %d: %r" % (es, inst, c.call(inst, "eventStream_getState", {"esId": es})))


def held_resources(case, host, base_threads, base_rss):
    end = time.monotonic() + 5
    while threads(host.pid()) > base_threads + THREAD_MARGIN and time.monotonic() < end:
        time.sleep(0.1)
    n, rss = threads(host.pid()), rss_mib(host.pid())
    if n > base_threads + THREAD_MARGIN:
        fail(case, "threads: %d before the clients came, %d once they left" % (base_threads, n))
    if rss > base_rss + RSS_MARGIN_MIB:
        fail(case, "resident MiB: %d before the clients came, %d once they left" % (base_rss, rss))


def newcomer_hears_nothing(case, port, observer, core, departed, runs):
    """A newcomer (given a departed id, the most recently freed) receives
    nothing of what the departed asked for while the registry changes, the
    simulation runs and a client looks for the departed's proxy source."""
    newcomer = Client(port, "client.newcomer")
    given = {newcomer.me, newcomer.alt}
    if departed and not given & departed:
        fail(case, "the newcomer was given %r, not one of the departed ids %r" % (sorted(given), sorted(departed)))
    probe = observer.call(0, "instanceRegistry_registerInstance", {"instName": "client.probe"})["result"]["instId"]
    observer.call(0, "instanceRegistry_unregisterInstance", {"aInstId": probe})
    if runs:
        observer.call(0, "simulationTime_run")
        newcomer.pump_for(0.3)
        sim.stop_simulation(observer)
    if "result" in observer.call(0, "event_getEventSource", {"name": SOURCE}):
        fail(case, "the proxy source of a client that left is still offered")
    newcomer.pump_for(0.2)
    if newcomer.events or newcomer.kept:
        fail(case, "newcomer received %r" % ([e["method"] for e in newcomer.events + newcomer.kept][:5],))
    newcomer.close()


# ---- the cases and what they must give

class Sent:
    """One request of a case: who sent it (the connection's key), its class,
    what a change writes, and where it must land: "during" (before the
    waiting instruction, answered while the wait lasts), "after" (after it),
    "either" (where the boundary falls is not fixed), "before" (sent and
    carried out before the wait). A request that names an id its
    connection unregistered just before may be refused as it arrives, or
    carried out for the instance its connection registered next (the
    freed id is given to it again): maybe."""

    def __init__(self, conn, cls, ident, flavor=None, value=None, ends=False):
        self.conn, self.cls, self.ident, self.flavor, self.value = conn, cls, ident, flavor, value
        # it ends the wait by itself: the wait's answer, or a read's input
        self.ends = ends
        self.landing = None
        self.maybe = False


class Case:
    def __init__(self, kind, first, second, where, leaving):
        self.kind, self.first, self.second, self.where, self.leaving = kind, first, second, where, leaving
        self.name = "%s %s-%s %s %s" % (kind, first, second, where, leaving)
        self.gone = set()
        self.sent = []
        self.values = itertools.count(1)

    def flavors(self):
        """The write of each slot: a register write, or a memory write."""
        if self.kind == "read" and self.leaving == "a-leaves-before":
            # R0 is where the read will put its input: written before it,
            # the program would read elsewhere
            return ("mem", "mem")
        if self.where == "same-id":
            return ("reg", "reg")
        if self.where.startswith("own"):
            return ("mem", "mem") if self.where == "own" else ("reg", "reg")
        return ("reg", "mem")


def assign_landings(case):
    """Where each request of the case must land (the rule). All requests of
    W's connection run during the wait; so do those of a connection that
    sent what ends a semihosting wait, before it and after it (it takes
    part in the wait from then on). Another's requests run during the wait
    until the first that changes something: it and all after it wait for
    the instruction."""
    for conn in sorted({s.conn for s in case.sent}):
        mine = [s for s in case.sent if s.conn == conn]
        ends_at = max([k for k, s in enumerate(mine) if s.cls == "end"] or [-1]) \
            if case.kind in ("read", "call") else -1
        held = False
        ended = False
        for k, s in enumerate(mine):
            if case.leaving == "a-leaves-before" and conn in ("a", "b"):
                s.landing = "before"
            elif conn == "w" or k <= ends_at:
                # After what ends the wait: W's answer ends it at once, an
                # input only once the read sees it.
                s.landing = "either" if ended and case.kind == "read" else ("after" if ended else "during")
                ended = ended or s.ends
            elif ends_at >= 0:
                # after its own input the read may be over
                s.landing = "either" if case.kind == "read" else "during"
            else:
                held = held or s.cls in ("change", "make")
                s.landing = "after" if held else "during"


def apply(state, s):
    if s.flavor == "reg":
        state["probe_reg"] = state["order_reg"] = s.value
    elif s.flavor == "mem":
        state["probe_word"] = state["order_word"] = s.value


def merges(a, b):
    """Every interleaving of two sequences that keeps each one's order."""
    if not a or not b:
        yield list(a) + list(b)
        return
    for rest in merges(a[1:], b):
        yield [a[0]] + rest
    for rest in merges(a, b[1:]):
        yield [b[0]] + rest


def interleavings(sents):
    by_conn = {}
    for s in sents:
        by_conn.setdefault(s.conn, []).append(s)
    seqs = list(by_conn.values())
    if not seqs:
        return [[]]
    out = [seqs[0]]
    for seq in seqs[1:]:
        out = [m for o in out for m in merges(o, seq)]
    return out


def instruction(kind, state, effect):
    """What the waiting instruction does to the probes."""
    if kind == "sync":
        state["probe_word"] = state["probe_reg"]
    elif kind == "read":
        if effect.get("input"):
            state["probe_word"] = int.from_bytes(LINE, "little")
        state["probe_reg"] = len(LINE) if effect.get("input") else 0
    elif kind == "call":
        state["probe_reg"] = effect.get("answer", 0xFFFFFFFF)


def expected_states(case, start, effects):
    """Every state the probes may hold afterwards, for each of the effects
    the waiting instruction may have had."""
    changes = [s for s in case.sent if s.cls == "change" and s.landing != "before"]

    def sides(s):
        # the side of the instruction a change lands on (not at all: refused)
        return (["during", "after"] if s.landing == "either" else [s.landing]) + (["not"] if s.maybe else [])
    out = []
    for choice in itertools.product(*[sides(s) for s in changes]):
        during = [s for s, side in zip(changes, choice) if side == "during"]
        after = [s for s, side in zip(changes, choice) if side == "after"]
        for d, a, effect in itertools.product(interleavings(during), interleavings(after), effects):
            state = dict(start)
            for s in d:
                apply(state, s)
            instruction(case.kind, state, effect)
            for s in a:
                apply(state, s)
            if state not in out:
                out.append(state)
    return out


def request(case, c, conn, inst_id, name, cls, slot, core, lay, regs, kept_by_w, together=None):
    """Sends (or, with together, adds to the list sent in one write) one
    request of class cls from instance inst_id of c."""
    flavor = case.flavors()[slot] if cls == "change" else None
    value = None
    message = None
    if cls == "read":
        message = c.message_as(inst_id, core, "memory_read",
                               {"spaceId": 0, "address": lay.order_word, "byteWidth": 4, "count": 1})
    elif cls == "change":
        value = (0x1000 * next(case.values) + 0x100 * slot + 0x11) & 0xFFFFFFFF
        if flavor == "reg":
            message = c.message_as(inst_id, core, "resource_write", {
                "rscIds": [regs[lay.probe_reg], regs[lay.order_reg]], "data": [value, value]})
        else:
            message = c.message_as(inst_id, core, "memory_write", {
                "spaceId": 0, "address": lay.probe_word, "byteWidth": 4, "count": 2,
                "data": [value | (value << 32)]})
    elif cls == "make":
        message = c.message_as(inst_id, core, "eventStream_create", {
            "evSrcId": case.made_source, "ecInstId": inst_id, "ecFunc": "ec_made", "syncEc": False})
    elif cls == "register":
        first = Sent(conn, cls, None)
        un = c.message_as(inst_id, 0, "instanceRegistry_unregisterInstance", {"aInstId": inst_id})
        again = c.message_as(0, 0, "instanceRegistry_registerInstance", {"instName": name})
        first.ident = un["id"]
        second = Sent(conn, cls, again["id"])
        for s in (first, second):
            s.maybe = inst_id in case.gone
        case.gone.add(inst_id)
        case.sent += [first, second]
        (together.extend if together is not None else c.send_all)([un, again])
        return
    elif case.kind == "read":
        message = c.message_as(inst_id, core, "semihosting_provideInputData", {"fDes": 0, "data": byte_array(LINE)})
    elif case.kind == "call":
        message = c.message_as(inst_id, core, "semihosting_return", {"retval": 9})
    elif conn == "w" and kept_by_w:
        # An answer: only the client of the event (or of the request) may give it.
        answer = answer_of(case.kind, kept_by_w.pop(0))
        case.sent.append(Sent(conn, "end", None, ends=True))
        (together.append if together is not None else c.send)(answer)
        return
    else:
        return
    s = Sent(conn, cls, message["id"], flavor, value, ends=cls == "end" and case.kind == "read")
    s.inst = inst_id
    s.maybe = inst_id in case.gone
    case.sent.append(s)
    if together is not None:
        together.append(message)
    else:
        c.send_all([message])


def bring_wait(case, w, c_client, core):
    """Makes the wait: W keeps its answer. True once it waits; the request
    that waits (for the request kinds) is filed in case.waiting."""
    kind = case.kind
    if kind == "sync":
        # the INST events before the store are answered, the store's kept
        w.keep = ("ec_inst",)
        w.keep_if = lambda m: m["params"].get("fields", {}).get("PC") == 12
        made = stream(w, core, "INST", "ec_inst", True, ["PC"])
        if made[0] != "ok":
            return False
        w.sync_stream = made[1]
    elif kind in ("read", "call"):
        w.keep = ("ec_call",)
        if stream(w, core, "TARVO_SEMIHOSTING_OUTPUT", "ec_output", False)[0] != "ok":
            return False
        if kind == "read" and stream(w, core, "TARVO_SEMIHOSTING_INPUT_REQUEST", "ec_input", False)[0] != "ok":
            return False
        if kind == "call" and stream(w, core, "TARVO_SEMIHOSTING_CALL_EXTENSION", "ec_call", True)[0] != "ok":
            return False
    elif kind == "peer":
        # C's stream on W's proxy source waits for W's answer.
        if outcome(w.call(0, "event_registerProxyEventSource", {"name": SOURCE}))[0] != "ok":
            return False
        source = source_of(c_client, 0, SOURCE)
        w.keep = ("eventStream_create",)
        case.waiting = (c_client, c_client.start(0, "eventStream_create", {
            "evSrcId": source, "ecInstId": c_client.me, "ecFunc": "ec_tick"}))
    elif kind == "proxy":
        # W's own registration asks W's second instance for the source.
        w.keep = ("event_getEventSource",)
        case.waiting = (w, w.start(0, "event_registerProxyEventSource", {"name": SOURCE, "targetInstId": w.alt}))
    elif kind == "buffer":
        w.keep = ("eventStream_create",)
        case.waiting = (c_client, c_client.start(core, "eventBuffer_create", {
            "eventStreamInfos": [{"sInstId": w.me, "evSrcId": 0}], "mode": "send", "bufferSize": 64,
            "ebcFunc": "ebc_c", "ebcInstId": c_client.me}))
    if kind in ("sync", "read", "call"):
        if outcome(w.call(0, "simulationTime_run"))[0] != "ok":
            return False
    if kind == "read":
        w.pump_for(20, lambda: any(e["method"] == "ec_input" for e in w.events))
        return any(e["method"] == "ec_input" for e in w.events)
    w.pump_for(20, lambda: bool(w.kept))
    return bool(w.kept)


def end_wait(case, w, core):
    """The wait's client ends it (what it still has to give)."""
    if case.kind == "read":
        # one input ends the read; one given already (by anyone) does,
        # unless it may have been refused (its id was given up)
        if not any(s.cls == "end" and not s.maybe for s in case.sent):
            w.start(core, "semihosting_provideInputData", {"fDes": 0, "data": byte_array(LINE)})
        case.sent.append(Sent("w", "end", None, ends=True))
    else:
        if case.kind == "sync":
            # No more INST events: the stream goes, then the event is answered.
            w.start(core, "eventStream_destroy", {"esId": w.sync_stream})
        elif case.kind == "call":
            w.start(core, "semihosting_return", {"retval": 7})
        for event in w.kept:
            w.send(answer_of(case.kind, event))
        case.sent.append(Sent("w", "answer", None, ends=True))
    w.kept = []
    w.keep = ()


def effects_of(case, w_left):
    """What the waiting instruction may have been given: the read's input,
    the call's answer (9 when its client returned it in its pair, else 7)."""
    inputs = [s for s in case.sent if s.cls == "end" and s.landing != "before"]
    if case.kind == "read":
        if not w_left:
            return [{"input": True}]
        # W's departure (no one is left to give input) and another's input
        # come over two connections: either may end the read first.
        return [{"input": False}] + ([{"input": True}] if inputs else [])
    if case.kind == "call":
        # taken only under the instance the call is offered to
        returned = any(s.conn == "w" and s.cls == "end" and getattr(s, "inst", None) == case.w_me
                       for s in case.sent)
        return [{"answer": 0xFFFFFFFF if w_left else (9 if returned else 7)}]
    return [{}]


def scenario(name, host, clients, body):
    """Runs body (1 when it went through, 0 when it could not go on); what
    stops it is a failure; the clients leave and the host ends however it
    ends."""
    try:
        return body()
    except (OSError, EOFError, KeyError, TypeError, IndexError) as e:
        import traceback
        fail(name, "stopped: %r at %s" % (e, traceback.format_exc()[-2500:]))
        return 0
    finally:
        for c in clients:
            try:
                c.close()
            except OSError:
                pass
        host.end(name)


def ready_for_a_case(name, host, lay):
    """The observer on a host whose program stands at the kind's start, and
    what the host holds before the clients come (after a warm-up): the
    port, the observer, the core, its registers, the snapshot, the threads
    and the resident MiB; None when the program does not get there."""
    if host.port is None:
        fail(name, "no port: " + host.output())
        return None
    observer = Client(host.port, "client.observer")
    core = sim.core_of(observer)
    regs = rsc_ids(observer, core)
    if core is None or not reach(observer, core, regs, lay.ready):
        fail(name, "the program does not stand at %d" % lay.ready)
        return None
    warm_up(observer, core)
    return (host.port, observer, core, regs, snapshot(observer, core), threads(host.pid()), rss_mib(host.pid()))


def run_ready(case, lay, platform, programs, body):
    """The scenario body(case, lay, host, clients, ready) on a host of the
    kind's program, once ready_for_a_case has stood it at its start."""
    host = Host(platform, os.path.join(programs, lay.program), lay.breaks)
    clients = []

    def go():
        ready = ready_for_a_case(case.name, host, lay)
        return 0 if ready is None else body(case, lay, host, clients, ready)
    return scenario(case.name, host, clients, go)


def case_body(case, lay, host, clients, ready):  # noqa: C901 (one scenario, in order)
    port, observer, core, regs, base, base_threads, base_rss = ready
    w = Client(port, "client.w")
    case.w_me = w.me
    clients.append(w)
    c_client = Client(port, "client.c") if case.kind in ("peer", "buffer") else None
    if c_client:
        clients.append(c_client)
    case.made_source = source_of(observer, core, "INST" if lay is COUNT else "TARVO_SEMIHOSTING_OUTPUT")
    own = case.where.startswith("own")
    a = w if own else Client(port, "client.a")
    b = a if case.where in ("same", "same-id") or own else Client(port, "client.b")
    for x in (a, b):
        if x not in clients:
            clients.append(x)
    conn_of = {id(w): "w", id(a): "a" if a is not w else "w", id(b): "b" if b is not a else ("a" if a is not w
                                                                                                else "w")}
    names = {a.me: a.name, a.alt: a.alt_name, b.me: b.name, b.alt: b.alt_name}
    first_inst = w.alt if case.where == "own1-alt" else a.me
    second_inst = (a.me if case.where in ("same-id", "own1", "own1-alt") else a.alt) if b is a else b.me
    departed = set()

    def send_pair(kept):
        together = [] if case.where.startswith("own1") else None
        request(case, a, conn_of[id(a)], first_inst, names.get(first_inst, w.alt_name), case.first, 0, core,
                lay, regs, kept, together)
        request(case, b, conn_of[id(b)], second_inst, names[second_inst], case.second, 1, core, lay, regs,
                kept, together)
        if together is not None and case.kind == "call":
            # the call's answer too, after the return
            for event in kept:
                together.append(answer_of(case.kind, event))
                case.sent.append(Sent("w", "answer", None, ends=True))
            kept.clear()
        if together:
            a.send_all(together)

    before_pair = read_state(observer, core, lay, regs)
    if case.leaving == "a-leaves-before":
        # sent and gone before the wait: carried out before it comes
        send_pair([])
        for x in {a, b}:
            departed |= {x.me, x.alt}
            x.close()
        want = sorted(set(n for _, n in base["instances"]) | {w.name, w.alt_name} |
                      ({c_client.name, c_client.alt_name} if c_client else set()))
        end = time.monotonic() + 10
        while time.monotonic() < end and sorted(
                i["instName"] for i in observer.call(0, "instanceRegistry_getList", {})["result"]
                if i["instId"] not in (observer.me, observer.alt)) != want:
            time.sleep(0.05)
        state = read_state(observer, core, lay, regs)
        want_state = dict(before_pair)
        for s in case.sent:
            if s.cls == "change" and not s.maybe:
                apply(want_state, s)
        if state != want_state:
            fail(case.name, "the changes of a client that left before the wait: %r, want %r" % (state,
                                                                                                want_state))
    if not bring_wait(case, w, c_client, core):
        fail(case.name, "the wait did not come")
        return 0
    # read while the wait lasts (reads are served then): what the
    # waiting instruction has not done yet
    start = read_state(observer, core, lay, regs)

    # The pair, during the wait.
    if case.leaving != "a-leaves-before":
        send_pair(w.kept)
    if case.leaving == "a-leaves" and a is not w:
        for x in {a, b} if b is a else {a}:
            departed |= {x.me, x.alt}
            x.close()
    elif case.leaving == "w-leaves":
        departed |= {w.me, w.alt}
        w.close()
    elif case.leaving == "c-leaves":
        departed |= {c_client.me, c_client.alt}
        c_client.close()
    assign_landings(case)
    # Read until every request that must be answered during the wait is.
    live = [c for c in clients if not c.closed]
    by_conn = {conn_of[id(c)]: c for c in (a, b, w)}
    due = [(by_conn[s.conn], s.ident) for s in case.sent
           if s.landing == "during" and s.ident is not None and not by_conn[s.conn].closed]
    end = time.monotonic() + DURING_MAX
    first_look = time.monotonic() + DURING_MIN
    while time.monotonic() < end:
        for c in live:
            c.pump_for(0.02)
        if time.monotonic() >= first_look and all(i in c.answers for c, i in due):
            break
    answered_during = {(id(c), i) for c in live for i in c.arrived}
    w_left = w.closed
    ended_early = any(s.ends for s in case.sent)
    if not w.closed:
        end_wait(case, w, core)
    if case.leaving == "a-leaves-after" and a is not w:
        for x in {a, b} if b is a else {a}:
            departed |= {x.me, x.alt}
            x.close()
    if case.leaving == "c-leaves" and not w.closed:
        # The peer is told to destroy what it made for the caller that left.
        w.pump_for(5, lambda: bool(w.destroyed))
        if not w.destroyed:
            fail(case.name, "the peer was not told to destroy what it made for the caller that left")
    # Every request of a client that stayed is answered, in its order.
    for c in (x for x in clients if not x.closed):
        conn = conn_of.get(id(c))
        ids = [s.ident for s in case.sent if conn and s.conn == conn and s.ident is not None]
        ordered = [s.ident for s in case.sent if conn and s.conn == conn and s.ident is not None and
                   not s.maybe]
        c.pump_for(ANSWER_BOUND, lambda: all(i in c.answers for i in ids))
        missing = [hex(i) for i in ids if i not in c.answers]
        if missing:
            fail(case.name, "%s: no answer within %d s to %s" % (c.name, ANSWER_BOUND, missing))
        order = [i for i in c.arrived if i in ordered]
        if order != [i for i in ordered if i in order]:
            fail(case.name, "%s: answers out of order: %s for %s" % (c.name, [hex(i) for i in order],
                                                                     [hex(i) for i in ordered]))
        for s in case.sent:
            answer = c.answers.get(s.ident) if s.conn == conn else None
            if answer is not None and "error" in answer and s.cls not in ("end", "register") and not s.maybe:
                fail(case.name, "%s: refused %s %s: %r" % (c.name, s.cls, hex(s.ident), answer["error"]))
    # Answered during the wait exactly when the rule says so (once the
    # wait ended early, what follows it may be served at once).
    if not w_left:
        for s in case.sent:
            c = by_conn.get(s.conn)
            if s.ident is None or c is None or c.closed or s.maybe:
                continue
            got = (id(c), s.ident) in answered_during
            if s.landing == "during" and not got:
                fail(case.name, "%s's %s was not served while the wait lasted" % (s.conn, s.cls))
            if s.landing == "after" and got and not ended_early:
                fail(case.name, "%s's %s was served during the wait, before the instruction" % (s.conn, s.cls))
    # A client that unregisters its own instance ends the waits for it.
    own_leaves = case.where.startswith("own") and "register" in (case.first, case.second)
    if case.waiting is not None:
        cc, ident = case.waiting
        # W's own request, for an instance W unregistered: its answer reaches no one
        if not cc.closed and not (own_leaves and cc is w):
            cc.pump_for(ANSWER_BOUND, lambda: ident in cc.answers)
            answer = cc.answers.get(ident)
            if answer is None:
                fail(case.name, "the request that waited for its peer was not answered")
            elif not w_left and "error" in answer and not own_leaves:
                fail(case.name, "the request that waited for its peer was refused: %r" % (answer["error"],))
    # What the waiting instruction computed with and where each change landed.
    if lay is not COUNT or case.kind == "sync":
        if not wait_stopped(observer, 30, clients) or pc_of(observer, core, regs) != lay.seen:
            fail(case.name, "the program does not stand at %d after the wait" % lay.seen)
    state = read_state(observer, core, lay, regs)
    if not own_leaves:
        wanted = expected_states(case, start, effects_of(case, w_left))
        if state not in wanted:
            fail(case.name, "after the wait: %r, want one of %r (sent %r)" % (
                state, wanted, [(s.conn, s.cls, s.flavor, s.value, s.landing) for s in case.sent]))
    if host.p.poll() is not None:
        fail(case.name, "host ended: %s" % host.output())
        return 0
    # The others leave, then the wait's client (answering meanwhile).
    for c in clients:
        if not c.closed and c is not w:
            departed |= {c.me, c.alt}
            c.close()
    if not w.closed:
        w.pump_for(0.3)
        departed |= {w.me, w.alt}
        w.close()
    state = settle_to(observer, core, base)
    compare(case.name, base, state, observer)
    held_resources(case.name, host, base_threads, base_rss)
    if departed:
        newcomer_hears_nothing(case.name, port, observer, core, departed, case.kind != "call")
    return 1


# ---- the answer and a change in one write, round after round

# What the held store's sending thread holds for: its event (the stream's
# function names it) at the store.
LATE_FUNC = "ec_late_look"
LATE_LOOK_MS = 200


def late_look_env(case, directory):
    """The environment of a host whose thread that sent the store's event
    stops, once that send is over, before it looks for the answer
    (tests/support/late_look.c, built now in directory): W's change and its
    answer have both arrived by then. None when it cannot be built."""
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(directory, "late_look.so")
    built = subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O1", "-o", out,
                            os.path.join(here, "..", "support", "late_look.c"), "-ldl"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if built.returncode != 0:
        fail(case.name, "late_look.c: " + built.stdout[-1000:])
        return None
    preload = " ".join(x for x in (os.environ.get("LD_PRELOAD"), out) if x)
    # A sanitized host wants its run-time first among the loaded libraries.
    asan = ":".join(x for x in (os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if x)
    return {"LD_PRELOAD": preload, "ASAN_OPTIONS": asan, "LATE_LOOK_TEXTS": '"%s"\n"PC":12' % LATE_FUNC,
            "LATE_LOOK_MS": str(LATE_LOOK_MS)}


def run_rounds(case, platform, programs):
    if case.where != "late-look":
        return rounds_on(case, platform, programs, {}, 40)
    with tempfile.TemporaryDirectory(prefix="late_look.") as directory:
        more_env = late_look_env(case, directory)
        return 0 if more_env is None else rounds_on(case, platform, programs, more_env, 8)


def rounds_on(case, platform, programs, more_env, rounds):
    """W holds the store of count.elf (st r1 -> 0x9000), then sends a change
    (under its first or second instance) and the answer in one write: a
    register write of R1, which the store writes, or a memory write of 0x9000
    and 0x9004, where the store's result then stands (a write that landed
    after the store would stand in its place). The values are far from what
    the loop counts, so a late write cannot look like a timely one. "late-look"
    rounds hold the thread that sent the event before it looks for the
    answer (a busy simulation thread): the change and the answer are both
    there when it looks."""
    late_look = case.where == "late-look"
    host = Host(platform, os.path.join(programs, "count.elf"), [8], more_env)
    try:
        if host.port is None:
            fail(case.name, "no port")
            return 0
        w = Client(host.port, "client.w")
        core = sim.core_of(w)
        regs = rsc_ids(w, core)
        reach(w, core, regs, 8)
        func = LATE_FUNC if late_look else "ec_inst"
        w.keep = (func,)
        w.keep_if = lambda m: m["params"].get("fields", {}).get("PC") == 12
        stream(w, core, "INST", func, True, ["PC"])
        late = []
        for k in range(rounds):
            value = (0x100000 * (k + 1) + 0x5A) & 0xFFFFFFFF
            w.call(0, "simulationTime_run")
            w.pump_for(20, lambda: bool(w.kept))
            if not w.kept:
                fail(case.name, "round %d: the event did not come" % k)
                return 0
            held = w.kept.pop(0)
            who = w.alt if k % 2 else w.me
            memory = (k // 2) % 2 == 1
            if memory:
                change = w.message_as(who, core, "memory_write", {"spaceId": 0, "address": 0x9000, "byteWidth": 4,
                                                                  "count": 2, "data": [value | (value << 32)]})
            else:
                change = w.message_as(who, core, "resource_write", {"rscIds": [regs["R1"]], "data": [value]})
            w.send_all([change, {"jsonrpc": "2.0", "result": None, "id": held["id"]}])
            wait_stopped(w, 30)
            r1 = w.call(core, "resource_read", {"rscIds": [regs["R1"]]})["result"]["data"][0]
            stored, second = read_word(w, core, 0x9000), read_word(w, core, 0x9004)
            if memory:
                timely = stored == r1 and second == value
            else:
                timely = stored == value and r1 == value
            if not timely:
                late.append("round %d (%s, %s): R1 %#x, 0x9000 %s, 0x9004 %s, wrote %#x" % (
                    k, "memory" if memory else "R1", "second" if who == w.alt else "first", r1,
                    "%#x" % stored if stored is not None else None, "%#x" % second if second is not None else None,
                    value))
        if late:
            fail(case.name, "%d of %d rounds: the store did not compute with the change sent before the answer, or "
                 "the change landed after it: %s" % (len(late), rounds, "; ".join(late[:4])))
        w.close()
        return 1
    except (OSError, EOFError, KeyError, TypeError) as e:
        fail(case.name, "stopped: %r" % (e,))
        return 0
    finally:
        host.end(case.name)


# ---- a wait inside a wait

class Nested:
    def __init__(self, outer, r_is, follow, s_leaves):
        self.outer, self.r_is, self.follow, self.s_leaves = outer, r_is, follow, s_leaves
        self.name = "nested %s %s %s %s" % (outer, r_is, follow, "s-leaves" if s_leaves else "s-answers")


def nested_body(case, lay, host, clients, ready):  # noqa: C901 (one scenario, in order)
    """While the outer wait lasts, R registers an instance (S holds the
    registry-changed event: a wait inside it), then sends its follow-up and
    (for a read) the input. Nothing R sent after its registration is served
    before the registration is answered; then all of it, in order, and its
    change lands before the waiting instruction only if R takes part in the
    outer wait (R is W, or it sent the read's input)."""
    port, observer, core, regs, base, base_threads, base_rss = ready
    w = Client(port, "client.w")
    clients.append(w)
    r = w if case.r_is == "w" else Client(port, "client.r")
    if r not in clients:
        clients.append(r)
    # after the others registered: S answers every registry event but R's new instance's
    s = Client(port, "client.s")
    clients.insert(0, s)
    s.keep = ("ec_reg",)
    s.keep_if = lambda m: m["params"].get("fields", {}).get("INST_NAME") == "client.r.new"
    if stream(s, 0, "TARVO_INSTANCE_REGISTRY_CHANGED", "ec_reg", True)[0] != "ok":
        fail(case.name, "the registry stream")
        return 0
    sub = Case(case.outer, case.follow, "end", "own" if r is w else "same", "stays")
    sub.w_me = w.me
    sub.made_source = source_of(observer, core, "INST" if lay is COUNT else "TARVO_SEMIHOSTING_OUTPUT")
    if not bring_wait(sub, w, None, core):
        fail(case.name, "the outer wait did not come")
        return 0
    start = read_state(observer, core, lay, regs)
    conn = "w" if r is w else "a"
    registration = r.start_as(0, 0, "instanceRegistry_registerInstance", {"instName": "client.r.new"})
    s.pump_for(10, lambda: bool(s.kept))
    if not s.kept:
        fail(case.name, "S's registry event did not come")
        return 0
    request(sub, r, conn, r.me, r.name, case.follow, 0, core, lay, regs, w.kept)
    if case.outer == "read":
        request(sub, r, conn, r.me, r.name, "end", 1, core, lay, regs, w.kept)
    elif r is w:
        request(sub, r, conn, r.me, r.name, "end", 1, core, lay, regs, w.kept)
    # While S holds its event, nothing R sent after the registration is served.
    for c in clients:
        c.pump_for(DURING_MIN / len(clients))
    ids = [registration] + [x.ident for x in sub.sent if x.ident is not None]
    early = [hex(i) for i in ids if i in r.answers]
    if early:
        fail(case.name, "answered while R's registration waited for S: %s" % early)
    if case.s_leaves:
        s.close()
    else:
        for event in s.kept:
            s.send({"jsonrpc": "2.0", "result": None, "id": event["id"]})
        s.kept = []
    # Then the registration is answered, and what R sent after it as the
    # outer wait allows: during it if R takes part in it, else after it.
    assign_landings(sub)
    due = [registration] + [x.ident for x in sub.sent if x.ident is not None and x.landing == "during"]
    r.pump_for(ANSWER_BOUND, lambda: all(i in r.answers for i in due))
    for c in clients:
        if c is not r and not c.closed:
            c.pump_for(0.05)
    missing = [hex(i) for i in due if i not in r.answers]
    if missing:
        fail(case.name, "not answered once S answered, while the outer wait lasts: %s" % missing)
    early = [x.cls for x in sub.sent if x.landing == "after" and x.ident in r.answers]
    if early and not any(x.ends for x in sub.sent):
        fail(case.name, "served before the outer wait's instruction: %s" % early)
    end_wait(sub, w, core)
    r.pump_for(ANSWER_BOUND, lambda: all(i in r.answers for i in ids))
    order = [i for i in r.arrived if i in ids]
    if order != ids:
        fail(case.name, "R's answers: %s for %s" % ([hex(i) for i in order], [hex(i) for i in ids]))
    if not wait_stopped(observer, 30, clients) or pc_of(observer, core, regs) != lay.seen:
        fail(case.name, "the program does not stand at %d after the wait" % lay.seen)
    state = read_state(observer, core, lay, regs)
    wanted = expected_states(sub, start, effects_of(sub, False))
    if state not in wanted:
        fail(case.name, "after the wait: %r, want one of %r (sent %r)" % (
            state, wanted, [(x.conn, x.cls, x.flavor, x.value, x.landing) for x in sub.sent]))
    # every instance of the clients, R's new one among them
    departed = {i["instId"] for i in observer.call(0, "instanceRegistry_getList", {})["result"]} - {
        i for i, _ in base["instances"]} - {observer.me, observer.alt}
    for c in clients:
        c.close()
    compare(case.name, base, settle_to(observer, core, base), observer)
    held_resources(case.name, host, base_threads, base_rss)
    newcomer_hears_nothing(case.name, port, observer, core, departed, True)
    return 1


class Reuse:
    def __init__(self, how):
        self.how = how
        self.name = "nested reuse %s" % how


def run_reuse(case, platform, programs):
    """While S holds a registry-changed event (R's registration waits for
    it, and the events of the streams after S's wait to go out), X, whose
    stream comes after S's, leaves (it unregisters itself, or closes) and a
    newcomer registers: given X's id, it receives nothing of X's stream."""
    host = Host(platform, os.path.join(programs, COUNT.program), COUNT.breaks)
    clients = []
    return scenario(case.name, host, clients, lambda: reuse_body(case, host, clients))


class Registering(sim.raw_framing.JsonStream):
    """A connection that sends a registration and does not wait for its answer."""

    def __init__(self, port, name):
        super().__init__(port, 60, sim.check)
        self.closed = False
        self.send({"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
                   "params": {"instId": 0, "instName": name}})

    close = Client.close


registering = Registering


class Holder:
    """S read on a thread of its own: it answers every request but the
    "added" events of the name it holds, until released."""

    def __init__(self, s, source):
        self.s = s
        self.name = None
        self.release = threading.Event()
        self.stop = threading.Event()
        s.keep = ("ec_reg",)
        s.keep_if = lambda m: m["params"].get("fields", {}).get("INST_NAME") == self.name and \
            m["params"]["fields"].get("EVENT") == "added"
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            self.s.pump_for(0.02)
            if self.release.is_set():
                for event in self.s.kept:
                    self.s.send({"jsonrpc": "2.0", "result": None, "id": event["id"]})
                self.s.kept = []
                self.release.clear()

    def expect(self, name):
        """The "added" event of name is to be held. Said before the
        registration is sent: said after, the event could come, and be
        answered, before it."""
        self.name = name

    def hold(self, name):
        """Holds the "added" event of name, expected before: True once it is held."""
        assert self.name == name
        end = time.monotonic() + 10
        while not self.s.kept and time.monotonic() < end:
            time.sleep(0.01)
        return bool(self.s.kept)

    def answer(self):
        self.release.set()
        end = time.monotonic() + 10
        while self.release.is_set() and time.monotonic() < end:
            time.sleep(0.01)

    def end(self):
        self.stop.set()
        self.thread.join()


def reuse_body(case, host, clients):
    s = Client(host.port, "client.s")
    x = Client(host.port, "client.x")
    clients += [s, x]
    source = source_of(s, 0, "TARVO_INSTANCE_REGISTRY_CHANGED")
    if stream(s, 0, "TARVO_INSTANCE_REGISTRY_CHANGED", "ec_reg", True)[0] != "ok":
        fail(case.name, "S's registry stream")
        return 0
    holder = Holder(s, source)
    try:
        # X's streams until one gets its events after S's (the streams of a
        # source are served in an order of the server's): a probe
        # registration held by S shows which ones came before.
        after = False
        for k in range(12):
            if outcome(x.call(0, "eventStream_create", {"evSrcId": source, "ecInstId": x.me,
                                                         "ecFunc": "ec_x%d" % k}))[0] != "ok":
                fail(case.name, "X's registry stream")
                return 0
            holder.expect("client.probe%d" % k)
            probe = registering(host.port, "client.probe%d" % k)
            if not holder.hold("client.probe%d" % k):
                fail(case.name, "S's registry event did not come")
                return 0
            x.events = []
            x.pump_for(0.2)
            before = {e["method"] for e in x.events if e["params"]["fields"].get("INST_NAME") == "client.probe%d" % k}
            holder.answer()
            x.pump_for(0.2)
            probe.close()
            if len(before) < k + 1:
                after = True
                break
        if not after:
            fail(case.name, "no stream of X got its events after S's")
            return 0
        x.pump_for(0.3)
        gone = {x.me, x.alt}
        holder.expect("client.r")
        r = registering(host.port, "client.r")
        if not holder.hold("client.r"):
            fail(case.name, "S's registry event did not come")
            return 0
        if case.how == "unregisters":
            for inst in (x.me, x.alt):
                x.call(0, "instanceRegistry_unregisterInstance", {"aInstId": inst})
        else:
            x.close()
        newcomer = Client(host.port, "client.newcomer")
        clients.append(newcomer)
        holder.answer()
        newcomer.pump_for(0.5)
        if case.how == "unregisters" and not {newcomer.me, newcomer.alt} & gone:
            fail(case.name, "the newcomer was given %r, not an id X gave up %r" % ({newcomer.me, newcomer.alt},
                                                                                   gone))
        if newcomer.events:
            fail(case.name, "newcomer received %r" % ([e["method"] for e in newcomer.events][:5],))
        r.close()
        return 1
    finally:
        holder.end()


# ---- the queue bound

def socket_count(pid):
    n = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                n += 1
        except OSError:
            pass
    return n


def run_callback(platform, programs, target_name):
    """A request of 70,000 bytes whose handler calls its own client back is
    answered within a few seconds, the callback's answer read meanwhile."""
    name = "queue-bound callback " + target_name
    host = Host(platform, os.path.join(programs, "spin.elf"), [0])
    try:
        if host.port is None:
            return 0
        c = Client(host.port, "client.pinger")
        core = sim.core_of(c)
        target = core if target_name == "core" else 0
        ident = c.start(target, "instance_ping2", {"recursive": 1, "payload": "p" * 70000})
        end = time.monotonic() + 60
        c.s.settimeout(0.05)
        start = time.monotonic()
        while time.monotonic() < end and ident not in c.answers:
            try:
                message = c.receive()
            except socket.timeout:
                continue
            if message.get("method") == "instance_ping2":
                c.send({"jsonrpc": "2.0", "id": message["id"], "result": {"payload": message["params"].get("payload")}})
            elif "method" not in message:
                c.answers[message.get("id")] = message
        answered_at = time.monotonic() - start
        answer = c.answers.get(ident)
        result = answer.get("result") if answer else None
        if answer is None or answered_at > 5:
            fail(name, "answered after %.1f s: %r" % (answered_at, str(answer)[:300]))
        elif not isinstance(result, dict) or result.get("numCallsOk") != 1 or result.get("errors"):
            fail(name, "answer %r" % (str(answer)[:300],))
        c.close()
        return 1
    except (OSError, EOFError, KeyError, TypeError) as e:
        fail(name, "stopped: %r" % (e,))
        return 0
    finally:
        host.end(name)


def run_closers(platform, programs):  # noqa: C901 (one scenario, in order)
    """While a synchronous event waits, 20 clients send a small write of
    their own and a large one (together past the server's queue bound, so
    not all are read on) and close: within 2 s their sockets are closed;
    once the event is answered, each one's small write (read at once: a
    connection with nothing queued is always read) has landed, the large
    area holds only the closers' own values, and they are unregistered."""
    name = "queue-bound closers"
    host = Host(platform, os.path.join(programs, "count.elf"), [8])
    try:
        if host.port is None:
            return 0
        observer = Client(host.port, "client.observer")
        core = sim.core_of(observer)
        reach(observer, core, rsc_ids(observer, core), 8)
        w = Client(host.port, "client.w")
        w.keep = ("ec_inst",)
        made = stream(w, core, "INST", "ec_inst", True, ["PC"])
        before = sorted(i["instName"] for i in observer.call(0, "instanceRegistry_getList", {})["result"])
        sockets_before = socket_count(host.pid())
        closers = [Client(host.port, "client.closer%d" % i) for i in range(20)]
        w.call(0, "simulationTime_run")
        w.pump_for(20, lambda: bool(w.kept))
        if not w.kept or made[0] != "ok":
            fail(name, "the wait did not come")
            return 0
        units = 1024
        for i, c in enumerate(closers):
            c.start(core, "memory_write", {"spaceId": 0, "address": 0xF000 + 4 * i, "byteWidth": 4, "count": 1,
                                           "data": [i + 1]})
            c.start(core, "memory_write", {"spaceId": 0, "address": 0xA000, "byteWidth": 4, "count": units,
                                           "data": [(i + 1) * 0x100000001] * (units // 2)})
        time.sleep(0.2)
        for c in closers:
            c.close()
        end = time.monotonic() + 2
        while time.monotonic() < end and socket_count(host.pid()) > sockets_before:
            time.sleep(0.05)
        sockets = socket_count(host.pid())
        if sockets > sockets_before:
            fail(name, "%d sockets 2 s after they closed, %d before they came" % (sockets, sockets_before))
        w.start(core, "eventStream_destroy", {"esId": made[1]})
        for event in w.kept:
            w.send({"jsonrpc": "2.0", "result": None, "id": event["id"]})
        w.kept, w.keep = [], ()
        w.pump_for(0.5)
        end = time.monotonic() + 10
        listed = None
        while time.monotonic() < end:
            listed = sorted(i["instName"] for i in observer.call(0, "instanceRegistry_getList", {})["result"])
            if listed == before:
                break
            time.sleep(0.05)
        if listed != before:
            fail(name, "still registered once the event was answered: %r" % sorted(set(listed) - set(before)))
        sim.stop_simulation(observer)
        small = observer.call(core, "memory_read", {"spaceId": 0, "address": 0xF000, "byteWidth": 4, "count": 20})
        got = [(small["result"]["data"][k // 2] >> (32 * (k % 2))) & 0xFFFFFFFF for k in range(20)]
        if got != list(range(1, 21)):
            fail(name, "the first writes of the clients that left: %r" % got)
        large = observer.call(core, "memory_read", {"spaceId": 0, "address": 0xA000, "byteWidth": 4, "count": units})
        values = {(word >> (32 * h)) & 0xFFFFFFFF for word in large["result"]["data"] for h in (0, 1)}
        if not values <= set(range(0, 21)):
            fail(name, "the large area holds %r" % sorted(values)[:8])
        return 1
    except (OSError, EOFError, KeyError, TypeError) as e:
        fail(name, "stopped: %r" % (e,))
        return 0
    finally:
        host.end(name)


def held_instruction(name, host, clients, prepare=lambda observer, core: True):
    """The observer, the core and W, whose synchronous INST event the core
    (count.elf) waits for; prepare runs before the core is let run. None
    when that does not come."""
    observer = Client(host.port, "client.observer")
    clients.append(observer)
    core = sim.core_of(observer)
    reach(observer, core, rsc_ids(observer, core), COUNT.ready)
    w = Client(host.port, "client.w")
    clients.append(w)
    w.keep = ("ec_inst",)
    if stream(w, core, "INST", "ec_inst", True, ["PC"])[0] != "ok" or not prepare(observer, core):
        fail(name, "the stream or what comes before the run")
        return None
    w.call(0, "simulationTime_run")
    w.pump_for(20, lambda: bool(w.kept))
    if not w.kept:
        fail(name, "the wait did not come")
        return None
    return observer, core, w


def let_go(w, core):
    """W ends its stream and answers what it kept: the core runs on."""
    w.start(core, "eventStream_destroy", {"esId": w.streams[0]})
    for event in w.kept:
        w.send({"jsonrpc": "2.0", "result": None, "id": event["id"]})
    w.kept, w.keep = [], ()


def run_awaited(platform, programs):
    """While others' held writes keep the server's queue past its bound, W
    (whose synchronous event the core waits for) registers a proxy function,
    which asks W for its FunctionInfo, and answers the event in the same
    write: the answer waits behind the registration, so W has a message
    waiting, yet W is read (the host waits on it) and the registration is
    answered within 5 s."""
    name = "queue-bound awaited"
    host = Host(platform, os.path.join(programs, COUNT.program), COUNT.breaks)
    clients = []

    def body():
        held = held_instruction(name, host, clients)
        if held is None:
            return 0
        observer, core, w = held
        units = 8192
        for k in range(3):
            b = Client(host.port, "client.b%d" % k)
            clients.append(b)
            b.start(core, "memory_write", {"spaceId": 0, "address": 0x8000, "byteWidth": 4, "count": units,
                                           "data": [k + 1] * (units // 2)})
        time.sleep(0.2)
        w.keep = ()
        event = w.kept.pop(0)
        ident = w.send_all([w.message_as(w.me, 0, "instance_registerProxyFunction", {"name": "w_fn"}),
                            {"jsonrpc": "2.0", "result": None, "id": event["id"]}])[0]
        w.pump_for(5, lambda: ident in w.answers)
        if ident not in w.answers:
            fail(name, "the registration that asked W was not answered within 5 s")
        w.start(core, "eventStream_destroy", {"esId": w.streams[0]})
        w.pump_for(0.5)
        return 1
    return scenario(name, host, clients, body)


def unanswered_by_f(host, clients):
    """F and X; X's request sent to F through the host, which F keeps
    unanswered (F.kept holds it once it came): F, X and the request's id."""
    f, x = Client(host.port, "client.f"), Client(host.port, "client.x")
    clients.extend([f, x])
    f.keep = ("f_unanswered",)
    asked = x.start(f.me, "f_unanswered", {})
    f.pump_for(5, lambda: bool(f.kept))
    return f, x, asked


def run_unanswered(platform, programs):  # noqa: C901 (one scenario, in order)
    """F has a request in flight that another client sent it through the
    host and F never answers (nothing of the host waits for that answer).
    While a synchronous event holds F's writes, F floods: the host takes no
    more of them than the server's queue bound lets it (under 2 MiB, kernel
    buffers included; 16 MiB, the bound of one connection, were taken when
    any request in flight let F be read); once the event is answered, every
    write F sent is carried out, in order, and answered."""
    name = "queue-bound unanswered"
    host = Host(platform, os.path.join(programs, COUNT.program), COUNT.breaks)
    clients = []

    def body():
        f, x, _ = unanswered_by_f(host, clients)
        held = held_instruction(name, host, clients, lambda observer, core: bool(f.kept))
        if held is None:
            return 0
        observer, core, w = held
        units = 256

        def write(k):
            text = json.dumps(f.message_as(f.me, core, "memory_write", {
                "spaceId": 0, "address": 0x8000, "byteWidth": 4, "count": units, "data": [k + 1] * (units // 2)}))
            return b"TarvoJson:%d:" % len(text.encode()) + text.encode() + b"\n"
        f.s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 32768)
        f.s.setblocking(False)
        taken, sent, pending, idle = 0, 0, b"", time.monotonic()
        while time.monotonic() - idle < 1.0 and taken < 24 << 20:
            if not pending:
                pending = write(sent)
                sent += 1
            try:
                n = f.s.send(pending)
                taken, pending, idle = taken + n, pending[n:], time.monotonic()
            except BlockingIOError:
                time.sleep(0.01)
        if taken > 2 << 20:
            fail(name, "the host took %d bytes of F's held writes, past the server's queue bound" % taken)
        let_go(w, core)
        # the rest of F's writes, then a read that is answered after them all
        last = f.seq
        text = json.dumps(f.message_as(f.me, core, "memory_read", {"spaceId": 0, "address": 0x8000, "byteWidth": 4,
                                                                    "count": 1}))
        pending += b"TarvoJson:%d:" % len(text.encode()) + text.encode() + b"\n"
        probe = (f.me << 32) | f.seq
        end = time.monotonic() + 60
        while time.monotonic() < end and probe not in f.answers:
            if pending:
                try:
                    n = f.s.send(pending)
                    pending = pending[n:]
                except BlockingIOError:
                    pass
            try:
                chunk = f.s.recv(1 << 20)
                if not chunk:
                    break
                f.data += chunk
            except BlockingIOError:
                time.sleep(0.005)
                continue
            while f.data.startswith(b"TarvoJson:") and b":" in f.data[10:]:
                colon = f.data.index(b":", 10)
                total = colon + 1 + int(f.data[10:colon]) + 1
                if len(f.data) < total:
                    break
                message = json.loads(f.data[colon + 1:total - 1])
                f.data = f.data[total:]
                if "method" not in message:
                    f.answers[message.get("id")] = message
                    f.arrived.append(message.get("id"))
        f.s.setblocking(True)
        f.s.settimeout(60)
        want = [(f.me << 32) | k for k in range(last - sent + 1, last + 1)] + [probe]
        ours = [i for i in f.arrived if i in want]
        if ours != want:
            fail(name, "F's answers: %d of %d, in order: %s" % (len(ours), len(want), ours == want[:len(ours)]))
        bad = [hex(i) for i in ours if "error" in f.answers[i] or f.answers[i].get("result", {}).get("error")]
        if bad:
            fail(name, "F's writes failed: %s" % bad[:5])
        got = f.answers.get(probe, {}).get("result", {}).get("data", [None])[0]
        if got is None or got & 0xFFFFFFFF != sent:
            fail(name, "the word holds %r, the value of F's last write is %d" % (got, sent))
        return 1
    return scenario(name, host, clients, body)


def run_routed_leaver(platform, programs, under):
    """X's request waits for F's answer, sent to F through the host. While W
    holds a synchronous event, F writes a word (under its first or second
    instance: held for the instruction) and closes without answering. X's
    answer (F has gone) is one of F's last messages: it does not come while
    the instruction is held, and once it comes F's write has landed."""
    name = "departures routed %s" % under
    host = Host(platform, os.path.join(programs, COUNT.program), COUNT.breaks)
    clients = []

    def body():
        f, x, asked = unanswered_by_f(host, clients)
        held = held_instruction(name, host, clients, lambda observer, core: bool(f.kept))
        if held is None:
            return 0
        observer, core, w = held
        f.start_as(f.me if under == "me" else f.alt, core, "memory_write",
                   {"spaceId": 0, "address": COUNT.order_word, "byteWidth": 4, "count": 1, "data": [0x77]})
        f.close()
        x.pump_for(1, lambda: asked in x.answers)
        if asked in x.answers:
            fail(name, "X was told that F had gone while F's write was held: %r" % x.answers[asked])
        let_go(w, core)
        x.pump_for(ANSWER_BOUND, lambda: asked in x.answers)
        if x.answers.get(asked, {}).get("error", {}).get("code") != E_NOT_CONNECTED:
            fail(name, "X's answer: %r" % x.answers.get(asked))
        landed = read_word(x, core, COUNT.order_word)
        if landed != 0x77:
            fail(name, "when X learnt that F had gone, the word F wrote before it left held %r" % landed)
        return 1
    return scenario(name, host, clients, body)


# ---- the table of cases

def cases(kinds):
    out = []
    for kind in kinds:
        if kind == "nested":
            for outer in ("read", "sync"):
                for r_is in ("bystander", "w"):
                    for follow in ("change", "read", "make"):
                        for s_leaves in (False, True):
                            out.append(Nested(outer, r_is, follow, s_leaves))
            out += [Reuse("unregisters"), Reuse("closes")]
            continue
        for first in CLASSES:
            for second in CLASSES:
                for where in ("same", "other"):
                    for leaving in ("stays", "a-leaves-before", "a-leaves", "a-leaves-after"):
                        # input given before a read is read at once: no wait
                        if not (kind == "read" and leaving == "a-leaves-before" and "end" in (first, second)):
                            out.append(Case(kind, first, second, where, leaving))
                out.append(Case(kind, first, second, "own", "stays"))
                out.append(Case(kind, first, second, "same-id", "stays"))
        for first in ("change", "read", "make"):
            # W's request and its answer (or input) in one write
            for where in ("own1", "own1-alt"):
                out.append(Case(kind, first, "end", where, "stays"))
        for second in CLASSES:
            out.append(Case(kind, "change", second, "other", "w-leaves"))
            if kind in ("peer", "buffer"):
                out.append(Case(kind, "change", second, "other", "c-leaves"))
        if kind == "sync":
            out.append(Case(kind, "change", "end", "rounds", "stays"))
            out.append(Case(kind, "change", "end", "late-look", "stays"))
    return out


def run(case, platform, programs):
    if isinstance(case, Nested):
        return run_ready(case, LAYOUTS[case.outer], platform, programs, nested_body)
    if isinstance(case, Reuse):
        return run_reuse(case, platform, programs)
    if case.where in ("rounds", "late-look"):
        return run_rounds(case, platform, programs)
    case.waiting = None
    return run_ready(case, LAYOUTS[case.kind], platform, programs, case_body)


def main():
    args = sys.argv[1:]
    jobs = 4
    part = (1, 1)
    if "--jobs" in args:
        i = args.index("--jobs")
        jobs = int(args[i + 1])
        del args[i:i + 2]
    if "--part" in args:
        i = args.index("--part")
        part = tuple(int(x) for x in args[i + 1].split("/"))
        del args[i:i + 2]
    platform, programs = args[0], args[1]
    if args[2:] == ["departures"]:
        return sim.report(sum(run_routed_leaver(platform, programs, under) for under in ("me", "alt")))
    if args[2:] == ["queue-bound"]:
        n = run_callback(platform, programs, "core") + run_callback(platform, programs, "0")
        n += run_closers(platform, programs) + run_awaited(platform, programs)
        n += run_unanswered(platform, programs)
        return sim.report(n)
    kinds = args[2:] or list(KINDS)
    only = os.environ.get("WAIT_CLASSES_ONLY")
    todo = [c for c in cases(kinds) if not only or only in c.name]
    todo = todo[part[0] - 1::part[1]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        n = sum(pool.map(lambda c: run(c, platform, programs), todo))
    return sim.report(n)


if __name__ == "__main__":
    sys.exit(main())
