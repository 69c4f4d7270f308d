#!/usr/bin/python3
"""Independent debugger for the remote XOBA server of a running SystemC host
(toysc_platform --xoba-server): the sample core "top.core0" (target "toy4")
runs the spin program, the host-written model "top.sysc0" (target "ToySC")
SYSC_ELF: the sample program watchloop.elf, a loop that does not end while the
check runs and stores to the RAM word 0x8000 at its address 16 (the check sets
a write watch there and a breakpoint on the inner loop at 20). It shares no
code with the library, and uses the framing and call helpers of
xoba_remote_client.py.

Usage: xoba_remote_host_check.py HOST PORT SYSC_ELF SYSC_BIN TOY4_PY
SYSC_BIN is `objcopy -O binary` of SYSC_ELF; TOY4_PY the reference
interpreter, which gives the PC sequence the model's steps must follow.
Neither target offers profiling: every profiling call answers status 4 with
empty results. Prints OK and exits 0 when every exchange matched.
"""
import json
import struct
import subprocess
import sys
import time

import xoba_remote_client
from xoba_remote_client import addr, check, cstrings, fail, no_profiling_checks, process_header, words

CORE, SYSC = ("top.core0", "toy4"), ("top.sysc0", "ToySC")
# Every wait of the check: generous, so that it holds on a loaded machine
# under a sanitizer, where a call that needs the simulation thread may wait
# for it for seconds.
WAIT_SECONDS = 30


class Debugger(xoba_remote_client.Debugger):
    def frame(self, timeout=WAIT_SECONDS):
        return super().frame(timeout)


def connection_requests(d, port):
    check(d.conn(3) == struct.pack("<III", 0, 3, 0), "heartbeat")
    p = d.conn(9)
    check(p[:12] == struct.pack("<III", 0, 9, 24) and p[12:] == b"SUPPORTS_XOBA20_FACTORY\0", "features %r" % p)
    p = d.conn(1)
    check(words(p, 2) == [0, 1], "short list head")
    texts, off = cstrings(p, 12, 5)
    process_header(texts)
    (n,) = words(p, 1, off)
    off += 4
    names = []
    for _ in range(n):
        (ident, kind), off = cstrings(p, off, 2)
        (iport,) = words(p, 1, off)
        off += 4
        check(iport == port, "port-map port %d" % iport)
        names.append((ident, kind))
    check(CORE in names and SYSC in names, "targets %r" % names)
    for cid, extra, reply_id in ((2, b"", 2), (6, struct.pack("<I", 1), 6), (6, struct.pack("<I", 0), 8)):
        p = d.conn(cid, extra)
        check(words(p, 2) == [0, reply_id], "list %d head" % cid)
        for ident, kind in (CORE, SYSC):
            check(ident.encode() + b"\0" in p and kind.encode() + b"\0" in p, "list %d names %s" % (cid, ident))
        check(struct.pack("<I", port) in p, "list %d port" % cid)
    p = d.conn(4)
    check(struct.pack("<II", port, 0) == p[-8:], "process list port")
    d.bind("no.such.target")
    check(d.conn(3) == struct.pack("<III", 0, 3, 0), "heartbeat after an unknown bind")


def bound(host, port, name):
    d = Debugger(host, port)
    d.bind(name)
    check(d.frame() == struct.pack("<II", 7, 0), "bind %s" % name)
    check(d.bypass("TVDI_VERSION 7.1") == struct.pack("<I", 0), "version answer")
    d.wrapped = True
    check(d.call(4, bytes([1] * 16)) == struct.pack("<I", 0), "addcallback %s" % name)
    return d


def reg_read(d, numbers):
    regs = b"".join(struct.pack("<I", n) + bytes(16) + struct.pack("<HBI", 0, 0, 0) for n in numbers)
    p = d.call(31, struct.pack("<I", len(numbers)) + regs + b"\0")
    check(words(p, 1)[0] == len(numbers) and words(p, 1, len(p) - 4)[0] == 0, "register read %r" % p)
    return [struct.unpack_from("<Q", p, 4 + i * 27 + 4)[0] for i in range(len(numbers))]


