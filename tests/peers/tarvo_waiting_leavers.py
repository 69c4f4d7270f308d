#!/usr/bin/python3
"""Clients of the sample platform that leave while a request of theirs waits
for another peer's answer, from clients that speak TarvoJson themselves and use
none of the library's code.

tarvo_waiting_leavers.py PLATFORM PROGRAMS CASE...
    Starts PLATFORM on spin.elf with its Tarvo server. An observer C stays
    connected throughout. Each CASE is one round:
      buffer-0, buffer-core
          A asks instance 0 (or the core) for an event buffer whose stream
          is on peer P's source. P holds its answer to the eventStream_create
          that this asks of it; A resets its connection: A stays listed
          while its request waits (its departure is its last message); P
          answers. P is then told to destroy the stream it made (within
          10 s); once A is gone, B registers and is given A's id, and the
          events P sends for that stream reach nobody.
      proxy-source, proxy-function
          A's connection registers A1 and A2; A1 registers a proxy event
          source (a proxy function) at instance 0 aimed at A2. A2 holds its
          answer to the question this asks of it; A1 unregisters, and A2
          answers then. The proxy is not listed afterwards, and C's stream on
          it (call of it) is refused; B, given A1's id, receives nothing.
      proxy-stream
          T offers instance 0 a proxy event source aimed at itself. D asks
          instance 0 for a stream on it; T holds its answer to the
          eventStream_create forwarded to it; D resets, and stays listed
          while its request waits; T answers. T is told to destroy the
          stream it made; once D is gone, B registers and is given D's id,
          and instance 0 keeps no stream of that id.
      proxy-stream-after
          The same, but T answers at once and D resets once its stream is
          made: T is told to destroy the stream it made for D.
      silent-proxy, silent-buffer
          As proxy-stream-after (as buffer-0 with P answering at once), but
          T (P) never answers the destroy it is told: the simulation still
          runs (its time advances while T is silent), and T stays connected
          and silent until the host has ended, which it does within 5 s of
          being asked to shut down.
    In every case the host stays up and no sanitizer report appears; at the
    end the host is asked to shut down and must end with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import socket
import struct
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import check, failures, report, wait_host  # noqa: E402

SOURCE = "CLIENT_TICK"
FUNCTION = "client_echo"


class Peer(raw_framing.JsonStream):
    """One connection; register() adds an instance on it."""

    def __init__(self, port):
        super().__init__(port, 20, check)
        self.seq = 0
        self.kept = []

    def register(self, name):
        self.seq += 1
        self.send({"jsonrpc": "2.0", "id": self.seq, "method": "instanceRegistry_registerInstance",
                   "params": {"instId": 0, "instName": name}})
        answer = self.next_answer(self.seq)
        return answer["result"]["instId"]

    def start(self, me, inst, method, **params):
        self.seq += 1
        ident = (me << 32) | self.seq
        self.send({"jsonrpc": "2.0", "id": ident, "method": method, "params": dict(params, instId=inst)})
        return ident

    def next_answer(self, ident, seconds=20):
        """The answer to ident; requests and other messages met meanwhile are kept."""
        end = time.monotonic() + seconds
        for m in self.kept:
            if "method" not in m and m.get("id") == ident:
                self.kept.remove(m)
                return m
        while time.monotonic() < end:
            self.s.settimeout(max(0.05, end - time.monotonic()))
            try:
                m = self.receive()
            finally:
                self.s.settimeout(20)
            if "method" not in m and m.get("id") == ident:
                return m
            self.kept.append(m)
        raise ValueError("no answer to %#x" % ident)

    def call(self, me, inst, method, **params):
        return self.next_answer(self.start(me, inst, method, **params))

    def next_request(self, method, seconds=20):
        """The next request (or notification) named method; others are answered Null."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for m in self.kept:
                if m.get("method") == method:
                    self.kept.remove(m)
                    return m
            self.s.settimeout(max(0.05, end - time.monotonic()))
            try:
                m = self.receive()
            except socket.timeout:
                break
            finally:
                self.s.settimeout(20)
            if m.get("method") == method:
                return m
            if "method" in m and m.get("id") is not None:
                self.send({"jsonrpc": "2.0", "id": m["id"], "result": None})
            elif "method" not in m:
                self.kept.append(m)
        return None

    def silent(self, seconds):
        """True when nothing at all arrives within seconds."""
        if self.kept:
            return False
        self.s.settimeout(seconds)
        try:
            m = self.receive()
            self.kept.append(m)
            return False
        except (socket.timeout, EOFError):
            return True
        finally:
            self.s.settimeout(20)


