#!/usr/bin/python3
"""Event buffers of the sample platform's core against the host's memory;
the client speaks TarvoJson itself and uses none of the library's code.

tarvo_buffer_bounds.py PLATFORM PROGRAMS CASE [SECONDS [RSS]]
    Starts PLATFORM running spin.elf with its Tarvo server, every event
    buffer below on the core's INST source, and lets it run SECONDS (10).
      huge    one client makes three buffers of bufferSize 2^62, one in each
              mode ("send", "overwrite", "drop"), and reads what they send
              (the "send" buffer's callbacks it answers, syncEbc: sent as
              notifications, they come faster than this client reads them,
              and the host closes a connection that holds that much output);
              the host's peak resident size stays under 600 MiB. Then each
              buffer is flushed: the client receives every flush whole, on a
              connection that stays open, each under 64 MiB of text.
      many    100 clients make one buffer each with the defaults but the
              mode "overwrite" (which sends nothing until a flush); the
              host's peak resident size grows by at most the bound of all
              buffers together (128 MiB) and a margin of 32 MiB over its size
              before (each buffer alone may hold 2 MiB: 200 MiB together).
              Then a few of them flush, and each receives its flush.
      full    one client makes nine "overwrite" buffers of bufferSize 8 MiB
              (up to 144 MiB together) and one "send" buffer of 8 MiB whose
              callbacks it answers (syncEbc), all on INST: the bound of all
              buffers is reached. The "send" buffer
              still delivers every event, in order (spin.elf's two
              instructions alternate in each delivery and across them);
              an "overwrite" buffer's flush ends with events newer than a
              time taken a second before it (it drops its oldest events for
              new ones). A bufferSize of 2^62 is answered with the size
              taken ("bufferSize" 8 MiB in the answer) and a warning line.
    With RSS 0 the resident sizes are not checked.
    The host is asked to shut down and must end with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import check, failures, report  # noqa: E402

MIB = 1 << 20
# whether the host's resident size is a measure of what it holds (not under
# the thread sanitizer, whose shadow memory is several times the program's)
CHECK_RSS = [True]


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        return [int(line.split()[1]) for line in f if line.startswith(key + ":")][0]


class Client(raw_framing.JsonStream):
    """Reads what comes as it waits for an answer; buffer callbacks are
    counted (and their text sizes kept), requests answered Null."""

    def __init__(self, port, name):
        super().__init__(port, 30, check, chunk_size=1 << 20)
        self.seq = 0
        self.me = 0
        self.callbacks = []
        # The params of each buffer callback, when kept.
        self.keep = None
        self.me = self.call(0, "instanceRegistry_registerInstance", instName=name)["result"]["instId"]

    def take(self):
        m = self.receive()
        if m.get("method", "").startswith("ebc_"):
            self.callbacks.append((m["params"].get("reason"), len(m["params"].get("events", [])),
                                   len(json.dumps(m)), m["params"].get("evBufId")))
            if self.keep is not None:
                self.keep.append(m["params"])
        if "method" in m and m.get("id") is not None:
            self.send({"jsonrpc": "2.0", "id": m["id"], "result": None})
        return m

    def call(self, inst, method, **params):
        self.seq += 1
        ident = (self.me << 32) | self.seq
        self.send({"jsonrpc": "2.0", "id": ident, "method": method, "params": dict(params, instId=inst)})
        while True:
            m = self.take()
            if "method" not in m and m.get("id") == ident:
                return m

    def drain(self, seconds):
        """Reads whatever comes for seconds."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.s.settimeout(max(0.05, end - time.monotonic()))
            try:
                self.take()
            except socket.timeout:
                pass
            finally:
                self.s.settimeout(30)


def core_of(c):
    for _ in range(600):
        listed = c.call(0, "instanceRegistry_getList").get("result", [])
        ids = [i["instId"] for i in listed if i.get("instName") == "component.top.core0"]
        if ids:
            return ids[0]
        time.sleep(0.05)
    failures.append("no core")
    return None