def bpt_request(address, formal, kind=0, trigger=0):
    # address, range, enabled, conditions, useFormalCondition, condition,
    # type (0 program, 1 memory), register, temporary, trigger (2 write),
    # continueExecution
    return (addr(0, address) + struct.pack("<QI", 4 if kind else 0, 1) + bytes(1024) + bytes([formal]) +
            struct.pack("<IQIII", 0, 0, 0, 0, 0) + struct.pack("<III", kind, 0, 0) + bytes([trigger]) +
            struct.pack("<I", 0))


def reg_write(d, values):
    regs = b"".join(struct.pack("<IQQHBI", n, v, 0, 0, 0, 0) for n, v in values)
    p = d.call(30, struct.pack("<I", len(values)) + regs + struct.pack("<I", 0))
    check(p == struct.pack("<II", len(values), 0), "register write %r" % p)


def pc(d):
    return struct.unpack_from("<Q", d.call(115), 0)[0]


def count(d):
    p = d.call(113)
    check(words(p, 1, 8)[0] == 0, "instruction count status %r" % p)
    return struct.unpack_from("<Q", p, 0)[0]


def mode_change(d, wanted_mode, timeout=WAIT_SECONDS):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        cid, body, _ = d.callback(timeout=max(0.1, end - time.monotonic()))
        if cid == 5 and words(body, 1)[0] == wanted_mode:
            return words(body, 2)
    fail("no modeChange(%d)" % wanted_mode)


def answer_frame(d):
    """The next frame that is not a callback, as it came (wrapped or not);
    callbacks of the step before may still arrive and are kept, as call()
    keeps them."""
    while True:
        p = d.frame()
        inner = p[8:] if words(p, 1)[0] == 3 else p
        kind, cid = words(inner, 2)
        if kind != 1:
            return p
        d.callbacks.append((cid, inner[8:], None))


def wait_stopped(d, timeout=WAIT_SECONDS):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        p = d.call(14)
        if words(p, 2) == [0, 0]:
            return
        time.sleep(0.01)
    fail("simulation did not stop")


def step_done(d, what):
    """One single step that has run: a step is answered when it was asked
    for, and the target reads as stopped until its run starts, which on a
    loaded host may be long after; its instruction count moves when it has
    run. Then the target is held again, one instruction further."""
    before = count(d)
    check(d.call(15, struct.pack("<I", 1) + b"\0\0") == struct.pack("<I", 0), what)
    end = time.monotonic() + WAIT_SECONDS
    while count(d) == before:
        check(time.monotonic() < end, "%s did not execute" % what)
        time.sleep(0.001)
    wait_stopped(d)
    check(count(d) == before + 1, "%s: one instruction" % what)


def core_checks(a):
    p = a.call(2)
    check(b"toy4\0" in p and words(p, 1, len(p) - 4)[0] == 0, "features")
    check(a.call(18) == struct.pack("<I", 0), "stop")
    wait_stopped(a)
    p = a.call(27, struct.pack("<II", 0, 8))
    check(words(p, 1, 4)[0] == 0 and words(p, 1)[0] >= 1 and b"Core\0" in p, "register groups status first %r" % p)
    reg_read(a, [0, 1, 2, 3, 4])
    data = bytes(range(16))
    p = a.call(24, addr(0, 0x8100) + struct.pack("<II", 16, 1) + data + b"\0")
    check(p == struct.pack("<II", 16, 0), "memory write %r" % p)
    p = a.call(25, addr(0, 0x8100) + struct.pack("<II", 16, 1) + b"\0")
    check(p == struct.pack("<I", 16) + data + struct.pack("<I", 0), "memory read %r" % p)
    p = a.call(8, bpt_request(0, 0))
    check(words(p, 1, 4)[0] == 0, "breakpoint set %r" % p)
    bpt = words(p, 1)[0]
    check(a.call(17) == struct.pack("<I", 0), "continue")
    check(mode_change(a, 2) == [2, bpt], "modeChange on the breakpoint")
    wait_stopped(a)
    check(a.call(9, struct.pack("<I", bpt)) == struct.pack("<I", 0), "breakpoint clear")
    # The whole simulation runs for the step: the model's checks below need it held again.
    step_done(a, "single step")
    p = a.call(158, struct.pack("<IQII", 0, 0, 0, 2))
    # Two instructions, or none with status 3 from a core without a disassembler.
    n, st = words(p, 1)[0], words(p, 1, len(p) - 4)[0]
    check((n, st) in ((2, 0), (0, 3)), "disassembly %r" % p)
    a.send(struct.pack("<II", 0, 172))
    check(answer_frame(a) == struct.pack("<III", 0, 172, 2), "plain 172")
    a.send(struct.pack("<IIII", 3, 9, 0, 172))
    check(answer_frame(a) == struct.pack("<IIIII", 3, 9, 0, 172, 2), "wrapped 172")