def reset(peer):
    """Closes with a reset (RST), as a client that is killed does."""
    peer.s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    peer.s.close()


class Observer:
    def __init__(self, port):
        self.p = Peer(port)
        self.me = self.p.register("client.observer")

    def call(self, inst, method, **params):
        return self.p.call(self.me, inst, method, **params)

    def listed(self, name):
        return name in [i.get("instName") for i in self.call(0, "instanceRegistry_getList").get("result", [])]

    def stays_listed(self, name, seconds):
        """Whether name is still registered after seconds."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not self.listed(name):
                return False
            time.sleep(0.05)
        return True

    def wait_gone(self, name):
        for _ in range(400):
            if not self.listed(name):
                return True
            time.sleep(0.02)
        failures.append("%s still listed after 8 s" % name)
        return False

    def core(self):
        listed = self.call(0, "instanceRegistry_getList").get("result", [])
        ids = [i["instId"] for i in listed if i.get("instName") == "component.top.core0"]
        return ids[0] if ids else None


def newcomer(port, want_id, what):
    """B; given the departed id when the registry hands it out again (it
    need not), so that what still goes to that id would reach it."""
    b = Peer(port)
    b.register("client.newcomer")
    return b


def case_buffer(port, c, where):
    what = "buffer on %s" % where
    inst = 0 if where == "0" else c.core()
    p = Peer(port)
    me_p = p.register("client.source")
    a = Peer(port)
    me_a = a.register("client.leaver")
    a.start(me_a, inst, "eventBuffer_create", eventStreamInfos=[{"sInstId": me_p, "evSrcId": 0}])
    asked = p.next_request("eventStream_create")
    if asked is None:
        failures.append("%s: P was not asked for the stream" % what)
        return
    reset(a)
    check("%s: the leaver is listed while its request waits" % what, c.stays_listed("client.leaver", 1), True)
    es_id = 7
    p.send({"jsonrpc": "2.0", "id": asked["id"], "result": es_id})
    destroy = p.next_request("eventStream_destroy", 10)
    check("%s: P is told to destroy the stream it made" % what,
          None if destroy is None else destroy.get("params", {}).get("esId"), es_id)
    if destroy is not None and destroy.get("id") is not None:
        p.send({"jsonrpc": "2.0", "id": destroy["id"], "result": None})
    if not c.wait_gone("client.leaver"):
        return
    b = newcomer(port, me_a, what)
    for t in range(3):
        p.send({"jsonrpc": "2.0", "method": "ec_eventBuffer",
                "params": {"instId": inst, "esId": es_id, "sInstId": me_p, "time": t, "fields": {}}})
    check("%s: nothing reaches the newcomer" % what, b.silent(0.5), True)
    b.s.close()
    p.s.close()
    c.wait_gone("client.newcomer")
    c.wait_gone("client.source")


def serve_question(peer, method, reply):
    m = peer.next_request(method)
    if m is None:
        failures.append("the target was not asked %s" % method)
        return None
    return lambda: peer.send({"jsonrpc": "2.0", "id": m["id"], "result": reply})


def names_at_zero(c):
    sources = [s.get("name") for s in c.call(0, "event_getEventSources").get("result", []) if isinstance(s, dict)]
    functions = sorted(c.call(0, "instance_getFunctionInfo").get("result", {}))
    return sources, functions


def case_proxy(port, c, kind):
    what = kind
    a = Peer(port)
    me_1 = a.register("client.registrant")
    me_2 = a.register("client.target")
    if kind == "proxy-source":
        ident = a.start(me_1, 0, "event_registerProxyEventSource", name=SOURCE, targetInstId=me_2)
        answer = serve_question(a, "event_getEventSource",
                                {"name": SOURCE, "evSrcId": 0, "description": "A client's ticks.", "fields": []})
    else:
        ident = a.start(me_1, 0, "instance_registerProxyFunction", name=FUNCTION, targetInstId=me_2)
        answer = serve_question(a, "instance_getFunctionInfo",
                                {FUNCTION: {"description": "Echoes nothing.", "args": {},
                                            "retval": {"type": "Null", "description": "Nothing."}}})
    if answer is None:
        return
    # A1 leaves while the question is open; A2 answers after that.
    a.start(me_1, 0, "instanceRegistry_unregisterInstance", aInstId=me_1)
    if not c.wait_gone("client.registrant"):
        return
    answer()
    # A1 is gone: its answer, if any, must be a refusal; the registration
    # has ended by the time it would have come.
    try:
        reply = a.next_answer(ident, 2)
        check("%s: the registration of a departed registrant is refused" % what, "error" in reply, True)
    except (ValueError, socket.timeout):
        pass
    time.sleep(0.3)
    b = newcomer(port, me_1, what)
    sources, functions = names_at_zero(c)
    if kind == "proxy-source":
        check("%s: listed at instance 0" % what, SOURCE in sources, False)
        info = c.call(0, "event_getEventSource", name=SOURCE)
        if "result" in info:
            c.p.start(c.me, 0, "eventStream_create", evSrcId=info["result"].get("evSrcId"), ecInstId=c.me)
    else:
        check("%s: listed at instance 0" % what, FUNCTION in functions, False)
        c.p.start(c.me, 0, FUNCTION)
    check("%s: nothing reaches the newcomer" % what, b.silent(0.5), True)
    b.s.close()
    a.s.close()
    c.wait_gone("client.newcomer")
    c.wait_gone("client.target")


def offer_proxy(c, t, me_t, what):
    """T offers instance 0 a proxy event source aimed at itself; its evSrcId there (None when it failed)."""
    ident = t.start(me_t, 0, "event_registerProxyEventSource", name=SOURCE)
    answer = serve_question(t, "event_getEventSource",
                            {"name": SOURCE, "evSrcId": 0, "description": "A client's ticks.", "fields": []})
    if answer is None:
        return None
    answer()
    check("%s: the proxy is registered" % what, "error" in t.next_answer(ident), False)
    return c.call(0, "event_getEventSource", name=SOURCE).get("result", {}).get("evSrcId")


def case_proxy_stream(port, c, after=False):
    what = "proxy-stream" + ("-after" if after else "")
    t = Peer(port)
    me_t = t.register("client.target")
    src = offer_proxy(c, t, me_t, what)
    if src is None:
        return
    d = Peer(port)
    me_d = d.register("client.leaver")
    d.start(me_d, 0, "eventStream_create", evSrcId=src, ecInstId=me_d)
    asked = t.next_request("eventStream_create")
    if asked is None:
        failures.append("%s: T was not asked for the stream" % what)
        return
    es_id = max(asked.get("params", {}).get("minEsId", 0), 40)
    if after:
        t.send({"jsonrpc": "2.0", "id": asked["id"], "result": es_id})
        check("%s: D's stream is made" % what, "result" in d.next_answer((me_d << 32) | d.seq), True)
    reset(d)
    if not after:
        check("%s: the leaver is listed while its request waits" % what, c.stays_listed("client.leaver", 1), True)
        t.send({"jsonrpc": "2.0", "id": asked["id"], "result": es_id})
    destroy = t.next_request("eventStream_destroy", 10)
    check("%s: T is told to destroy the stream it made" % what,
          None if destroy is None else destroy.get("params", {}).get("esId"), es_id)
    if destroy is not None and destroy.get("id") is not None:
        t.send({"jsonrpc": "2.0", "id": destroy["id"], "result": None})
    if not c.wait_gone("client.leaver"):
        return
    b = newcomer(port, me_d, what)
    ident = c.p.start(c.me, 0, "eventStream_getState", esId=es_id)
    forwarded = t.next_request("eventStream_getState", 1)
    check("%s: instance 0 keeps no stream for the departed id" % what, forwarded, None)
    if forwarded is not None:
        t.send({"jsonrpc": "2.0", "id": forwarded["id"], "error": {"code": 0xE106, "message": "gone"}})
    check("%s: the stream is unknown at instance 0" % what,
          c.p.next_answer(ident).get("error", {}).get("code", 0) & 0xFFFFFFFF, 0xE106)
    check("%s: nothing reaches the newcomer" % what, b.silent(0.5), True)
    b.s.close()
    t.s.close()
    c.wait_gone("client.newcomer")
    c.wait_gone("client.target")


# Peers that stay connected, and silent, until the host has ended.
SILENT = []


def ticks(c):
    return c.call(1, "simulationTime_get").get("result", {}).get("ticks")


def case_silent(port, c, kind):
    """A target told to destroy a departed client's stream that never answers."""
    what = kind
    t = Peer(port)
    me_t = t.register("client." + kind)
    d = Peer(port)
    me_d = d.register("client.leaver")
    if kind == "silent-proxy":
        src = offer_proxy(c, t, me_t, what)
        if src is None:
            return
        ident = d.start(me_d, 0, "eventStream_create", evSrcId=src, ecInstId=me_d)
    else:
        ident = d.start(me_d, 0, "eventBuffer_create", eventStreamInfos=[{"sInstId": me_t, "evSrcId": 0}])
    asked = t.next_request("eventStream_create")
    if asked is None:
        failures.append("%s: the target was not asked for the stream" % what)
        return
    es_id = max(asked.get("params", {}).get("minEsId", 0), 40)
    t.send({"jsonrpc": "2.0", "id": asked["id"], "result": es_id})
    check("%s: the stream is made" % what, "result" in d.next_answer(ident), True)
    reset(d)
    destroy = t.next_request("eventStream_destroy", 10)
    check("%s: the target is told to destroy the stream it made" % what,
          None if destroy is None else destroy.get("params", {}).get("esId"), es_id)
    # The target holds whatever answer the destroy wants, for good.
    if not c.wait_gone("client.leaver"):
        return
    before = ticks(c)
    time.sleep(1.5)
    after = ticks(c)
    check("%s: the simulation runs while the target is silent (ticks %r, then %r)" % (what, before, after),
          isinstance(before, int) and isinstance(after, int) and after > before, True)
    SILENT.append(t)


