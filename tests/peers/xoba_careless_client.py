#!/usr/bin/python3
"""Careless debuggers for the remote XOBA server of the sample platform
(toy_platform --xoba-server, the core "top.core0" running a program that does
not end), written with the framing and calls of xoba_remote_client.py.

Usage: xoba_careless_client.py PORT [--pid PID] SCENARIO...
Scenarios, run in the order given, each followed by a check that a new
debugger is still served at once:
  churn      two debuggers step while four others register and reset their
             connections, for a few seconds
  leave      debuggers that leave at each step of a session
  loop       connect and leave in a loop
  two        two debuggers step and run one target; both see every mode change
  nonreader  one debugger asks for 32 MiB reads and never reads; another is
             served meanwhile, and the first loses its connection
  flooder    a debugger that has not bound its channel asks for target lists
             without reading them; another is served meanwhile
  hold       three debuggers stay (one with the core running, one bound, one
             that does not read); prints HOLDING, then waits until the server
             closes all three and prints CLOSED 3
  shutdown   selects the simulation on the broker channel and shuts it down
  keep       XOBA_SHUTDOWN without the shutdown flag releases the selected
             simulation, which stays selected: its targets are still listed
  bypass     the core's own bypass commands, sent with the length that
             counts their terminating zero, reach the core: it answers them
With --pid, the host's descriptors and threads are the same (give or take
two descriptors) before the first scenario and after the last.
Prints OK and exits 0 when every check held.
"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xoba_remote_client import Debugger, addr, check, fail, words  # noqa: E402

CORE = "top.core0"
STEP = struct.pack("<I", 1) + b"\0\0"
BIG = 32 << 20
# A step or a continue while the core still carries out an earlier step may
# answer TargetBusy; both it and OK are the target's answers.
RUN_ANSWERS = (struct.pack("<I", 0), struct.pack("<I", 8))


def bound(port, version=True, callbacks=True, enables=None):
    d = Debugger("127.0.0.1", port)
    d.bind(CORE)
    check(d.frame(5) == struct.pack("<II", 7, 0), "bind")
    if version:
        check(d.bypass("TVDI_VERSION 7.1") == struct.pack("<I", 0), "version")
        d.wrapped = True
    if callbacks:
        check(d.call(4, enables or bytes([1] * 16)) == struct.pack("<I", 0), "addcallback")
    return d


def reset(sock):
    """Leaves as a crashed debugger does: the connection is reset."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def served(port, what):
    """A new debugger is greeted, answered and bound, and reads the core's
    registers, every answer within 5 s."""
    start = time.monotonic()
    d = Debugger("127.0.0.1", port)
    d.send(struct.pack("<II", 0, 3))
    check(d.frame(5) == struct.pack("<III", 0, 3, 0), "heartbeat after %s" % what)
    d.bind(CORE)
    check(d.frame(5) == struct.pack("<II", 7, 0), "bind after %s" % what)
    check(d.bypass("TVDI_VERSION 7.1") == struct.pack("<I", 0), "version after %s" % what)
    d.wrapped = True
    regs = b"".join(struct.pack("<I", n) + bytes(16) + struct.pack("<HBI", 0, 0, 0) for n in range(5))
    p = d.call(31, struct.pack("<I", 5) + regs + b"\0")
    check(words(p, 1)[0] == 5 and words(p, 1, len(p) - 4)[0] == 0, "register read after %s: %r" % (what, p[:8]))
    d.sock.close()
    check(time.monotonic() - start < 5, "serving after %s took %.1f s" % (what, time.monotonic() - start))


def churn(port):
    end = time.monotonic() + 4
    errors = []
    counts = [0, 0]

    def stepper():
        try:
            d = bound(port, enables=bytes(16))
            while time.monotonic() < end:
                check(d.call(15, STEP) in RUN_ANSWERS, "step")
                counts[0] += 1
            d.sock.close()
        except BaseException as e:  # noqa: B036 - a thread reports every end
            errors.append("stepper: %r" % (e,))

    def leaver():
        try:
            while time.monotonic() < end:
                d = bound(port)
                reset(d.sock)
                counts[1] += 1
        except BaseException as e:  # noqa: B036
            errors.append("leaver: %r" % (e,))

    threads = [threading.Thread(target=stepper) for _ in range(2)] + [threading.Thread(target=leaver) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not errors, "churn: %s" % errors[:3])
    check(counts[0] >= 10 and counts[1] >= 10, "churn made %d steps and %d leaves" % tuple(counts))