def sysc_checks(b, image, toy4, elf):
    p = b.call(27, struct.pack("<II", 0, 8))
    check(words(p, 2) == [3, 0] and b"Core\0" in p and b"Vector\0" in p, "model's groups %r" % p)
    # The image was asked for before the model's reset and loaded after it.
    p = b.call(25, addr(0, 0) + struct.pack("<II", len(image), 1) + b"\0")
    check(p == struct.pack("<I", len(image)) + image + struct.pack("<I", 0), "model memory is the image")
    # Back to the program's start (R0-R3 1-4, PC 5, PSR 7), then to the
    # breakpoint on the inner loop.
    reg_write(b, [(1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (7, 0)])
    check(pc(b) == 0, "PC written")
    start = count(b)
    # A program breakpoint on the inner loop and a write watch on the word the
    # outer loop stores (at 16, to 0x8000): the watch stops after the store,
    # then the breakpoint before the next instruction.
    p = b.call(8, bpt_request(20, 1))
    check(words(p, 1, 4)[0] == 0, "model breakpoint set %r" % p)
    bpt = words(p, 1)[0]
    p = b.call(8, bpt_request(0x8000, 1, kind=1, trigger=2))
    check(words(p, 1, 4)[0] == 0, "model write watch set %r" % p)
    watch = words(p, 1)[0]
    check(watch != bpt, "two numbers")
    check(b.call(17) == struct.pack("<I", 0), "continue")
    check(mode_change(b, 2) == [2, watch], "model modeChange on its write watch")
    wait_stopped(b)
    check(pc(b) == 20, "held after the store")
    p = b.call(25, addr(0, 0x8000) + struct.pack("<II", 4, 1) + b"\0")
    check(p == struct.pack("<I", 4) + struct.pack("<I", 30000) + struct.pack("<I", 0), "stored word %r" % p)
    check(b.call(17) == struct.pack("<I", 0), "continue")
    check(mode_change(b, 2) == [2, bpt], "model modeChange on its breakpoint")
    wait_stopped(b)
    check(pc(b) == 20, "held at the breakpoint")
    for n in (bpt, watch):
        check(b.call(9, struct.pack("<I", n)) == struct.pack("<I", 0), "model breakpoint clear")
    done = count(b) - start
    pcs = []
    for _ in range(100):
        step_done(b, "model step")
        pcs.append(pc(b))
    ref = json.loads(subprocess.check_output([sys.executable, toy4, elf, "--steps", str(done + 101)]))["pcs"]
    check(pcs == ref[done + 1:done + 101], "PC sequence %r, reference %r" % (pcs[:8], ref[done + 1:done + 9]))


def broker_checks(host, port):
    """The broker's channel: select the simulation, find both targets in it."""
    c = Debugger(host, port)
    c.bind("_BROKER_CHANNEL_")
    check(c.frame() == struct.pack("<II", 7, 0), "bind the broker")
    check(c.bypass("TVDI_VERSION 7.1") == struct.pack("<I", 0), "broker version")
    c.wrapped = True
    p = c.call(163, struct.pack("<IQQ", 0, 0x11, 0x22) + bytes([1, 1, 1]))
    check(p == struct.pack("<Q", 1), "simulation selected %r" % p)
    p = c.call(164, struct.pack("<QII", 1, 0, 8))
    check(words(p, 2) == [0, 2], "target infos head %r" % p[:8])
    for ident, kind in (CORE, SYSC):
        check(ident.encode() + b"\0" in p and kind.encode() + b"\0" in p, "target info of %s" % ident)
    return c


def main():
    host, port, elf, binary, toy4 = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    image = open(binary, "rb").read()
    d = Debugger(host, port)
    connection_requests(d, port)
    a = bound(host, port, CORE[0])
    core_checks(a)
    # Neither model of the sample platform offers profiling.
    no_profiling_checks(a)
    b = bound(host, port, SYSC[0])
    no_profiling_checks(b)
    sysc_checks(b, image, toy4, elf)
    broker_checks(host, port)
    print("OK")


if __name__ == "__main__":
    main()