def run(platform, programs, cases):
    host, port, lines, reader = sim.start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")],
                                                    failed=failures)
    n = 0
    asked = False
    try:
        if port is None:
            return n
        c = Observer(port)
        before = names_at_zero(c)
        for name in cases:
            if name.startswith("buffer-"):
                case_buffer(port, c, name[len("buffer-"):])
            elif name in ("proxy-source", "proxy-function"):
                case_proxy(port, c, name)
            elif name in ("proxy-stream", "proxy-stream-after"):
                case_proxy_stream(port, c, name.endswith("-after"))
            elif name in ("silent-proxy", "silent-buffer"):
                case_silent(port, c, name)
            else:
                failures.append("unknown case " + name)
            if failures:
                failures.insert(0, "case %s:" % name)
                break
            n += 1
        # A silent target is still there, and its proxy with it.
        if not failures and not SILENT:
            check("names at instance 0 after all cases", names_at_zero(c), before)
        c.p.send({"jsonrpc": "2.0", "id": (c.me << 32) | 999999, "method": "simulation_requestShutdown",
                  "params": {"instId": 0}})
        asked = True
        c.p.s.close()
    except (OSError, EOFError, ValueError, KeyError, TypeError) as e:
        failures.append("%s: %s at %s" % (type(e).__name__, e, traceback.format_exc()[-600:]))
    finally:
        started = time.monotonic()
        status = wait_host(host, reader, asked)
        took = time.monotonic() - started
        if SILENT and asked:
            check("shutdown with a silent target within 5 s (took %.1f s)" % took, took < 5, True)
        for peer in SILENT:
            peer.s.close()
        text = "".join(lines)
        check("host exit status", status, 0)
        check("no sanitizer report", "ERROR: AddressSanitizer" in text or "ThreadSanitizer" in text
              or "runtime error:" in text, False)
        if failures:
            failures.append("host output: " + text[-4000:])
    return n


def main():
    platform, programs, cases = sys.argv[1], sys.argv[2], sys.argv[3:]
    sys.exit(report(run(platform, programs, cases)))


if __name__ == "__main__":
    main()