def make_buffer(c, core, **options):
    reply = c.call(core, "eventBuffer_create", eventStreamInfos=[{"sInstId": core, "evSrcName": "INST"}],
                   **options)
    if "error" in reply:
        failures.append("eventBuffer_create %r: %r" % (options, reply["error"]))
        return None
    return reply["result"]["evBufId"]


def case_huge(host, port, seconds):
    c = Client(port, "client.huge")
    core = core_of(c)
    if core is None:
        return 0
    ids = {mode: make_buffer(c, core, mode=mode, bufferSize=1 << 62, **({"syncEbc": True} if mode == "send" else {}))
           for mode in ("send", "overwrite", "drop")}
    if None in ids.values():
        return 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        c.drain(0.5)
        if CHECK_RSS[0] and status_kib(host.pid, "VmRSS") > 600 * 1024:
            break
    peak = status_kib(host.pid, "VmHWM") // 1024
    if CHECK_RSS[0]:
        check("host peak resident MiB (%d) under 600" % peak, peak < 600, True)
    sent = len(c.callbacks)
    check("the send buffer delivered while running", sent > 0, True)
    for mode, evbuf in ids.items():
        before = len(c.callbacks)
        reply = c.call(core, "eventBuffer_flush", evBufId=evbuf)
        check("flush of the %s buffer answered" % mode, "error" in reply, False)
        # The send buffer's own deliveries may come first.
        for _ in range(100):
            if any(cb[0] == "flush" and cb[3] == evbuf for cb in c.callbacks[before:]):
                break
            c.drain(0.1)
        flushes = [cb for cb in c.callbacks[before:] if cb[0] == "flush" and cb[3] == evbuf]
        check("the %s buffer's flush arrives" % mode, len(flushes), 1)
        check("the %s buffer's flush is under 64 MiB of text" % mode, all(f[2] < 64 * MIB for f in flushes), True)
    check("the connection is open after the flushes", "result" in c.call(0, "instanceRegistry_getList"), True)
    c.s.close()
    return 1


def case_many(host, port, seconds):
    first = Client(port, "client.many0")
    core = core_of(first)
    if core is None:
        return 0
    clients = [first] + [Client(port, "client.many%d" % i) for i in range(1, 100)]
    base = status_kib(host.pid, "VmRSS") // 1024
    ids = []
    for c in clients:
        ids.append(make_buffer(c, core, mode="overwrite"))
        if failures:
            return 0
    time.sleep(seconds)
    peak = status_kib(host.pid, "VmHWM") // 1024
    if CHECK_RSS[0]:
        check("host peak resident growth MiB (from %d to %d) within 128 + 32" % (base, peak), peak - base <= 160, True)
    for c, evbuf in list(zip(clients, ids))[:3]:
        reply = c.call(core, "eventBuffer_flush", evBufId=evbuf)
        check("flush answered", "error" in reply, False)
        for _ in range(100):
            if c.callbacks:
                break
            c.drain(0.1)
        check("the flush arrives", [cb[0] for cb in c.callbacks], ["flush"])
    for c in clients:
        c.s.close()
    return 1


def alternation_breaks(events):
    """Places where spin.elf's two instructions do not alternate."""
    ops = [e.get("fields", {}).get("OP") for e in events]
    return [i for i in range(1, len(ops)) if ops[i] == ops[i - 1]]