def leave(port):
    def greeting():
        reset(Debugger("127.0.0.1", port).sock)

    def nothing():
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        reset(s)

    def half_length():
        d = Debugger("127.0.0.1", port)
        d.sock.sendall(b"\x08\x00")
        reset(d.sock)

    def half_frame():
        d = Debugger("127.0.0.1", port)
        d.sock.sendall(struct.pack("<iII", 100, 0, 1))
        reset(d.sock)

    def request():
        d = Debugger("127.0.0.1", port)
        for cid in (1, 2, 4, 9, 11):
            d.send(struct.pack("<II", 0, cid))
        reset(d.sock)

    def bind():
        d = Debugger("127.0.0.1", port)
        d.bind(CORE)
        reset(d.sock)

    def version():
        d = bound(port, callbacks=False)
        reset(d.sock)

    def callbacks():
        d = bound(port)
        reset(d.sock)

    def step_unanswered():
        d = bound(port)
        d.send_call(15, STEP)
        reset(d.sock)

    def step_answered():
        d = bound(port)
        check(d.call(15, STEP) in RUN_ANSWERS, "step")
        reset(d.sock)

    def running():
        d = bound(port)
        check(d.call(17) in RUN_ANSWERS, "continue")
        reset(d.sock)

    def stopped():
        d = bound(port)
        check(d.call(17) in RUN_ANSWERS, "continue")
        check(d.call(18) == struct.pack("<I", 0), "stop")
        reset(d.sock)

    def memory_read():
        d = bound(port)
        d.send_call(25, addr(0, 0) + struct.pack("<II", 8 << 20, 1) + b"\0")
        reset(d.sock)

    def memory_write():
        d = bound(port)
        d.send_call(24, addr(0, 0x8000) + struct.pack("<II", 1 << 20, 1) + bytes(1 << 20) + b"\0")
        reset(d.sock)

    def mid_call():
        d = bound(port)
        d.seq += 1
        d.sock.sendall(struct.pack("<iIIII", 40, 3, d.seq, 0, 25))
        reset(d.sock)

    def many_calls():
        # More calls than may wait for their answers: the server may close
        # the connection before all are sent.
        d = bound(port)
        try:
            for _ in range(100):
                d.send_call(14)
        except OSError:
            pass
        reset(d.sock)

    def removed():
        d = bound(port)
        check(d.call(5) == struct.pack("<I", 0), "removecallback")
        reset(d.sock)

    def broker():
        d = broker_channel(port)
        p = d.call(163, struct.pack("<IQQ", 0, 5, 6) + b"\1\1\1")
        check(p == struct.pack("<Q", 1), "select %r" % p)
        reset(d.sock)

    points = (greeting, nothing, half_length, half_frame, request, bind, version, callbacks, step_unanswered,
              step_answered, running, stopped, memory_read, memory_write, mid_call, many_calls, removed, broker)
    for _ in range(2):
        for point in points:
            point()
            served(port, "leaving at %s" % point.__name__)
    # The core was left running by some of them: stop it for the next ones.
    d = bound(port, callbacks=False)
    check(d.call(18) == struct.pack("<I", 0), "stop")
    d.sock.close()


def loop(port):
    for i in range(150):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        if i % 2:
            s.close()
        else:
            reset(s)


def mode_changes(d):
    return [words(body, 1)[0] for cid, body, _ in d.callbacks if cid == 5]


def more_callbacks(d, count, seconds=5):
    """Reads callbacks into d.callbacks until it holds count mode changes."""
    end = time.monotonic() + seconds
    while len(mode_changes(d)) < count and time.monotonic() < end:
        d.callbacks.append(d.next_callback(max(0.1, end - time.monotonic())))


def two(port):
    a = bound(port)
    b = bound(port)
    for d in (a, b):
        d.callbacks.clear()
    steps = 0
    for i in range(10):
        for d in (a, b):
            if d.call(15, STEP) != struct.pack("<I", 0):
                continue
            steps += 1
            # The step's two mode changes (running, then stopped) before the next one.
            more_callbacks(d, 2 * steps)
    check(steps >= 10, "%d steps carried out" % steps)
    check(a.call(17) in RUN_ANSWERS, "continue")
    time.sleep(0.1)
    check(b.call(18) == struct.pack("<I", 0), "stop")
    # Every mode change reaches both debuggers.
    for d in (a, b):
        more_callbacks(d, 2 * steps + 2)
    na, nb = len(mode_changes(a)), len(mode_changes(b))
    check(na >= 2 * steps and nb >= 2 * steps, "mode changes seen: %d and %d of %d steps" % (na, nb, steps))
    a.sock.close()
    b.sock.close()


def nonreader(port):
    # How long one of the reads takes here (a sanitized host takes its
    # time): the debugger that does not read leaves its answers unread for
    # several times that, so that all three are made meanwhile.
    probe = bound(port, callbacks=False)
    started = time.monotonic()
    probe.call(25, addr(0, 0) + struct.pack("<II", BIG, 1) + b"\0")
    one_read = time.monotonic() - started
    probe.sock.close()
    n = bound(port, callbacks=False)
    for _ in range(3):
        n.send_call(25, addr(0, 0) + struct.pack("<II", BIG, 1) + b"\0")
    # Another debugger is served throughout, each time within 5 s (the
    # reads themselves take their time, beside its calls).
    end = time.monotonic() + max(3.0, 6 * one_read)
    rounds = 0
    while time.monotonic() < end or rounds < 3:
        served(port, "a debugger that does not read")
        rounds += 1
    # The first one's output passed its bound: what it was sent, then the end.
    n.sock.settimeout(20)
    got = 0
    while True:
        try:
            chunk = n.sock.recv(1 << 20)
        except ConnectionResetError:
            break
        except socket.timeout:
            fail("the debugger that does not read kept its connection (%d bytes came)" % got)
        if not chunk:
            break
        got += len(chunk)
    check(got < 3 * BIG, "the debugger that does not read got %d bytes" % got)
    n.sock.close()


