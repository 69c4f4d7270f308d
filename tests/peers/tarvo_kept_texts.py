#!/usr/bin/python3
"""Clients of the sample platform against the bound of the texts all clients
make the host keep, from clients that speak TarvoJson themselves and use
none of the library's code.

tarvo_kept_texts.py PLATFORM PROGRAMS CASE... [RSS]
    Starts PLATFORM on spin.elf with its Tarvo server. Each CASE is one round:
      fill    F registers instances with ever shorter names until the host
              refuses even a short one: the refusal names the bound of all
              (67108864 bytes). While F holds it, a newcomer N registers and
              makes an event stream (its own room), and V, registered
              before, makes the first stream on the core, which the core
              learns to clean up after (its own subscription is the host's,
              whatever F holds). F leaves: the room comes back (a 4096-byte
              name registers). V resets its connection; B, given V's id,
              receives none of V's events.
      ranges  R makes 30 disabled streams on the core and gives each trace
              ranges of 8 MiB (240 MiB together): the sets that would pass
              the bound of all texts (all but about eight) are refused with
              an error that names it, and (with RSS not 0) the host grows by
              under 160 MiB; once R's streams are gone, ranges of 8 MiB are
              taken again.
    At the end the host is asked to shut down and must end with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import check, failures, report  # noqa: E402

ALL = 64 << 20
E_UNSUPPORTED_ARGUMENT_VALUE = 0xE112
E_INVALID_INST_NAME = 0xE10E


def code_of(reply):
    return reply.get("error", {}).get("code", 0) & 0xFFFFFFFF if "error" in reply else 0


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        return [int(line.split()[1]) for line in f if line.startswith("VmRSS:")][0] // 1024


def reset(connection):
    """Closes with a reset, as a client that dies does."""
    connection.s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.s.close()


def listed(c, name):
    return any(i.get("instName") == name for i in c.call(0, "instanceRegistry_getList").get("result", []))


def wait_gone(c, name, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not listed(c, name):
            return True
        time.sleep(0.05)
    failures.append("%s still listed after %d s" % (name, seconds))
    return False


class Client(sim.Connection):
    """A connection that registers name, or is left unregistered (me 0) when the host refuses it."""

    def __init__(self, port, name):
        raw_framing.JsonStream.__init__(self, port, 60, check, chunk_size=1 << 20)
        self.seq = 0
        self.events = []
        self.answers = {}
        self.me = 0
        self.registration = self.call(0, "instanceRegistry_registerInstance", {"instName": name})
        self.me = self.registration.get("result", {}).get("instId", 0)


def inst_source(c, core):
    return c.call(core, "event_getEventSource", {"name": "INST"}).get("result", {}).get("evSrcId")


def fill(port):
    """A connection whose instances' names take the bound of all texts, and the last refusal."""
    f = raw_framing.JsonStream(port, 60, check)
    sent = [0]
    last = None
    for size in (4096, 512, 64, 8):
        refused = False
        while not refused:
            first = sent[0]
            for _ in range(50):
                sent[0] += 1
                name = "f%d" % sent[0]
                f.send({"jsonrpc": "2.0", "id": sent[0], "method": "instanceRegistry_registerInstance",
                        "params": {"instId": 0, "instName": name + "x" * max(0, size - len(name))}})
            for _ in range(sent[0] - first):
                reply = f.receive()
                if "error" in reply:
                    refused = True
                    last = reply
    return f, last