def case_full(host, port, seconds, lines):
    c = Client(port, "client.full")
    core = core_of(c)
    if core is None:
        return 0
    c.keep = []
    # The "send" buffer gets a few events (those before its stream is
    # disabled), then its stream waits while the others take the bound: it
    # then has events to deliver to make room (one that has none sends each
    # event alone, which tells nothing of the order kept).
    # Its callbacks are waited for (syncEbc), so that the core runs no
    # faster than this client reads what it sends.
    reply = c.call(core, "eventBuffer_create", eventStreamInfos=[{"sInstId": core, "evSrcName": "INST"}],
                   mode="send", bufferSize=8 * MIB, syncEbc=True)
    send = reply.get("result", {}).get("evBufId")
    es_send = reply.get("result", {}).get("eventStreamInfos", [{}])[0].get("esId")
    check("the send buffer's stream waits", "error" in c.call(core, "eventStream_disable", esId=es_send), False)
    overwrite = [make_buffer(c, core, mode="overwrite", bufferSize=8 * MIB) for _ in range(9)]
    if None in overwrite or send is None:
        return 0
    c.drain(seconds)
    before = c.call(1, "simulationTime_get")["result"]["ticks"]
    c.drain(1)
    reply = c.call(core, "eventBuffer_flush", evBufId=overwrite[0])
    check("flush of an overwrite buffer answered", "error" in reply, False)
    for _ in range(100):
        if any(p.get("reason") == "flush" for p in c.keep):
            break
        c.drain(0.1)
    flushes = [p for p in c.keep if p.get("reason") == "flush" and p.get("evBufId") == overwrite[0]]
    newest = max([e.get("time", 0) for e in flushes[0].get("events", [])] if flushes else [0])
    check("the overwrite buffer's flush holds events newer than a second before it (newest %d, then %d)" %
          (newest, before), newest > before, True)
    check("the send buffer's stream goes on", "error" in c.call(core, "eventStream_enable", esId=es_send), False)
    end = time.monotonic() + 4 * seconds
    while time.monotonic() < end and len([p for p in c.keep if p.get("evBufId") == send]) < 6:
        c.drain(0.2)
    # The first delivery holds the events from before the wait as well.
    sent = [p for p in c.keep if p.get("reason") == "send" and p.get("evBufId") == send][1:]
    events = [e for p in sent for e in p.get("events", [])]
    check("the send buffer delivered at the bound (%d times)" % len(sent), len(sent) >= 3, True)
    breaks = alternation_breaks(events)
    check("the send buffer lost no event (%d events in %d deliveries, breaks at %r)" %
          (len(events), len(sent), breaks[:5]), breaks, [])
    for evbuf in overwrite + [send]:
        c.call(core, "eventBuffer_destroy", evBufId=evbuf)
    c.keep = None
    reply = c.call(core, "eventBuffer_create", eventStreamInfos=[], mode="drop", bufferSize=1 << 62)
    check("the size taken is in the answer", reply.get("result", {}).get("bufferSize"), 8 * MIB)
    # The host's lines are read by another thread.
    for _ in range(100):
        warned = [line for line in lines if "is taken as 8388608 bytes" in line]
        if warned:
            break
        time.sleep(0.05)
    time.sleep(0.2)
    warned = [line for line in lines if "is taken as 8388608 bytes" in line]
    check("the size taken is told once", len(warned), 1)
    c.s.close()
    return 1


def run(platform, programs, case, seconds):
    host, port, lines, reader = sim.start_spin_host(platform, programs, failures)
    n = 0
    asked = False
    try:
        if port is None:
            return n
        if case == "full":
            n = case_full(host, port, seconds, lines)
        else:
            n = (case_huge if case == "huge" else case_many)(host, port, seconds)
        last = Client(port, "client.last")
        last.send({"jsonrpc": "2.0", "id": (last.me << 32) | 99, "method": "simulation_requestShutdown",
                   "params": {"instId": 0}})
        asked = True
        last.s.close()
    except (OSError, EOFError, ValueError, KeyError, TypeError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        sim.finish_read_host(host, reader, lines, asked)
    return n


def main():
    platform, programs, case = sys.argv[1], sys.argv[2], sys.argv[3]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    CHECK_RSS[0] = sys.argv[5] != "0" if len(sys.argv) > 5 else True
    sys.exit(report(run(platform, programs, case, seconds)))


if __name__ == "__main__":
    main()
