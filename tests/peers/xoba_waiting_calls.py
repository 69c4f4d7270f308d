#!/usr/bin/python3
"""Debuggers of the remote XOBA server of the sample platform (toy_platform
-I -S -p on spin.elf, a real SystemC kernel) beside one whose call waits for
the simulation thread, which a Tarvo client holds in a synchronous event of
the core that it leaves unanswered. It starts its own host.

xoba_waiting_calls.py PLATFORM PROGRAMS SCRATCH [HOLD_SECONDS [SYNC_TIMEOUT_MS [STOP_SECONDS]]]
    HOLD_SECONDS   how long each synchronous event is held (default 3)
    SYNC_TIMEOUT_MS the host's TARVO_TCP_SYNC_EVENT_TIMEOUT (default: unset)
    STOP_SECONDS   the bound of a stop's or an attach's answer (default 1);
                   below HOLD_SECONDS, so that a call in their way fails it

Cases, each with an event of its own held:
- waits: debugger R's call waits for the simulation thread (a breakpoint
  set, a register write, a register read, a memory write, a memory read);
  meanwhile W's stop, and a new debugger's greeting, bind, version, callback
  registration and mode query, are each answered within STOP_SECONDS. Once
  the event is let go R gets its own answer, and its effect is there (the
  register and the memory hold what it wrote, the breakpoint is there to
  clear).
- leaves: R leaves (by close or by reset) while its register read waits; a
  new debugger is greeted and attached, and W's stop answered, within
  STOP_SECONDS; nobody gets an answer of R's.
- queue: R sends 64 calls that wait (a memory write of one pattern, 62
  register reads, a write of another), then a stop, then a read of what it
  wrote: the stop is answered within STOP_SECONDS and R keeps its
  connection; once the event is let go every call is answered in the order
  sent, and the read gives the second pattern.
Prints the times measured, then "OK <cases>" or the failures (exit status 1).
"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_servers_lifecycle as dsl  # noqa: E402
import xoba_toy_session as s  # noqa: E402
from xoba_toy_session import note  # noqa: E402

MIB = 1 << 20
MEMORY = 4 * MIB
RAM = MEMORY // 2
CALL_SECONDS = 30.0
# Each is one round trip at most, or five for a newcomer: with no call of
# another debugger in their way they are answered well within this, a
# sanitized host included.
STOP_SECONDS = 1.0
REG_READ_ARGS = struct.pack("<I", 5) + b"".join(
    struct.pack("<I", n) + bytes(16) + struct.pack("<HBI", 0, 0, 0) for n in range(5)) + b"\0"
# The core's 128-bit V0, which no instruction of the program uses.
V0 = 8
times = []


def reg_write_args(register, value):
    return struct.pack("<I", 1) + struct.pack("<IQQHBI", register, value, 0, 0, 0, 0) + struct.pack("<I", 0)


def reg_value(d, register):
    regs = struct.pack("<I", register) + bytes(16) + struct.pack("<HBI", 0, 0, 0)
    p = d.call(s.REG_READ, struct.pack("<I", 1) + regs + b"\0")
    return struct.unpack_from("<Q", p, 8)[0]


def read_args(address, n):
    return s.addr(0, address) + struct.pack("<II", n, 1) + b"\0"


def write_args(address, data):
    return s.addr(0, address) + struct.pack("<II", len(data), 1) + data + b"\0"


def timed(what, fn):
    started = time.monotonic()
    try:
        result = fn()
    except (s.Closed, s.Silent, OSError) as exc:
        s.failure("%s: %s" % (what, exc))
        return None
    took = time.monotonic() - started
    with s._lock:
        times.append((what, took))
        sys.stdout.write("%s: %.3f s\n" % (what, took))
        sys.stdout.flush()
    s.check("%s within %.1f s (took %.2f s)" % (what, STOP_SECONDS, took), took <= STOP_SECONDS, True)
    return result


class Hold:
    """A Tarvo client's synchronous event of the running core, unanswered
    for a while: it lets go on a timer of its own, whatever the debuggers
    still wait for."""

    def __init__(self, host, tag, seconds):
        self.client = dsl.Client("json", host.tarvo, tag)
        self.client.register()
        self.client.hold_sync_event()
        self.timer = threading.Timer(seconds, self.client.leave, (False,))
        self.timer.start()

    def end(self):
        self.timer.join()


class Cases:
    def __init__(self, host, hold_seconds):
        self.host = host
        self.hold_seconds = hold_seconds
        self.tags = iter(range(10, 1 << 20))
        self.control = self.debugger()
        self.control.stop()

    def debugger(self):
        d = s.Debugger(self.host.xoba, next(self.tags), timeout=CALL_SECONDS)
        d.attach("top.core0")
        return d

    def hold(self):
        return Hold(self.host, next(self.tags), self.hold_seconds)

    def others(self, what, w):
        """At once: W's stop (W attached before the event was held), and a
        newcomer's greeting, attach and mode query, while R waits."""

        def stop():
            s.check("%s: W's stop" % what, w.status(s.STOP), s.STATUS_OK)

        def newcomer():
            n = timed("%s: a new debugger's greeting" % what,
                      lambda: s.Debugger(self.host.xoba, tag, timeout=CALL_SECONDS))
            if n is not None:
                n.attach("top.core0")
                n.mode()
                n.leave()

        tag = next(self.tags)
        threads = [threading.Thread(target=timed, args=("%s: another debugger's stop" % what, stop)),
                   threading.Thread(target=timed,
                                    args=("%s: a new debugger's greeting, attach and mode query" % what, newcomer))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        w.drain(0.0)
        w.leave()

    def settle(self):
        """The core stopped again once an event was let go."""
        self.control.drain(0.0)
        self.control.callbacks = []
        self.control.stop()

    def still_waits(self, d, seq, what):
        """The call did wait: no answer came meanwhile."""
        d.drain(0.3)
        s.check("%s: waits for the simulation thread while the event is held" % what, seq in d.answers, False)

    def waits(self):
        pattern = bytes(range(256)) * 16
        calls = [
            ("a breakpoint set", lambda d: d.start(s.BPT_SET, s.bpt_request(8)),
             lambda d, p: (s.check("breakpoint set answer", s.words(p, 1, 4)[0], s.STATUS_OK),
                           s.check("the breakpoint is there to clear", d.clear_bpt(s.words(p, 1)[0]), s.STATUS_OK))),
            ("a register write", lambda d: d.start(s.REG_WRITE, reg_write_args(V0, 0x5A5A)),
             lambda d, p: (s.check("register write answer", p, struct.pack("<II", 1, 0)),
                           s.check("V0 after the write", reg_value(d, V0), 0x5A5A))),
            ("a register read", lambda d: d.start(s.REG_READ, REG_READ_ARGS),
             lambda d, p: s.check("register read answer", (s.words(p, 1)[0], s.words(p, 1, len(p) - 4)[0]),
                                  (5, 0))),
            ("a memory write", lambda d: d.start(s.MEM_WRITE, write_args(RAM, pattern)),
             lambda d, p: (s.check("memory write answer", p, struct.pack("<II", len(pattern), 0)),
                           s.check("memory after the write", d.call(s.MEM_READ, read_args(RAM, len(pattern)))[4:-4],
                                   pattern))),
            ("a memory read", lambda d: d.start(s.MEM_READ, read_args(RAM, len(pattern))),
             lambda d, p: s.check("memory read answer", (len(p), p[-4:]), (len(pattern) + 8, bytes(4)))),
        ]
        for what, start, effect in calls:
            r, w = self.debugger(), self.debugger()
            held = self.hold()
            seq = start(r)
            self.still_waits(r, seq, what)
            self.others("while %s waits" % what, w)
            held.end()
            p = r.wait(seq)
            self.settle()
            effect(r, p)
            r.leave()

    def leaves(self):
        for reset in (False, True):
            what = "a debugger that left (by %s) during its register read" % ("reset" if reset else "close")
            r, w = self.debugger(), self.debugger()
            held = self.hold()
            seq = r.start(s.REG_READ, REG_READ_ARGS)
            self.still_waits(r, seq, what)
            r.leave(reset)
            time.sleep(0.2)
            self.others("after %s" % what, w)
            held.end()
            self.settle()

    def queue(self):
        what = "64 waiting calls"
        first, second = b"\x11" * 4096, b"\x22" * 4096
        r, w = self.debugger(), self.debugger()
        held = self.hold()
        seqs = [r.start(s.MEM_WRITE, write_args(RAM, first))]
        seqs += [r.start(s.REG_READ, REG_READ_ARGS) for _ in range(62)]
        seqs.append(r.start(s.MEM_WRITE, write_args(RAM, second)))
        stop = r.start(s.STOP)
        read = r.start(s.MEM_READ, read_args(RAM, len(second)))

        def stopped():
            while stop not in r.answers:
                r.take(r.frame())
            return r.answers.pop(stop)

        got = timed("%s: its own stop" % what, stopped)
        s.check("%s: the stop's answer" % what, got, struct.pack("<I", s.STATUS_OK))
        s.check("%s: nothing else answered before the event is let go" % what,
                [q for q in seqs + [read] if q in r.answers], [])
        self.others("beside %s" % what, w)
        held.end()
        order = []
        while len(order) < len(seqs) + 1:
            frame = r.frame()
            before = set(r.answers)
            r.take(frame)
            order += [q for q in r.answers if q not in before]
        s.check("%s: answered in the order sent" % what, order, seqs + [read])
        s.check("%s: the read after them gives what the last write wrote" % what, r.answers[read][4:-4], second)
        self.settle()
        r.leave()


def main():
    global STOP_SECONDS
    if len(sys.argv) not in (4, 5, 6, 7):
        print(__doc__)
        return 2
    platform, programs, scratch = sys.argv[1:4]
    hold_seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 3.0
    env = {}
    if len(sys.argv) > 5:
        env["TARVO_TCP_SYNC_EVENT_TIMEOUT"] = sys.argv[5]
    if len(sys.argv) > 6:
        STOP_SECONDS = float(sys.argv[6])
        if not 0 < STOP_SECONDS < hold_seconds:
            print("STOP_SECONDS must lie between 0 and HOLD_SECONDS")
            return 2
    socket.setdefaulttimeout(CALL_SECONDS)

    def run():
        host = s.Host(platform, programs, scratch, mem_size=MEMORY, env=env)
        try:
            cases = Cases(host, hold_seconds)
            cases.waits()
            cases.leaves()
            cases.queue()
            host.check_clean()
        finally:
            host.kill()
        for text in dsl.failures:
            s.failure(text)
        note("longest: %.3f s (%s)" % max((t, w) for w, t in times))
        return len(times)

    return s.main_guard(run)


if __name__ == "__main__":
    sys.exit(main())
