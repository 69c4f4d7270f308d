#!/usr/bin/python3
"""Every class of request against every kind of wait, at small scope, from
clients written from the wire description (TarvoJson over the native
handshake) against the sample platform.

tarvo_wait_classes.py PLATFORM PROGRAMS [KIND ...] [--jobs N]
    KIND is one of sync (a synchronous INST event whose answer its client
    keeps), read (a blocking semihosting read of semihost.elf whose input its
    client keeps), call (the semihosting call of semihost.elf, offered to a
    client that keeps its answer), peer (client C's eventStream_create on a
    proxy event source of client W waits for W's answer, which W keeps); all
    four by default. For each kind, each ordered pair of request classes
    (read, change, end: what ends that wait, register: an unregistration and
    a registration under the old name, make: a stream of its own) is sent
    during the wait by bystander client A: both from A (the second under A's
    other instance, or under the same id) or the second from B; and once from
    the wait's own client. Each case runs once as it is, once with A leaving
    right after its pair, and (for the first class change) once with the
    wait's client leaving. Invariants: every request of a client that stays
    is answered within a bound; the answers of one connection come in the
    order of its requests; the wait ends (by its client, by what A sent: a
    read's input then comes from A alone, or by the departure) and the
    program goes on as its input says; once the clients have left the
    registry holds what it held before, and a newcomer given a departed id
    receives nothing of what that client asked for. The peer kind also has
    C leave while W holds its answer: W must then be told to destroy the
    stream it made for C.
tarvo_wait_classes.py PLATFORM PROGRAMS queue-bound
    A request of 70,000 bytes (instance_ping2 with a long payload and
    recursive 1, to the core and to instance 0) whose handler calls its own
    client back is answered within 5 s; 20 clients that close while the
    server's queue bound keeps them unread (a synchronous event waits, their
    changes are held) are unregistered and their sockets closed within 2 s,
    and none of their changes runs.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import concurrent.futures
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_sim_client as sim  # noqa: E402
import tarvo_toy_core_client as toy_core  # noqa: E402
from tarvo_sim_client import Connection, byte_array, check, outcome, pack, unpack  # noqa: E402

CLASSES = ("read", "change", "end", "register", "make")
KINDS = ("sync", "read", "call", "peer")
SOURCE = "CLIENT_TICK"
AREA = 0xA000
HALT = 48  # semihost.elf's HALT
LINE = b"toy\n"
ANSWER_BOUND = 15
lock = threading.Lock()


def fail(case, text):
    with lock:
        sim.failures.append(("%s: %s" % (case, text))[:1500])


class Client(Connection):
    """A connection with a second instance; it answers the server's requests
    except the one it keeps (the wait's), and files answers in arrival order."""

    def __init__(self, port, name):
        self.keep = ()
        self.kept = []
        self.arrived = []
        self.destroyed = []
        self.closed = False
        super().__init__(port, name)
        self.name = name
        self.alt_name = name + ".alt"
        self.alt = self.call(0, "instanceRegistry_registerInstance", {"instName": self.alt_name})["result"]["instId"]

    def start_as(self, inst_id, inst, method, params):
        self.seq += 1
        ident = (inst_id << 32) | self.seq
        self.send({"jsonrpc": "2.0", "id": ident, "method": method, "params": dict(params, instId=inst)})
        return ident

    def pump(self):
        message = self.receive()
        if "method" in message:
            if message["method"] in self.keep and message.get("id") is not None:
                self.kept.append(message)
                return
            if message["method"].startswith("ec_"):
                self.events.append(message)
            if message["method"] == "event_getEventSource" and message.get("id") is not None:
                self.send({"jsonrpc": "2.0", "id": message["id"], "result": {
                    "name": SOURCE, "evSrcId": 0, "description": "A client's ticks.", "fields": []}})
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
        if not self.closed:
            self.closed = True
            self.s.close()


def source_of(c, core, name):
    return c.call(core, "event_getEventSource", {"name": name})["result"]["evSrcId"]


def stream(c, core, name, func, sync, fields=None):
    params = {"evSrcId": source_of(c, core, name), "ecInstId": c.me, "ecFunc": func, "syncEc": sync}
    if fields is not None:
        params["fields"] = fields
    return outcome(c.call(core, "eventStream_create", params))


class Case:
    def __init__(self, kind, first, second, where, leaving):
        self.kind, self.first, self.second, self.where, self.leaving = kind, first, second, where, leaving
        self.name = "%s %s-%s %s %s" % (kind, first, second, where, leaving)
        self.gone = set()
        self.end_refused = False
        self.waiting_request = None
        self.unordered = []


def request(case, c, inst_id, name, cls, core, slot, wait_client):
    """Sends one request of class cls from instance inst_id of c: the ids
    of what was sent (an answer sent in place of a request has none). A
    request under an id its connection gave up is refused as it arrives,
    in no order with the others."""
    if inst_id in case.gone:
        case.unordered.append((inst_id << 32) | (c.seq + 1))
    if cls == "read":
        return [c.start_as(inst_id, core, "memory_read", {"spaceId": 0, "address": AREA, "byteWidth": 8, "count": 1})]
    if cls == "change":
        return [c.start_as(inst_id, core, "memory_write", {"spaceId": 0, "address": AREA + 8 * slot, "byteWidth": 8,
                                                          "count": 1, "data": pack([0x1111 * (slot + 1)], 8)})]
    if cls == "make":
        return [c.start_as(inst_id, core, "eventStream_create",
                           {"evSrcId": case.made_source, "ecInstId": inst_id, "ecFunc": "ec_made", "syncEc": False,
                            "fields": ["PC"]})]
    if cls == "register":
        case.gone.add(inst_id)
        return [c.start_as(inst_id, 0, "instanceRegistry_unregisterInstance", {"aInstId": inst_id}),
                c.start_as(0, 0, "instanceRegistry_registerInstance", {"instName": name})]
    # What ends the wait (not when sent under an id its connection gave up).
    case.end_refused = case.end_refused or inst_id in case.gone
    if case.kind == "read":
        return [c.start_as(inst_id, core, "semihosting_provideInputData", {"fDes": 0, "data": byte_array(LINE)})]
    if case.kind == "call":
        return [c.start_as(inst_id, core, "semihosting_return", {"retval": 9})]
    # An answer: only the client of the event (or of the request) may give it.
    if c is wait_client and wait_client.kept:
        event = wait_client.kept.pop(0)
        result = event["params"].get("minEsId", 0) if case.kind == "peer" else None
        c.send({"jsonrpc": "2.0", "result": result, "id": event["id"]})
    return []


def bring_wait(case, w, observer, core):
    """Makes the wait: w keeps its answer. True once it waits."""
    if case.kind == "sync":
        w.keep = ("ec_inst",)
        if stream(w, core, "INST", "ec_inst", True, ["PC"])[0] != "ok":
            return False
    else:
        w.keep = ("ec_call",)
        made = stream(w, core, "TARVO_SEMIHOSTING_OUTPUT", "ec_output", False)
        if made[0] != "ok":
            return False
        if case.kind == "read":
            if stream(w, core, "TARVO_SEMIHOSTING_INPUT_REQUEST", "ec_input", False)[0] != "ok":
                return False
        if case.kind == "call" and stream(w, core, "TARVO_SEMIHOSTING_CALL_EXTENSION", "ec_call", True)[0] != "ok":
            return False
    if outcome(w.call(0, "simulationTime_run"))[0] != "ok":
        return False
    if case.kind == "read":
        w.pump_for(20, lambda: any(e["method"] == "ec_input" for e in w.events))
        return any(e["method"] == "ec_input" for e in w.events)
    w.pump_for(20, lambda: bool(w.kept))
    return bool(w.kept)


def end_wait(case, w, core):
    """The wait's client ends it (what it still has to give)."""
    if case.kind == "read":
        if not w.input_given:
            w.input_given = True
            w.start(core, "semihosting_provideInputData", {"fDes": 0, "data": byte_array(LINE)})
        return
    if case.kind == "call":
        if w.kept:
            w.start(core, "semihosting_return", {"retval": 7})
    elif case.kind == "peer":
        for event in w.kept:
            w.send({"jsonrpc": "2.0", "result": event["params"].get("minEsId", 0), "id": event["id"]})
        w.kept = []
    else:
        # No more INST events: the stream goes, then the event is answered.
        w.start(core, "eventStream_destroy", {"esId": w.sync_stream})
    for event in w.kept:
        w.send({"jsonrpc": "2.0", "result": None, "id": event["id"]})
    w.kept = []
    w.keep = ()


def start_host(platform, program, halt):
    """The host held at its breakpoint at 0, listening on a port of a range
    of its own (many hosts run at once), and the port it prints."""
    options = ["--break", str(HALT)] if halt else []
    return toy_core.start_host(platform, program, options, lambda text: fail(program, text))


def run_case(case, platform, programs):  # noqa: C901 (one scenario, in order)
    program = os.path.join(programs, "spin.elf" if case.kind in ("sync", "peer") else "semihost.elf")
    # The program's HALT holds it: the host stays for the checks after the wait.
    host, port = start_host(platform, program, case.kind in ("read", "call"))
    clients = []
    try:
        if port is None:
            fail(case.name, "no port")
            return 0
        observer = Client(port, "client.observer")
        core = sim.core_of(observer)
        if core is None:
            fail(case.name, "no core")
            return 0
        # Held at its first instruction before anyone runs it.
        end = time.monotonic() + 60
        while observer.call(0, "simulationTime_get")["result"]["running"] and time.monotonic() < end:
            time.sleep(0.02)
        before = sorted(i["instName"] for i in observer.call(0, "instanceRegistry_getList", {})["result"])
        clients.append(observer)
        w = Client(port, "client.w")
        w.input_given = False
        clients.append(w)
        case.made_source = source_of(observer, core, "INST" if case.kind in ("sync", "peer") else "TARVO_SEMIHOSTING_OUTPUT")
        a = w if case.where == "own" else Client(port, "client.a")
        b = a if case.where in ("same", "same-id", "own") else Client(port, "client.b")
        for x in (a, b):
            if x not in clients:
                clients.append(x)
        if case.kind == "peer":
            # C's stream on W's proxy source waits for W's answer.
            ident = w.start(0, "event_registerProxyEventSource", {"name": SOURCE})
            w.pump_for(20, lambda: ident in w.answers)
            if outcome(w.answers.get(ident, {"error": {}}))[0] != "ok":
                fail(case.name, "proxy source: %r" % (w.answers.get(ident),))
                return 0
            source = source_of(observer, 0, SOURCE)
            cc = Client(port, "client.c")
            clients.append(cc)
            w.keep = ("eventStream_create",)
            case.waiting_request = (cc, cc.start(0, "eventStream_create", {"evSrcId": source, "ecInstId": cc.me,
                                                                           "ecFunc": "ec_tick"}))
            w.pump_for(20, lambda: bool(w.kept))
            waiting = bool(w.kept)
        elif case.kind == "sync":
            # The id of the stream, for its destruction later.
            w.keep = ("ec_inst",)
            made = stream(w, core, "INST", "ec_inst", True, ["PC"])
            if made[0] != "ok":
                fail(case.name, "sync stream: %r" % (made,))
                return 0
            w.sync_stream = made[1]
            if outcome(w.call(0, "simulationTime_run"))[0] != "ok":
                fail(case.name, "run")
                return 0
            w.pump_for(20, lambda: bool(w.kept))
            waiting = bool(w.kept)
        else:
            waiting = bring_wait(case, w, observer, core)
        if not waiting:
            fail(case.name, "the wait did not come")
            return 0

        # The pair, during the wait.
        sent = {a: [], b: []}
        names = {a.me: a.name, a.alt: a.alt_name, b.me: b.name, b.alt: b.alt_name}
        first_inst = a.me
        second_inst = (a.me if case.where == "same-id" else a.alt) if b is a else b.me
        sent[a] += request(case, a, first_inst, names[first_inst], case.first, core, 0, w)
        sent[b] += request(case, b, second_inst, names[second_inst], case.second, core, 1, w)
        departed = []
        if case.leaving == "a-leaves" and a is not w:
            a.close()
            departed.append(a)
            if b is a:
                sent[b] = []
        elif case.leaving == "w-leaves":
            w.close()
            departed.append(w)
        elif case.leaving == "c-leaves":
            # The caller whose request waits for its peer.
            case.waiting_request[0].close()
            departed.append(case.waiting_request[0])
            case.waiting_request = None
        sent[a] = [] if a.closed else sent[a]
        # The wait's client gives what it still has to give after a while.
        for c in clients:
            if not c.closed:
                c.pump_for(0.3 / len(clients))
        # Input from anyone ends a read: the wait's client then gives none,
        # so the read ends by what A sent or not at all.
        ended_by_a = case.kind == "read" and "end" in (case.first, case.second) and case.leaving == "stays" and \
            not case.end_refused
        if not w.closed and not ended_by_a:
            end_wait(case, w, core)
        if case.leaving == "c-leaves" and not w.closed:
            # The peer is told to destroy the stream it made for the caller
            # that left, and answers that first: the clients' held requests
            # wait behind the request that asks it.
            w.pump_for(5, lambda: bool(w.destroyed))
            if not w.destroyed:
                fail(case.name, "the peer was not told to destroy the stream it made for the caller that left")
        # Every request of a client that stayed is answered, in its order.
        for c in clients:
            if c.closed or not sent.get(c):
                continue
            ids = sent[c]
            c.pump_for(ANSWER_BOUND, lambda: all(i in c.answers for i in ids))
            missing = [hex(i) for i in ids if i not in c.answers]
            if missing:
                fail(case.name, "%s: no answer within %d s to %s" % (c.name, ANSWER_BOUND, missing))
            order = [i for i in c.arrived if i in ids and i not in case.unordered]
            if order != [i for i in ids if i in order]:
                fail(case.name, "%s: answers out of order: %s for %s" % (c.name, [hex(i) for i in order],
                                                                         [hex(i) for i in ids]))
            for i in ids:
                answer = c.answers.get(i)
                if answer is not None and "error" in answer and case.first != "end" and case.second != "end":
                    # Only an answer given by the wrong client may be refused,
                    # and a request of an instance that unregistered.
                    if not ("register" in (case.first, case.second)):
                        fail(case.name, "%s: refused %s: %r" % (c.name, hex(i), answer["error"]))
        # The program goes on: the read took its input and echoes it (the
        # call after it is kept); the call ends the program with its answer.
        if case.waiting_request is not None:
            cc, ident = case.waiting_request
            cc.pump_for(ANSWER_BOUND, lambda: ident in cc.answers)
            answer = cc.answers.get(ident)
            if answer is None:
                fail(case.name, "the request that waited for its peer was not answered (W kept %r, C got %r)" % (
                    [m.get("method") for m in w.kept], list(cc.answers.items())[:3]))
            elif case.leaving != "w-leaves" and not (case.where == "own" and "register" in (case.first, case.second)) \
                    and "error" in answer:
                fail(case.name, "the request that waited for its peer was refused: %r" % (answer["error"],))
        # A client that unregisters its instance ends the waits for it.
        own_leaves = case.where == "own" and "register" in (case.first, case.second)
        if case.kind == "read" and not w.closed and not own_leaves:

            def echoed():
                return b"".join(unpack(e["params"]["fields"].get("DATA", []), e["params"]["fields"].get("SIZE", 0))
                                for e in w.events if e["method"] == "ec_output")
            w.pump_for(20, lambda: LINE in echoed())
            if LINE not in echoed():
                fail(case.name, "the program did not echo its input: %r" % echoed())
        if case.kind in ("read", "call"):
            # At the HALT: R0 holds the call's answer.
            end = time.monotonic() + 30
            while observer.call(0, "simulationTime_get")["result"]["running"] and time.monotonic() < end:
                time.sleep(0.02)
            held = time.monotonic() < end
            r0 = [r["rscId"] for r in observer.call(core, "resource_getList", {})["result"] if r["name"] == "R0"]
            value = observer.call(core, "resource_read", {"rscIds": r0})["result"]["data"][0]
            pc = [r["rscId"] for r in observer.call(core, "resource_getList", {})["result"] if r["name"] == "PC"]
            at = observer.call(core, "resource_read", {"rscIds": pc})["result"]["data"][0]
            if not held or at != HALT:
                fail(case.name, "the program is not at its HALT: PC %r" % (at,))
            elif case.kind == "call" and case.leaving != "w-leaves" and not own_leaves:
                want = 9 if (case.where == "own" and case.first == "end") else 7
                if value != want:
                    fail(case.name, "R0 %r, want %r (the call's answer)" % (value, want))
        if host.poll() is not None and case.kind in ("sync", "peer"):
            fail(case.name, "host ended: %s" % host.stdout.read()[-2000:])
            return 0
        if case.kind in ("sync", "peer"):
            stopped = sim.stop_simulation(observer)
            if not stopped:
                fail(case.name, "the simulation does not stop")
        clients.remove(observer)
        # The others leave, then the wait's client: the registry is back each
        # time (the read's host ends with its client, which keeps the call).
        for leaving_now in ([c for c in clients if c is not w], [w]):
            for c in leaving_now:
                c.close()
            if host.poll() is not None:
                break
            want = sorted(before + ([] if w.closed else [w.name, w.alt_name]))
            end = time.monotonic() + 10
            listed = None
            while time.monotonic() < end:
                listed = sorted(i["instName"] for i in observer.call(0, "instanceRegistry_getList", {})["result"])
                if listed == want:
                    break
                time.sleep(0.05)
            if listed != want:
                fail(case.name, "registry after the clients left: %r, want %r" % (listed, want))
        if host.poll() is None and case.kind == "sync":
            # A newcomer given a departed id gets nothing of the departed.
            if departed and case.kind in ("sync", "peer") and ("make" in (case.first, case.second) or
                                                                case.leaving == "c-leaves"):
                newcomer = Client(port, "client.newcomer")
                check_run = outcome(observer.call(0, "simulationTime_run"))
                newcomer.pump_for(0.3)
                sim.stop_simulation(observer)
                newcomer.pump_for(0.1)
                foreign = [e["method"] for e in newcomer.events]
                if foreign or check_run[0] != "ok":
                    fail(case.name, "newcomer received %r (run %r)" % (foreign[:5], check_run))
                newcomer.close()
        return 1
    except (OSError, EOFError, KeyError, TypeError) as e:
        import traceback
        fail(case.name, "stopped: %r at %s" % (e, traceback.format_exc()[-2500:]))
        return 0
    finally:
        for c in clients:
            try:
                c.close()
            except OSError:
                pass
        if host.poll() is None:
            host.kill()
        host.wait()
        rest = host.stdout.read()
        if "ERROR: AddressSanitizer" in rest or "runtime error:" in rest or "ThreadSanitizer" in rest:
            fail(case.name, "host report: " + rest[-3000:])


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
    host, port = start_host(platform, os.path.join(programs, "spin.elf"), False)
    try:
        if port is None:
            return 0
        c = Client(port, "client.pinger")
        core = sim.core_of(c)
        target = core if target_name == "core" else 0
        payload = "p" * 70000
        ident = c.start(target, "instance_ping2", {"recursive": 1, "payload": payload})
        end = time.monotonic() + 60
        c.s.settimeout(0.05)
        answered_at = None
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
        if host.poll() is None:
            host.kill()
        host.wait()


def run_closers(platform, programs):  # noqa: C901 (one scenario, in order)
    """While a synchronous event waits, 20 clients send a change each (held:
    together past the server's queue bound, so none of them is read on),
    another one, and close: within 2 s they are unregistered and their
    sockets closed, and once the wait is over none of their changes ran."""
    name = "queue-bound closers"
    host, port = start_host(platform, os.path.join(programs, "spin.elf"), False)
    try:
        if port is None:
            return 0
        observer = Client(port, "client.observer")
        core = sim.core_of(observer)
        end = time.monotonic() + 60
        while observer.call(0, "simulationTime_get")["result"]["running"] and time.monotonic() < end:
            time.sleep(0.02)
        w = Client(port, "client.w")
        w.keep = ("ec_inst",)
        made = stream(w, core, "INST", "ec_inst", True, ["PC"])
        before = sorted(i["instName"] for i in observer.call(0, "instanceRegistry_getList", {})["result"])
        sockets_before = socket_count(host.pid)
        closers = [Client(port, "client.closer%d" % i) for i in range(20)]
        w.call(0, "simulationTime_run")
        w.pump_for(20, lambda: bool(w.kept))
        if not w.kept or made[0] != "ok":
            fail(name, "the wait did not come")
            return 0
        words = 1024
        for i, c in enumerate(closers):
            for k in range(2):
                c.start(core, "memory_write", {"spaceId": 0, "address": AREA + 0x2000 * k, "byteWidth": 8,
                                               "count": words, "data": pack([i + 1] * words, 8)})
        time.sleep(0.2)
        for c in closers:
            c.close()
        end = time.monotonic() + 2
        listed = None
        while time.monotonic() < end:
            listed = sorted(i["instName"] for i in observer.call(0, "instanceRegistry_getList", {})["result"])
            if listed == before and socket_count(host.pid) <= sockets_before:
                break
            time.sleep(0.05)
        if listed != before:
            fail(name, "still registered 2 s after they closed: %r" % sorted(set(listed) - set(before)))
        sockets = socket_count(host.pid)
        if sockets > sockets_before:
            fail(name, "%d sockets 2 s after they closed, %d before they came" % (sockets, sockets_before))
        w.start(core, "eventStream_destroy", {"esId": made[1]})
        for event in w.kept:
            w.send({"jsonrpc": "2.0", "result": None, "id": event["id"]})
        w.kept, w.keep = [], ()
        w.pump_for(0.5)
        sim.stop_simulation(observer)
        memory = observer.call(core, "memory_read", {"spaceId": 0, "address": AREA, "byteWidth": 8, "count": 1})
        if outcome(memory) != ("ok", {"data": [0]}) and outcome(memory)[1].get("data", [0])[0] != 0:
            fail(name, "a change of a client that left ran: %r" % (str(memory)[:200],))
        return 1
    except (OSError, EOFError, KeyError, TypeError) as e:
        fail(name, "stopped: %r" % (e,))
        return 0
    finally:
        if host.poll() is None:
            host.kill()
        host.wait()
        rest = host.stdout.read()
        if "ERROR: AddressSanitizer" in rest or "runtime error:" in rest or "ThreadSanitizer" in rest:
            fail(name, "host report: " + rest[-3000:])


def cases(kinds):
    out = []
    for kind in kinds:
        for first in CLASSES:
            for second in CLASSES:
                for where in ("same", "other"):
                    for leaving in ("stays", "a-leaves"):
                        out.append(Case(kind, first, second, where, leaving))
                out.append(Case(kind, first, second, "own", "stays"))
                out.append(Case(kind, first, second, "same-id", "stays"))
        for second in CLASSES:
            out.append(Case(kind, "change", second, "other", "w-leaves"))
            if kind == "peer":
                out.append(Case(kind, "change", second, "other", "c-leaves"))
    return out


def main():
    args = sys.argv[1:]
    jobs = 4
    if "--jobs" in args:
        i = args.index("--jobs")
        jobs = int(args[i + 1])
        del args[i:i + 2]
    platform, programs = args[0], args[1]
    if args[2:] == ["queue-bound"]:
        n = run_callback(platform, programs, "core") + run_callback(platform, programs, "0")
        n += run_closers(platform, programs)
        return sim.report(n)
    kinds = args[2:] or list(KINDS)
    only = os.environ.get("WAIT_CLASSES_ONLY")
    todo = [c for c in cases(kinds) if not only or only in c.name]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        n = sum(pool.map(lambda c: run_case(c, platform, programs), todo))
    return sim.report(n)


if __name__ == "__main__":
    sys.exit(main())
