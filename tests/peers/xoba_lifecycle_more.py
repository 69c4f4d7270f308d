#!/usr/bin/python3
"""Debuggers of the remote XOBA server of the sample platform that load it
while their calls wait for the simulation thread, flood one reader with answers, and step
from breakpoints. Each scenario starts its own host (toy_platform -I -S -p
on spin.elf) with xoba_toy_session.Host.

xoba_lifecycle_more.py bound PLATFORM PROGRAMS SCRATCH leave|stay|unread [TSAN]
    A Tarvo client holds a synchronous event unanswered (the simulation
    thread waits for it) and a debugger's register read waits for the
    simulation thread; so does the first call of each debugger below. Meanwhile: leave: 24
    debuggers bind, send one 60 MiB memory write each and leave; stay: 30
    debuggers each queue 60 writes of 1 MiB and wait; unread: 20 debuggers
    each ask for a 60 MiB read (of a core of 64 MiB) and read nothing. The
    host's resident size stays below the bound (BOUND_MIB; with TSAN the
    debuggers send a tenth of the bytes and the host may take TSAN_FACTOR
    times the bound). Once the Tarvo client leaves, every call of a debugger
    that stayed is answered (with any status) or its connection is closed,
    a witness that waited throughout is served, and so is one that comes
    after. Once all have left, threads, descriptors and memory are back
    where they were; a shutdown request sent just before its client closes
    ends the host with status 0.
xoba_lifecycle_more.py flood PLATFORM PROGRAMS SCRATCH [ROUNDS]
    A reader asks for two to four reads of 4-12 MiB at once and waits for
    all answers, reading at a pace that changes from round to round, ROUNDS
    times (150): every answer arrives whole within its time-out (10 s),
    nothing else arrives.
xoba_lifecycle_more.py steps PLATFORM PROGRAMS SCRATCH [ROUNDS [CORES]]
    On CORES (2) cores, steps of core 0 from breakpoints (the held start at
    one, the address a step or a continue reached, a PC written to one) each
    execute one instruction; then ROUNDS (300) rounds of a step and at once
    a stop, by one debugger or two (the second one's stop once the step is
    answered): once the stop is answered and the mode is Stop, no step is
    pending: the next step is accepted and runs one instruction.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import random
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_servers_lifecycle as dsl  # noqa: E402
import xoba_toy_session as s  # noqa: E402
from xoba_toy_session import check, failure, note  # noqa: E402

MIB = 1 << 20
# The host's resident size while the simulation thread is held, whatever the
# debuggers send: the 1.4 GiB.
BOUND_MIB = 1434
# The thread sanitizer keeps shadow and meta data for every byte the host
# touches (its resident size grew four to five times what the host held
# here): under it the debuggers send a tenth of the bytes, for the races, and
# the host may take three times the bound.
TSAN_FACTOR = 3
# Growth allowed once every debugger has left: what the allocator keeps for
# reuse after the flood (the address sanitizer's quarantine is 16 MiB, its
# allocator caches the rest), far below one departed debugger's 60 MiB.
MARGINS = (96, 3, 6)
WAIT = 120.0
STEP_ARGS = struct.pack("<I", 1) + b"\0\0"
# The RAM of a core of 1 MiB: its upper half.
RAM = MIB // 2
# The flood's reads: from a quarter to three quarters of a RAM of FLOOD_RAM,
# each more than a loopback socket's send buffer grows to (4 MiB); an answer
# read at the slowest pace takes well under a second.
FLOOD_RAM = 16 * MIB
FLOOD_SECONDS = 10.0


def hold_dispatch(host, tag):
    """A Tarvo client that holds a synchronous event unanswered, then a
    debugger whose register read waits for the simulation thread."""
    holder = dsl.Client("json", host.tarvo, tag)
    holder.register()
    holder.hold_sync_event()
    reader = s.Debugger(host.xoba, tag + 1, timeout=WAIT)
    reader.attach()
    regs = struct.pack("<I", 0) + bytes(16) + struct.pack("<HBI", 0, 0, 0)
    seq = reader.start(s.REG_READ, struct.pack("<I", 1) + regs + b"\0")
    time.sleep(0.5)
    return holder, reader, seq


def bound(platform, programs, scratch, kind, tsan):  # noqa: C901 (one scenario, in order)
    limit = BOUND_MIB * (TSAN_FACTOR if tsan else 1)
    # Memory for the 60 MiB reads; the writes of 1 MiB go to the RAM, the
    # upper half of the core's memory.
    mem = 64 * MIB if kind == "unread" else 2 * MIB
    host = s.Host(platform, programs, scratch, mem_size=mem, env={"TARVO_TCP_SYNC_EVENT_TIMEOUT": "180000"})
    n = 0
    try:
        witness = s.Debugger(host.xoba, 1, timeout=WAIT)
        witness.attach()
        witness.stop()
        # Warm-up: the paths the flood takes, once.
        one = bytes(range(256)) * (MIB // 256)
        for k in range(4):
            check("warm-up write", witness.wait(witness.write_start(mem // 2, one)), struct.pack("<II", MIB, 0))
            witness.wait(witness.read_start(mem // 2, MIB))
        time.sleep(0.5)
        base = s.resources(host.pid)
        note("resources: at the start: %d MiB resident, %d threads, %d descriptors" % base)
        count = {"leave": 24, "stay": 30, "unread": 20}[kind]
        debuggers = []
        for i in range(count):
            d = s.Debugger(host.xoba, 100 + i, timeout=WAIT)
            d.bind()
            d.version()
            debuggers.append(d)
        holder, reader, reg_seq = hold_dispatch(host, 10)
        # The witness's call waits for the simulation thread too.
        witness_seq = witness.start(s.INSTRUCTION_COUNT)
        s.reset_peak(host.pid)
        watch = s.PeakWatch(host.pid)
        watch.start()
        # Under the thread sanitizer a tenth of the bytes (see BOUND_MIB).
        large = 60 * MIB // (10 if tsan else 1)
        big = bytes(range(251)) * (large // 251) + bytes(large % 251)
        closed = {}

        def load(d):
            try:
                if kind == "leave":
                    d.write_start(0, big)
                    d.leave()
                elif kind == "stay":
                    for k in range(large // MIB):
                        d.write_start(mem // 2, memoryview(big)[k * MIB:(k + 1) * MIB])
                else:
                    d.read_start(0, large)
            except s.Closed as exc:
                closed[d.who] = str(exc)

        threads = [threading.Thread(target=load, args=(d,), daemon=True) for d in debuggers]
        for t in threads:
            t.start()
        deadline = time.monotonic() + WAIT
        for t in threads:
            t.join(max(0.0, deadline - time.monotonic()))
            if t.is_alive():
                failure("a debugger could not send its calls within %.0f s" % WAIT)
                return n
        # What came is taken in by now.
        time.sleep(2.0)
        held = watch.peak
        note("while the simulation thread is held: host at most %d MiB (bound %d MiB), %d connections closed" %
             (held, limit, len(closed)))
        holder.leave(False)
        check("the busy debugger's register read", s.words(reader.wait(reg_seq), 1)[0], 1)
        statuses = {}
        lost = []

        def collect(d):
            try:
                while d.pending:
                    seq = min(d.pending)
                    d.answers[seq] = d.wait(seq)
                # Answers that came early (a refusal may come ahead of the
                # calls still waiting) are filed too.
                for body in d.answers.values():
                    st = s.words(body, 1, len(body) - 4)[0]
                    statuses[st] = statuses.get(st, 0) + 1
                d.answers = {}
            except s.Closed as exc:
                closed[d.who] = str(exc)
            except s.Silent as exc:
                lost.append(str(exc))

        if kind == "stay":
            threads = [threading.Thread(target=collect, args=(d,), daemon=True) for d in debuggers]
            for t in threads:
                t.start()
            deadline = time.monotonic() + WAIT + 10
            for t in threads:
                t.join(max(0.0, deadline - time.monotonic()))
                if t.is_alive():
                    failure("a debugger's calls are neither answered nor closed within %.0f s" % (WAIT + 10))
                    return n
            for text in lost[:5]:
                failure("a call that stayed is neither answered nor closed: %s" % text)
            note("calls that stayed: statuses %r, %d connections closed" % (statuses, len(closed)))
        check("the witness is served after the flood", len(witness.wait(witness_seq)), 12)
        # A debugger that comes now is served too.
        late = s.Debugger(host.xoba, 2, timeout=WAIT)
        late.attach()
        late.count()
        if kind == "unread":
            # Their answers are made by now, held for debuggers that do not read.
            time.sleep(2.0)
        peak = watch.stop()
        note("resources: peak %d MiB resident (bound %d MiB)" % (peak, limit))
        check("host resident MiB at its peak within the bound of %d MiB" % limit, peak <= limit, True)
        for d in debuggers + [late, reader]:
            if not d.closed:
                d.leave(kind == "unread")
        n = len(debuggers) + 3
        s.check_flat(host.pid, base, MARGINS, "once all have left")
        check("the witness is still served", witness.status(s.STOP), s.STATUS_OK)
        witness.leave()
        # The last one asks for the end and goes at once. (This host's XOBA
        # server takes a debugger's shutdown request as a no-op.)
        last = dsl.Client("json", host.tarvo, 3)
        last.register()
        last.start(0, "simulation_requestShutdown")
        last.leave(False)
        status = host.wait_end(60)
        check("host status after the shutdown request", status, 0)
        host.check_clean()
    finally:
        host.kill()
    for text in dsl.failures:
        failure(text)
    return n


def flood(platform, programs, scratch, rounds):
    """One reader; in each round it asks for two to four reads at once, each
    larger than what the host's socket takes (so that each answer waits in
    part for the next pass of the receiver thread), and waits for them all
    without sending anything, reading at a pace that changes from round to
    round (so that the end of one answer's flush meets the next answer at
    every timing). Any other debugger's traffic would wake the receiver
    thread and so hide an answer left half sent: the reader is alone."""
    host = s.Host(platform, programs, scratch, mem_size=2 * FLOOD_RAM)
    rng = random.Random(72)
    n = 0
    try:
        d = s.Debugger(host.xoba, 10, timeout=FLOOD_SECONDS)
        d.attach()
        d.stop()
        pattern = bytes(range(251)) * (FLOOD_RAM // 251) + bytes(FLOOD_RAM % 251)
        check("pattern written", d.wait(d.write_start(FLOOD_RAM, pattern)), struct.pack("<II", len(pattern), 0))
        for r in range(rounds):
            d.pace = (65536, rng.choice((0, 0.0001, 0.0003, 0.0006, 0.001, 0.002)))
            asked = []
            for k in range(rng.randint(2, 4)):
                size = rng.randint(FLOOD_RAM // 4, FLOOD_RAM * 3 // 4)
                at = rng.randrange(0, FLOOD_RAM - size, 4)
                asked.append((d.read_start(FLOOD_RAM + at, size), at, size))
            for k, (seq, at, size) in enumerate(asked):
                try:
                    body = d.wait(seq)
                except s.Silent as exc:
                    failure("round %d, answer %d of %d: %s" % (r, k + 1, len(asked), exc))
                    return n
                if not check("round %d, read %d" % (r, k), body[4:-4] == pattern[at:at + size], True):
                    return n
                n += 1
        d.pace = (1 << 20, 0.0)
        d.drain(0.3)
        check("answers to no call", (d.answers, d.pending), ({}, {}))
        d.leave()
    finally:
        host.kill()
    return n


def held_again(d, what):
    """Takes frames until the mode changes that end a run reached d: to Run,
    then to Stop or to a breakpoint (d.callbacks was emptied before the run
    was asked for)."""
    deadline = time.monotonic() + d.timeout
    while True:
        modes = [s.words(body, 1)[0] for cid, body in d.callbacks if cid == s.MODE_CHANGE]
        if s.MODE_RUN in modes and any(m in (s.MODE_STOP, s.MODE_BPT) for m in modes[modes.index(s.MODE_RUN):]):
            break
        if time.monotonic() > deadline:
            failure("%s: no run that ends within %.0f s (mode changes %r)" % (what, d.timeout, modes))
            return False
        d.drain(0.05)
    d.wait_stopped()
    return True


def stepped(d, what, before, want_pc):
    """After a step was accepted: one instruction, held again at want_pc."""
    if not held_again(d, what):
        return False
    got = (d.count() - before, d.pc())
    return check("%s: instructions run and PC" % what, got, (1, want_pc))


def step_once(d, what, want_pc):
    before = d.count()
    d.callbacks = []
    if not check("%s: step answered" % what, d.status(s.SINGLE_STEP, STEP_ARGS), s.STATUS_OK):
        return False
    return stepped(d, what, before, want_pc)


def steps(platform, programs, scratch, rounds, cores):  # noqa: C901 (one scenario, in order)
    host = s.Host(platform, programs, scratch, cores=cores)
    n = 0
    try:
        a = s.Debugger(host.xoba, 1)
        a.attach()
        b = s.Debugger(host.xoba, 2)
        b.attach()
        # spin: 0 addi, 4 branch to 0.
        # The held start (PC 0) at a breakpoint.
        at0 = a.set_bpt(0)
        step_once(a, "from the held start at a breakpoint", 4)
        check("clear", a.clear_bpt(at0), s.STATUS_OK)
        at4 = a.set_bpt(4)
        a.write_pc(0)
        step_once(a, "a step to a breakpoint", 4)
        # From the breakpoint the step before reached, by each debugger in turn.
        for k, d in enumerate((a, b, a, b)):
            step_once(d, "%s: from the breakpoint a step reached (%d)" % (d.who, k), 0)
            step_once(d, "%s: back to the breakpoint (%d)" % (d.who, k), 4)
        # From the breakpoint a continue reached.
        a.write_pc(0)
        a.callbacks = []
        check("continue", a.status(s.CONTINUE), s.STATUS_OK)
        held_again(a, "the continue to the breakpoint")
        check("held at the breakpoint", b.pc(), 4)
        step_once(b, "from the breakpoint a continue reached", 0)
        # From a PC written to the breakpoint's address.
        b.write_pc(4)
        step_once(a, "from a PC written to a breakpoint", 0)
        check("clear", a.clear_bpt(at4), s.STATUS_OK)
        n += 10
        # A step and at once a stop, by one debugger or the other, while four
        # more read memory without a pause (which makes the race likely).
        busy = late = 0
        done = threading.Event()

        def load(tag):
            x = s.Debugger(host.xoba, tag)
            x.attach()
            while not done.is_set():
                x.wait(x.read_start(0, 65536))
            x.leave()

        loaders = [threading.Thread(target=load, args=(10 + i,), daemon=True) for i in range(4)]
        for t in loaders:
            t.start()
        for r in range(rounds):
            stepper, stopper = ((a, b), (b, a), (a, a), (b, b))[r % 4]
            before = stepper.count()
            step_seq = stepper.start(s.SINGLE_STEP, STEP_ARGS)
            # Calls on two connections have no order until one is answered:
            # the other debugger's stop goes once the step is answered (its
            # run asked for, maybe not begun), else it may come first and the
            # step rightly run after it.
            first = None if stopper is stepper else s.words(stepper.wait(step_seq), 1)[0]
            stop_seq = stopper.start(s.STOP)
            if first is None:
                first = s.words(stepper.wait(step_seq), 1)[0]
            check("round %d: the raced step" % r, first in (s.STATUS_OK, s.STATUS_TARGET_BUSY), True)
            if not check("round %d: stop" % r, s.words(stopper.wait(stop_seq), 1)[0], s.STATUS_OK):
                break
            stopper.wait_stopped()
            ran = stepper.count() - before
            if not check("round %d: instructions run by a step stopped at once" % r, ran in (0, 1), True):
                break
            # The stop is answered and the mode is Stop: no step is pending.
            after = stepper.count()
            pc = stepper.pc()
            stepper.callbacks = []
            got = s.words(stepper.call(s.SINGLE_STEP, STEP_ARGS), 1)[0]
            if got == s.STATUS_TARGET_BUSY:
                busy += 1
                failure("round %d: a step after the stop was answered and the mode was Stop is refused as busy" % r)
                break
            check("round %d: the step after the stop" % r, got, s.STATUS_OK)
            if not stepped(stepper, "round %d: the step after the stop" % r, after, 4 if pc == 0 else 0):
                late += 1
                break
            time.sleep(0.01)
            if not check("round %d: nothing runs late" % r, stepper.count() - after, 1):
                break
            n += 1
        done.set()
        for t in loaders:
            t.join(30)
        note("step-then-stop rounds: %d done, %d refused as busy, %d wrong counts" % (n - 10, busy, late))
        a.drain(0.1)
        b.drain(0.1)
        for d in (a, b):
            d.callbacks = [c for c in d.callbacks if c[0] in (s.MODE_CHANGE, 13)]
            check("%s: answers to no call" % d.who, (d.answers, d.pending), ({}, {}))
    finally:
        host.kill()
    return n


def main():
    args = sys.argv[1:]
    if len(args) >= 5 and args[0] == "bound" and args[4] in ("leave", "stay", "unread"):
        return s.main_guard(lambda: bound(args[1], args[2], args[3], args[4], args[5:] == ["TSAN"]))
    if len(args) in (4, 5) and args[0] == "flood":
        return s.main_guard(lambda: flood(args[1], args[2], args[3], int(args[4]) if len(args) > 4 else 150))
    if len(args) in (4, 5, 6) and args[0] == "steps":
        return s.main_guard(lambda: steps(args[1], args[2], args[3], int(args[4]) if len(args) > 4 else 300,
                                          int(args[5]) if len(args) > 5 else 2))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
