#!/usr/bin/python3
"""Seeded random sessions of debuggers of the remote XOBA server of the
sample platform (toy_platform -I -S -p on spin.elf, one or two cores, a
real SystemC kernel), with a Tarvo client beside them.

xoba_random_sessions.py PLATFORM PROGRAMS SCRATCH [TSAN]
    PYX_XOBA_SESSIONS_SEED   the seed (unset: one from the clock); printed
    PYX_XOBA_SESSIONS_SECONDS how long the sessions run (default 45), after
                             a warm-up of a fifth of that (at least 8 s)

Five debugger actors draw from: connect, bind and attach; leave (close or
reset, idle, with calls outstanding, in the middle of a frame); register
reads; memory reads and writes of up to a few MiB (a region of their own,
whose content they check); breakpoints set and cleared at the program's two
addresses; and, holding the one run-control token, a step, a step and at
once a stop (by the same debugger or a second one), a continue and later a
stop, a step or a continue and then leaving once it is answered. A burst of
reads larger than a socket takes is made while every other actor pauses.
Now and then an actor starts a connection that announces a frame of up to
64 MiB, sends a few bytes of it now and then, and leaves before its end
(at most four such connections at once), and a debugger steps or stops and
leaves right after its stop is answered.
Holding the token, an actor also removes its callbacks the moment a notice
of its step reaches it, and adds them again.
A Tarvo actor writes the PC now and then and, holding the token, holds a
synchronous event of the core unanswered for a while (the simulation thread
waits for it): the event of a run, or of the instruction of a debugger's
step. While it holds: a debugger's call waits for the simulation thread (a
breakpoint set, a register read or write, a memory read or write), another
debugger may leave while its own such call waits, a debugger asks for a stop
(and may leave right after asking), and new debuggers connect and call;
meanwhile every other actor goes on, and its calls wait as well.

Invariants:
- every frame a debugger gets is its own (answers to its own calls, once;
  callbacks only once attached);
- nothing stays half sent: every answer arrives whole within its time-out;
- a step runs one instruction (nothing stops it first here: its one
  instruction ends it before any breakpoint can);
- once a stop is answered and the mode is Stop, no step is pending: the next
  step is accepted and runs one instruction, and nothing runs late;
- the host's resident size stays below the bound (the issue's 1.4 GiB;
  with TSAN three times that, for the thread sanitizer's shadow);
- once all have left, threads, descriptors and memory are back where they
  were after the warm-up (within margins), and what the server holds for
  its debuggers is back to 0 (the line it prints with XOBA_COMM_LOG=1 when
  its last debugger has left);
- every stop and every attach (greeting, bind, version, callbacks) is
  answered within STOP_SECONDS, whatever other debuggers' calls wait for:
  also while an instruction waits in the Tarvo client's synchronous event,
  and so is a mode query of a debugger that connects then; the call that
  waited gets its own answer once the event is let go, with its effect;
- once its removal of its callbacks is answered, a debugger gets no
  callback until it adds them again.
Prints "seed N", then "OK <calls>" or the failures (exit status 1).
"""
import os
import random
import re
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
# Core memory: the lower half holds the program, the upper half is RAM. The
# first SHARED bytes of the RAM hold a pattern nobody writes after the
# start; each actor writes only its own slice after it.
MEMORY = 32 * MIB
RAM = MEMORY // 2
SHARED = 12 * MIB
ACTORS = 5
SLICE = (RAM - SHARED) // ACTORS // 4096 * 4096
BOUND_MIB = 1434
TSAN_FACTOR = 3
MARGINS = (64, 3, 6)
CALL_SECONDS = 30.0
# A stop is answered at once whatever the simulation thread or another
# debugger's call waits for, and an attach is four round trips: the bound
# leaves room for a loaded machine and a sanitized host.
STOP_SECONDS = 1.0
STEP_ARGS = struct.pack("<I", 1) + b"\0\0"
# The sample core's 128-bit V0, which no instruction uses.
V0 = 8
REMOVE_CALLBACK = 5
PATTERN = bytes(range(251)) * (SHARED // 251 + 1)

# The first failures of each kind tell the story; the rest are counted.
counts = {}
counts_lock = threading.Lock()


def violation(kind, text):
    with counts_lock:
        counts[kind] = counts.get(kind, 0) + 1
        first = counts[kind] <= 3
    if first:
        s.failure("[%s] %s" % (kind, text))
    else:
        with s._lock:
            s.failures.append(text)


class Quiet:
    """Ops share it; a burst takes it alone, so that no other debugger's
    traffic wakes the host's receiver thread meanwhile."""

    def __init__(self):
        self.cond = threading.Condition()
        self.shared = 0
        self.alone = False

    def enter(self):
        with self.cond:
            while self.alone:
                self.cond.wait()
            self.shared += 1

    def leave(self):
        with self.cond:
            self.shared -= 1
            self.cond.notify_all()

    def enter_alone(self, seconds=5.0):
        deadline = time.monotonic() + seconds
        with self.cond:
            if self.alone:
                return False
            self.alone = True
            self.shared -= 1  # the caller's own share
            while self.shared > 0:
                if not self.cond.wait(max(0.0, deadline - time.monotonic())):
                    self.shared += 1
                    self.alone = False
                    self.cond.notify_all()
                    return False
            return True

    def leave_alone(self):
        with self.cond:
            self.alone = False
            self.shared += 1
            self.cond.notify_all()


class World:
    def __init__(self, host, seed, cores, phase_end):
        self.host = host
        self.seed = seed
        self.cores = cores
        self.end = phase_end
        self.token = threading.Lock()
        self.quiet = Quiet()
        self.tags = iter(range(1000, 1 << 30, 1))
        self.tags_lock = threading.Lock()
        self.calls = 0
        self.ops = {}
        self.tricklers = []
        # The longest a stop and an attach took, all told and while a
        # synchronous event was held.
        self.longest = {}

    def timed(self, kind, who, took):
        """A stop's or an attach's time, against the bound."""
        with self.tags_lock:
            self.longest[kind] = max(self.longest.get(kind, 0.0), took)
        if took > STOP_SECONDS:
            violation("slow " + kind.split(" ")[0], "%s: %s took %.2f s (bound %.1f s)" % (who, kind, took,
                                                                                        STOP_SECONDS))

    def attach(self, core, held=False, **kw):
        """A new debugger greeted and attached to core, timed."""
        started = time.monotonic()
        d = s.Debugger(self.host.xoba, self.tag(), timeout=CALL_SECONDS, **kw)
        d.attach(core)
        self.timed("attach while held" if held else "attach", d.who, time.monotonic() - started)
        return d

    def stop(self, d, held=False):
        """A stop, timed; its status."""
        seq = d.start(s.STOP)
        st = s.words(d.wait(seq), 1)[0]
        self.timed("stop while held" if held else "stop", d.who, d.took(seq))
        if st != s.STATUS_OK:
            violation("stop", "%s: a stop is refused" % d.who)
        return st

    def tally(self, name):
        with self.tags_lock:
            self.ops[name] = self.ops.get(name, 0) + 1

    def tag(self):
        with self.tags_lock:
            return next(self.tags)


def ensure_stopped(w, d):
    """Whatever the last holder of the token left running is stopped."""
    w.stop(d)
    d.wait_stopped()


def ran(d, before):
    return d.count() - before


def held_again(d, what):
    """Frames until the mode changes that end a run reached d (its callbacks
    were emptied before the run was asked for): to Run, then to Stop or Bpt."""
    deadline = time.monotonic() + CALL_SECONDS
    while True:
        modes = [s.words(body, 1)[0] for cid, body in d.callbacks if cid == s.MODE_CHANGE]
        if s.MODE_RUN in modes and any(m in (s.MODE_STOP, s.MODE_BPT) for m in modes[modes.index(s.MODE_RUN):]):
            break
        if time.monotonic() > deadline:
            violation("run", "%s: %s: no run that ends within %.0f s (mode changes %r)" %
                      (d.who, what, CALL_SECONDS, modes))
            return False
        d.drain(0.02)
    d.wait_stopped()
    return True


def one_step(d, what):
    """A step that nothing stops first: accepted, one instruction."""
    before = d.count()
    d.callbacks = []
    st = s.words(d.call(s.SINGLE_STEP, STEP_ARGS), 1)[0]
    if st == s.STATUS_TARGET_BUSY:
        # What runs then tells a pending step (mode Stop) from a run that
        # began after the stop (mode Run).
        violation("step pending", "%s: %s: refused as busy with no step pending and the mode Stop "
                  "(now mode and status %r, instructions %d, then %d)" % (d.who, what, d.mode(), before, d.count()))
        return
    if st != s.STATUS_OK:
        violation("step", "%s: %s: status %d" % (d.who, what, st))
        return
    if held_again(d, what):
        n = ran(d, before)
        if n != 1:
            violation("one instruction", "%s: %s ran %d instructions (PC now %d)" % (d.who, what, n, d.pc()))


class Actor(threading.Thread):
    def __init__(self, world, index, rng):
        super().__init__(daemon=True)
        self.w = world
        self.i = index
        self.rng = rng
        self.d = None
        self.partner = None
        self.core = "top.core0"
        self.bpts = []
        self.mine = None
        self.base = RAM + SHARED + index * SLICE

    # -- connections

    def connect(self):
        self.core = "top.core%d" % self.rng.randrange(self.w.cores)
        self.d = self.w.attach(self.core, rcvbuf=self.rng.choice((None, None, 32768)))
        self.bpts = []
        self.mine = None

    def drop(self, d, reset):
        try:
            d.leave(reset)
        except OSError:
            pass

    def leave(self):
        d, self.d = self.d, None
        how = self.rng.randrange(4)
        if how == 1:
            for _ in range(self.rng.randint(1, 3)):
                d.read_start(RAM, self.rng.randint(1, 4) * MIB)
        elif how == 2:
            data = PATTERN[:MIB]
            body = struct.pack("<IIII", 3, d.seq + 1, 0, s.MEM_WRITE) + s.addr(0, self.base) + \
                struct.pack("<II", len(data), 1)
            d.sock.sendall(struct.pack("<i", len(body) + len(data) + 1) + body + data[:len(data) // 2])
        elif how == 3:
            # Over the shared pattern with itself: a call of a debugger that
            # left may still run after its actor's next debugger wrote its
            # own slice, calls of two connections having no order.
            at = self.rng.randrange(0, SHARED - SLICE, 4)
            d.write_start(RAM + at, PATTERN[at:at + SLICE])
        self.drop(d, self.rng.random() < 0.5)
        if self.partner is not None:
            self.drop(self.partner, False)
            self.partner = None

    def forget(self):
        for d in (self.d, self.partner):
            if d is not None:
                self.drop(d, True)
        self.d = self.partner = None

    # -- the ops

    def op_regs(self):
        regs = b"".join(struct.pack("<I", n) + bytes(16) + struct.pack("<HBI", 0, 0, 0) for n in range(5))
        p = self.d.call(s.REG_READ, struct.pack("<I", 5) + regs + b"\0")
        s.check("%s: register read" % self.d.who, (s.words(p, 1)[0], s.words(p, 1, len(p) - 4)[0]), (5, 0))

    def op_read(self):
        size = self.rng.choice((64, 4096, 65536, MIB, 3 * MIB))
        at = self.rng.randrange(0, SHARED - size, 4)
        body = self.d.wait(self.d.read_start(RAM + at, size))
        want = PATTERN[at:at + size]
        if body[4:-4] != want or s.words(body, 1, len(body) - 4)[0] != 0:
            violation("content", "%s: read of %d bytes at %#x: not the memory's content" % (self.d.who, size, at))

    def op_write(self):
        size = self.rng.choice((16, 4096, SLICE))
        data = bytes([self.rng.randrange(256)]) * size
        got = self.d.wait(self.d.write_start(self.base, data))
        if got == struct.pack("<II", size, 0):
            self.mine = data
        else:
            violation("write", "%s: write of %d bytes answered %r" % (self.d.who, size, got[:8]))
            self.mine = None
        if self.mine is not None and self.rng.random() < 0.5:
            body = self.d.wait(self.d.read_start(self.base, size))
            if body[4:-4] != self.mine:
                violation("content", "%s: its own slice reads back other bytes" % self.d.who)

    def op_bpt(self):
        if self.core != "top.core0":
            return self.op_regs()
        if self.bpts and self.rng.random() < 0.5:
            b = self.bpts.pop(self.rng.randrange(len(self.bpts)))
            st = self.d.clear_bpt(b)
            if st != s.STATUS_OK:
                violation("breakpoint", "%s: clearing its breakpoint %d: status %d" % (self.d.who, b, st))
        elif len(self.bpts) < 2:
            # The program's two addresses, or one it never reaches.
            self.bpts.append(self.d.set_bpt(self.rng.choice((0, 4, 8))))

    def op_burst(self):
        """Reads larger than the socket takes, at once, and nothing sent until
        all are answered; every other actor pauses meanwhile."""
        if not self.w.quiet.enter_alone():
            return
        try:
            d = self.d
            d.pace = (65536, self.rng.choice((0, 0.0002, 0.0006, 0.001, 0.002)))
            asked = []
            for _ in range(self.rng.randint(2, 3)):
                size = self.rng.randint(4 * MIB, 8 * MIB)
                at = self.rng.randrange(0, SHARED - size, 4)
                asked.append((d.read_start(RAM + at, size), at, size))
            for seq, at, size in asked:
                try:
                    body = d.wait(seq, 10.0)
                except s.Silent as exc:
                    violation("half sent", "%s: an answer of %d bytes: %s" % (d.who, size, exc))
                    self.d = None
                    self.drop(d, True)
                    return
                if body[4:-4] != PATTERN[at:at + size]:
                    violation("content", "%s: burst read at %#x: not the memory's content" % (d.who, at))
            d.pace = (1 << 20, 0.0)
        finally:
            self.w.quiet.leave_alone()

    def op_trickle(self):
        """A connection that announces a long frame, trickles a few bytes of
        it in the background and leaves before its end."""
        with self.w.tags_lock:
            self.w.tricklers = [t for t in self.w.tricklers if t.is_alive()]
            if len(self.w.tricklers) >= 4:
                return
            t = Trickler(self.w, random.Random(self.rng.randrange(1 << 30)))
            self.w.tricklers.append(t)
        t.start()

    def op_stop_leave(self):
        """A stop (after a step or not) from a debugger that leaves as soon as
        it is answered; the next one connects at once."""
        if self.core != "top.core0" or not self.w.token.acquire(timeout=1.0):
            return self.op_regs()
        try:
            d = self.d
            ensure_stopped(self.w, d)
            if self.rng.random() < 0.5:
                d.call(s.SINGLE_STEP, STEP_ARGS)
            self.w.stop(d)
            self.d = None
            self.drop(d, self.rng.random() < 0.5)
            if self.partner is not None:
                self.drop(self.partner, False)
                self.partner = None
            self.connect()
            if self.core == "top.core0":
                ensure_stopped(self.w, self.d)
                one_step(self.d, "the step after a debugger stopped and left")
        finally:
            self.w.token.release()

    def op_unhook(self):
        """Holding the token: a step, and the moment its first notice comes
        the debugger removes its callbacks; once the removal is answered no
        callback reaches it until it adds them again, and then the next
        step's notices do."""
        if self.core != "top.core0" or not self.w.token.acquire(timeout=1.0):
            return self.op_regs()
        try:
            d = self.d
            ensure_stopped(self.w, d)
            d.drain(0.0)
            d.callbacks = []
            step = d.start(s.SINGLE_STEP, STEP_ARGS)
            deadline = time.monotonic() + CALL_SECONDS
            while not any(cid == s.MODE_CHANGE for cid, _ in d.callbacks):
                d.take(d.frame(max(0.001, deadline - time.monotonic())))
            if s.words(d.call(REMOVE_CALLBACK), 1)[0] != s.STATUS_OK:
                violation("unhook", "%s: removing its callbacks inside a notice: refused" % d.who)
            seen = len(d.callbacks)
            d.wait(step)
            d.wait_stopped()
            d.drain(0.05)
            if len(d.callbacks) != seen:
                violation("unhook", "%s: %d callbacks after its removal of them was answered" %
                          (d.who, len(d.callbacks) - seen))
            if s.words(d.call(s.ADD_CALLBACK, bytes([1] * 16)), 1)[0] != s.STATUS_OK:
                violation("unhook", "%s: adding its callbacks again: refused" % d.who)
            one_step(d, "a step once its callbacks were removed in a notice and added again")
        finally:
            self.w.token.release()

    def op_control(self):
        """Run control of core0, holding the token."""
        if self.core != "top.core0" or not self.w.token.acquire(timeout=1.0):
            return self.op_regs()
        try:
            d = self.d
            ensure_stopped(self.w, d)
            what = self.rng.randrange(10)
            self.w.tally("control %d" % what)
            if what <= 1:
                one_step(d, "a step")
            elif what <= 6:
                self.step_then_stop()
            elif what == 7:
                d.callbacks = []
                st = s.words(d.call(s.CONTINUE), 1)[0]
                if st != s.STATUS_OK:
                    violation("continue", "%s: continue: status %d" % (d.who, st))
                time.sleep(self.rng.random() * 0.05)
                ensure_stopped(self.w, d)
                one_step(d, "the step after a continue and a stop")
            elif what == 8:
                # Gone once the run is answered: a call of a debugger that
                # left may still run later, after the token has passed on.
                d.call(self.rng.choice((s.SINGLE_STEP, s.CONTINUE)), STEP_ARGS)
                self.d = None
                self.drop(d, self.rng.random() < 0.5)
            else:
                if self.partner is None:
                    self.partner = self.w.attach("top.core0")
                one_step(self.partner, "a second debugger's step")
                self.partner.callbacks = []
        finally:
            self.w.token.release()

    def step_then_stop(self):
        d = self.d
        if self.partner is None:
            self.partner = self.w.attach("top.core0")
        stopper = self.rng.choice((d, self.partner))
        before = d.count()
        step_seq = d.start(s.SINGLE_STEP, STEP_ARGS)
        # Calls on two connections have no order until one is answered: a
        # second debugger's stop goes once the step is answered (its run
        # asked for, maybe not begun), else it may come first and the step
        # rightly run after it.
        first = None if stopper is d else s.words(d.wait(step_seq), 1)[0]
        stop_seq = stopper.start(s.STOP)
        if first is None:
            first = s.words(d.wait(step_seq), 1)[0]
        if first != s.STATUS_OK:
            violation("step", "%s: the step before a stop: status %d" % (d.who, first))
        if s.words(stopper.wait(stop_seq), 1)[0] != s.STATUS_OK:
            violation("stop", "%s: a stop is refused" % stopper.who)
        self.w.timed("stop", stopper.who, stopper.took(stop_seq))
        stopper.wait_stopped()
        n = ran(d, before)
        if n not in (0, 1):
            violation("one instruction", "%s: a step stopped at once ran %d instructions" % (d.who, n))
        after = d.count()
        one_step(d, "the step after a step and a stop (%s)" % ("same" if stopper is d else "partner"))
        time.sleep(0.01)
        late = ran(d, after)
        if late > 1:
            violation("late", "%s: %d instructions ran after one step that followed a stop" % (d.who, late))
        self.partner.callbacks = []

    def run(self):
        ops = [(self.op_regs, 3), (self.op_read, 4), (self.op_write, 3), (self.op_bpt, 2), (self.op_control, 6),
               (self.op_burst, 1), (self.leave, 1), (self.op_trickle, 2), (self.op_stop_leave, 1), (self.op_unhook, 1)]
        total = sum(wt for _, wt in ops)
        while time.monotonic() < self.w.end:
            self.w.quiet.enter()
            try:
                if self.d is None:
                    self.connect()
                    continue
                x = self.rng.randrange(total)
                for op, wt in ops:
                    if x < wt:
                        self.w.tally(op.__name__)
                        op()
                        break
                    x -= wt
                if self.d is not None:
                    self.d.callbacks = []
                    if self.partner is not None:
                        self.partner.drain(0.0)
                        self.partner.callbacks = []
                self.w.calls += 1
            except s.Silent as exc:
                kind = "half sent" if "half sent" in str(exc) else "no answer"
                violation(kind, str(exc))
                self.forget()
            except (s.Closed, OSError) as exc:
                violation("closed", "actor %d: %s" % (self.i, exc))
                self.forget()
            finally:
                self.w.quiet.leave()
        for d in (self.d, self.partner):
            if d is not None:
                self.drop(d, False)
        self.d = self.partner = None


class Trickler(threading.Thread):
    """A connection that announces a frame of up to 64 MiB and sends a few
    bytes of it now and then, well within the frame time, for a few seconds;
    it leaves before the frame ends."""

    def __init__(self, world, rng):
        super().__init__(daemon=True)
        self.w = world
        self.rng = rng

    def run(self):
        try:
            sock = socket.create_connection(("127.0.0.1", self.w.host.xoba), timeout=CALL_SECONDS)
            greet = b""
            while len(greet) < 12:
                chunk = sock.recv(12 - len(greet))
                if not chunk:
                    raise s.Closed("trickler: no greeting")
                greet += chunk
            size = self.rng.choice((64 * MIB, 64 * MIB, 64 * MIB, 16 * MIB))
            sock.sendall(struct.pack("<i", size) + struct.pack("<II", 0, 1))
            until = time.monotonic() + 1.0 + 3.0 * self.rng.random()
            while time.monotonic() < until and time.monotonic() < self.w.end:
                time.sleep(0.2 + 0.3 * self.rng.random())
                sock.sendall(bytes(self.rng.randint(1, 16)))
            if self.rng.random() < 0.5:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
        except (s.Closed, OSError) as exc:
            violation("trickler", "a trickling connection: %s" % exc)


class TarvoActor(threading.Thread):
    """Writes the core's PC now and then; holding the token, holds a
    synchronous event of the core unanswered for a while."""

    def __init__(self, world, rng):
        super().__init__(daemon=True)
        self.w = world
        self.rng = rng

    def run(self):
        try:
            c = dsl.Client("json", self.w.host.tarvo, self.w.tag())
            c.register()
            core = c.core()
            pc = {r["name"]: r["rscId"] for r in c.call(core, "resource_getList")}["PC"]
            control = self.w.attach("top.core0")
            while time.monotonic() < self.w.end:
                time.sleep(self.rng.random() * 0.5)
                self.w.quiet.enter()
                try:
                    self.once(c, core, pc, control)
                finally:
                    self.w.quiet.leave()
            c.leave(False)
            control.leave()
        except dsl.PEER_ERRORS + (s.Closed, s.Silent) as exc:
            violation("tarvo", "the Tarvo actor: %s" % exc)

    def hold(self, holder, core, control, step):
        """A synchronous stream of the core's instructions whose first event
        is left unanswered, of a run or of the instruction of control's
        step; False when a breakpoint at the PC ended the run before any
        instruction."""
        holder.stream(core, "INST", sync=True)
        holder.answer_events = False
        if step:
            st = s.words(control.call(s.SINGLE_STEP, STEP_ARGS), 1)[0]
            if st != s.STATUS_OK:
                violation("step", "%s: a step whose instruction is to be held: status %d" % (control.who, st))
                return False
        else:
            holder.run()
        deadline = time.monotonic() + 5.0
        while not holder.held:
            m = holder.wire.next(deadline)
            if m is None:
                if control.mode()[0] not in (s.MODE_STOP, s.MODE_BPT):
                    violation("tarvo", "no synchronous event of a running core within 5 s")
                return False
            holder.take(m)
        return True

    def once(self, c, core, pc, control):
        control.drain(0.0)
        control.callbacks = []
        if self.rng.random() < 0.7:
            c.call(core, "resource_write", {"rscIds": [pc], "data": [self.rng.choice((0, 4))]})
            return
        # Waits for the token as the debugger actors do: taken only when it
        # is free, the busy actors would leave the hold to a few a run.
        if not self.w.token.acquire(timeout=1.0):
            return
        self.w.tally("tarvo_hold")
        try:
            ensure_stopped(self.w, control)
            holder = dsl.Client("json", self.w.host.tarvo, self.w.tag())
            holder.register()
            stopping = None
            step = self.rng.random() < 0.5
            if self.hold(holder, core, control, step):
                if self.rng.random() < 0.6:
                    stopping = self.while_held("a step's" if step else "a run's")
                time.sleep(0.5 + 1.5 * self.rng.random())
            holder.leave(self.rng.random() < 0.5)
            if stopping is not None:
                stopping.join(CALL_SECONDS * 2)
            ensure_stopped(self.w, control)
            one_step(control, "a step after a synchronous event was held")
        finally:
            self.w.token.release()

    def while_held(self, what):
        """While the event is held, on a thread of its own (the hold ends
        when the Tarvo actor lets go): a debugger whose call waits for the
        simulation thread; maybe one that leaves while its own such call
        waits; a stop, by a debugger that waits for its answer or one that
        leaves at once; a newcomer's attach and mode query. Then the waiting
        call's own answer, and its effect."""
        rng = random.Random(self.rng.randrange(1 << 30))
        w = self.w

        def run():
            try:
                waiter = w.attach("top.core0", True)
                kind, seq, effect = waiting_call(waiter, rng)
                w.tally("held " + kind)
                if rng.random() < 0.5:
                    leaver = w.attach("top.core0", True)
                    w.tally("held leaver's " + waiting_call(leaver, rng, LEAVERS_CALLS)[0])
                    leaver.leave(rng.random() < 0.5)
                d = w.attach("top.core0", True)
                if rng.random() < 0.5:
                    d.start(s.STOP)
                else:
                    w.tally("held stop")
                    w.stop(d, True)
                d.leave(rng.random() < 0.5)
                newcomer = w.attach("top.core0", True)
                seq_mode = newcomer.start(s.GET_MODE)
                newcomer.wait(seq_mode)
                w.timed("mode query beside a held event", newcomer.who, newcomer.took(seq_mode))
                newcomer.leave()
                effect(waiter.wait(seq))
                waiter.leave()
            except (s.Closed, s.Silent, OSError) as exc:
                violation("held", "beside %s held event: %s" % (what, exc))

        t = threading.Thread(target=run, daemon=True)
        t.start()
        return t


WAITING_CALLS = ("breakpoint", "register read", "register write", "memory read", "memory write")
# A debugger that leaves leaves no breakpoint behind, and writes no V0 that
# the one whose call waits reads back.
LEAVERS_CALLS = ("register read", "memory read", "memory write")


def waiting_call(d, rng, kinds=WAITING_CALLS):
    """A call of d that waits for the simulation thread while the core is
    held: its kind, its sequence number, and the check of its answer and
    effect. It changes nothing another actor sees: a breakpoint where the
    program never goes (cleared again), V0 (no instruction uses it), the
    shared pattern written over with itself."""
    kind = rng.choice(kinds)
    at = rng.randrange(0, SHARED - 65536, 4)
    want = PATTERN[at:at + 65536]
    if kind == "breakpoint":
        def effect(p):
            if s.words(p, 1, 4)[0] != s.STATUS_OK or d.clear_bpt(s.words(p, 1)[0]) != s.STATUS_OK:
                violation("held call", "%s: a breakpoint set while the core was held: %r" % (d.who, p[:8]))
        return kind, d.start(s.BPT_SET, s.bpt_request(8)), effect
    if kind == "register read":
        regs = b"".join(struct.pack("<I", n) + bytes(16) + struct.pack("<HBI", 0, 0, 0) for n in range(5))

        def effect(p):
            if (s.words(p, 1)[0], s.words(p, 1, len(p) - 4)[0]) != (5, 0):
                violation("held call", "%s: a register read while the core was held: %r" % (d.who, p[:8]))
        return kind, d.start(s.REG_READ, struct.pack("<I", 5) + regs + b"\0"), effect
    if kind == "register write":
        value = rng.randrange(1 << 32)
        regs = struct.pack("<IQQHBI", V0, value, 0, 0, 0, 0)

        def effect(p):
            back = d.call(s.REG_READ, struct.pack("<I", 1) + struct.pack("<I", V0) + bytes(16) +
                          struct.pack("<HBI", 0, 0, 0) + b"\0")
            if p != struct.pack("<II", 1, 0) or struct.unpack_from("<Q", back, 8)[0] != value:
                violation("held call", "%s: a register write while the core was held: %r" % (d.who, p[:8]))
        return kind, d.start(s.REG_WRITE, struct.pack("<I", 1) + regs + struct.pack("<I", 0)), effect
    if kind == "memory read":
        def effect(p):
            if p[4:-4] != want or s.words(p, 1, len(p) - 4)[0] != 0:
                violation("content", "%s: a read while the core was held: not the memory's content" % d.who)
        return kind, d.read_start(RAM + at, len(want)), effect

    def effect(p):
        if p != struct.pack("<II", len(want), 0):
            violation("held call", "%s: a write while the core was held answered %r" % (d.who, p[:8]))
    return kind, d.write_start(RAM + at, want), effect


def phase(host, seed, cores, seconds, rng):
    world = World(host, seed, cores, time.monotonic() + seconds)
    actors = [Actor(world, i, random.Random(rng.randrange(1 << 30))) for i in range(ACTORS)]
    actors.append(TarvoActor(world, random.Random(rng.randrange(1 << 30))))
    for a in actors:
        a.start()
    deadline = time.monotonic() + seconds + 4 * CALL_SECONDS
    for a in actors:
        a.join(max(0.0, deadline - time.monotonic()))
        if a.is_alive():
            violation("no answer", "an actor still waits %.0f s after the end" % (4 * CALL_SECONDS))
    for t in list(world.tricklers):
        t.join(max(0.0, deadline - time.monotonic()))
    note("ops: %s" % ", ".join("%s %d" % kv for kv in sorted(world.ops.items())))
    note("the longest (bound %.1f s): %s" % (STOP_SECONDS, ", ".join("%s %.3f s" % kv for kv in
                                                                  sorted(world.longest.items()))))
    return world.calls


HELD = re.compile(r"no debugger connected; the server holds ([0-9]+) bytes for its debuggers")


def held_back_to_zero(host):
    """What the server holds for its debuggers, once all have left: 0. Calls
    of debuggers that left may still be run, so a probe connects and leaves
    until the line the server prints then says 0, for at most a call's time."""
    deadline = time.monotonic() + CALL_SECONDS
    tag = 900
    while True:
        said = HELD.findall(host.text())
        if said and said[-1] == "0":
            return
        if time.monotonic() > deadline:
            violation("held", "once all have left the server holds %s bytes for its debuggers" %
                      (said[-1] if said else "an unknown number of"))
            return
        tag += 1
        s.Debugger(host.xoba, tag, timeout=CALL_SECONDS).leave()
        time.sleep(0.2)


def sessions(platform, programs, scratch, tsan):
    seed = int(os.environ.get("PYX_XOBA_SESSIONS_SEED") or int(time.time() * 1000) % 1000000)
    seconds = float(os.environ.get("PYX_XOBA_SESSIONS_SECONDS") or 45)
    rng = random.Random(seed)
    cores = 1 + rng.randrange(2)
    note("seed %d: %d core(s), %.0f s (set PYX_XOBA_SESSIONS_SEED=%d to draw the same sessions)" %
         (seed, cores, seconds, seed))
    limit = BOUND_MIB * (TSAN_FACTOR if tsan else 1)
    host = s.Host(platform, programs, scratch, mem_size=MEMORY, cores=cores,
                  env={"TARVO_TCP_SYNC_EVENT_TIMEOUT": "20000", "XOBA_COMM_LOG": "1"})
    calls = 0
    try:
        setup = s.Debugger(host.xoba, 1, timeout=CALL_SECONDS)
        setup.attach()
        setup.stop()
        for c in range(cores):
            d = setup if c == 0 else s.Debugger(host.xoba, 2 + c, timeout=CALL_SECONDS)
            if c:
                d.attach("top.core%d" % c)
            s.check("the shared pattern", d.wait(d.write_start(RAM, PATTERN[:SHARED])), struct.pack("<II", SHARED, 0))
            if c:
                d.leave()
        setup.leave()
        watch = s.PeakWatch(host.pid)
        watch.start()
        calls += phase(host, seed, cores, max(8.0, seconds / 5), rng)
        time.sleep(1.5)
        base = s.resources(host.pid)
        note("resources: after the warm-up: %d MiB resident, %d threads, %d descriptors" % base)
        calls += phase(host, seed, cores, seconds, rng)
        peak = watch.stop()
        note("resources: peak %d MiB resident (bound %d MiB)" % (peak, limit))
        if peak > limit:
            violation("memory", "the host's resident size reached %d MiB (bound %d MiB)" % (peak, limit))
        s.check_flat(host.pid, base, MARGINS, "once all have left")
        held_back_to_zero(host)
        host.check_clean()
    finally:
        host.kill()
    for text in dsl.failures:
        s.failure(text)
    if counts:
        note("violations by kind: %s (seed %d)" % (", ".join("%s %d" % kv for kv in sorted(counts.items())), seed))
    return calls


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in ([], ["TSAN"]):
        print(__doc__)
        return 2
    socket.setdefaulttimeout(CALL_SECONDS)
    return s.main_guard(lambda: sessions(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:] == ["TSAN"]))


if __name__ == "__main__":
    sys.exit(main())