def case_fill(port, c, core):
    v = sim.Connection(port, "client.victim")
    source = inst_source(c, core)
    f, refusal = fill(port)
    check("the filler's refusal", code_of(refusal or {}), E_INVALID_INST_NAME)
    message = (refusal or {}).get("error", {}).get("message", "")
    check("the refusal names the bound of all (%r)" % message[:200], str(ALL) in message, True)
    n = Client(port, "client.newcomer")
    check("a newcomer registers while the bound is held (%r)" % n.registration.get("error"), n.me > 0, True)
    made = n.call(core, "eventStream_create", {"evSrcId": source, "ecInstId": n.me, "disable": True})
    check("a newcomer makes a stream while the bound is held (%r)" % made.get("error"), "result" in made, True)
    made = v.call(core, "eventStream_create", {"evSrcId": source, "ecInstId": v.me, "disable": True})
    check("the core's first stream is made while the bound is held (%r)" % made.get("error"), "result" in made, True)
    reset(f)
    end = time.monotonic() + 60
    room = {}
    while time.monotonic() < end:
        room = n.call(0, "instanceRegistry_registerInstance", {"instName": "client.room" + "r" * 4085})
        if "result" in room:
            break
        time.sleep(0.1)
    check("the room comes back once the filler has left (%r)" % room.get("error"), "result" in room, True)
    if "result" not in made:
        # Refused while the bound was held: made now, after the core's
        # subscription failed.
        made = v.call(core, "eventStream_create", {"evSrcId": source, "ecInstId": v.me, "disable": True})
    es = made.get("result")
    if es is not None:
        v.call(core, "eventStream_enable", {"esId": es})
    me_v = v.me
    reset(v)
    if not wait_gone(c, "client.victim"):
        return 0
    b = sim.Connection(port, "client.next")
    check("the next client is given the victim's id", b.me, me_v)
    try:
        b.pump_for(1.0)
    except (EOFError, OSError) as e:
        failures.append("the next client's connection: %s" % e)
    check("events of the victim's stream that reach the next holder of its id", len(b.events), 0)
    for x in (b, n):
        x.s.close()
    wait_gone(c, "client.next")
    wait_gone(c, "client.newcomer")
    return 1


def case_ranges(port, c, core, host, check_rss):
    r = sim.Connection(port, "client.ranges")
    source = inst_source(c, core)
    streams = [r.call(core, "eventStream_create", {"evSrcId": source, "ecInstId": r.me, "disable": True})
               .get("result") for _ in range(30)]
    if None in streams:
        failures.append("streams not made: %r" % streams)
        return 0
    before = rss_mib(host.pid)
    # 8 MiB of (start, end, mask) triples.
    ranges = [0, 0xFFFFFFFF, 0xFFFFFFFF] * ((8 << 20) // 24)
    replies = [r.call(core, "eventStream_setTraceRanges", {"esId": es, "aspect": ":pc", "ranges": ranges})
               for es in streams]
    refused = [x for x in replies if "error" in x]
    check("sets that would pass the bound of all texts refused (%d of 30)" % len(refused), 20 <= len(refused) <= 25,
          True)
    check("the refusals' code", sorted({code_of(x) for x in refused}), [E_UNSUPPORTED_ARGUMENT_VALUE])
    check("the refusals name the bound", all(str(ALL) in x["error"].get("message", "") for x in refused), True)
    if check_rss:
        grown = rss_mib(host.pid) - before
        check("host growth MiB (%d) under 160" % grown, grown < 160, True)
    for es in streams:
        r.call(core, "eventStream_destroy", {"esId": es})
    es = r.call(core, "eventStream_create", {"evSrcId": source, "ecInstId": r.me, "disable": True}).get("result")
    again = r.call(core, "eventStream_setTraceRanges", {"esId": es, "aspect": ":pc", "ranges": ranges})
    check("ranges taken again once the streams are gone (%r)" % again.get("error"), "result" in again, True)
    r.s.close()
    wait_gone(c, "client.ranges")
    return 1


def main():
    platform, programs = sys.argv[1], sys.argv[2]
    args = sys.argv[3:]
    check_rss = True
    if args and args[-1] in ("0", "1"):
        check_rss = args.pop() == "1"
    host, port, lines, reader = sim.start_spin_host(platform, programs, failures)
    n = 0
    asked = False
    try:
        if port is not None:
            c = sim.Connection(port, "client.observer")
            core = sim.core_of(c)
            for case in args:
                if case == "fill":
                    n += case_fill(port, c, core)
                elif case == "ranges":
                    n += case_ranges(port, c, core, host, check_rss)
                else:
                    failures.append("unknown case " + case)
                check("the host is alive after %s" % case, host.poll(), None)
            c.start(0, "simulation_requestShutdown", {})
            asked = True
            c.s.close()
    except (OSError, EOFError, ValueError, KeyError, TypeError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        sim.finish_read_host(host, reader, lines, asked)
    sys.exit(report(n))


if __name__ == "__main__":
    main()
