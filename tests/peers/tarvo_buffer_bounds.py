#!/usr/bin/python3
"""Event buffers of the sample platform's core against the host's memory;
written from the wire description.

tarvo_buffer_bounds.py PLATFORM PROGRAMS CASE [SECONDS [RSS]]
    Starts PLATFORM running spin.elf with its Tarvo server, every event
    buffer below on the core's INST source, and lets it run SECONDS (10).
      huge    one client makes three buffers of bufferSize 2^62, one in each
              mode ("send", "overwrite", "drop"), and reads what they send;
              the host's peak resident size stays under 600 MiB. Then each
              buffer is flushed: the client receives every flush whole, on a
              connection that stays open, each under 64 MiB of text.
      many    100 clients make one buffer each with the defaults but the
              mode "overwrite" (which sends nothing until a flush); the
              host's peak resident size grows by at most the bound of all
              buffers together (128 MiB) and a margin of 32 MiB over its size
              before (each buffer alone may hold 2 MiB: 200 MiB together).
              Then a few of them flush, and each receives its flush.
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
        self.me = self.call(0, "instanceRegistry_registerInstance", instName=name)["result"]["instId"]

    def take(self):
        m = self.receive()
        if m.get("method", "").startswith("ebc_"):
            self.callbacks.append((m["params"].get("reason"), len(m["params"].get("events", [])),
                                   len(json.dumps(m))))
        elif "method" in m and m.get("id") is not None:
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
    ids = {mode: make_buffer(c, core, mode=mode, bufferSize=1 << 62) for mode in ("send", "overwrite", "drop")}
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
        for _ in range(100):
            if len(c.callbacks) > before:
                break
            c.drain(0.1)
        flushes = [cb for cb in c.callbacks[before:] if cb[0] == "flush"]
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


def run(platform, programs, case, seconds):
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8"}
    host, port, lines, reader = sim.start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")],
                                                    extra_env=env, failed=failures)
    n = 0
    asked = False
    try:
        if port is None:
            return n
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