def flooder(port):
    f = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    f.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    f.settimeout(10)
    f.connect(("127.0.0.1", port))
    request = struct.pack("<iIII", 12, 0, 6, 0)
    f.sendall(request * 40000)
    # Time for the server to answer them all, as far as the socket takes them.
    time.sleep(1.5)
    for _ in range(3):
        served(port, "a debugger that asks for lists and does not read them")
    f.close()


def hold(port):
    running = bound(port)
    check(running.call(17) in RUN_ANSWERS, "continue")
    waiting = bound(port, callbacks=False)
    full = bound(port, callbacks=False)
    full.send_call(25, addr(0, 0) + struct.pack("<II", BIG, 1) + b"\0")
    print("HOLDING", flush=True)
    closed = 0
    for d in (running, waiting, full):
        d.sock.settimeout(30)
        try:
            while d.sock.recv(1 << 20):
                pass
        except socket.timeout:
            continue
        except OSError:
            pass
        closed += 1
    print("CLOSED %d" % closed, flush=True)
    check(closed == 3, "the server closed %d of the 3 debuggers" % closed)


def shutdown(port):
    """Asks for the end and goes at once, while another debugger's long call
    still keeps the server busy: the end comes all the same."""
    d = broker_channel(port)
    check(d.call(163, struct.pack("<IQQ", 0, 5, 6) + b"\1\1\1") == struct.pack("<Q", 1), "select")
    busy = bound(port, callbacks=False)
    busy.send_call(25, addr(0, 0) + struct.pack("<II", BIG, 1) + b"\0")
    d.send_call(161, struct.pack("<I", 1))
    reset(d.sock)
    reset(busy.sock)


def broker_channel(port):
    d = Debugger("127.0.0.1", port)
    d.bind("_BROKER_CHANNEL_")
    check(d.frame(5) == struct.pack("<II", 7, 0), "broker bind")
    check(d.bypass("TVDI_VERSION 7.1") == struct.pack("<I", 0), "broker version")
    d.wrapped = True
    return d


def keep(port):
    d = broker_channel(port)
    check(d.call(163, struct.pack("<IQQ", 0, 5, 6) + b"\1\1\1") == struct.pack("<Q", 1), "select")
    targets = struct.pack("<QII", 1, 0, 10)
    p = d.call(164, targets)
    check(words(p, 1)[0] == 0 and words(p, 1, 4)[0] >= 1 and b"top.core0\0" in p, "targets: %r" % p[:8])
    d.send_call(161, struct.pack("<I", 0))
    q = d.call(164, targets)
    check(q == p, "targets after the release: %r" % q[:8])
    d.sock.close()


def bypass(port):
    d = bound(port, callbacks=False)
    p = d.bypass("GetProfiledRegs", 4096)
    check(len(p) == 4100 and p[:4] == bytes(4) and p[-4:] == struct.pack("<I", 0), "GetProfiledRegs %r" % p[-4:])
    p = d.bypass("NoSuchCommand", 8)
    check(p == bytes(8) + struct.pack("<I", 2), "an unknown command: %r" % p)
    d.sock.close()


def host_counts(pid):
    return len(os.listdir("/proc/%d/fd" % pid)), len(os.listdir("/proc/%d/task" % pid))


def main():
    args = sys.argv[1:]
    port = int(args.pop(0))
    pid = None
    if args[:1] == ["--pid"]:
        pid = int(args[1])
        args = args[2:]
    scenarios = {"churn": churn, "leave": leave, "loop": loop, "two": two, "nonreader": nonreader, "flooder": flooder, "hold": hold,
                 "shutdown": shutdown, "bypass": bypass, "keep": keep}
    served(port, "the start")
    before = host_counts(pid) if pid else None
    for name in args:
        if name not in scenarios:
            fail("unknown scenario %s" % name)
        scenarios[name](port)
        if name not in ("shutdown", "hold"):
            served(port, name)
    if pid and "shutdown" not in args:
        # Connections the server closed leave its table within a pass.
        for _ in range(50):
            after = host_counts(pid)
            if after[0] <= before[0] + 2 and after[1] == before[1]:
                break
            time.sleep(0.1)
        check(after[0] <= before[0] + 2, "descriptors %d before, %d after" % (before[0], after[0]))
        check(after[1] == before[1], "threads %d before, %d after" % (before[1], after[1]))
    print("OK")


if __name__ == "__main__":
    main()
